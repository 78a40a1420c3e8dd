// DXF writer: an ASCII release-12 drawing of the picture's items: a HEADER with the
// extents, a TABLES section with ten line types and the table fragment file beside the
// program, an empty BLOCKS section and an ENTITIES section of LINE, POLYLINE, SOLID,
// CIRCLE, ARC and TEXT entities on one layer, x and y only. Keywords, names and number
// formats come from DAD.RES items 130, 132 and 133. Fills wider than four points are
// written as their outline; raster content is not written.
#pragma once

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::formats {

// Loads the string lists, sets the destination header (declared operators, tag, flags,
// colour depth and palette, font dictionary). A list that is missing or too short: its
// load error or -1020; -1006/-1007 for memory.
[[nodiscard]] Result OpenDxfWriter(engine::ImageHeader* src, engine::ImageHeader* dst,
                                   engine::FilterDriver* self);
// Writes the whole file from the destination's items: 0, -1007, -1011 on abort, -251 when
// a write or the OpFile fails.
[[nodiscard]] Result WriteDxfEntities(engine::ImageHeader* dst);
// Frees the palette, the font dictionary and the lists; writes nothing.
[[nodiscard]] Result CloseDxfWriter(engine::ImageHeader* dst);

extern engine::FilterDriver dxfWriterDriver;

}  // namespace krpls::formats
