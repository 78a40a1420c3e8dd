// The rasterizer: turns a page of graphical operators (coordinate format 0, destination
// pixels, as the primitive pipeline leaves them in a rasterising store) into the raster
// bands of the destination page. Each call renders one band: the band is filled with the
// background, every record of the page is read again from the source OpFile (the caller
// positions it at the page's start), the lines, polygons, stroke text and embedded bands
// that fall into the band are drawn, and the band goes on through the plan (or, in index
// mode, through the raster stage's conversion first).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result_codes.h"
#include "engine/operators.h"
#include "raster/band.h"
#include "vector/affine.h"
#include "vector/fixed16.h"
#include "vector/fonts/tpf_font.h"

namespace krpls::engine {
struct ImageHeader;
struct ProcessingPlan;
}  // namespace krpls::engine
namespace krpls::raster {
struct ColorProcessor;
}

namespace krpls::vector {

// A fill pattern as run-length rows: runs alternate fill (first) and background and sum
// to the width.
struct RasterFillPattern {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<std::vector<uint16_t>> rows;
};

// The rows and layout of the bands of a page.
struct BandLayout {
  bool planar = false;
  uint16_t bits = 1;       // planes, or storage bits per pixel
  uint32_t rowBytes = 0;   // of one plane or one packed row
  uint16_t rows = 0;       // of a full band
};

// The drawing state the records change. Every band of a page starts from the state the
// page started with, since each band reads the page from its beginning.
struct RasterDrawingState {
  Point16 current;
  uint16_t penIndex = 1;
  uint16_t fillIndex = 1;
  uint16_t backgroundIndex = 0;
  engine::Rgb penColor;
  engine::Rgb fillColor;
  engine::Rgb backgroundColor;
  int16_t lineWidth = 1;
  int16_t lineStyle = 0;
  int16_t fillStyle = 0;
  int16_t charWidth = 0;
  int16_t charHeight = 0;
  uint16_t textAngle = 0;
};

struct RasterizerContext {
  // Graphics state.
  RasterDrawingState state;
  int16_t lineVisibility = 0;
  int16_t backgroundMode = 0;
  Point16 clipMin{-32767, -32767};
  Point16 clipMax{32767, 32767};
  // Text state.
  TpfFontFile* fontFile = nullptr;
  FontHeader* font = nullptr;
  bool fontBorrowed = false;  // a PCL font the conversion's font list keeps
  AffineMatrix* textMatrix = nullptr;
  // The text's turn on the page, counter-clockwise in degrees, as glyph bitmaps take it.
  double glyphDegrees = 0;
  int16_t fontId = 0;
  bool fontChosen = false;  // fontId holds a SelectFont's choice
  bool firstBand = true;
  RasterDrawingState pageStart;  // the state at the page's first band
  // Band state.
  BandLayout layout;
  int32_t bandFirstRow = 0;
  int32_t bandEndRow = 0;
  int32_t width = 0;   // of the page
  int32_t height = 0;
  void* band = nullptr;  // the item being drawn
  void* desc = nullptr;
  const raster::BandAccessMethods* access = nullptr;
  bool indexMode = false;
  bool dither = false;  // HALF or DITH: pixels of the pen and fill colours are dithered
  raster::ColorProcessor* processor = nullptr;
  // The header whose palette the band's values index (grey glyphs look colours up in it).
  const engine::ImageHeader* bandPalette = nullptr;
  RasterFillPattern userPattern;
  std::vector<uint8_t> transparency;  // per source index; empty until BackgroundMode or 54
  std::vector<uint16_t> runLengths;
  std::vector<int32_t> runValues;
  uint32_t nextPage = 0;  // source position after an EndPage, 0 when none
  uint32_t rowsDone = 0;
  engine::ProcessingPlan* plan = nullptr;
  // Where finished bands go; unset: the plan's next step (tests replace it).
  std::function<Result(void* band)> bandSink;
};

// Rows per band: the buffer (32755 when 0) over the bytes of a row of all planes, at
// least 1 and at most what one band item holds; -1110 for a row no item holds.
[[nodiscard]] Result ComputeBandLayout(uint16_t width, unsigned bitsPerPixel, bool planar,
                                       uint16_t bufferSize, BandLayout* layout);

// The context for rendering src's records into dst's bands, or NULL when memory runs out,
// the colour processor cannot be built or no font loads (a source other than PCL needs
// its default font, <tag>_DEFAULT or DEFAULT.TPF).
[[nodiscard]] RasterizerContext* OpenRasterizer(engine::ImageHeader* src, engine::ImageHeader* dst);
// Renders the next band and hands it on; sets dst->done after the page's last band. 0 or
// an error (-1007 band memory, -1011 abort, -1105 records it cannot draw, -1016 pattern
// rows, -1034 for the source OpFile's disk-full codes).
[[nodiscard]] Result RasterizeRecords(RasterizerContext* ctx, engine::ImageHeader* src,
                                      engine::ImageHeader* dst);
// Frees the context and what it owns; NULL is accepted.
void CloseRasterizer(RasterizerContext* ctx);
// Percent of the page's rows rendered.
[[nodiscard]] int RasterizerPercent(const RasterizerContext* ctx);

// Drawing into the band being built (also used directly by tests).
void DrawWideLine(RasterizerContext* ctx, Point16 from, Point16 to);
[[nodiscard]] Result ScanFillPolygon(RasterizerContext* ctx, std::span<const Point16> points);
// A string of an installed TrueType font as glyph bitmaps merged into the band in the
// pen's colour, from the current point: 0, -1009 when the face cannot be opened or a
// glyph cannot be rendered, -1006 or -1007 when memory runs out.
[[nodiscard]] Result RenderGlyphBitmap(RasterizerContext* ctx, std::string_view text);
// The user pattern of a FillPattern record: 0 or -1016.
[[nodiscard]] Result BuildUserFillPattern(const engine::FillPatternRecord& record,
                                          RasterFillPattern* pattern);

}  // namespace krpls::vector
