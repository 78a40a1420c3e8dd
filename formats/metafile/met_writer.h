// The OS/2 metafile writer: a head of fixed structured fields with the 16-colour table,
// the picture's operators as drawing orders in graphics-data blocks of at most 64 KB, and
// the three closing fields. The fixed fields come from the resource file.
#pragma once

#include "engine/filter_driver.h"

namespace krpls::formats {

// The largest order count of one block: its length word (84 + orders) stays 16 bits.
inline constexpr uint32_t kMetMaxBlockOrders = 65535 - 84;
// A block is closed after the operator that takes it past this many order bytes.
inline constexpr uint32_t kMetBlockCloseOrders = 65000;

extern engine::FilterDriver metWriterDriver;

// x' = x a + y b, y' = y a - x b, both from the old x and y.
void RotateMetPoint(double* x, double* y, double a, double b);

}  // namespace krpls::formats
