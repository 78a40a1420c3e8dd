// TIFF: the reader shared by the TIF, EFX, EF3 and FTF tags (and by the Encapsulated
// PostScript preview, the GammaLink fax reader and the clipboard-file reader, which
// call these entries themselves).
//
// Pages come in both byte orders, in strips, uncompressed, PackBits, LZW (with the
// horizontal predictor), word-aligned, or CCITT coded (modified Huffman, Group 3 one-
// and two-dimensional, Group 4); a JPEG-compressed page goes to the JPEG reader. Bands
// are packed (operator 21) except for pages of separate 1-bit sample planes (operator
// 20); further directories become further pages, announced by operator 22 and, with a
// palette, operator 23.
#pragma once

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Reads the 8-byte header at the stream's position (offsets in the file count from
// there) and the first directory, and sets the source header up for the first page:
// size, depth, flags, palette, pitch, declared operators {20, 21} and, when a further
// directory follows, 22 and 23. Nothing is decoded yet. -1003 for a file that does not
// start with "II" or "MM"; the stream's error when the header or a directory cannot be
// read; -1017 for a page the reader cannot show (no strips, tiles, an unsupported
// compression or sample layout, a size outside 1..65534 rows or 1..65535 columns);
// -1006/-1007 for memory; -1110 for a row wider than one band item holds. A JPEG-
// compressed first page is handed to the JPEG reader (whose result open then returns),
// and its entries replace the process and close entries of `self`; without `self` such a
// page is -1017, as is one whose JPEG data lie in several strips. `second` is not read.
// Close is needed after a failed open too.
[[nodiscard]] Result OpenTiffReader(engine::ImageHeader* srcHeader, engine::ImageHeader* second,
                                    engine::FilterDriver* self);
// The JPEG reader's way into a TIFF file opened as a JPEG file: reads the TIFF header at
// the stream's position and the first directory and, when that page is JPEG-compressed,
// hands it to the JPEG reader as OpenTiffReader does (`self`, when given, then holds the
// JPEG entries). -1030 for a file that holds no JPEG page the JPEG reader can take (a
// damaged directory, another compression, JPEG data in several strips); -1006/-1007
// for memory; the stream's error; otherwise the JPEG reader's open result. On failure
// no TIFF state is left in the header, so the JPEG reader's close frees what there is.
[[nodiscard]] Result OpenTiffJpegPage(engine::ImageHeader* srcHeader, engine::FilterDriver* self);

// Appends one band to the header's OpFile, or at a page boundary the next page's
// operator-22 record (and its palette), and sets done with the band that completes the
// last page. Data that end early give zero rows for the rest of their strip and warning
// 13. A directory after the first that cannot be shown ends the document with an
// operator-18 record, its code kept in the status's refusedPage. -1011 on abort, -1034 when the temp file for separate planes
// cannot be written, -1017 for damaged LZW data, or the stream's error; after a failure
// every call answers the same code.
[[nodiscard]] Result ReadTiffStrips(engine::ImageHeader* srcHeader);
// Frees what open allocated (the palette included) and clears the header's pointers to
// it; always 0, also after a failed open and when called twice.
[[nodiscard]] Result CloseTiffReader(engine::ImageHeader* srcHeader);

extern engine::FilterDriver tiffReaderDriver;

}  // namespace krpls::formats
