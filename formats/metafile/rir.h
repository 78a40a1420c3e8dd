// RIR: the system's own screen pictures, an indexed file holding a PC display screen: a
// graphics screen of one to four bit planes stored in tiles of row-delta coded rows, or
// a text screen of character cells and attributes.
//
// Items: 0 the 32-byte screen header, 1 the 64-byte palette (16 entries {flag, red,
// green, blue codes}), 2 the tile layout {tile height, tile width, tile rows, tile
// columns}, 17 the 46-byte size record, 0x8000 + n tile n (a text screen: its cells).
#pragma once

#include "engine/filter_driver.h"

namespace krpls::formats {

extern engine::FilterDriver rirReaderDriver;
extern engine::FilterDriver rirWriterDriver;

}  // namespace krpls::formats
