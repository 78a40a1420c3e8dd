/*
 * Opens and closes an output that draws through GDI and holds helpers for its drawing.
 * OpenGdiOutput hangs a GdiRenderState on the destination's filterState and fills in the declared
 * operations, page size, two-colour palette and font list; CloseGdiOutput frees the state, palette
 * and fonts. In between, drawing code reaches the state through GdiStateOf, which gives null once
 * the output is closed. InstallGdiOutput hooks the driver steps into the engine. The helpers
 * towards the end work on handle slots, preview and text colours, and fill patterns.
 */
#include "view/gdi_output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "engine/screen_driver.h"
#include "formats/metafile/builtin_fonts.h"
#include "formats/metafile/wmf_records.h"
#include "platform/speaker.h"
#include "raster/raster_stage.h"
#include "vector/band_merge.h"
#include "vector/fonts/tpf_font.h"
#include "view/view.h"

namespace krpls::view {

using engine::DeclaredOp;
using engine::GraphicalOp;
using engine::ImageHeader;
using engine::Rgb;
namespace wmf = formats::wmf;

namespace {

constexpr uint16_t W(GraphicalOp op, uint8_t format = engine::kFormatI16) {
  return engine::MakeOpWord(op, format);
}

}  // namespace

// The order counts: OpenGdiOutput switches entries 0, 1 and 2 off by index, so text angle,
// character orientation and screened text must stay first. The zero pair ends the list.
const DeclaredOp kGdiDeclaredOps[kGdiDeclaredOpCount + 1] = {
    {W(GraphicalOp::TextAngle), engine::kTextAngleAny},
    {W(GraphicalOp::CharOrientation), 2},
    {W(GraphicalOp::TextScreen), 0},
    {W(GraphicalOp::MoveTo), 0},
    {W(GraphicalOp::LineTo), 0},
    {W(GraphicalOp::Polygon), 0},
    {W(GraphicalOp::Polyline), 0},
    {W(GraphicalOp::EndPage), 0},
    {W(GraphicalOp::Text), 0},
    {W(GraphicalOp::SelectFont), 0},
    {W(GraphicalOp::TextAlign), 0x1707},
    {W(GraphicalOp::CharSize), 0},
    {W(GraphicalOp::LineWidth), 0},
    {W(GraphicalOp::Arc), engine::kArcRightAngleRotations},
    {W(GraphicalOp::Ellipse), engine::kArcRightAngleRotations},
    {W(GraphicalOp::Pie), engine::kArcCentreAtCurrentPoint},
    {W(GraphicalOp::ClipRect), 0},
    {W(GraphicalOp::Nop), 0},
    {W(GraphicalOp::Palette), 0},
    {W(GraphicalOp::RasterPitch), 0},
    {W(GraphicalOp::PackedBand), 31},
    {W(GraphicalOp::LineStyle), 0},
    {W(GraphicalOp::LineColor), 0},
    {W(GraphicalOp::FillColor), 0},
    {W(GraphicalOp::FillStyle), 0},
    {W(GraphicalOp::BeginPolygonSet), 1},
    {W(GraphicalOp::EndPolygonSet), 0},
    {W(GraphicalOp::FillPattern), 0},
    {W(GraphicalOp::LineVisibility), 0},
    {W(GraphicalOp::BackgroundColor), 0},
    {W(GraphicalOp::BackgroundMode), 0},
    {W(GraphicalOp::PageBackground), 0},
    {W(GraphicalOp::IndexTransparency), 0},
    {0, 0},
};

namespace {

bool IsPrinter(const View* view) {
  return view && view->kind == kViewPrinter;
}

View* ViewOf(const ImageHeader* header) {
  // The status names its view by an opaque engine type; it is always one of ours.
  return header && header->status ? reinterpret_cast<View*>(header->status->view) : nullptr;
}

const char* Tag(const ImageHeader* header, const std::string& key) {
  return header && header->tags ? core::GetTag(header->tags, key.c_str()) : nullptr;
}

// Tells ON from OFF by the second letter. Testing the first character keeps an empty string from
// being read past its end; a missing tag gives false.
bool SecondLetterIsN(const char* value) {
  return value && value[0] != '\0' && value[1] == 'N';
}

// The state that an open hangs on the destination before the first drawing call: the
// list copy lives there from the open on.
GdiRenderState* NewState(ImageHeader* destination) {
  // MemAlloc gives raw memory, so placement new has to construct the vectors inside; FreeState
  // undoes both steps by hand in reverse order.
  void* block = core::MemAlloc(sizeof(GdiRenderState));
  if (!block) return nullptr;
  auto* state = new (block) GdiRenderState{};
  destination->filterState = state;
  return state;
}

void FreeState(ImageHeader* destination) {
  GdiRenderState* state = GdiStateOf(destination);
  if (!state) return;
  // The pointer may lead into the state block and would dangle once that is freed. A table from
  // elsewhere is left alone.
  if (destination->declaredOps == state->declaredOps) destination->declaredOps = nullptr;
  raster::FreeColorProcessorFor(state->processor);
  (void)vector::FreeFontRecord(state->softFontFile, state->softFont);
  // The destructor must run before the block goes, or the memory held by the vectors is lost.
  state->~GdiRenderState();
  (void)core::MemFree(state);
  destination->filterState = nullptr;
}

Result AddFontNode(ImageHeader* destination, int16_t id, uint8_t charSet, uint8_t pitch,
                   const char* face) {
  if (engine::AppendFontEntry(destination, id, face) != kOk) return kErrInsufficientMemory;
  // The new entry is found as the tail of the list, so nothing may be appended between the two
  // calls.
  auto* entry = static_cast<engine::FontDictionaryEntry*>(core::ListTail(destination->fontDictionary));
  entry->charSet = charSet;
  entry->pitchAndFamily = pitch;
  return kOk;
}

// Travels through the LPARAM of EnumFonts; counter is the id for the next font, from 0.
struct FontEnumeration {
  ImageHeader* destination;
  int16_t counter;
  bool failed;
};

}  // namespace

GdiRenderState* GdiStateOf(const ImageHeader* destination) {
  return destination ? static_cast<GdiRenderState*>(destination->filterState) : nullptr;
}

// EnumFonts goes on while this returns 1 and stops at 0.
int EnumGdiFontsCallback(const platform::LOGFONT* font, const platform::TEXTMETRIC*, int,
                         platform::LPARAM data) {
  auto* e = reinterpret_cast<FontEnumeration*>(data);
  if (AddFontNode(e->destination, e->counter, font->lfCharSet, font->lfPitchAndFamily,
                  font->lfFaceName.c_str()) != kOk) {
    e->failed = true;
    return 0;
  }
  ++e->counter;
  return 1;
}

// A destination that already has a state keeps it, and it is filled in again. After a failure part
// way the state stays on the destination until CloseGdiOutput frees it.
Result OpenGdiOutput(ImageHeader* source, ImageHeader* destination, engine::FilterDriver*) {
  if (!source || !destination) return kErrInternal;
  View* view = ViewOf(destination);
  platform::HDC dc = view ? GetViewDC(view) : platform::HDC{};
  GdiRenderState* state = GdiStateOf(destination);
  if (!state) state = NewState(destination);
  if (!state) return kErrOutOfMemory;
  state->view = view;
  state->pclSoftFonts = std::strncmp(source->tag, "PCL", 4) == 0;
  // The state gets its own copy, so entries can be switched off for one output without touching
  // the shared table.
  std::memcpy(state->declaredOps, kGdiDeclaredOps, sizeof(kGdiDeclaredOps));
  if (IsPrinter(view) && engine::HasDeclaredOp(source, W(GraphicalOp::TextScreen)) &&
      !SecondLetterIsN(Tag(destination, "TMPRINT"))) {
    // Entry 2 is screened text. It is dropped when a printer gets a source that declares it,
    // unless TMPRINT is ON; a missing tag counts as not ON.
    state->declaredOps[2] = {engine::kDisabledOpWord, 0};
  }
  std::memcpy(destination->tag, engine::kScreenViewTag, 4);
  destination->flags = kGdiHeaderFlags;
  // A vector source with raster bands dictates pitch, size and origin. Away from a printer its
  // width and height are also requested as the pixel size.
  if (source->flags & engine::kHeaderVectorWithBands) {
    destination->pitchX = source->pitchX;
    destination->pitchY = source->pitchY;
    destination->width = source->width;
    destination->height = source->height;
    destination->originX = source->originX;
    destination->originY = source->originY;
    state->bandPageWidth = destination->width;
    state->bandPageHeight = destination->height;
    if (!IsPrinter(view)) {
      engine::RequestWidthPixelsF(destination, destination->width);
      engine::RequestHeightPixelsF(destination, destination->height);
      if (Result r = engine::ComputeOutputPixelSize(source, destination)) return r;
    }
  } else {
    // Reset because a reused state may still hold the size from an earlier open.
    state->bandPageWidth = state->bandPageHeight = 0;
    const uint16_t pitch = std::strncmp(source->tag, "PCL", 4) == 0 ? engine::kDefaultPitch : kGdiPitch;
    destination->pitchX = destination->pitchY = pitch;
    engine::RequestPitchX(destination, kGdiPitch);
    engine::RequestPitchY(destination, kGdiPitch);
    // Must come before declaredOps is set below: a pointer already there means that the size tags
    // are not read.
    if (!source->done && !destination->declaredOps) {
      if (Result r = engine::ReadSizeRequestTags(source, destination)) return r;
    }
  }
  destination->declaredOps = state->declaredOps;
  destination->bitsPerPixel = 1;
  auto* palette = static_cast<uint8_t*>(core::MemAlloc(6));
  if (!palette) return kErrOutOfMemory;
  destination->palette = palette;
  if (const char* back = Tag(destination, "PREVIEWBKGD")) {
    Rgb b{}, f{};
    (void)engine::ParseHexRgb(back, &b);
    (void)engine::ParseHexRgb(Tag(destination, "PREVIEWFRGD"), &f);
    const uint8_t entries[6] = {b.red, b.green, b.blue, f.red, f.green, f.blue};
    std::memcpy(palette, entries, 6);
    destination->paletteFlags = engine::kPalettePresent | kPaletteBackgroundFromEntry0;
    destination->blackIndex = 1;
    destination->whiteIndex = 0;
  } else {
    const uint8_t entries[6] = {255, 255, 255, 0, 0, 0};
    std::memcpy(palette, entries, 6);
    destination->paletteFlags = engine::kPalettePresent;
    destination->blackIndex = destination->whiteIndex = 0;
    source->paletteFlags |= engine::kPaletteFixed;
  }
  // These 6 bytes match what PrepareDeviceColours computes at 1 bit, 3 << 1, so it keeps them as
  // its base colours while the depth stays.
  state->basePalette.assign(palette, palette + 6);
  if (IsPrinter(view) && TestViewFlags(view, 0, kViewHighSrtp)) {
    state->declaredOps[0] = {engine::kDisabledOpWord, 0};
    state->declaredOps[1] = {engine::kDisabledOpWord, 0};
  }
  // The old list goes first, so a second open does not gather the fonts twice.
  engine::FreeFontDictionary(destination);
  destination->fontDictionary = core::ListCreate();
  if (!destination->fontDictionary) return kErrInsufficientMemory;
  Result result = kOk;
  // GetVersion has the major number in the low byte and the minor in the next, so this is Windows
  // 3.0, where one fixed entry replaces the enumeration.
  if (platform::GetVersion() == 0x0003) {
    result = AddFontNode(destination, -1, 255, 2, "Modern");
  } else {
    FontEnumeration e{destination, 0, false};
    if (dc != platform::HDC{})
      platform::EnumFonts(dc, nullptr, EnumGdiFontsCallback, reinterpret_cast<platform::LPARAM>(&e));
    result = AddFontNode(destination, -1, 0, 2, "Arial");
  }
  if (view && dc != platform::HDC{}) ReleaseViewDC(view, dc);
  return result;
}

Result CloseGdiOutput(ImageHeader* destination) {
  if (!destination) return kOk;
  FreeState(destination);
  if (destination->palette) {
    (void)core::MemFree(destination->palette);
    destination->palette = nullptr;
  }
  engine::FreeFontDictionary(destination);
  return kOk;
}

void InstallGdiOutput() {
  engine::gdiOutputDriver.open = OpenGdiOutput;
  engine::gdiOutputDriver.process = WriteGdiOutput;
  engine::gdiOutputDriver.close = CloseGdiOutput;
}

// Holds for printers alone, and a missing FPRINT tag counts as ON. ConvertBandForDevice then
// passes bands through unconverted.
int IsFastPrint(const View* view, const ImageHeader* header) {
  if (!IsPrinter(view)) return 0;
  const char* value = Tag(header, "FPRINT");
  return !value || std::strcmp(value, "ON") == 0 ? 1 : 0;
}

// Answers 0 when three things meet: more than 16 device colours (0 counts as many), a state on the
// view's destination, and the colour flag from PrepareDeviceColours. With the flag set, a
// 256-colour view gives 0 and a 16-colour view 1.
int IsPlainPagedImage(const View* view) {
  if (!view) return 1;
  const uint32_t colours = view->deviceColours;
  const GdiRenderState* state = view->destination ? GdiStateOf(view->destination) : nullptr;
  const bool deep = colours == 0 || colours > 16;
  return deep && state && (state->colourFlag & 0x02000000u) ? 0 : 1;
}

// Takes the lowest free slot. highest is one past the top slot handed out so far: slot 4 raises it
// to at least 5, and ReleaseHandleSlot does not lower it.
uint16_t AllocHandleSlot(HandleSlotTable* table) {
  for (uint16_t i = 0; i < kHandleSlots; ++i) {
    if (table->inUse[i]) continue;
    table->inUse[i] = 1;
    table->highest = std::max<uint16_t>(table->highest, static_cast<uint16_t>(i + 1));
    table->last = i;
    return i;
  }
  platform::SpeakerBeep(440, 100);
  return 0;
}

void ReleaseHandleSlot(HandleSlotTable* table, uint16_t slot) {
  if (slot < kHandleSlots) table->inUse[slot] = 0;
}

// The three channels must each lie within 25 of the reference. With a reference of 200, 200, 200
// the colour 175, 210, 225 is replaced, while 174, 200, 200 is kept.
uint32_t SubstitutePreviewColor(const GdiRenderState& state, Rgb colour) {
  const uint32_t ref = wmf::ColorRef(colour);
  if (state.reference == kNoVisibilityReference) return ref;
  const Rgb r = wmf::RgbOfColorRef(state.reference);
  const auto near = [](uint8_t a, uint8_t b) { return std::abs(int{a} - int{b}) <= 25; };
  if (near(colour.red, r.red) && near(colour.green, r.green) && near(colour.blue, r.blue))
    return state.substitute;
  return ref;
}

size_t BrightAttributeColor(const std::vector<uint8_t>& palette, size_t index) {
  const size_t entries = palette.size() / 3;
  if (index >= entries) return index;
  const uint8_t* c = palette.data() + 3 * index;
  // The lift takes the smallest non-zero channel up to 255 and is added to the zero channels as
  // well: 170, 0, 0 has a lift of 85 and becomes 255, 85, 85. Black has a lift of 0 and stays
  // black.
  int lift = 0;
  for (int i = 0; i < 3; ++i) {
    if (c[i] != 0) lift = std::max(lift, 255 - c[i]);
  }
  uint8_t bright[3];
  for (int i = 0; i < 3; ++i) bright[i] = static_cast<uint8_t>(std::min(255, c[i] + lift));
  // An exact match eight places up is preferred, since the search below would stop at an equal
  // entry with a lower index.
  if (index < 8 && index + 8 < entries && std::memcmp(palette.data() + 3 * (index + 8), bright, 3) == 0)
    return index + 8;
  size_t best = 0;
  int bestDistance = INT32_MAX;
  for (size_t i = 0; i < entries; ++i) {
    int d = 0;
    for (int k = 0; k < 3; ++k) {
      const int diff = int{palette[3 * i + k]} - bright[k];
      d += diff * diff;
    }
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

// The luminances are computed at the first call and kept in the state, so a later call with
// another palette still uses the first ones until the table is emptied. Indexes of 16 and above
// count as luminance 0.
AttributeColours TextAttributeColors(GdiRenderState& state, const std::vector<uint8_t>& palette,
                                     size_t foreground, size_t background, size_t whiteIndex) {
  constexpr size_t kAttributeColours = 16;
  if (state.attributeLuminance.empty()) {
    state.attributeLuminance.assign(kAttributeColours, 0);
    for (size_t i = 0; i < kAttributeColours && 3 * i + 2 < palette.size(); ++i) {
      state.attributeLuminance[i] = vector::RgbLuminance({palette[3 * i], palette[3 * i + 1], palette[3 * i + 2]});
    }
  }
  const auto luminance = [&](size_t index) {
    return index < kAttributeColours ? state.attributeLuminance[index] : int16_t{0};
  };
  const int16_t fg = luminance(foreground), bg = luminance(background);
  // Equal luminance gives no contrast to work with, so both colours become the palette's white, or
  // pure white when whiteIndex lies outside the palette.
  if (fg == bg) {
    uint32_t white = 0xFFFFFF;
    if (3 * whiteIndex + 2 < palette.size())
      white = wmf::ColorRef(Rgb{palette[3 * whiteIndex], palette[3 * whiteIndex + 1], palette[3 * whiteIndex + 2]});
    return {white, white};
  }
  return fg < bg ? AttributeColours{0, 0xFFFFFF} : AttributeColours{0xFFFFFF, 0};
}

// Runs count pixels across the rows, even-numbered runs set and odd ones clear. Width 8, height 1
// and runs 3 and 5 give first 0xE0 and, after the inversion at the end, 0x1F.
std::vector<uint8_t> BuildFillPatternBits(int width, int height,
                                          const engine::FillPatternRecord& record) {
  if (width <= 0 || height <= 0) return {};
  // Rows are padded to 32 bits: a width of 8 takes 4 bytes, a width of 33 takes 8.
  const size_t stride = (static_cast<size_t>(width) + 31) / 32 * 4;
  std::vector<uint8_t> bits(stride * static_cast<size_t>(height), 0);
  size_t run = 0;
  int64_t left = record.RunCount() ? record.Run(0) : 0;
  const int64_t total = int64_t{width} * height;
  int64_t pixel = 0;
  while (run < record.RunCount() && pixel < total) {
    const bool set = (run % 2) == 0;
    // Each row starts with a set run; a run that crosses a row end goes on there.
    const int64_t rowEnd = (pixel / width + 1) * width;
    // A negative run counts as empty. Each pass either moves pixel on or ends the run, so runs of
    // 0 cannot stall the loop.
    const int64_t take = std::min(std::max<int64_t>(left, 0), rowEnd - pixel);
    for (int64_t p = pixel; p < pixel + take; ++p) {
      if (!set) continue;
      const size_t y = static_cast<size_t>(p / width), x = static_cast<size_t>(p % width);
      bits[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    pixel += take;
    left -= take;
    if (left <= 0) {
      ++run;
      left = run < record.RunCount() ? record.Run(run) : 0;
    }
  }
  // Set pixels end as 0 bits; clear pixels, pixels the runs do not reach and the row padding end
  // as 1.
  for (uint8_t& b : bits) b = static_cast<uint8_t>(~b);
  return bits;
}

}  // namespace krpls::view
