// DCX, a container of up to 1024 PCX pages, and faxable PCX (FCX), one such page on its
// own: the DCX reader (tag DCX) and the DCX and FCX writers.
//
// The reader runs the PCX reader on a copy of its header for each page and marks page
// changes with end-of-page items (operator 22). The writers write fax pages: 1-bit PCX
// pages 1728 pixels wide at 200 dots per inch across and 100 or 200 down, every row laid
// onto the fax line with the <tag>HOFF shift and preceded by <tag>VOFF blank rows. FCX
// declares operator 20 alone, so the engine writes one file per page; FCX files are read
// by the PCX reader.
#pragma once

#include <cstdint>
#include <span>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

// Reads the magic and the page table and opens the first page. -1003 for a file that is
// not DCX or holds no page, -1006 for memory, or the PCX reader's error.
[[nodiscard]] Result OpenDcxReader(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
// One band of the current page, or, after a page's last band, the next page opened and
// announced by an end-of-page item with its width, height and origin; done after the
// last page. The PCX reader's errors pass through.
[[nodiscard]] Result ReadDcxPage(engine::ImageHeader* srcHeader);
// Frees everything; always 0, harmless twice.
[[nodiscard]] Result CloseDcxReader(engine::ImageHeader* srcHeader);

// Writes the magic and an empty page table and starts the first page. -1006/-1007 for
// memory, the stream's error, or the PCX writer's.
[[nodiscard]] Result OpenDcxWriter(engine::ImageHeader* srcHeader, engine::ImageHeader* dstHeader,
                                   engine::FilterDriver* self);
// Planar bands become fax rows of the current page; an end-of-page item starts the next
// page (-1018 for a page beyond the table's 1024). -1011 on abort, the stream's error.
[[nodiscard]] Result WriteDcxPage(engine::ImageHeader* dstHeader);
// Ends the last page and writes the page table. The stream's error, else 0.
[[nodiscard]] Result CloseDcxWriter(engine::ImageHeader* dstHeader);

// The rows of an operator-20 band as 1728-pixel rows of the current page, after the
// page's blank rows when they are still due. 0, -1105 for a malformed band, -1007, or
// the stream's error.
[[nodiscard]] Result WriteDcxFaxRows(engine::ImageHeader* dstHeader, std::span<const uint8_t> band);

// One fax page as a plain PCX file.
[[nodiscard]] Result OpenFaxablePcxWriter(engine::ImageHeader* srcHeader,
                                          engine::ImageHeader* dstHeader,
                                          engine::FilterDriver* self);
[[nodiscard]] Result WriteFaxablePcxRows(engine::ImageHeader* dstHeader);
[[nodiscard]] Result CloseFaxablePcxWriter(engine::ImageHeader* dstHeader);

extern engine::FilterDriver dcxReaderDriver;
extern engine::FilterDriver dcxWriterDriver;
extern engine::FilterDriver fcxWriterDriver;

}  // namespace krpls::formats
