// MathCAD point lists ("MCS"): the lines of a vector picture as a text file of
// coordinate pairs, one "x y" line each (CR LF), every polyline ended by the separator
// pair "1e307 1e307". A writer only; it takes moves and lines, the engine turns
// everything else into them.
#pragma once

#include "engine/filter_driver.h"

namespace krpls::formats {

extern engine::FilterDriver mathCadWriterDriver;

}  // namespace krpls::formats
