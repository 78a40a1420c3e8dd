// CGM: binary-encoded Computer Graphics Metafiles (ISO 8632-3), read into operator items
// and written from them.
//
// The reader takes integer VDC with 16-bit integer, index and VDC integer precision
// (anything else is refused) and 8 or 16-bit colour components; it knows the quirks of
// a few producers (GB colour tables, GSS, Freelance, Micrografx, Corel). The writer
// makes one picture of 16-bit integers in direct or 16-colour indexed colour, with the
// flavours a few importing programs want.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::core {
struct Stream;
}  // namespace krpls::core

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Element codes: class << 12 | id.
inline constexpr uint16_t kCgmEndMetafile = 0x0002;

// The 16 colours both sides start from (red, green, blue per index).
inline constexpr uint8_t kCgmDefaultPalette[48] = {
    0x00, 0x00, 0x00, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0x00, 0x00, 0xAA, 0xAA,
    0xAA, 0x00, 0x00, 0xAA, 0x00, 0xAA, 0xAA, 0xAA, 0x00, 0xAA, 0xAA, 0xAA,
    0x55, 0x55, 0x55, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0x55, 0x55, 0xFF, 0xFF,
    0xFF, 0x55, 0x55, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF};
inline constexpr char kCgmDefaultFontName[] = "CGM Default Font";

// Gives the header a copy of the default palette (MemAlloc; the header's close frees it)
// with those foreground and background indices, and the vector picture's flags and
// pitch. 0, or -1006 when memory is short.
[[nodiscard]] Result AttachCgmPalette(engine::ImageHeader* header, uint16_t foreground,
                                      uint16_t background);

// The element header word: class in bits 15-12, id in 11-5, parameter length in 4-0 (31:
// long form). *code is class << 12 | id. 0 or the stream's error.
[[nodiscard]] Result ReadCgmElementHeader(uint16_t* code, uint16_t* length, core::Stream* stream);

// Decodes the whole metafile in open: the palette (16 colours), the font dictionary and
// the items. -1031 for real VDC, -1017 for an integer, index or VDC integer precision
// other than 16, -1003 for a VDC EXTENT or CLIP RECTANGLE shorter than 8 bytes, -1006 or
// -1007 for memory, -1011 on abort, or a stream error other than the end of the data
// (which ends the metafile as END METAFILE does).
[[nodiscard]] Result OpenCgmReader(engine::ImageHeader* src, engine::ImageHeader* dst,
                                   engine::FilterDriver* self);
// Sets done: everything came in open.
[[nodiscard]] Result FinishCgmReader(engine::ImageHeader* src);
// Frees the palette, the font dictionary and the declared list; harmless twice.
[[nodiscard]] Result CloseCgmReader(engine::ImageHeader* src);

// Options CGM16COL, CGMPWF and CGMFLAV; writes the metafile and picture headers.
[[nodiscard]] Result OpenCgmWriter(engine::ImageHeader* src, engine::ImageHeader* dst,
                                   engine::FilterDriver* self);
// Turns the waiting items into elements: 0, -1011 on abort, -251 when the stream or the
// OpFile fails.
[[nodiscard]] Result WriteCgmElements(engine::ImageHeader* dst);
// Ends the picture and the metafile and frees what open made.
[[nodiscard]] Result CloseCgmWriter(engine::ImageHeader* dst);

extern engine::FilterDriver cgmReaderDriver;
extern engine::FilterDriver cgmWriterDriver;

}  // namespace krpls::formats
