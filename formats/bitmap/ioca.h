// IBM IOCA (tag ICA): bilevel image objects of self-defining fields, bare, wrapped in
// MO:DCA structured fields, or cut into 3600-byte GDDM records. Image data is Group 3
// (0x01), Group 4 (0x82) or uncompressed (0x03). The reader delivers one-plane planar
// bands (operator 20).
#pragma once

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Reads the fields up to the image data, sets geometry, pitch and palette; without a
// width the first row gives it, without a height every row is decoded here. -1003 for a
// field value refused, a structured field of another kind, no Image Encoding field, a
// width of 0 or one the coder cannot take, or no height for uncompressed data; -1017 for
// more than one bit per element; the stream's error when the file ends before the image
// data; -1006/-1007 for memory; -1011 on abort. Close is needed after a failed open too.
[[nodiscard]] Result OpenIocaReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                    engine::FilterDriver* self);
// Appends one band. Coded data ending before the stated height gives -1010 after the
// band of the rows decoded is written; -1003 for a row overrunning the width.
[[nodiscard]] Result ReadIocaBand(engine::ImageHeader* srcHeader);
// Frees the coder and the state; 0, harmless twice.
[[nodiscard]] Result CloseIocaReader(engine::ImageHeader* srcHeader);

extern engine::FilterDriver iocaReaderDriver;

}  // namespace krpls::formats
