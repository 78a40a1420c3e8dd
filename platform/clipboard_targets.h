// The clipboard's formats under the names other programs use for them (X selection
// targets, the headless broker's names): image/bmp for a DIB (a BMP file), image/tiff,
// image/x-wmf for the metafile, UTF8_STRING and text/plain for the text (code page
// 1252 in the program, UTF-8 outside), and the registered formats under their names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/global_memory.h"

namespace krpls::platform {

// The names of the formats on the clipboard now, in the clipboard's order, each once.
[[nodiscard]] std::vector<std::string> ClipboardTargetNames();
// A target's bytes from the clipboard (rendered on demand); false when it is not there.
[[nodiscard]] bool ClipboardTargetBytes(const std::string& target, std::vector<uint8_t>* bytes);
// The format another program's target stands for; 0 for a target the program cannot use.
[[nodiscard]] unsigned FormatOfTarget(const std::string& target);
// The bytes of a format made from the bytes of its target (the file header of a BMP
// taken off, UTF-8 made 1252); empty when they cannot be.
[[nodiscard]] std::vector<uint8_t> FormatBytesOfTarget(const std::string& target,
                                                       const std::vector<uint8_t>& bytes);
// Whether the bytes are what the target names: a BMP file for image/bmp, a TIFF file, a
// Windows metafile (placeable or not), UTF-8 for the UTF-8 text targets; any bytes for
// the other targets.
[[nodiscard]] bool BytesFitTarget(const std::string& target, const std::vector<uint8_t>& bytes);
// The preferred target to ask another program for a format; "" when none.
[[nodiscard]] std::string PreferredTarget(unsigned format, const std::vector<std::string>& offered);

// Packed DIBs and BMP files.
// Colour table entries after a DIB header of `bytes` bytes: a 12-byte core header by its
// bit count, else biClrUsed when non-zero, else 2, 16 or 256 for 1, 4 and 8 bits, 0
// above; 0 when the header is too short.
[[nodiscard]] uint32_t DibColorTableEntries(const uint8_t* header, size_t bytes);
// Entries x 3 for a core header, x 4 otherwise (held to 32 bits).
[[nodiscard]] uint32_t DibColorTableBytes(const uint8_t* header, size_t bytes);
// A 14-byte file header in front of the block as it stands, its data offset counting the
// header, the colour table and the BITFIELDS masks. False when the header's size or its
// table does not fit the block.
[[nodiscard]] bool BmpFileOfPackedDib(const std::vector<uint8_t>& dib, std::vector<uint8_t>* file);
// A packed DIB of a device bitmap (40-byte header, colour table, rows bottom-up; above
// 8 bits 24-bit rows) through the palette (0: the default palette); 0 on failure.
[[nodiscard]] HGLOBAL BitmapToPackedDib(HBITMAP bitmap, HPALETTE palette);

}  // namespace krpls::platform
