// The Windows metafile writer (tag "WMF"): a vector page becomes pen, brush, font,
// palette and drawing records, with the 22-byte placeable header unless WMFFLAV is
// "VENTURA" (the form the clipboard, OLE and DDE hand out). A raster source is handed to
// the DIB destination for the whole open. Clip rectangles are left to the vector engine;
// polygon sets are gathered and written as one POLYPOLYGON with their real counts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

inline constexpr char kWmfFlavourOption[] = "WMFFLAV";
inline constexpr char kWmfFlavourVentura[] = "VENTURA";
inline constexpr size_t kWmfHandleSlots = 1000;
inline constexpr uint16_t kWmfUnitsPerInch = 606;
inline constexpr uint16_t kWmfWriterPitch = 419;

// The writer's mirror of the player's object table: the highest slot ever used plus 1,
// the last slot handed out, a used flag per slot.
struct WmfHandleTable {
  int16_t objectCount = 0;
  int16_t lastSlot = -1;
  uint8_t used[kWmfHandleSlots] = {};
};

// The lowest free slot, marked used (the player takes the lowest free index too); -1
// when every slot is in use.
[[nodiscard]] int AllocWmfHandle(WmfHandleTable* table);
// Frees a slot; slots outside the table are ignored.
void ReleaseWmfHandle(WmfHandleTable* table, int slot);

// Sets up the destination (declared operators, flags, palette, pitch, font list) and
// binds self's process and close entries to this writer or, for a raster source, to the
// DIB destination. -1006 for the palette, -1007 for the font list, LoadFixedPalette's code.
[[nodiscard]] Result OpenWmfWriter(engine::ImageHeader* src, engine::ImageHeader* dst,
                                   engine::FilterDriver* self);
// Consumes every item of the page and writes the whole file. -1007 when memory is short
// or every object slot is in use, -1011 on abort, -251 on a stream error, -1034 when the
// OpFile ran out of room, another OpFile error as it is.
[[nodiscard]] Result WriteWmfRecords(engine::ImageHeader* dst);
// Frees the palette and the font list; harmless twice.
[[nodiscard]] Result CloseWmfWriter(engine::ImageHeader* dst);

extern engine::FilterDriver wmfWriterDriver;

}  // namespace krpls::formats
