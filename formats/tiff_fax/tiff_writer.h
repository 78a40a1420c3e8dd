// TIFF writer (tag TIF; the EF3 fax writer runs it with a flavour of its own).
//
// The output is shaped by a flavour string (option TIFTYPE; without it the string of the
// flavour that option TIFFLAV names, see engine/flavour_lists.h; else the default
// "I1B1;2G1;4G1;8G1;24R1"): the byte order ("M" first: big-endian "MM", else "II"), then
// entries of bit depth, class letter (B bilevel, C CMYK, F fax class F, G grey, P palette,
// R RGB) and TIFF Compression, each with tag changes ("+tag,type,count,values" sets a tag,
// "-tag" removes one). The first entry deep enough for the image is taken, else the
// last. Compressions: uncompressed, modified Huffman, Group 3 (one-dimensional, with or
// without fill bits; class F lines 1728 pixels wide), Group 4, LZW (with the horizontal
// predictor on 8-bit and 24-bit data) and PackBits; 1 to 8 bits with a palette or grey
// ramp, 16-bit words, 24-bit RGB (chunky or planar) and 32-bit CMYK. The flavour named
// "PaintShow..." (option TIFFLAV, any case) writes a fixed four-plane layout; a TIFTYPE beginning
// with "JPEG" hands the image to the JPEG writer as a JPEG-in-TIFF file.
//
// With TIFMPAGE "ON" every page goes into one file, each with its own directory, the
// directories linked and every PageNumber given the page total at close; otherwise the
// engine opens the writer once per file.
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

// Option keys.
inline constexpr char kTiffFlavourNameKey[] = "TIFFLAV";  // the flavour's name
inline constexpr char kTiffFlavourKey[] = "TIFTYPE";      // the flavour string
inline constexpr char kTiffMultiPageKey[] = "TIFMPAGE";   // "ON": every page in one file
// The conversion's colour mode as it was before the open: the source tag, then the mode.
inline constexpr char kTiffColourModeKey[] = "TIFCOG";
inline constexpr char kTiffDefaultFlavour[] = "I1B1;2G1;4G1;8G1;24R1";

// Open: sets the destination's depth (the flavour entry's), flags, declared operators
// {21} ({21, 22} with TIFMPAGE "ON"), palette and indices, writes the file header and
// the first directory with placeholder strip values, and chooses the row pipeline. For
// the grey, bilevel and class F flavours the conversion's colour-mode key (source tag,
// destination tag, "COG") reads "G" until close unless it was "B". A JPEG flavour binds
// self's process and close to the JPEG writer and returns its open (self is required
// there); the PaintShow flavour writes its fixed header and directory and takes planar
// 1- or 4-bit bands. -1006/-1007 for memory, -1018 for a flavour entry the pipeline
// cannot write or a TIFFLAV name (without TIFTYPE) that names no flavour, -1110 for a
// size outside 1..65535, the fax options' error (class F), or the stream's error. Close is needed
// after a failed open too. self's process and close become WriteTiffStrips and CloseTiffWriter only
// when self is this writer's own record (its open is OpenTiffWriter), so a writer that runs this
// open keeps its entries. The fax resolution of class F pages: 204 dpi across, and down 98 dpi for
// a destination of at most 150 dpi, else 196.
void SetFaxResolution(engine::ImageHeader* dstHeader);

[[nodiscard]] Result OpenTiffWriter(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                    engine::FilterDriver* self);
// Reads and frees the items of the destination's OpFile: bands are coded into strips, an
// operator-22 item (multi-page files) ends the page and starts the next one from the
// header's new size (the conversion status's source header supplies the rest); other
// items are ignored. -1011 when the abort callback answers non-zero (asked after every
// item), -1018 for a combination refused at the first band, -1105 for a band of another
// depth, -1006/-1007 for memory, or the stream's error. After a failure every call
// answers the same code.
[[nodiscard]] Result WriteTiffStrips(engine::ImageHeader* dstHeader);
// Codes what the strip buffers still hold, writes the final directory, patches the page
// numbers of a multi-page file, restores the colour-mode key and frees the state. 0, the
// first failure of the export's writes (a failed write is never answered with 0), or
// -1018 for a refused coding. Harmless after a failed open and when called twice.
[[nodiscard]] Result CloseTiffWriter(engine::ImageHeader* dstHeader);

// A little-endian directory entry at the stream's position: tag, type, count, then the
// value field. A value of more than 4 bytes (count x type size) is appended at the end of
// the stream as the 8 bytes {first, second} and its offset written in the field; SHORT
// values are the low halves of first and second, a BYTE the low byte of first, a LONG
// first. 0, or the first failing write's or seek's error.
[[nodiscard]] Result WriteTiffDirEntry(core::Stream* stream, uint16_t tag, uint16_t type,
                                       uint32_t count, uint32_t first, uint32_t second);

extern engine::FilterDriver tiffWriterDriver;

}  // namespace krpls::formats
