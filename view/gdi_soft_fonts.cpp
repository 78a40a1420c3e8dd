// PCL soft fonts on a device context: the texts of a PCL page in a downloaded bitmap
// font are drawn glyph by glyph from the font's file, so the page shows the font it was
// printed with.
#include <cstring>
#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/list.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/metafile/wmf_records.h"
#include "raster/band.h"
#include "vector/fonts/tpf_font.h"
#include "view/gdi_output.h"

namespace krpls::view {

namespace {

constexpr char kSoftFontKeyPrefix[] = "PCLSF";

const engine::FontDictionaryEntry* FontNode(const engine::ImageHeader* source, int16_t id) {
  for (auto* e = static_cast<const engine::FontDictionaryEntry*>(core::ListHead(source->fontDictionary)); e;
       e = static_cast<const engine::FontDictionaryEntry*>(core::ListNext(e))) {
    if (e->id == id) return e;
  }
  return nullptr;
}

// One band of a glyph: its 1-bit rows bottom-up in a DIB, marking only black.
void DrawGlyphBand(platform::HDC dc, int x, int y, const raster::PlanarBandHeader& band,
                   std::span<const uint8_t> rows) {
  const size_t rowBytes = (size_t{band.width} + 15) / 16 * 2;
  const size_t stride = (rowBytes + 3) / 4 * 4;
  std::vector<uint8_t> bits(stride * band.rows, 0);
  for (size_t row = 0; row < band.rows && (row + 1) * rowBytes <= rows.size(); ++row)
    std::memcpy(bits.data() + (band.rows - 1 - row) * stride, rows.data() + row * rowBytes, rowBytes);
  platform::BITMAPINFO info{};
  info.bmiHeader = {40, band.width, band.rows, 1, 1, platform::BI_RGB, static_cast<uint32_t>(bits.size()),
                    11811, 11811, 0, 0};
  info.bmiColors[0] = {255, 255, 255, 0};
  info.bmiColors[1] = {0, 0, 0, 0};
  platform::StretchDIBits(dc, x + band.x0, y - band.firstRow, band.width, band.rows, 0, 0, band.width,
                          band.rows, bits.data(), &info, platform::DIB_RGB_COLORS, platform::SRCAND);
}

}  // namespace

Result LoadPrinterSoftFont(const engine::ImageHeader* source, GdiRenderState* state, int16_t id) {
  if (!source || !state) return kOk;
  const engine::FontDictionaryEntry* node = FontNode(source, id);
  if (!node) return kOk;
  const std::string key = std::string(kSoftFontKeyPrefix) + node->name;
  const char* file = source->tags ? core::GetTag(source->tags, key.c_str()) : nullptr;
  if (!file) return kOk;
  state->softFontId = id;
  (void)vector::FreeFontRecord(state->softFontFile, state->softFont);
  state->softFontFile = nullptr;
  state->softFont = nullptr;
  return vector::LoadSoftFontFile(file, &state->softFontFile, &state->softFont);
}

bool IsBitmapSoftFont(const GdiRenderState* state) {
  return state && state->softFont && state->softFontFile && (state->softFont->flags & vector::kFontHasPageSize);
}

Result DrawGlyphString(int* x, int y, const GdiRenderState* state, std::string_view text,
                       platform::HDC dc) {
  if (!IsBitmapSoftFont(state)) return kOk;
  for (char c : text) {
    if (c == '\0') break;
    const auto code = static_cast<uint8_t>(c);
    if (core::GetIndexedItemSize(state->softFontFile, vector::GlyphItemId(code)) <= 0)
      continue;  // no glyph: skipped, without advancing
    const Result r = vector::ForEachGlyphRecord(
        state->softFontFile, code, [&](uint16_t word, std::span<const uint8_t> payload) {
          if (!engine::IsOp(word, engine::GraphicalOp::PlanarBand)) return kOk;  // only bands mark
          raster::PlanarBandHeader band;
          if (raster::ReadPlanarBandHeader(payload, &band) != kOk || band.width == 0 || band.rows == 0)
            return kOk;
          if (dc != platform::HDC{}) DrawGlyphBand(dc, *x, y, band, payload.subspan(raster::kBandHeaderBytes));
          return kOk;
        });
    if (r != kOk) return r;
    // The pen moves by the character's advance in the font's width table.
    *x += vector::GetCharAdvance(code, *state->softFont);
  }
  return kOk;
}

}  // namespace krpls::view
