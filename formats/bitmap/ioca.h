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

// Writes everything up to the first data byte in the arrangement ICAFLAV names ("0101M",
// the default: wrapped; "GDDM": 3600-byte records; anything else bare fields). -1017 for
// a width outside 1..32767 or a height outside 1..65535, -1006/-1007 for memory, the
// stream's error.
[[nodiscard]] Result OpenIocaWriter(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                    engine::FilterDriver* self);
// Codes every one-plane band as Group 3 rows (the first one-dimensional, the rest two-
// dimensional); GDDM rows carry 1 for white, as the reader takes them. -1011 on abort,
// the coder's or the stream's error.
[[nodiscard]] Result WriteIocaBand(engine::ImageHeader* dstHeader);
// Ends the data, patches the lengths, writes the closing fields, frees the state; the
// stream's error.
[[nodiscard]] Result CloseIocaWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver iocaReaderDriver;
extern engine::FilterDriver iocaWriterDriver;

}  // namespace krpls::formats
