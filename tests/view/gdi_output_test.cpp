/*
 * Runs the GDI output driver against a software printer and reads the result back pixel by pixel.
 * Most tests write drawing items into the destination's in-memory OpFile, open the driver, rewind
 * the file, let the driver replay it and then take the printed pages. The fixture ties this
 * together: the headers lead through the conversion status to a view, and the view leads to the
 * printer's DC. Options travel as tags, which all the headers share, so a tag set in one round is
 * still there in the next. Other tests call the driver's helpers for slots, colours and patterns
 * directly.
 */
#include "view/gdi_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "core/ifile.h"
#include "core/stream.h"
#include "core/list.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "platform/gdi.h"
#include "platform/speaker.h"
#include "platform/win.h"
#include "raster/band.h"
#include "raster/color_processor.h"
#include "tests/kit/filter_kit.h"
#include "vector/fonts/tpf_font.h"
#include "view/view.h"

namespace krpls::view {
namespace {

using engine::GraphicalOp;
using engine::Rgb;
namespace pf = platform;

constexpr uint32_t kWhite = 0xFFFFFF;

// A printer view on a 24-bit page of 64 x 48 pixels, drawing a destination whose OpFile
// the test fills; the page's pixels are what the renderer drew.
class GdiOutputTest : public ::testing::Test {
 protected:
  // The order matters: the window layer comes before the printer's DC, and the status before the
  // headers, because Header stores the status pointer in each one it makes.
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(pf::OpenWindowLayer());
    UsePrinter(pf::PixelLayout::kBgrx32);
    ASSERT_EQ(engine::CreateConversionStatus(&status_), kOk);
    view_.kind = kViewPrinter;
    view_.printer = &printer_;
    view_.bitsPerPixel = 24;
    view_.planes = 1;
    view_.mappingMode = pf::MM_ANISOTROPIC;
    Map(1);
    // The engine keeps the view under its own pointer type and the driver finds it through the
    // status, so view_ has to live as long as the status does.
    status_->view = reinterpret_cast<engine::View*>(&view_);
    source_ = Header("WMF");
    destination_ = Header("XYZ");
    status_->source = source_;
    ASSERT_EQ(core::OpFileOpen(&destination_->opFile, core::kOpFileMemory), kOk);
    // Tones are recorded outside the fixture, so they are cleared here for a test that counts them
    // from zero.
    pf::ResetRecordedBeeps();
  }
  void TearDown() override {
    (void)CloseGdiOutput(destination_);
    (void)core::OpFileClose(destination_->opFile);
    // Cleared because the file has just been closed and the header, destroyed next, would
    // otherwise still point to it.
    destination_->opFile = nullptr;
    // The list holds every header made by Header, the source and destination among them, so each
    // is destroyed once and a test need not destroy its own.
    for (engine::ImageHeader* h : headers_) engine::DestroyImageHeader(h);
    engine::FreeConversionStatus(status_);
    pf::DeleteDC(printer_.dc);
    (void)pf::TakePrintedPages();
    pf::CloseWindowLayer();
  }
  // The view prints on a 64 x 48 page of this layout.
  void UsePrinter(pf::PixelLayout layout) {
    // A test may ask for another layout after SetUp has made a DC, so the old one is deleted
    // before it is replaced.
    if (printer_.dc != pf::HDC{}) pf::DeleteDC(printer_.dc);
    pf::PrinterMode mode;
    mode.pageWidth = 64;
    mode.pageHeight = 48;
    mode.layout = layout;
    // Set ahead of CreateDC, so that the new DC opens on a page of this size and layout.
    pf::SetPrinterMode(mode);
    printer_.dc = pf::CreateDC("PRINTER", "", "", nullptr);
  }
  // Logical units are `scale` device pixels.
  void Map(int scale) {
    // The visible area shrinks as the scale grows while the device stays 64 x 48: at scale 2,
    // logical 32 x 24 fills the page.
    view_.visible = {0, 0, 64.0 / scale, 48.0 / scale};
    view_.device = {0, 0, 64, 48};
    scale_ = scale;
  }
  // The page the pipeline delivers fills the device rectangle.
  void OpenDriver() {
    ASSERT_EQ(OpenGdiOutput(source_, destination_, nullptr), kOk);
    // The size is given after the open and in logical units, so it agrees with the visible area
    // that Map has set.
    destination_->width = 64 / scale_;
    destination_->height = 48 / scale_;
  }
  engine::ImageHeader* Header(const char* tag) {
    engine::ImageHeader* h = engine::CreateImageHeader(nullptr, nullptr);
    // Four bytes take the three letters of a tag with its terminating zero, so a tag passed here
    // has three characters.
    std::memcpy(h->tag, tag, 4);
    h->bitsPerPixel = 8;
    h->width = 64;
    h->height = 48;
    h->tags = env_.tags();
    h->resourceFile = env_.resourceFile();
    h->status = status_;
    headers_.push_back(h);
    return h;
  }
  void Add(GraphicalOp op, const engine::Payload& payload) {
    // The write answers with a negative number on failure. An ASSERT that fails in this or the
    // other helpers leaves just the helper, and the test itself goes on without the item.
    ASSERT_GE(core::OpFileWriteItem(destination_->opFile, engine::MakeOpWord(op), payload.data(),
                                    payload.size()),
              0);
  }
  void Point(GraphicalOp op, double x, double y) {
    engine::Payload p;
    ASSERT_EQ(engine::BuildPointOp(op, engine::kFormatI16, {x, y}, &p), kOk);
    Add(op, p);
  }
  void Word(GraphicalOp op, uint16_t value) {
    engine::Payload p;
    ASSERT_EQ(engine::BuildWord(op, value, &p), kOk);
    Add(op, p);
  }
  void Colour(GraphicalOp op, Rgb c) {
    engine::Payload p;
    ASSERT_EQ(engine::BuildColor(op, c, &p), kOk);
    Add(op, p);
  }
  void Poly(GraphicalOp op, std::vector<engine::FormatPoint> points) {
    engine::Payload p;
    ASSERT_EQ(engine::BuildPoly(op, engine::kFormatI16, points, &p), kOk);
    Add(op, p);
  }
  void EndPage() {
    engine::Payload p;
    ASSERT_EQ(engine::BuildEndPage(nullptr, &p), kOk);
    Add(GraphicalOp::EndPage, p);
  }
  // Opens the driver, draws every item and gives the printed page.
  pf::Surface Draw() {
    // Opens the driver on each call, so a test that draws more than once closes the output in
    // between. The items stay in the file and are replayed from the first one, which lets a test
    // change a tag and draw the same picture again.
    OpenDriver();
    EXPECT_EQ(core::OpFileSeek(destination_->opFile, 0), kOk);
    EXPECT_EQ(WriteGdiOutput(destination_), kOk);
    // Taking the pages also empties the printer's store, so the next round sees its own pages. The
    // tests that draw this way write no page end and still get a page.
    std::vector<pf::PrintedPage> pages = pf::TakePrintedPages();
    EXPECT_FALSE(pages.empty());
    return pages.empty() ? pf::Surface{} : pages.back().page;
  }
  static int Count(const pf::Surface& page, uint32_t pixel) {
    int n = 0;
    // The mask leaves out the top byte, which is no part of the colour in a 32-bit pixel.
    for (uint32_t p : page.pixels) n += (p & 0xFFFFFF) == pixel;
    return n;
  }

  testkit::FilterTestEnv env_;
  int scale_ = 1;
  PrinterRecord printer_{};
  View view_{};
  engine::ConversionStatus* status_ = nullptr;
  engine::ImageHeader* source_ = nullptr;
  engine::ImageHeader* destination_ = nullptr;
  std::vector<engine::ImageHeader*> headers_;
};

uint16_t EntryOp(const engine::ImageHeader* h, int i) {
  return h->declaredOps[i].opWord;
}

TEST_F(GdiOutputTest, APrinterViewsSwitchedOperatorsLeaveOtherDestinationsAlone) {
  // Set before the open, since it is there that the driver decides which of its operators are
  // switched off for this view.
  view_.flags[1] |= kViewHighSrtp;
  source_->declaredOps = nullptr;
  ASSERT_EQ(OpenGdiOutput(source_, destination_, nullptr), kOk);
  EXPECT_EQ(EntryOp(destination_, 0), engine::kDisabledOpWord);
  EXPECT_EQ(EntryOp(destination_, 1), engine::kDisabledOpWord);
  // A screen view opened meanwhile declares text angle and orientation.
  View screen{};
  screen.kind = kViewFullScreen;
  engine::ConversionStatus* other = nullptr;
  // The second header needs a status of its own, as the view is reached through it; with the
  // shared one it would be opened for the printer as well.
  ASSERT_EQ(engine::CreateConversionStatus(&other), kOk);
  other->view = reinterpret_cast<engine::View*>(&screen);
  engine::ImageHeader* second = Header("XYZ");
  second->status = other;
  ASSERT_EQ(OpenGdiOutput(source_, second, nullptr), kOk);
  EXPECT_EQ(EntryOp(second, 0), engine::MakeOpWord(GraphicalOp::TextAngle));
  EXPECT_EQ(second->declaredOps[0].flavour, engine::kTextAngleAny);
  // Opening for the screen view must not bring the printer's entry back. This holds only while
  // each destination has its own copy of the operator table.
  EXPECT_EQ(EntryOp(destination_, 0), engine::kDisabledOpWord);
  EXPECT_EQ(CloseGdiOutput(second), kOk);
  EXPECT_EQ(second->declaredOps, nullptr);
  EXPECT_EQ(second->palette, nullptr);
  EXPECT_EQ(EntryOp(destination_, 1), engine::kDisabledOpWord);
  engine::FreeConversionStatus(other);
  // The shared defaults never change.
  EXPECT_EQ(kGdiDeclaredOps[0].opWord, engine::MakeOpWord(GraphicalOp::TextAngle));
  EXPECT_EQ(kGdiDeclaredOps[33].opWord, 0);
}

TEST_F(GdiOutputTest, TextScreensReachPrintersOnlyWithTextModePrinting) {
  // The zero entry ends the list, which carries no count.
  const engine::DeclaredOp screens[] = {{engine::MakeOpWord(GraphicalOp::TextScreen), 0}, {0, 0}};
  // The cast is needed because the header's field is not const. The array lives on this test's
  // stack, so the pointer is cleared at the end, before TearDown destroys the header.
  source_->declaredOps = const_cast<engine::DeclaredOp*>(screens);
  struct Case {
    const char* tmprint;
    // The rows agree with a rule that looks for a capital N as the second letter: "xN" passes and
    // "On" does not.
    bool declared;
  } cases[] = {{nullptr, false}, {"ON", true}, {"xN", true}, {"On", false}, {"OFF", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tmprint ? c.tmprint : "absent");
    // The row without a tag has to stay first, since nothing in the loop takes a tag away once it
    // is set.
    if (c.tmprint) {
      ASSERT_EQ(core::SetTag(destination_->tags, "TMPRINT", c.tmprint), kOk);
    }
    ASSERT_EQ(OpenGdiOutput(source_, destination_, nullptr), kOk);
    EXPECT_EQ(EntryOp(destination_, 2) == engine::MakeOpWord(GraphicalOp::TextScreen), c.declared);
    (void)CloseGdiOutput(destination_);
  }
  source_->declaredOps = nullptr;
}

TEST_F(GdiOutputTest, TheHeaderGetsPitchPaletteAndFonts) {
  std::memcpy(source_->tag, "PCL", 4);
  // The request is made before the open so that both pitches can be compared: from a PCL source
  // the header gets 847 while the request gets the driver's own pitch.
  ASSERT_EQ(engine::CreateGeometryRequest(source_, destination_), kOk);
  ASSERT_EQ(OpenGdiOutput(source_, destination_, nullptr), kOk);
  EXPECT_STREQ(destination_->tag, "~~~");
  EXPECT_EQ(destination_->flags, kGdiHeaderFlags);
  EXPECT_EQ(destination_->pitchX, 847);
  ASSERT_NE(destination_->request, nullptr);
  EXPECT_EQ(destination_->request->pitchX, kGdiPitch);
  // The open brings the header from the 8 bits set by the fixture down to 1, which goes with a
  // palette of two entries, white first.
  EXPECT_EQ(destination_->bitsPerPixel, 1);
  const uint8_t whiteThenBlack[6] = {255, 255, 255, 0, 0, 0};
  EXPECT_EQ(std::memcmp(destination_->palette, whiteThenBlack, 6), 0);
  EXPECT_EQ(destination_->paletteFlags, engine::kPalettePresent);
  // The faces of the device, numbered, then the default node.
  ASSERT_NE(destination_->fontDictionary, nullptr);
  auto* last = static_cast<engine::FontDictionaryEntry*>(core::ListTail(destination_->fontDictionary));
  EXPECT_EQ(last->id, -1);
  EXPECT_STREQ(last->name, "Arial");
  auto* first = static_cast<engine::FontDictionaryEntry*>(core::ListHead(destination_->fontDictionary));
  // With no device faces the default node is both first and last, so the head's id is then -1
  // instead of 0.
  EXPECT_EQ(first->id, core::ListCount(destination_->fontDictionary) > 1 ? 0 : -1);
  (void)CloseGdiOutput(destination_);

  std::memcpy(source_->tag, "WMF", 4);
  // The tags hold colours as six hex digits, red first: "102030" becomes 0x10, 0x20, 0x30. The
  // background fills entry 0 and the foreground entry 1, which is why black is expected at index
  // 1.
  ASSERT_EQ(core::SetTag(destination_->tags, "PREVIEWBKGD", "102030"), kOk);
  ASSERT_EQ(core::SetTag(destination_->tags, "PREVIEWFRGD", "A0B0C0"), kOk);
  ASSERT_EQ(OpenGdiOutput(source_, destination_, nullptr), kOk);
  EXPECT_EQ(destination_->pitchX, kGdiPitch);
  const uint8_t preview[6] = {0x10, 0x20, 0x30, 0xA0, 0xB0, 0xC0};
  EXPECT_EQ(std::memcmp(destination_->palette, preview, 6), 0);
  EXPECT_EQ(destination_->paletteFlags, engine::kPalettePresent | kPaletteBackgroundFromEntry0);
  EXPECT_EQ(destination_->blackIndex, 1);
}

TEST_F(GdiOutputTest, ALineToTheCurrentPointIsOnePixel) {
  Colour(GraphicalOp::LineColor, {255, 0, 0});
  Point(GraphicalOp::MoveTo, 10, 10);
  // GDI leaves out the last pixel of a line, so a line without length would draw nothing; the
  // driver has to mark the point itself.
  Point(GraphicalOp::LineTo, 10, 10);
  const pf::Surface page = Draw();
  EXPECT_EQ(page.At(10, 10) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(Count(page, 0xFF0000), 1);
}

TEST_F(GdiOutputTest, APolygonFlatOnTheDeviceIsOneLine) {
  // All three points lie on row 20 and the third is between the other two, so the shape has no
  // area. The line runs from 5 up to but not including 30, which makes 25 pixels.
  Poly(GraphicalOp::Polygon, {{5, 20}, {30, 20}, {17, 20}});
  const pf::Surface page = Draw();
  EXPECT_EQ(page.At(5, 20) & 0xFFFFFF, 0u);
  EXPECT_EQ(page.At(29, 20) & 0xFFFFFF, 0u);
  EXPECT_EQ(Count(page, 0), 25);
}

TEST_F(GdiOutputTest, InvisibleLinesHidePolygonOutlinesOnly) {
  // The hollow fill matters to the check: on the outline's row a pixel can be white only if
  // neither the fill nor the outline has touched it.
  Word(GraphicalOp::FillStyle, 1);  // hollow
  Word(GraphicalOp::LineVisibility, 255);
  Poly(GraphicalOp::Polygon, {{2, 2}, {20, 2}, {20, 20}, {2, 20}});
  Poly(GraphicalOp::Polyline, {{30, 30}, {40, 30}});
  const pf::Surface page = Draw();
  EXPECT_EQ(page.At(10, 2) & 0xFFFFFF, kWhite);
  EXPECT_EQ(page.At(35, 30) & 0xFFFFFF, 0u);
}

TEST_F(GdiOutputTest, ColoursNearThePageAreSubstitutedWhenAsked) {
  ASSERT_EQ(core::SetTag(destination_->tags, "WMF~~~BVIS", "ON"), kOk);
  struct Case {
    // A colour counts as near the white page when all its channels are high: 230 in each turns
    // black, while a single 229 is enough to keep the second colour, drawn as 0xE5FFFF.
    Rgb colour;
    uint32_t drawn;
  } cases[] = {{{230, 230, 230}, 0x000000}, {{229, 255, 255}, 0xE5FFFF}, {{10, 20, 30}, 0x0A141E}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.colour.red));
    Colour(GraphicalOp::LineColor, c.colour);
    Poly(GraphicalOp::Polyline, {{0, 5}, {20, 5}});
    const pf::Surface page = Draw();
    EXPECT_EQ(page.At(3, 5) & 0xFFFFFF, c.drawn);
    (void)CloseGdiOutput(destination_);
    (void)core::OpFileClose(destination_->opFile);
    // A new file for each colour, or the next round would replay the lines of the earlier ones
    // too.
    ASSERT_EQ(core::OpFileOpen(&destination_->opFile, core::kOpFileMemory), kOk);
  }
}

TEST_F(GdiOutputTest, AnEmptyTextDrawsNothingAndATextDoes) {
  engine::Payload text;
  ASSERT_EQ(engine::BuildText("", &text), kOk);
  Point(GraphicalOp::MoveTo, 4, 30);
  Add(GraphicalOp::Text, text);
  // An untouched page is all white, 64 x 48 or 3072 pixels, so even one stray mark would show.
  EXPECT_EQ(Count(Draw(), kWhite), 64 * 48);
  (void)CloseGdiOutput(destination_);
  // Moves to the end marker so that the next text is added behind the items already there. The
  // earlier move is replayed with them and still sets where "Hi" begins.
  ASSERT_EQ(core::OpFileSeekToEndMarker(destination_->opFile), kOk);
  ASSERT_EQ(engine::BuildText("Hi", &text), kOk);
  Add(GraphicalOp::Text, text);
  EXPECT_LT(Count(Draw(), kWhite), 64 * 48);
}

TEST_F(GdiOutputTest, TheClipRectangleIsMappedToTheDevice) {
  Map(2);  // one logical unit is two pixels
  engine::Payload clip;
  // The clip's logical 10 becomes device 20, and the line on logical row 5 falls on device row 10.
  // Unclipped it would run to 60, so both samples lie on its path.
  ASSERT_EQ(engine::BuildClipRect(engine::kFormatI16, {{0, 0}, {10, 10}}, &clip), kOk);
  Add(GraphicalOp::ClipRect, clip);
  Poly(GraphicalOp::Polyline, {{0, 5}, {30, 5}});
  const pf::Surface page = Draw();
  EXPECT_EQ(page.At(18, 10) & 0xFFFFFF, 0u);      // logical 9, inside
  EXPECT_EQ(page.At(24, 10) & 0xFFFFFF, kWhite);  // logical 12, outside
}

TEST_F(GdiOutputTest, FillPatternsAreBoundedAndHugeOnesFillSolid) {
  // Runs far past 8 x 8 stop at the pattern's end.
  engine::FillPatternRecord small{8, 8, 3, {}};
  const std::vector<uint8_t> runs = {0xFF, 0x7F, 0xFF, 0x7F};  // 32767, 32767
  small.runBytes = runs;
  const std::vector<uint8_t> bits = BuildFillPatternBits(8, 8, small);
  // Eight pixels at one bit take one byte, padded to four for a bitmap row, and eight rows of four
  // bytes make 32.
  ASSERT_EQ(bits.size(), 32u);
  EXPECT_EQ(bits[0], 0x00);  // set, then inverted

  Colour(GraphicalOp::FillColor, {0, 0, 255});
  engine::Payload pattern;
  // Runs of one pixel would make neighbours differ if the pattern were used. That both samples
  // below are blue shows that the fill colour was used instead.
  const int16_t run[] = {1, 1};
  ASSERT_EQ(engine::BuildFillPattern(4000, 4000, run, &pattern), kOk);
  Add(GraphicalOp::FillPattern, pattern);
  Poly(GraphicalOp::Polygon, {{2, 2}, {30, 2}, {30, 30}, {2, 30}});
  const pf::Surface page = Draw();
  EXPECT_EQ(page.At(10, 10) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(page.At(11, 10) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(GdiOutputTest, TheThousandAndFirstSlotIsRefusedWithATone) {
  HandleSlotTable table;
  for (int i = 0; i < kHandleSlots; ++i) ASSERT_EQ(AllocHandleSlot(&table), i);
  EXPECT_TRUE(pf::RecordedBeeps().empty());
  // The refusal returns 0, which is also the number of the first slot, so the return value alone
  // does not tell the two apart; the tone does.
  EXPECT_EQ(AllocHandleSlot(&table), 0);
  EXPECT_EQ(pf::RecordedBeeps().size(), 1u);
  ReleaseHandleSlot(&table, 7);
  // The table is full but for the slot just released, so 7 is the one number it can give.
  EXPECT_EQ(AllocHandleSlot(&table), 7);
}

// Builds a packed band item from rows without padding; the caller frees it with OpFileFreeItem.
// The pixels must divide evenly among the rows, and a row must not be longer than a packed row of
// that width and depth.
void* BandItem(uint8_t bits, std::vector<uint8_t> pixels, uint16_t width, uint16_t rows) {
  raster::PackedBandHeader header;
  header.x0 = 0;
  header.firstRow = 0;
  header.width = width;
  header.rows = rows;
  header.bitsPerPixel = bits;
  std::vector<uint8_t> payload;
  EXPECT_EQ(raster::BuildPackedBand(header, &payload), kOk);
  const uint32_t rowBytes = raster::PackedRowBytes(width, bits);
  // Copied row by row because a packed row may be longer than the pixels in it.
  for (uint16_t y = 0; y < rows; ++y) {
    std::memcpy(payload.data() + raster::kBandHeaderBytes + size_t{y} * rowBytes,
                pixels.data() + size_t{y} * (pixels.size() / rows), pixels.size() / rows);
  }
  void* item = core::OpFileAllocItem(core::kOpPackedBand, payload.size());
  std::memcpy(item, payload.data(), payload.size());
  return item;
}

TEST_F(GdiOutputTest, BandsScaleWithThePitchAndKeepTransparentPixels) {
  // With 300 on the page and 600 in the band, the band is drawn at half size: 8 x 4 pixels come
  // out as 4 x 2, so index 1 covers columns 2 and 3.
  destination_->pitchX = destination_->pitchY = 300;
  Point(GraphicalOp::MoveTo, 0, 0);
  // Black under the band shows through its transparent index 0.
  Poly(GraphicalOp::Polyline, {{0, 1}, {40, 1}});
  const Rgb colours[] = {{0, 255, 0}, {255, 0, 0}};
  engine::Payload palette;
  ASSERT_EQ(engine::BuildPalette(colours, &palette), kOk);
  Add(GraphicalOp::Palette, palette);
  engine::Payload pitch;
  ASSERT_EQ(engine::BuildRasterPitch({600, 600}, &pitch), kOk);
  Add(GraphicalOp::RasterPitch, pitch);
  engine::Payload transparent;
  // One value for each palette index: 0 makes index 0 fully transparent and 255 keeps index 1
  // solid. If this were lost, the green of index 0 would cover the black line.
  ASSERT_EQ(engine::BuildIndexTransparency({0, 255}, &transparent), kOk);
  Add(GraphicalOp::IndexTransparency, transparent);
  void* band = BandItem(8, std::vector<uint8_t>(8 * 4, 1), 8, 4);
  // Its left half is transparent.
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) static_cast<uint8_t*>(band)[raster::kBandHeaderBytes + 8 * y + x] = 0;
  }
  ASSERT_GE(core::OpFileWriteBuiltItem(destination_->opFile, band), 0);
  (void)core::OpFileFreeItem(band);
  // Open before the items are read: the pitch of 300 set above is the open's to change.
  OpenDriver();
  // The open has put its own pitch in the header, so 300 is set again before the items are
  // replayed. Draw leaves no room for this step, which is why the test goes through the calls
  // itself.
  destination_->pitchX = destination_->pitchY = 300;
  ASSERT_EQ(core::OpFileSeek(destination_->opFile, 0), kOk);
  ASSERT_EQ(WriteGdiOutput(destination_), kOk);
  const pf::Surface page = pf::TakePrintedPages().back().page;
  EXPECT_EQ(page.At(3, 0) & 0xFFFFFF, 0xFF0000u);  // index 1, at half size
  EXPECT_EQ(page.At(1, 1) & 0xFFFFFF, 0u);         // the line under index 0
  EXPECT_EQ(page.At(5, 0) & 0xFFFFFF, kWhite);     // past the halved band
}

TEST_F(GdiOutputTest, EveryPageEndOfAPrinterViewEndsAFrame) {
  for (int page = 0; page < 3; ++page) {
    Poly(GraphicalOp::Polyline, {{0, double(page)}, {10, double(page)}});
    EndPage();
  }
  OpenDriver();
  ASSERT_EQ(core::OpFileSeek(destination_->opFile, 0), kOk);
  ASSERT_EQ(WriteGdiOutput(destination_), kOk);
  const std::vector<pf::PrintedPage> pages = pf::TakePrintedPages();
  // Three page ends give exactly three pages; the end of the items after the last one must not add
  // an empty fourth.
  ASSERT_EQ(pages.size(), 3u);
  for (int page = 0; page < 3; ++page) {
    // Each page has its line on a row of its own, so a page that is missing or out of order would
    // show white here.
    EXPECT_EQ(pages[page].page.At(5, page) & 0xFFFFFF, 0u) << page;
    EXPECT_EQ(pages[page].document, "KRPLS");
  }
}

// An entry takes three bytes, red first, and nothing checks the index: the palette must already
// hold at least 3 * index + 3 bytes.
void SetPaletteEntry(std::vector<uint8_t>& palette, size_t index, engine::Rgb colour) {
  palette[3 * index] = colour.red;
  palette[3 * index + 1] = colour.green;
  palette[3 * index + 2] = colour.blue;
}

TEST(GdiTextScreen, ABrightColourIsItsPaletteEntryWhenThereIsOne) {
  std::vector<uint8_t> palette(16 * 3, 0);
  auto set = [&](size_t i, uint8_t r, uint8_t g, uint8_t b) { SetPaletteEntry(palette, i, {r, g, b}); };
  set(1, 0, 0, 170);  // every channel is lifted by 85
  set(9, 85, 85, 255);
  // Entry 1 is {0, 0, 170}, lifted to {85, 85, 255}, which is exactly entry 9.
  EXPECT_EQ(BrightAttributeColor(palette, 1), 9u);
  set(9, 0, 0, 255);
  set(12, 85, 85, 250);
  // Entry 9 is now {0, 0, 255}, off by 85 in two channels, while entry 12 is off by 5 in one. The
  // nearest colour wins, not the index eight places up.
  EXPECT_EQ(BrightAttributeColor(palette, 1), 12u);  // the nearest instead
}

TEST_F(GdiOutputTest, TextScreenCellsTakeTheirAttributeColours) {
  // Each cell is a character and an attribute, row by row. The low half of the attribute picks the
  // ink and the high half the background: 0x70 is black on grey, 0x0F bright white on black.
  const std::vector<uint8_t> cells = {'A', 0x07, ' ', 0x70, 'B', 0x0F, ' ', 0x00};
  engine::Payload screen;
  ASSERT_EQ(engine::BuildTextScreen({2, 2, engine::kTextScreenMonochrome, cells}, &screen), kOk);
  Add(GraphicalOp::TextScreen, screen);
  const pf::Surface page = Draw();
  // Cells of 32 x 24: grey ink on black, a grey cell, white ink, a black cell.
  EXPECT_GT(Count(page, 0xAAAAAA), 0);
  EXPECT_GT(Count(page, 0), 0);
  EXPECT_GT(Count(page, kWhite), 0);
  // Column 40 is in the second cell across, and row 4 in the first row of cells, so this is the
  // background of the grey cell.
  EXPECT_EQ(page.At(40, 4) & 0xFFFFFF, 0xAAAAAAu);
  EXPECT_EQ(page.At(40, 30) & 0xFFFFFF, 0u);
}

// A turned page turns its screen with it, clockwise: the grid of 2 x 2 cells, on its side
// for a quarter turn, fills the page; a cell's background and its character go with the
// cell.
TEST_F(GdiOutputTest, ATurnedTextScreenIsDrawnTurned) {
  // A grey cell top right, a bright 'B' bottom left.
  const std::vector<uint8_t> cells = {' ', 0x00, ' ', 0x70, 'B', 0x0F, ' ', 0x00};
  engine::Payload screen;
  ASSERT_EQ(engine::BuildTextScreen({2, 2, engine::kTextScreenMonochrome, cells}, &screen), kOk);
  Add(GraphicalOp::TextScreen, screen);
  const struct {
    const char* turn;
    // The rectangles leave out their right and bottom edges. A quarter turn clockwise takes the
    // top right cell to the bottom right, and the cells still measure 32 x 24 as the grid is
    // stretched to the page.
    pf::RECT grey, ink;  // where the grey cell and the 'B' cell lie on the page
  } cases[] = {
      {"0", {32, 0, 64, 24}, {0, 24, 32, 48}},
      {"90", {32, 24, 64, 48}, {0, 0, 32, 24}},
      {"180", {0, 24, 32, 48}, {32, 0, 64, 24}},
      {"270", {0, 0, 32, 24}, {32, 24, 64, 48}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.turn);
    ASSERT_EQ(core::SetTag(env_.tags(), "~~~ROT", c.turn), kOk);
    const pf::Surface page = Draw();
    int grey = 0, greyInside = 0, ink = 0, inkInside = 0;
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        const uint32_t p = page.At(x, y) & 0xFFFFFF;
        const auto inside = [&](const pf::RECT& r) { return x >= r.left && x < r.right && y >= r.top && y < r.bottom; };
        // The comma joins both counts under the one condition, so each matching pixel adds to the
        // total, and to the inside count if it lies in its rectangle.
        if (p == 0xAAAAAA) ++grey, greyInside += inside(c.grey);
        if (p == kWhite) ++ink, inkInside += inside(c.ink);
      }
    }
    // At least 560 of the cell's 768 pixels must be grey, which allows for edges lost in turning;
    // the equality after it allows no grey outside the cell.
    EXPECT_GE(greyInside, 28 * 20);
    EXPECT_EQ(grey, greyInside);
    EXPECT_GT(ink, 20);
    EXPECT_EQ(ink, inkInside);
    (void)CloseGdiOutput(destination_);
  }
  // At 45 degrees the grid, in the source's proportion, fits inside the page: the grey
  // cell's middle comes to (44, 26).
  ASSERT_EQ(core::SetTag(env_.tags(), "~~~ROT", "45"), kOk);
  const pf::Surface page = Draw();
  EXPECT_EQ(page.At(44, 26) & 0xFFFFFF, 0xAAAAAAu);
  // A grid of w x h turned by 45 degrees is (w + h) / sqrt(2) high. In the proportion 4 to 3 and a
  // height of 48 that gives about 38.8 x 29.1, hence cells of 19.4 x 14.5; the margin of 40 takes
  // up the slanted edges.
  EXPECT_NEAR(Count(page, 0xAAAAAA), 19.4 * 14.5, 40);
  // Put back to no turn, since the tags keep the value beyond this drawing.
  ASSERT_EQ(core::SetTag(env_.tags(), "~~~ROT", "0"), kOk);
}

TEST_F(GdiOutputTest, TextScreenBoxCornersDrawOneFrame) {
  // Four corners of single lines in 2 x 2 cells of 32 x 24: one rectangle through the
  // cells' middles, white on black.
  const std::vector<uint8_t> cells = {0xDA, 0x0F, 0xBF, 0x0F, 0xC0, 0x0F, 0xD9, 0x0F};
  engine::Payload screen;
  ASSERT_EQ(engine::BuildTextScreen({2, 2, engine::kTextScreenMonochrome, cells}, &screen), kOk);
  Add(GraphicalOp::TextScreen, screen);
  const pf::Surface page = Draw();
  auto at = [&](int x, int y) { return page.At(x, y) & 0xFFFFFF; };
  for (int x = 16; x <= 48; ++x) {
    EXPECT_EQ(at(x, 12), kWhite) << "top at " << x;
    EXPECT_EQ(at(x, 36), kWhite) << "bottom at " << x;
  }
  for (int y = 12; y <= 36; ++y) {
    EXPECT_EQ(at(16, y), kWhite) << "left at " << y;
    EXPECT_EQ(at(48, y), kWhite) << "right at " << y;
  }
  // The top and bottom have 33 pixels each, from 16 to 48 inclusive. The sides add the 23 rows
  // from 13 to 35, because the corners are already counted.
  EXPECT_EQ(Count(page, kWhite), 2 * 33 + 2 * 23);  // the frame and nothing else
  EXPECT_EQ(at(32, 24), 0u);
}

// The pipeline's estimated boxes become those of the texts drawn, in order; a node to
// be kept is passed over.
TEST_F(GdiOutputTest, TextBoxesTakeTheBoxesOfTheDrawnTexts) {
  destination_->textBoxes = core::ListCreate();
  ASSERT_NE(destination_->textBoxes, nullptr);
  // The nonzero third value marks the node to be kept. Its box of 1, 2, 3, 4 is unlike that of any
  // text drawn here, so an overwrite would show.
  const TextBoxNode kept{7, 7, 1, 1, 2, 3, 4};
  const TextBoxNode estimate{5, 0, 0, 0, 0, 0, 0};
  for (const TextBoxNode& n : {kept, estimate}) {
    void* node = core::ListNewNode(sizeof(TextBoxNode));
    std::memcpy(node, &n, sizeof n);
    ASSERT_EQ(core::ListAppend(destination_->textBoxes, node), kOk);
  }
  // Font 3 differs from the estimate's 5, so the checks can tell the device's font, filled in by
  // the drawing, from the pipeline's, which stays.
  Word(GraphicalOp::SelectFont, 3);
  engine::Payload align;
  ASSERT_EQ(engine::BuildTextAlign({2, 2, 0, 0}, &align), kOk);  // centred on the baseline
  Add(GraphicalOp::TextAlign, align);
  Point(GraphicalOp::MoveTo, 30, 30);
  engine::Payload text;
  ASSERT_EQ(engine::BuildText("Hi", &text), kOk);
  Add(GraphicalOp::Text, text);
  (void)Draw();
  TextBoxNode first{}, second{};
  std::memcpy(&first, core::ListHead(destination_->textBoxes), sizeof first);
  std::memcpy(&second, core::ListNext(core::ListHead(destination_->textBoxes)), sizeof second);
  EXPECT_EQ(std::memcmp(&first, &kept, sizeof kept), 0);
  EXPECT_EQ(second.pipelineFontId, 5);
  EXPECT_EQ(second.deviceFontId, 3);
  const int width = second.right - second.left;
  EXPECT_GT(width, 0);
  // One pixel of slack covers the rounding when an odd width is halved around the centre at 30.
  EXPECT_LE(std::abs(second.left + width / 2 - 30), 1);
  EXPECT_LT(second.top, 30);
  EXPECT_GE(second.bottom, 30);
}

// On a 1-bit printer a deep band is reduced to the printer's depth only when fast
// printing is off; absent or "ON", it goes as it is and the printer maps its colours.
TEST_F(GdiOutputTest, FastPrintingOffBringsDeepBandsToThePrintersDepth) {
  // Replaces the printer made in SetUp; the view's depth is changed with it so that the two agree.
  UsePrinter(pf::PixelLayout::kMono1);
  view_.bitsPerPixel = 1;
  const Rgb grey[] = {{128, 128, 128}};
  engine::Payload palette;
  ASSERT_EQ(engine::BuildPalette(grey, &palette), kOk);
  Add(GraphicalOp::Palette, palette);
  void* band = BandItem(8, std::vector<uint8_t>(32 * 32, 0), 32, 32);
  ASSERT_GE(core::OpFileWriteBuiltItem(destination_->opFile, band), 0);
  (void)core::OpFileFreeItem(band);
  // An unconverted band is halftoned by the printer itself, dot for dot as a brush of
  // its colour.
  pf::Surface printerDots;
  {
    // This reference page is printed past the driver, by the printer's own escapes, and taken from
    // the store inside the block so that the first Draw does not find it.
    const pf::HDC dc = pf::CreateDC("PRINTER", "", "", nullptr);
    ASSERT_EQ(pf::Escape(dc, pf::STARTDOC, 3, "doc", nullptr), 1);
    const pf::HBRUSH brush = pf::CreateSolidBrush(pf::RGB(128, 128, 128));
    const pf::RECT r{0, 0, 32, 32};
    pf::FillRect(dc, &r, brush);
    pf::DeleteObject(brush);
    ASSERT_EQ(pf::Escape(dc, pf::NEWFRAME, 0, nullptr, nullptr), 1);
    ASSERT_EQ(pf::Escape(dc, pf::ENDDOC, 0, nullptr, nullptr), 1);
    pf::DeleteDC(dc);
    std::vector<pf::PrintedPage> pages = pf::TakePrintedPages();
    ASSERT_EQ(pages.size(), 1u);
    printerDots = pages[0].page;
  }
  const struct {
    const char* fastPrint;
    bool converted;
  } cases[] = {{"OFF", true}, {nullptr, false}, {"ON", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fastPrint ? c.fastPrint : "absent");
    ASSERT_EQ(core::SetTag(env_.tags(), "FPRINT", c.fastPrint ? c.fastPrint : ""), kOk);
    const pf::Surface page = Draw();
    int ink = 0;
    bool printersOwn = true;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 32; ++x) {
        ink += (page.At(x, y) & 0xFFFFFF) == 0;
        // Compares pixel by pixel with the brush's dots; a single difference settles it as a
        // pattern that is not the printer's.
        printersOwn = printersOwn && (page.At(x, y) & 0xFFFFFF) == (printerDots.At(x, y) & 0xFFFFFF);
      }
    }
    // Grey either way, of the band's 1024 pixels about half.
    EXPECT_GE(ink, 300);
    // The upper limit mirrors the lower one, 1024 - 300, so a solid black or solid white square
    // fails.
    EXPECT_LE(ink, 724);
    // Both ways give about the same amount of ink, so it is the arrangement of the dots that tells
    // whether the driver reduced the band first.
    EXPECT_EQ(printersOwn, !c.converted);
    (void)CloseGdiOutput(destination_);
  }
}

// The colours of a band's palette take the view's colour changes (grey mode here).
TEST_F(GdiOutputTest, BandPalettesTakeTheColourChanges) {
  const Rgb red[] = {{255, 0, 0}};
  engine::Payload palette;
  ASSERT_EQ(engine::BuildPalette(red, &palette), kOk);
  Add(GraphicalOp::Palette, palette);
  void* band = BandItem(8, std::vector<uint8_t>(8 * 4, 0), 8, 4);
  ASSERT_GE(core::OpFileWriteBuiltItem(destination_->opFile, band), 0);
  (void)core::OpFileFreeItem(band);
  for (const char* mode : {"C", "G"}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(core::SetTag(env_.tags(), "WMF~~~COG", mode), kOk);
    const pf::Surface page = Draw();
    // Grey mode weighs red by 0.299, and 255 * 0.299 is about 76, or 0x4C in each channel. The
    // band and palette items are the same in both rounds.
    EXPECT_EQ(page.At(2, 2) & 0xFFFFFF, *mode == 'G' ? 0x4C4C4Cu : 0xFF0000u);
    (void)CloseGdiOutput(destination_);
  }
}

// Matched colours on a deep device make the picture more than a plain paged image.
TEST_F(GdiOutputTest, OnlySnappedColoursOnADeepDeviceAreNoPlainPagedImage) {
  // The question is asked of the view, which leads to the renderer's state through its
  // destination; the pointer is cleared again at the end of the test.
  view_.destination = destination_;
  const struct {
    const char* method;
    uint32_t deviceColours;
    // Snapped colours with a count of 0 are treated like a deep device, the same as 256, while 16
    // colours are too few. Halftoning is plain even with the count at 0.
    int plain;
  } cases[] = {{"SNAP", 0, 0}, {"SNAP", 256, 0}, {"SNAP", 16, 1}, {"HALF", 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.deviceColours));
    ASSERT_EQ(core::SetTag(env_.tags(), "WMF~~~CPROC", c.method), kOk);
    view_.deviceColours = c.deviceColours;
    (void)Draw();
    // Asked before the output is closed, while the state of this drawing is still there.
    EXPECT_EQ(IsPlainPagedImage(&view_), c.plain);
    (void)CloseGdiOutput(destination_);
  }
  EXPECT_EQ(IsPlainPagedImage(nullptr), 1);
  view_.destination = nullptr;
}

TEST_F(GdiOutputTest, APickedColourBecomesTheNearestPageColour) {
  // The open alone sets up the palette of white and black, so nothing has to be drawn before
  // colours are matched.
  OpenDriver();  // white and black
  Rgb light{200, 190, 210}, dark{60, 20, 90};
  NearestPaletteColor(&light, destination_);
  NearestPaletteColor(&dark, destination_);
  EXPECT_EQ(light, (Rgb{255, 255, 255}));
  EXPECT_EQ(dark, (Rgb{0, 0, 0}));
}

// In grey the page's green and magenta show as greys of 150 and 104 on an 8-bit
// printer: a grey seen there is the green entry, which is nearer to it than magenta in
// grey only. A destination deeper than 8 bits has an identity colour table.
TEST_F(GdiOutputTest, AColourSeenOnThePaletteDeviceLeadsBackToItsPageEntry) {
  UsePrinter(pf::PixelLayout::kIndex8);
  view_.bitsPerPixel = 8;
  ASSERT_EQ(core::SetTag(env_.tags(), "PREVIEWBKGD", "00FF00"), kOk);
  ASSERT_EQ(core::SetTag(env_.tags(), "PREVIEWFRGD", "FF00FF"), kOk);
  ASSERT_EQ(core::SetTag(env_.tags(), "WMF~~~COG", "G"), kOk);
  (void)Draw();
  const GdiRenderState* state = GdiStateOf(destination_);
  ASSERT_NE(state, nullptr);
  ASSERT_NE(state->processor, nullptr);
  ASSERT_EQ(state->processor->indexMap.count, 2u);
  // The adjusted palette holds the colours as the device shows them, whereas the header's own
  // palette still has the green and magenta that the search gives back.
  EXPECT_EQ(state->adjustedPalette, (std::vector<uint8_t>{150, 150, 150, 104, 104, 104}));
  // Measured against the page's unadjusted colours, a grey of 150 would be nearer to magenta, at a
  // squared distance of 44550 against 56025 for green. Matching among the adjusted greys, it hits
  // 150 exactly, and 100 is nearest to 104.
  for (const auto& [seen, page] : {std::pair{Rgb{150, 150, 150}, Rgb{0, 255, 0}},
                                   std::pair{Rgb{100, 100, 100}, Rgb{255, 0, 255}}}) {
    Rgb colour = seen;
    NearestPaletteColor(&colour, destination_);
    EXPECT_EQ(colour, page) << int{seen.red};
  }
  destination_->bitsPerPixel = 16;
  ASSERT_EQ(BuildDeviceColorTable(destination_), kOk);
  const raster::IndexMap& table = state->processor->indexMap;
  // At 16 bits the table has one entry for each possible pixel, 2 to the power of 16, and its
  // first and last entries map to themselves.
  ASSERT_EQ(table.count, 65536u);
  EXPECT_EQ(table.entries[0], 0);
  EXPECT_EQ(table.entries[65535], 65535);
  // Back to the depth that the open gave the header, before TearDown closes the output.
  destination_->bitsPerPixel = 1;
}

// A PCL page's text in a downloaded bitmap font: each glyph's bitmap marks the page at
// the pen, which moves by the font's advances; a character without a glyph is skipped.
TEST_F(GdiOutputTest, PclSoftFontTextDrawsItsGlyphBitmaps) {
  testkit::TempDir dir{"krpls_softfont_"};
  const std::string path = (dir.path() / "SOFT1.TPF").string();
  core::IFile* file = nullptr;
  ASSERT_EQ(core::OpenIndexedFileByName(&file, path.c_str(), core::kStreamWrite | core::kStreamCreate,
                                        core::kIFileTypeFont),
            kOk);
  std::vector<uint8_t> header, widths, glyph;
  core::ByteWriter h(header);
  for (uint16_t v : {uint16_t{vector::kFontHasPageSize}, uint16_t{10}, uint16_t{10}, uint16_t{8},
                     uint16_t{8}, uint16_t{2}})
    h.PutU16Le(v);
  h.PutU32Le(2550);
  h.PutU32Le(3300);
  core::ByteWriter w(widths);
  // Pairs of a character code and its advance: both A (65) and B (66) get 10, but a glyph is
  // written for A alone, so B is the character without one.
  for (uint16_t v : {uint16_t{65}, uint16_t{10}, uint16_t{66}, uint16_t{10}}) w.PutU16Le(v);
  raster::PlanarBandHeader band;
  band.firstRow = 8;
  band.width = 8;
  band.rows = 8;
  band.planes = 1;
  std::vector<uint8_t> bandPayload;
  ASSERT_EQ(raster::BuildPlanarBand(band, &bandPayload), kOk);
  // Sets every bit after the band header, which makes the glyph a solid square of 8 x 8.
  std::fill(bandPayload.begin() + raster::kBandHeaderBytes, bandPayload.end(), 0xFF);
  core::ByteWriter g(glyph);
  g.PutU16Le(static_cast<uint16_t>(GraphicalOp::PlanarBand));
  g.PutU16Le(static_cast<uint16_t>(bandPayload.size()));
  g.PutBytes(bandPayload.data(), bandPayload.size());
  // The glyph is a run of items, each an operator word and a size followed by its data; this pair
  // of zeros ends it.
  g.PutU16Le(0);
  g.PutU16Le(0);
  ASSERT_EQ(core::WriteIndexedItem(file, header.data(), header.size(), vector::kFontHeaderItem), header.size());
  ASSERT_EQ(core::WriteIndexedItem(file, widths.data(), widths.size(), vector::kFontWidthItem), widths.size());
  ASSERT_EQ(core::WriteIndexedItem(file, glyph.data(), glyph.size(), vector::GlyphItemId('A')), glyph.size());
  // The font is closed before drawing starts, as the driver opens it by itself from the path in
  // the tag.
  ASSERT_EQ(core::CloseIndexedFileAndStream(file), kOk);

  std::memcpy(source_->tag, "PCL", 4);
  source_->fontDictionary = core::ListCreate();
  // Three things lead from the text to the file: the id 2 that SelectFont names, the entry's name
  // "SOFT1", and the tag made of "PCLSF" and that name, which holds the path.
  ASSERT_EQ(engine::AppendFontEntry(source_, 2, "SOFT1"), kOk);
  ASSERT_EQ(core::SetTag(env_.tags(), "PCLSFSOFT1", path.c_str()), kOk);
  Word(GraphicalOp::SelectFont, 2);
  Point(GraphicalOp::MoveTo, 10, 30);
  engine::Payload text;
  ASSERT_EQ(engine::BuildText("ABA", &text), kOk);
  Add(GraphicalOp::Text, text);
  const pf::Surface page = Draw();
  EXPECT_EQ(page.At(12, 25) & 0xFFFFFF, 0u);      // the first A
  EXPECT_EQ(page.At(18, 25) & 0xFFFFFF, kWhite);  // between the glyphs
  // The first A moves the pen from 10 to 20. B is skipped without moving it, so the second A
  // starts at 20; had B advanced, it would start at 30 and mark column 32 as well.
  EXPECT_EQ(page.At(22, 25) & 0xFFFFFF, 0u);      // the second A, B left out
  EXPECT_EQ(page.At(32, 25) & 0xFFFFFF, kWhite);
  // The test made this dictionary on the source header, so it frees it here.
  engine::FreeFontDictionary(source_);
}

}  // namespace
}  // namespace krpls::view

namespace krpls::view {
namespace {

// On a device of two colours a cell keeps its contrast: the darker of its colours is
// black, the other white; colours as light as each other both take the white entry's.
TEST(GdiTextScreen, TwoColourCellsPrintTheDarkerColourBlack) {
  std::vector<uint8_t> palette(16 * 3, 0);
  auto set = [&](size_t i, uint8_t r, uint8_t g, uint8_t b) { SetPaletteEntry(palette, i, {r, g, b}); };
  set(1, 0, 0, 170);      // blue: luminance 18
  set(4, 170, 0, 0);      // red: 51
  set(6, 0, 0, 170);      // blue again
  set(7, 170, 170, 170);  // light grey, the white entry here
  struct Case {
    const char* label;
    size_t foreground, background;
    AttributeColours want;
  } cases[] = {
      {"blue on red", 1, 4, {0, 0xFFFFFF}},
      {"red on blue", 4, 1, {0xFFFFFF, 0}},
      {"black on grey", 0, 7, {0, 0xFFFFFF}},
      {"blue on blue", 1, 6, {0xAAAAAA, 0xAAAAAA}},
  };
  // One state serves all the rows, because the luminances it keeps are part of what is tested.
  GdiRenderState state;
  for (const Case& c : cases) {
    // The last argument is the palette's white entry, light grey here, which is where the 0xAAAAAA
    // of the equal colours comes from.
    const AttributeColours got = TextAttributeColors(state, palette, c.foreground, c.background, 7);
    EXPECT_EQ(got.foreground, c.want.foreground) << c.label;
    EXPECT_EQ(got.background, c.want.background) << c.label;
  }
  // The luminances are the state's from the first cell on.
  set(4, 0, 0, 0);
  // Entry 4 has just been made black and would now be the darker of the two, giving a black
  // background. The kept luminance of 51 still makes it the lighter one, so white is expected.
  EXPECT_EQ(TextAttributeColors(state, palette, 1, 4, 7).background, 0xFFFFFFu);
}

}  // namespace
}  // namespace krpls::view
