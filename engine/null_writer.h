// The null writer "NUL": accepts any picture and writes nothing. Used to run a
// conversion for its side effects (notices, timings) without a destination file.
#pragma once

#include "engine/filter_driver.h"
#include "engine/operators.h"

namespace krpls::engine {

// What NUL accepts, in the order it declares it (TextAngle with any angle).
inline constexpr DeclaredOp kNullWriterDeclaredOps[] = {
    {1, 0},
    {2, 0},
    {3, 0},
    {4, 0},
    {14, 0},
    {15, 0},
    {8, 0},
    {16, 0},
    {32, 0},
    {29, 0},
    {31, 0},
    {23, 0},
    {17, 0},
    {7, 0},
    {6, 0},
    {25, 0},
    {26, kTextAngleAny},
    {27, 0},
    {28, 0},
    {5, 0},
};
inline constexpr uint16_t kNullWriterFlags = 0x0089;  // raster, packed rows, y up

// Gives dst its declared operators (a copy ended by a 0 entry), flags 0x0089, tag "NUL"
// and a palette of black then white (paletteBits 8, paletteFlags 0xC0, black 0, white 1,
// first 0, last 1); bitsPerPixel stays. Both blocks belong to dst->filterState, which
// open replaces without freeing (it is not this writer's before open). 0, or -1006 when
// memory is short (filterState then NULL).
[[nodiscard]] Result NullWriterOpen(ImageHeader* srcHeader, ImageHeader* dstHeader,
                                    FilterDriver* self);
// 0; the items stay in the OpFile.
[[nodiscard]] Result NullWriterProcess(ImageHeader* dstHeader);
// Frees the state open made and clears declaredOps and palette when they are its own.
// 0; harmless after a failed open and when called twice.
[[nodiscard]] Result NullWriterClose(ImageHeader* dstHeader);

extern FilterDriver nullWriterDriver;

// A driver whose entries do nothing and answer 0: the writer of temporary plans that
// only append records to a header's OpFile.
extern FilterDriver nullDriverStep;

}  // namespace krpls::engine
