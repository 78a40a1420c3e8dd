// KMX: the system's own picture file, an indexed file holding a picture as the engine
// carries it between a reader and a writer (header fields, palette, the source's
// declared operators, the font dictionary and the operator stream itself), so a picture
// written and read back gives the same items.
//
// Items: 1 the 88-byte header, 2 the palette (3 << depth bytes), 3 the declared list
// {u16 operator word, u16 flavour} up to its terminator, 4 the font dictionary (36-byte
// entries), 5 an optional cell window for text screens, 100 the operator stream
// (LZW-coded when the file's header word is 0xC001, plain under 0x8001).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/result_codes.h"
#include "engine/filter_driver.h"

namespace krpls::core {
struct IndexedFileHandle;
struct OpFile;
}  // namespace krpls::core

namespace krpls::engine {
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::formats {

inline constexpr int16_t kKmxHeaderItem = 1;
inline constexpr int16_t kKmxPaletteItem = 2;
inline constexpr int16_t kKmxDeclaredOpsItem = 3;
inline constexpr int16_t kKmxFontItem = 4;
inline constexpr int16_t kKmxCropItem = 5;
inline constexpr int16_t kKmxStreamItem = 100;
inline constexpr size_t kKmxHeaderBytes = 88;
inline constexpr size_t kKmxFontEntryBytes = 36;
inline constexpr char kKmxCompressOption[] = "COMP";  // after the destination tag

// The 88-byte item 1, as its fields stand in the file.
struct KmxHeader {
  uint16_t flags = 0;
  int16_t originX = 0;
  int16_t originY = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t geometry[2][26] = {};  // float origin and extent: x, y, z (f32) and 14 bytes
  uint8_t bitsPerPixel = 0;
  uint8_t palette[10] = {};  // bits per component, flags, foreground, background, first, last
  uint16_t pitchX = 0;
  uint16_t pitchY = 0;
  int16_t pageCount = 0;
  uint16_t bufferSize = 0;
};

// Item 5: inclusive cell bounds.
struct KmxCropWindow {
  uint16_t firstColumn = 0;
  uint16_t firstRow = 0;
  uint16_t lastColumn = 0;
  uint16_t lastRow = 0;
};

struct KmxFilterState {
  core::IndexedFileHandle* file = nullptr;
  core::OpFile* section = nullptr;  // item 100, being read or written
  bool sectionOpen = false;
  std::vector<bool> rowsSeen;  // a raster picture's rows delivered so far
  uint32_t rowsLeft = 0;
};

// The header item from and into its 88 bytes.
void EncodeKmxHeader(const KmxHeader& header, std::span<uint8_t, kKmxHeaderBytes> out);
[[nodiscard]] KmxHeader DecodeKmxHeader(std::span<const uint8_t, kKmxHeaderBytes> in);
// The header item of a picture header, and the picture header's fields from one.
[[nodiscard]] KmxHeader KmxHeaderOf(const engine::ImageHeader& header);
void ApplyKmxHeader(const KmxHeader& kmx, engine::ImageHeader* header);

// Opens the file, fills the header (palette, declared list, font dictionary) and for a
// vector picture delivers the whole stream. -650 for another header word; -1003 for a
// short item 1, a depth above 32 (above 8 with a palette), a declared list that is
// absent or not whole entries ending with operator 0, a short item 4 or no item 100;
// -1006 or -1007 for memory.
[[nodiscard]] Result OpenKmxReader(engine::ImageHeader* src, engine::ImageHeader* dst,
                                   engine::FilterDriver* self);
// A raster picture's next band (and the items before it); a band reaching past the
// picture's bottom is cut there and ends the picture, one starting at or past it is
// dropped. The stream's end gives an empty op 18 and the end item.
[[nodiscard]] Result ReadKmxBands(engine::ImageHeader* src);
[[nodiscard]] Result CloseKmxReader(engine::ImageHeader* src);

// Writes items 1 to 4 and begins item 100; the destination declares the source's own
// operators, so everything passes unchanged. -1006/-1007 for memory, -1008 for a short
// write, the indexed file's, palette's and dictionary's own codes.
[[nodiscard]] Result OpenKmxWriter(engine::ImageHeader* src, engine::ImageHeader* dst,
                                   engine::FilterDriver* self);
// Moves the waiting items into item 100.
[[nodiscard]] Result WriteKmxItems(engine::ImageHeader* dst);
// Ends item 100 and writes the directory.
[[nodiscard]] Result CloseKmxWriter(engine::ImageHeader* dst);

extern engine::FilterDriver kmxReaderDriver;
extern engine::FilterDriver kmxWriterDriver;

}  // namespace krpls::formats
