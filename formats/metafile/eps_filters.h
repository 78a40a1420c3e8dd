// Encapsulated PostScript (tag "EPS", alias "AI").
//
// The writer produces an illustration file: a vector picture becomes paths, fills and
// text in CMYK whose operators the prologue "IAIPRE.PS" (beside the program, or the file
// option EPSPROLOG names) defines; a raster picture becomes one hex image, grey, RGB or
// CMYK with undercolour removal. Its vocabulary and font names are DAD.RES items 135 and
// 134. With EPSEMBVIEW (WMF, PICT, IFF, COARSEBW, COARSECOLOR, FINEBW, FINECOLOR or TIF)
// the document is exported a second time as a screen preview, appended after the
// PostScript and recorded in the 30-byte binary header at the start of the file.
//
// The reader does not interpret PostScript: it opens the preview of a binary EPS file
// through the TIFF reader, else the metafile slot through the Windows-metafile reader and
// then the PICT reader, and hands the open over to the reader chosen.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::core {
struct Stream;
}  // namespace krpls::core

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

inline constexpr int16_t kEpsFontNamesItem = 134;
inline constexpr int16_t kEpsStringsItem = 135;
inline constexpr char kEpsPrologueFile[] = "IAIPRE.PS";
inline constexpr char kEpsPreviewOption[] = "EPSEMBVIEW";
inline constexpr char kEpsNoPreview[] = "NONE";

// --- The binary header ---

inline constexpr size_t kEpsBinaryHeaderBytes = 30;
inline constexpr uint32_t kEpsBinaryMagic = 0xC6D3D0C5;  // C5 D0 D3 C6 in the file

struct EpsBinaryHeader {
  uint32_t postScriptOffset = kEpsBinaryHeaderBytes;
  uint32_t postScriptLength = 0;
  uint32_t metafileOffset = 0;
  uint32_t metafileLength = 0;
  uint32_t tiffOffset = 0;
  uint32_t tiffLength = 0;
  uint16_t checksum = 0xFFFF;
};

// The 30 bytes, little-endian, magic first.
void PutEpsBinaryHeader(const EpsBinaryHeader& header, uint8_t (&bytes)[kEpsBinaryHeaderBytes]);
// false when the magic is not there.
[[nodiscard]] bool GetEpsBinaryHeader(const uint8_t (&bytes)[kEpsBinaryHeaderBytes],
                                      EpsBinaryHeader* header);

// --- Writer ---

// Loads items 134 and 135, chooses raster or vector mode, sets the destination up
// (declared operators, flags, depth, palette, pitch, font list), places the picture on
// the page and writes the binary-header placeholder, the header comments and, for a
// raster picture, the image set-up (a vector picture gets the prologue). The string
// tables' error, -1020 when an item lacks entries or a format does not fit, -1006 or
// -1007 when memory is short, a palette error or the stream's error.
[[nodiscard]] Result OpenEpsWriter(engine::ImageHeader* src, engine::ImageHeader* dst,
                                   engine::FilterDriver* self);
// Writes the rows or the operators the plan appended; marks that the body was written.
// -251 on a write or source error of the vector body, the stream's error of the raster
// body, -1011 on abort.
[[nodiscard]] Result WriteEpsBody(engine::ImageHeader* dst);
// Ends the PostScript and, once a body was written, adds the preview. 0, the stream's
// error, or the preview export's error (the file then keeps its PostScript and the
// placeholder header). Harmless after a failed open and twice.
[[nodiscard]] Result CloseEpsWriter(engine::ImageHeader* dst);

// Copies the whole file at path to the end of output (no byte left out). 0, the open's
// or a read's error, -250 when no buffer can be had, or the output's write error.
[[nodiscard]] Result CopyEpsPreviewFile(core::Stream* output, const char* path);

// --- Reader ---

// Reads the binary header at the stream's position: the TIFF preview through
// OpenTiffReader, else the metafile preview through OpenWmfReader, and when that fails
// through OpenPictReader, each with the stream moved to the preview's first byte; the
// chosen reader's process and close entries replace those of self. Adds warning 12.
// The stream's error for fewer than 30 bytes, -1003 without the magic or a preview,
// otherwise the chosen reader's result.
[[nodiscard]] Result OpenEpsPreviewReader(engine::ImageHeader* src, engine::ImageHeader* second,
                                          engine::FilterDriver* self);

extern engine::FilterDriver epsWriterDriver;
extern engine::FilterDriver epsReaderDriver;

}  // namespace krpls::formats
