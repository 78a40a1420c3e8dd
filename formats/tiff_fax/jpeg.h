// The JPEG filters (tag "JPG") over the JPEG kit of platform/: the reader turns a JPEG
// interchange stream (baseline, progressive, colour or grey) into 24-bit rows of the
// image store; the writer hands 24-bit rows to the kit in strips of 16 rows and writes
// what it compresses. The TIFF reader hands JPEG-compressed pages to
// OpenJpegReaderOnStream; the TIFF writer hands its JPEG flavour to OpenJpegWriter.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Quality factor 2 (best) to 255 (smallest file); absent or 0 gives 20, values outside
// are clamped.
inline constexpr char kJpegQualityKey[] = "JPGQ";
// "JFIF" (default, and any unknown value), "JTIF" (a TIFF file holding the JPEG stream)
// or "CMP"; case aside.
inline constexpr char kJpegFlavourKey[] = "JPGFLAV";

// Reader. Open reads the JPEG headers from the source stream (from its start) and sets
// the header: the file's width and height, 24 bits per pixel, no palette, the pitch of
// the JFIF density or else the EXIF resolution when either is per inch or per
// centimetre (847 both ways otherwise), flags 9, declared operators {21}. A stream that
// starts as a TIFF file is read through its first directory (OpenTiffJpegPage). It binds self's process and close (when
// self is given) to ReadJpegImage and CloseJpegReader. -1006 when the state cannot be
// had, -1007 for the band buffer, -1030 when the stream holds no JPEG image the kit can
// read (not a JPEG, damaged or truncated headers, unsupported colour space), the
// stream's error when a read fails, -1110 when one row does not fit a band item.
[[nodiscard]] Result OpenJpegReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                    engine::FilterDriver* self);

// The TIFF reader's hand-off of a JPEG-compressed page: the JPEG interchange stream
// lies in the source stream at logical offset `offset` (counted as a seek from the
// start counts it) and is `length` bytes long (0: up to the end of the stream). The
// caller has freed its own filter state and cleared filterState first; the header's
// tag and the caller's stream are left as they are. Otherwise as OpenJpegReader, which
// is this entry over the whole stream. The JPEG reader never reads outside the range.
[[nodiscard]] Result OpenJpegReaderOnStream(engine::ImageHeader* srcHeader, uint32_t offset,
                                            uint32_t length, engine::FilterDriver* self);

// Process: decodes the whole image in one call, appending packed 24-bit bands (pixels
// {blue, green, red, 0}) top row first, and sets done. -1011 when the abort callback
// answers non-zero (it is asked once per batch of up to 16 rows), -1030 for a damaged
// or truncated JPEG stream, the stream's error when a read fails, -1007 when a band item
// cannot be had, the OpFile's error. After a failure every later call answers the same
// code.
[[nodiscard]] Result ReadJpegImage(engine::ImageHeader* srcHeader);
// Frees what open allocated; 0. Harmless when called twice.
[[nodiscard]] Result CloseJpegReader(engine::ImageHeader* srcHeader);

// Writer. Open sets the destination to 24 bits per pixel, no palette, flags 9, declared
// operators {21}, reads the size options (their error is returned), JPGQ and JPGFLAV,
// and starts the kit; for "JTIF" it also writes the TIFF header. It binds self's process
// and close (when self is given) to WriteJpegStrips and CloseJpegWriter, so the TIFF
// writer only needs to set JPGFLAV "JTIF" and JPGQ and call it. -1006 for the state,
// -1007 for the strip or output buffer, -1110 when the strip size does not fit, the
// stream's error.
[[nodiscard]] Result OpenJpegWriter(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                    engine::FilterDriver* self);
// Process: reads the packed 24-bit bands appended since the last call and hands every
// full 16-row strip to the kit; other items are skipped. -1011 when aborted (asked
// after each item), the stream's error when a write failed, -1030 for any other kit
// failure. After a failure every later call answers the same code.
[[nodiscard]] Result WriteJpegStrips(engine::ImageHeader* dstHeader);
// Close: compresses the last partial strip, ends the JPEG stream (and for "JTIF" writes
// the TIFF directory) and frees the state. 0, the stream's error (also one that stopped
// an earlier call) or -1030. An image that got fewer rows than its height (the probe
// open, a failed export) is left unfinished without an error of its own. Harmless after
// a failed open and when called twice.
[[nodiscard]] Result CloseJpegWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver jpegReaderDriver;
extern engine::FilterDriver jpegWriterDriver;

}  // namespace krpls::formats
