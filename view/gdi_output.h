// The device-context output driver "GPI": draws the vector pages of a view (window,
// printer or full screen) on the view's device context. Operator records of the
// destination's OpFile become metafile records in a buffer, played against a handle
// table of ten objects; bands and text screens are drawn from the same loop.
//
// Each destination gets its own copy of the declared-operator list, so a printer view
// that switches text angle, orientation or text screens off leaves the screen views'
// lists alone. The driver record is the engine's `gdiOutputDriver`, filled by
// InstallGdiOutput at start-up.
#pragma once

#include <climits>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result_codes.h"
#include "engine/operators.h"
#include "platform/gdi.h"

namespace krpls::raster {
struct ColorProcessor;
}
namespace krpls::core {
struct IFile;
}
namespace krpls::vector {
struct FontHeader;
}

namespace krpls::engine {
struct ImageHeader;
struct FilterDriver;
}  // namespace krpls::engine

namespace krpls::view {

struct View;
struct GdiRenderState;

inline constexpr char kGdiOutputTag[] = "GPI";
inline constexpr size_t kGdiDeclaredOpCount = 33;
// The list every open starts from: the first three entries vary per destination.
extern const engine::DeclaredOp kGdiDeclaredOps[kGdiDeclaredOpCount + 1];
// The destination's flag word: vector kind 2 with the y-axis flip.
inline constexpr uint16_t kGdiHeaderFlags = 0x42;
inline constexpr uint16_t kGdiPitch = 419;
inline constexpr uint8_t kPaletteBackgroundFromEntry0 = 0x04;
// The reference colour that switches the background-visibility rule off.
inline constexpr uint32_t kNoVisibilityReference = 0xFF345678;
inline constexpr unsigned kGdiHandleEntries = 10;
inline constexpr uint16_t kHandleSlots = 1000;
// A fill pattern larger than this on either side fills solid instead.
inline constexpr int kMaxFillPatternSide = 256;

[[nodiscard]] Result OpenGdiOutput(engine::ImageHeader* source, engine::ImageHeader* destination,
                                   engine::FilterDriver* self);
// Draws from the OpFile's position to the page end (screens) or the end of the records.
// 0, -1011 (abort), -1006 / -1007 (memory), -1025 (no palette on a palette display).
[[nodiscard]] Result WriteGdiOutput(engine::ImageHeader* destination);
// Frees the render state, the palette and the font list; 0.
Result CloseGdiOutput(engine::ImageHeader* destination);
// Font enumeration on the view's DC: one dictionary node per face, numbered in order.
int EnumGdiFontsCallback(const platform::LOGFONT* font, const platform::TEXTMETRIC* metrics,
                         int fontType, platform::LPARAM destination);
// Fills the engine's "GPI" record.
void InstallGdiOutput();

// 1 for a printer view whose "FPRINT" is absent or exactly "ON".
[[nodiscard]] int IsFastPrint(const View* view, const engine::ImageHeader* header);
// Bits per pixel of the view's device (bits times planes); 0 without a view.
[[nodiscard]] int DeviceDepthOf(const View* view);
// A band item the device cannot show as it is (deeper than a device of at most 8 bits,
// and not a fast print) converted to the device's depth against its fixed palette,
// which goes to *palette: a new item for the caller to free. The band itself when it
// can be drawn as it is; NULL when the conversion fails. The band is never freed here.
[[nodiscard]] void* ConvertBandForDevice(void* band, engine::ImageHeader* destination,
                                         std::vector<uint8_t>* palette);
// The state's colour processor for the call (tone curves, remapping, grey and
// black-and-white modes, the method) and the colour flag: palette-relative colours
// when the method snaps, or for the active view under DEFPAL "SVAR". 0 or -1006.
[[nodiscard]] Result PrepareDeviceColours(engine::ImageHeader* destination);
// The processor's colour table as 2^bpp entries (at most 65,536), entry i = i. 0 or -1007.
[[nodiscard]] Result BuildIdentityColorTable(const engine::ImageHeader* header, raster::ColorProcessor* processor);
// The state's processor gets the device colour table of the destination: each entry of
// the adjusted palette (the colours the device shows) to the destination entry nearest
// it; an identity table for a destination deeper than 8 bits. 0, -1007, or -1025
// without a state or processor.
[[nodiscard]] Result BuildDeviceColorTable(engine::ImageHeader* destination);
// Every colour of the state's last palette item through the processor's adjustment.
void MapRecordColors(GdiRenderState* state);
// A colour as the device shows it becomes the colour the picture has there: the
// adjusted entry nearest to it, through the device colour table, names the base palette
// entry (the colour pick on a vector view).
void NearestPaletteColor(engine::Rgb* colour, const engine::ImageHeader* destination);
// The soft font of a font selection: the source's font-dictionary node of that id names
// the font, whose file the source's option "PCLSF" + name gives; without either nothing
// changes and 0 is returned. Else the previous font goes and LoadFontFile's result.
[[nodiscard]] Result LoadPrinterSoftFont(const engine::ImageHeader* source, GdiRenderState* state,
                                         int16_t id);
// True when the state's soft font is a bitmap font.
[[nodiscard]] bool IsBitmapSoftFont(const GdiRenderState* state);
// The text in the state's bitmap soft font at (*x, y), y the base line growing down:
// each glyph's bands marked black (SRCAND), *x moved by each drawn character's advance;
// a character without a glyph is skipped. 0, -1007, or -1009 for a damaged glyph.
[[nodiscard]] Result DrawGlyphString(int* x, int y, const GdiRenderState* state, std::string_view text,
                                     platform::HDC dc);
// 0 when the view's device shows more than 16 colours and its driver state matches
// colours to the realised palette; 1 otherwise (also without a view).
[[nodiscard]] int IsPlainPagedImage(const View* view);

// The object slots of one drawing call: the lowest free slot is where the next created
// object lands in the handle table.
struct HandleSlotTable {
  uint16_t highest = 0;  // highest slot used + 1
  uint16_t last = 0;
  uint8_t inUse[kHandleSlots] = {};
};
// The lowest free slot; when all are taken a warning tone sounds and 0 is returned.
uint16_t AllocHandleSlot(HandleSlotTable* table);
void ReleaseHandleSlot(HandleSlotTable* table, uint16_t slot);

// One node of the text-box list the vector pipeline hangs on a "~~~" destination (14
// bytes, in this order): the box it estimated for a text, which the renderer replaces by
// the box of the text as drawn. Nodes with keep 1 are left alone.
struct TextBoxNode {
  int16_t pipelineFontId;
  int16_t deviceFontId;
  int16_t keep;
  int16_t left, top, right, bottom;
};
static_assert(sizeof(TextBoxNode) == 14);

// What the renderer keeps between the calls for one destination.
struct GdiRenderState {
  View* view = nullptr;
  uint32_t colourFlag = 0;  // 0x02000000 for palette-relative colours
  uint32_t reference = kNoVisibilityReference;
  uint32_t substitute = 0;
  platform::HGDIOBJ handles[kGdiHandleEntries] = {};
  int rendering = 0;
  std::vector<uint8_t> paletteRecord;   // the last palette item's colours
  std::vector<uint8_t> sourcePalette;   // the source's palette (3 bytes per entry)
  // The destination's palette as the open left it, and after the call's colour changes.
  std::vector<uint8_t> basePalette;
  std::vector<uint8_t> adjustedPalette;
  engine::DeclaredOp declaredOps[kGdiDeclaredOpCount + 1] = {};
  bool newFramePending = false;
  int pagesDrawn = 0;
  bool textScreenSized = false;
  std::vector<int16_t> attributeLuminance;  // of the text screen's 16 colours, once
  // A page of bands keeps the size its items were laid out at; later runs that only
  // draw it again give the destination the window's size.
  int32_t bandPageWidth = 0, bandPageHeight = 0;
  raster::ColorProcessor* processor = nullptr;  // source to destination, for this call
  // PCL soft fonts: the font of the last font selection whose file is known.
  bool pclSoftFonts = false;
  int16_t softFontId = INT16_MIN;
  core::IFile* softFontFile = nullptr;
  vector::FontHeader* softFont = nullptr;
};
[[nodiscard]] GdiRenderState* GdiStateOf(const engine::ImageHeader* destination);

// A drawing colour as the renderer writes it: within 25 of the reference on every
// channel becomes the substitute (while the rule is on).
[[nodiscard]] uint32_t SubstitutePreviewColor(const GdiRenderState& state, engine::Rgb colour);

// The palette index that shows attribute colour `index` made bright: the colour
// lightened by the largest headroom of its non-zero channels; index + 8 when that entry
// holds it (for indices below 8), else the nearest entry.
[[nodiscard]] size_t BrightAttributeColor(const std::vector<uint8_t>& palette, size_t index);

// A text cell's colours on a device of two colours: of the foreground and background
// palette entries the darker prints black and the other white; entries of equal
// luminance both print in the colour of whiteIndex. The luminances of the palette's 16
// colours are kept in the state the first time. Entries past the palette count as black.
struct AttributeColours {
  uint32_t foreground = 0;
  uint32_t background = 0;
};
[[nodiscard]] AttributeColours TextAttributeColors(GdiRenderState& state, const std::vector<uint8_t>& palette,
                                                   size_t foreground, size_t background, size_t whiteIndex);

// The 1-bit pattern of a fill-pattern item: rows of ((width + 31) / 32) x 4 bytes, runs
// alternately set and clear from each row's start, running on across rows, then
// inverted. Runs past width x height are dropped.
[[nodiscard]] std::vector<uint8_t> BuildFillPatternBits(int width, int height,
                                                        const engine::FillPatternRecord& record);

}  // namespace krpls::view
