// DXF reader: ASCII drawing-exchange files (group-code and value line pairs) of any
// version. It reads the HEADER extents and view, the LAYER, LTYPE and STYLE tables, the
// block definitions and the entities of release 12 (lines, points, circles, arcs,
// traces, solids, 3-D faces, text, polylines and meshes, inserts and dimensions) into
// operators of three reals per point; blocks stay definitions that inserts place.
// Entities of later versions (LWPOLYLINE, MTEXT, HATCH, SPLINE ...) are skipped whole
// with warning 14. Binary DXF is refused.
#pragma once

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::formats {

// Reads and converts the whole file: 0; -1003 for a file that is no ASCII DXF or whose
// HEADER does not end; -1010 for a file that ends inside TABLES, BLOCKS or ENTITIES;
// -1104 for a header variable of more than 29 values, -1105 for an extrusion in the
// HEADER; -1015 for placements whose replay would pass the bound; -1020 without DAD.RES
// item 13; -1006/-1007 for memory; -1011 on abort; the font's error when no measuring
// font loads.
[[nodiscard]] Result OpenDxfReader(engine::ImageHeader* src, engine::ImageHeader* dst,
                                   engine::FilterDriver* self);
// Everything came in open: sets done.
[[nodiscard]] Result FinishDxfReader(engine::ImageHeader* src);
// Frees the font dictionary and the palette.
[[nodiscard]] Result CloseDxfReader(engine::ImageHeader* src);

extern engine::FilterDriver dxfReaderDriver;

}  // namespace krpls::formats
