/*
 * Tests how a PCL page's bitmap fonts are remade for another output size, and how the page then
 * finds them. A font file and its soft font cache record are written first; PrepareResolutionFonts
 * scales the glyphs into a new numbered file, records it in the cache and names it in a PCLSF
 * option. BuildPclFontMatrices follows that option to fill the status's font list, which the page
 * rendering at the end draws from. The order is therefore font file, cache record, dictionary
 * entry, preparation, matrices, drawing.
 */
#include "vector/fonts/pcl_fonts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_cursor.h"
#include "core/ifile.h"
#include "core/list.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "raster/band.h"
#include "tests/kit/filter_kit.h"
#include "tests/vector/rasterizer_test_support.h"

namespace krpls::vector {
namespace {

using testkit::Bytes;

// One glyph's picture. x0 and y0 place it on the page the font was made for, whereas ink is asked
// with coordinates that start at 0 in the band's own corner.
struct GlyphBand {
  int16_t x0;
  int16_t y0;
  uint16_t width;
  uint16_t rows;
  std::function<bool(int, int)> ink;  // band-local pixel
};

// Makes an empty one-plane band and sets the inked pixels through a descriptor that writes into
// the payload. The pixel calls take page coordinates, so the band's origin is added to each local
// position; the payload must keep its size while the descriptor is in use.
Bytes BandPayload(const GlyphBand& band) {
  raster::PlanarBandHeader header;
  header.x0 = band.x0;
  header.firstRow = band.y0;
  header.width = band.width;
  header.rows = band.rows;
  header.planes = 1;
  Bytes payload;
  EXPECT_EQ(raster::BuildPlanarBand(header, &payload), kOk);
  raster::PlanarBandDesc desc;
  EXPECT_EQ(raster::InitPlanarBandDesc(payload, &desc), kOk);
  for (int y = 0; y < band.rows; ++y) {
    for (int x = 0; x < band.width; ++x) {
      if (band.ink(x, y)) {
        EXPECT_EQ(raster::SetPlanarBandPixel(desc, uint16_t(band.x0 + x), uint16_t(band.y0 + y), 1),
                  kOk);
      }
    }
  }
  return payload;
}

// A record is a 16-bit operator, a 16-bit payload length and the payload. The length field limits
// a payload to 65535 bytes; a longer one would be written with a wrong length.
void PutRecord(Bytes& out, uint16_t op, const Bytes& payload) {
  core::ByteWriter writer(out);
  writer.PutU16Le(op);
  writer.PutU16Le(static_cast<uint16_t>(payload.size()));
  writer.PutBytes(payload.data(), payload.size());
}

// A font file: with a page size a bitmap font of those glyphs, else a stroke font.
void WriteFontFile(const std::string& path, int32_t pageWidth, int32_t pageHeight,
                   const std::map<uint8_t, GlyphBand>& glyphs) {
  core::IFile* file = nullptr;
  ASSERT_EQ(core::OpenIndexedFileByName(&file, path.c_str(), core::kStreamWrite | core::kStreamCreate,
                                        core::kIFileTypeFont),
            kOk);
  Bytes header;
  core::ByteWriter writer(header);
  // A page width of 0 clears the flag and leaves out both page sides, giving the 12-byte header of
  // a stroke font; pageHeight is then ignored.
  writer.PutU16Le(pageWidth ? kFontHasPageSize : 0);
  writer.PutU16Le(10);
  writer.PutU16Le(12);
  writer.PutU16Le(9);
  writer.PutU16Le(8);
  writer.PutU16Le(static_cast<uint16_t>(glyphs.size()));
  if (pageWidth) {
    writer.PutI32Le(pageWidth);
    writer.PutI32Le(pageHeight);
  }
  Bytes widths;
  core::ByteWriter widthWriter(widths);
  // The map yields its codes in ascending order, so the width table comes out sorted. A glyph's
  // advance is simply the width of its band.
  for (const auto& [code, band] : glyphs) {
    widthWriter.PutU16Le(code);
    widthWriter.PutU16Le(band.width);
    Bytes item;
    PutRecord(item, 20, BandPayload(band));
    // An empty record with operator 0 ends the glyph item.
    PutRecord(item, 0, {});
    ASSERT_EQ(core::WriteIndexedItem(file, item.data(), item.size(), GlyphItemId(code)), item.size());
  }
  ASSERT_EQ(core::WriteIndexedItem(file, header.data(), header.size(), kFontHeaderItem), header.size());
  // A font without glyphs gets no width item at all.
  if (!widths.empty()) {
    ASSERT_EQ(core::WriteIndexedItem(file, widths.data(), widths.size(), kFontWidthItem),
              widths.size());
  }
  ASSERT_EQ(core::CloseIndexedFileAndStream(file), kOk);
}

// The bands of a glyph item: planar (20) or packed (21) ones.
std::vector<Bytes> GlyphBands(const std::string& path, uint8_t code, uint16_t wanted = 20) {
  core::IFile* file = nullptr;
  EXPECT_EQ(core::OpenResourceFile(&file, path.c_str(), core::kIFileTypeFont), kOk);
  if (!file) return {};
  // An absent glyph gives no positive size and so an empty result, which the tests use to show
  // that a character was not made.
  const int64_t size = core::GetIndexedItemSize(file, GlyphItemId(code));
  std::vector<Bytes> bands;
  if (size > 0) {
    Bytes item(static_cast<size_t>(size));
    EXPECT_EQ(core::ReadIndexedItem(file, item.data(), item.size(), GlyphItemId(code)), item.size());
    core::ByteCursor in(item.data(), item.size());
    // Four bytes are the operator and length that head a record. The closing record is read like
    // the others, but its operator 0 is not the wanted one, so it adds no band.
    while (in.remaining() >= 4) {
      const uint16_t op = in.U16Le();
      const uint16_t length = in.U16Le();
      auto payload = in.Take(length);
      if (op == wanted) bands.emplace_back(payload.begin(), payload.end());
    }
  }
  EXPECT_EQ(core::CloseResourceFile(file), kOk);
  return bands;
}

SoftFontRecord CacheRecord(int16_t id, const char* file, uint32_t width, uint32_t height,
                           std::initializer_list<uint8_t> codes) {
  // Zeroing the record first keeps the file name terminated, as strncpy is given one byte less
  // than the field, and starts the character map with no bits set.
  SoftFontRecord record{};
  record.fontId = id;
  record.height = 48;
  std::strncpy(record.fileName, file, sizeof record.fileName - 1);
  record.pageWidth = width;
  record.pageHeight = height;
  // One bit per character, 32 to a word: 'A' is 65, so it sets bit 1 of word 2.
  for (uint8_t code : codes) record.charMap[code / 32] |= 1u << (code % 32);
  return record;
}

// A 4 x 3 'A' at (10, 20) of a 2550 x 3300 page: a diagonal and a full bottom row.
GlyphBand Letter() {
  return {10, 20, 4, 3, [](int x, int y) { return y == 2 || x == y; }};
}

// Source page of 2550 x 3300 and output of 5100 x 6600, so sizes double unless a test changes
// dst_. Font files, cache and prepared files live in the temporary directories of dirs_, and the
// options in the tag list of env_, which src_ shares.
class PclFontsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Four bytes take the terminating zero along with the three letters.
    std::memcpy(src_.tag, "PCL", 4);
    src_.tags = env_.tags();
    src_.width = 2550;
    src_.height = 3300;
    dst_.width = 5100;
    dst_.height = 6600;
    std::memcpy(dst_.tag, "PCX", 4);
    ASSERT_EQ(engine::CreateConversionStatus(&status_), kOk);
    src_.status = status_;
  }
  void TearDown() override {
    // The font list hangs on the status, so it is freed and its pointer cleared before the status
    // itself goes.
    FreePclFontList(status_->pclFonts);
    status_->pclFonts = nullptr;
    engine::FreeConversionStatus(status_);
    engine::FreeFontDictionary(&src_);
  }

  // Appends a dictionary entry; the list is created on the first call, and the order of calls is
  // the order in which the fonts are later listed. The entry is allocated as a list node because
  // the list frees it. The same name may be added under several ids.
  void AddFont(int16_t id, const char* name) {
    if (!src_.fontDictionary) src_.fontDictionary = core::ListCreate();
    auto* entry = static_cast<engine::FontDictionaryEntry*>(
        core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
    ASSERT_NE(entry, nullptr);
    *entry = {};
    entry->id = id;
    std::strncpy(entry->name, name, sizeof entry->name - 1);
    ASSERT_EQ(core::ListAppend(src_.fontDictionary, entry), kOk);
  }

  // A bitmap font "BMF" with its cache record.
  void AddBitmapFont() {
    // The file holds 'A' and 'B' but the cache record marks only 'A', which lets a test tell
    // whether the cache or the file decided which glyphs were made.
    WriteFontFile(dirs_.InWindows("BMF.TPF"), 2550, 3300, {{'A', Letter()}, {'B', Letter()}});
    SoftFontCache cache;
    ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
    // The record's font id is 5 while the dictionary entry gets id 0, so the two cannot be matched
    // by id; they share the name.
    ASSERT_EQ(StoreSoftFontRecord(&cache, CacheRecord(5, "BMF", 2550, 3300, {'A'})), kOk);
    ASSERT_EQ(CloseSoftFontCache(&cache), kOk);
    AddFont(0, "BMF");
  }

  // Walks the whole cache and returns one page width per record, so an added or duplicated record
  // shows up in the comparison.
  std::vector<int16_t> CachedPageWidths() {
    SoftFontCache cache;
    EXPECT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
    std::vector<int16_t> widths;
    SoftFontRecord record{};
    for (int more = FirstSoftFontRecord(&cache, &record); more;
         more = NextSoftFontRecord(&cache, &record)) {
      widths.push_back(static_cast<int16_t>(record.pageWidth));
    }
    EXPECT_EQ(CloseSoftFontCache(&cache), kOk);
    return widths;
  }

  // The option's name is the page's format tag, SF and the font's name, as in PCLSFBMF. Null means
  // that no prepared file is named for the font.
  const char* Option(const char* name) { return core::GetTag(src_.tags, ("PCLSF" + std::string(name)).c_str()); }

  testkit::ScopedFontDirectories dirs_;
  testkit::FilterTestEnv env_;
  engine::ImageHeader src_{};
  engine::ImageHeader dst_{};
  engine::ConversionStatus* status_ = nullptr;
};

TEST_F(PclFontsTest, PagesWithoutBitmapFontsAreLeftAlone) {
  WriteFontFile(dirs_.InWindows("STROKE.TPF"), 0, 0, {{'A', Letter()}});
  AddFont(0, "STROKE");
  ASSERT_EQ(PrepareResolutionFonts(&src_, &dst_, nullptr), kOk);
  EXPECT_EQ(Option("STROKE"), nullptr);
  // With no bitmap font on the page, not even the cache's index file is created.
  EXPECT_FALSE(std::filesystem::exists(dirs_.InProgram(kSoftFontIndexName)));
  // Nor are the bitmap fonts of another format's pages.
  AddBitmapFont();
  // The font and its cache record are now in order, so the format tag is what keeps the page from
  // being prepared.
  std::memcpy(src_.tag, "HPG", 4);
  ASSERT_EQ(PrepareResolutionFonts(&src_, &dst_, nullptr), kOk);
  EXPECT_EQ(core::GetTag(src_.tags, "HPGSFBMF"), nullptr);
}

TEST_F(PclFontsTest, AGlyphMadeForAPageOfHalfTheWidthDoubles) {
  AddBitmapFont();
  ASSERT_EQ(PrepareResolutionFonts(&src_, &dst_, nullptr), kOk);
  const std::string made = dirs_.InProgram("BMF0.tpf");
  ASSERT_NE(Option("BMF"), nullptr);
  EXPECT_EQ(Option("BMF"), made);
  TpfFontFile* file = nullptr;
  FontHeader* header = nullptr;
  ASSERT_EQ(LoadFontFile(made.c_str(), &file, &header), kOk);
  EXPECT_EQ(header->pageWidth, 5100);
  EXPECT_EQ(header->pageHeight, 6600);
  // The design size comes from the glyphs and not from the old header: the 4 x 3 letter doubles to
  // 8 x 6, whereas the header's 10 x 12 would have given 20 x 24. The ascent is carried over
  // unscaled.
  EXPECT_EQ(header->designWidth, 8);
  EXPECT_EQ(header->designHeight, 6);
  EXPECT_EQ(header->ascent, 9);
  ASSERT_EQ(header->glyphCount, 1);  // only the characters the cache marks
  EXPECT_EQ(header->glyphs[0].code, 'A');
  EXPECT_EQ(header->glyphs[0].advance, 8);
  EXPECT_EQ(FreeFontRecord(file, header), kOk);

  const std::vector<Bytes> bands = GlyphBands(made, 'A');
  ASSERT_EQ(bands.size(), 1u);
  Bytes band = bands[0];
  raster::PlanarBandDesc desc;
  ASSERT_EQ(raster::InitPlanarBandDesc(band, &desc), kOk);
  // The glyph's place scales with the page too: (10, 20) becomes (20, 40).
  EXPECT_EQ(desc.x0, 20);
  EXPECT_EQ(desc.y0, 40);
  EXPECT_EQ(desc.x1 - desc.x0, 8);
  EXPECT_EQ(desc.y1 - desc.y0, 6);
  const GlyphBand letter = Letter();
  for (int y = 0; y < 6; ++y) {
    // Each source pixel must turn up as a 2 x 2 block, so halving the output coordinates gives the
    // pixel it came from.
    for (int x = 0; x < 8; ++x) {
      EXPECT_EQ(raster::GetPlanarBandPixel(desc, uint16_t(20 + x), uint16_t(40 + y)),
                letter.ink(x / 2, y / 2) ? 1u : 0u)
          << x << "," << y;
    }
  }
  EXPECT_TRUE(GlyphBands(made, 'B').empty());
  // The new file has a cache record of its own beside the source's, which is what a later
  // preparation for the same size finds.
  EXPECT_EQ(CachedPageWidths(), (std::vector<int16_t>{2550, 5100}));
}

TEST_F(PclFontsTest, ASecondPreparationForTheSameSizeReusesTheFile) {
  AddBitmapFont();
  ASSERT_EQ(PrepareResolutionFonts(&src_, &dst_, nullptr), kOk);
  // Clears the option the first call set; otherwise the check below would pass even if the second
  // call did nothing.
  env_.Set("PCLSFBMF", nullptr);
  // The prepared file is what the option names, even when its source is gone.
  std::filesystem::remove(dirs_.InWindows("BMF.TPF"));
  WriteFontFile(dirs_.InWindows("BMF.TPF"), 2550, 3300, {{'A', Letter()}});
  ASSERT_EQ(PrepareResolutionFonts(&src_, &dst_, nullptr), kOk);
  EXPECT_EQ(Option("BMF"), dirs_.InProgram("BMF0.tpf"));
  // A fresh file would have taken the next free number, BMF1, and a third cache record.
  EXPECT_FALSE(std::filesystem::exists(dirs_.InProgram("BMF1.tpf")));
  EXPECT_EQ(CachedPageWidths(), (std::vector<int16_t>{2550, 5100}));
}

TEST_F(PclFontsTest, SmoothRenderingOnlyForOn) {
  struct Case {
    const char* value;
    // Operator expected in the made file: 20 for planar bands of plain ink, 21 for packed bands of
    // grey levels. Only ON, in either case, asks for the latter.
    uint16_t bandOp;
  } const cases[] = {{nullptr, 20}, {"OFF", 20}, {"YES", 20}, {"ON", 21}, {"on", 21}};
  AddBitmapFont();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "absent");
    env_.Set(kOptionSmoothFonts, c.value);
    env_.Set("PCLSFBMF", nullptr);
    // Without a new width each round, the file made for the previous value would be reused with
    // its kind of bands, and the option under test would have no effect.
    dst_.width += 100;  // a size not prepared yet
    ASSERT_EQ(PrepareResolutionFonts(&src_, &dst_, nullptr), kOk);
    ASSERT_NE(Option("BMF"), nullptr);
    EXPECT_EQ(GlyphBands(Option("BMF"), 'A', c.bandOp).size(), 1u);
  }
}

// Halving both sides, each grey level is the share of the 2 x 2 source pixels inked
// (rows past the glyph count as paper), and every glyph is made, not only those the
// cache marks.
TEST_F(PclFontsTest, SmoothGlyphsHoldTheShareOfEachPixelTheInkCovers) {
  AddBitmapFont();
  env_.Set(kOptionSmoothFonts, "ON");
  // Half of 2550 x 3300. The 4 x 3 letter becomes 2 x 2, the odd third row being rounded up to a
  // row of its own, and its origin (10, 20) becomes (5, 10).
  dst_.width = 1275;
  dst_.height = 1650;
  ASSERT_EQ(PrepareResolutionFonts(&src_, &dst_, nullptr), kOk);
  ASSERT_NE(Option("BMF"), nullptr);
  const std::string made = Option("BMF");
  TpfFontFile* file = nullptr;
  FontHeader* header = nullptr;
  ASSERT_EQ(LoadFontFile(made.c_str(), &file, &header), kOk);
  EXPECT_EQ(header->pageWidth, 1275);
  EXPECT_EQ(header->designWidth, 2);
  EXPECT_EQ(header->designHeight, 2);
  ASSERT_EQ(header->glyphCount, 2);
  EXPECT_EQ(header->glyphs[1].code, 'B');
  EXPECT_EQ(header->glyphs[0].advance, 2);
  EXPECT_EQ(FreeFontRecord(file, header), kOk);
  EXPECT_TRUE(GlyphBands(made, 'A', 20).empty());
  std::vector<Bytes> bands = GlyphBands(made, 'A', 21);
  ASSERT_EQ(bands.size(), 1u);
  raster::PackedBandDesc desc;
  ASSERT_EQ(raster::InitPackedBandDesc(bands[0], &desc), kOk);
  EXPECT_EQ(desc.x0, 5);
  EXPECT_EQ(desc.y0, 10);
  EXPECT_EQ(desc.x1 - desc.x0, 2);
  EXPECT_EQ(desc.y1 - desc.y0, 2);
  const GlyphBand letter = Letter();
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 2; ++x) {
      int inked = 0;
      // The upper bound of 3 stops at the glyph's last row, so the lower output row counts ink in
      // one source row but still divides by 4 pixels.
      for (int sy = 2 * y; sy < std::min(2 * y + 2, 3); ++sy) {
        for (int sx = 2 * x; sx < 2 * x + 2; ++sx) inked += letter.ink(sx, sy) ? 1 : 0;
      }
      // Adding 2 before dividing by 4 rounds to nearest. The top left pixel covers two inked
      // pixels of four, (510 + 2) / 4 = 128; the top right covers none and is 0; both lower ones
      // have two inked in the last source row and are 128 again.
      EXPECT_EQ(raster::GetPackedBandPixel(desc, uint16_t(5 + x), uint16_t(10 + y)),
                static_cast<uint32_t>((inked * 255 + 2) / 4))
          << x << "," << y;
    }
  }
}

TEST_F(PclFontsTest, FontsWithoutCharactersOrRecords) {
  // A font without characters, first or last, has nothing to prepare and stays, so the
  // page's selections of it find a matrix (and a font that draws nothing).
  WriteFontFile(dirs_.InWindows("EMPTY.TPF"), 2550, 3300, {});
  // Preparation makes no file for this font and sets no option, so the test names the original
  // file itself for the matrices to find.
  env_.Set("PCLSFEMPTY", "EMPTY");
  AddFont(1, "EMPTY");
  ASSERT_EQ(PrepareResolutionFonts(&src_, &dst_, nullptr), kOk);
  AddBitmapFont();
  AddFont(2, "EMPTY");
  ASSERT_EQ(PrepareResolutionFonts(&src_, &dst_, nullptr), kOk);
  EXPECT_EQ(core::ListCount(src_.fontDictionary), 3u);
  ASSERT_EQ(BuildPclFontMatrices(&src_, &dst_), kOk);
  std::vector<std::pair<int16_t, bool>> loaded;
  for (auto* e = static_cast<PclFontEntry*>(core::ListHead(status_->pclFonts)); e;
       e = static_cast<PclFontEntry*>(core::ListNext(e))) {
    loaded.emplace_back(e->fontId, e->font != nullptr);
  }
  // The list keeps the dictionary's order, 1, 0, 2, and the fonts without characters keep their
  // entries with a null font.
  EXPECT_EQ(loaded, (std::vector<std::pair<int16_t, bool>>{{1, false}, {0, true}, {2, false}}));
  // A bitmap font the cache does not know.
  WriteFontFile(dirs_.InWindows("LOST.TPF"), 2550, 3300, {{'A', Letter()}});
  AddFont(9, "LOST");
  dst_.width = 1275;
  // A bitmap font that has no cache record makes the whole preparation fail instead of being
  // passed over.
  EXPECT_EQ(PrepareResolutionFonts(&src_, &dst_, nullptr), kErrBadFontFile);
}

TEST_F(PclFontsTest, MatricesForEveryFontAndFontsForFewerThanEight) {
  WriteFontFile(dirs_.InWindows("ONE.TPF"), 0, 0, {{'A', Letter()}});
  for (int16_t id = 0; id < 8; ++id) {
    const std::string name = "F" + std::to_string(id);
    AddFont(id, name.c_str());
    // All eight options name the same file, so only the number of fonts decides whether they are
    // loaded.
    env_.Set(("PCLSF" + name).c_str(), "ONE");
  }
  ASSERT_EQ(BuildPclFontMatrices(&src_, &dst_), kOk);
  ASSERT_NE(status_->pclFonts, nullptr);
  EXPECT_EQ(core::ListCount(status_->pclFonts), 8u);
  int16_t id = 0;
  for (auto* e = static_cast<PclFontEntry*>(core::ListHead(status_->pclFonts)); e;
       e = static_cast<PclFontEntry*>(core::ListNext(e))) {
    EXPECT_EQ(e->fontId, id++);
    // At eight fonts the list still has an entry and a matrix for each, but the font pointers stay
    // null.
    EXPECT_EQ(e->font, nullptr);
    Point16 p{};
    // The matrix leads from the output size back to the source size: 100 * 2550 / 5100 = 50 and
    // 200 * 3300 / 6600 = 100.
    ASSERT_EQ(TransformPointFixed(e->matrix, {100, 200}, &p), kOk);
    EXPECT_EQ(p.x, 50);
    EXPECT_EQ(p.y, 100);
  }
  // Seven fonts are loaded now; a font without its option is an error.
  auto* last = static_cast<engine::FontDictionaryEntry*>(core::ListTail(src_.fontDictionary));
  // The node is taken out of the list before it is freed, so the list does not keep a link to it.
  ASSERT_EQ(core::ListUnlink(src_.fontDictionary, last), kOk);
  ASSERT_EQ(core::ListFreeNode(last), kOk);
  ASSERT_EQ(BuildPclFontMatrices(&src_, &dst_), kOk);
  // The status still held the eight entries of the first call; a count of seven shows that a new
  // build replaces the list and does not add to it.
  EXPECT_EQ(core::ListCount(status_->pclFonts), 7u);
  for (auto* e = static_cast<PclFontEntry*>(core::ListHead(status_->pclFonts)); e;
       e = static_cast<PclFontEntry*>(core::ListNext(e))) {
    EXPECT_NE(e->font, nullptr);
  }
  env_.Set("PCLSFF3", nullptr);
  EXPECT_EQ(BuildPclFontMatrices(&src_, &dst_), kErrBadFontFile);
}

// Smooth glyphs drawn into a page of 80 x 40 from a PCL page of 160 x 80, white and black
// first in both palettes, then greys from white.
class SmoothGlyphPageTest : public testvector::RasterPageTest {
 protected:
  void SetUp() override {}  // the font directories are the test's own
  void TearDown() override {
    if (!status_) return;
    // The dictionary goes first, while src_ is still there to reach it. The font list and then the
    // status that holds it are freed only after the page is reset.
    engine::FreeFontDictionary(src_);
    ResetPage();
    FreePclFontList(status_->pclFonts);
    status_->pclFonts = nullptr;
    engine::FreeConversionStatus(status_);
  }

  // The page at dstBits, and font 3 holding 'A' as `glyph`, made smooth for the page.
  void PrepareFont(uint8_t dstBits, const GlyphBand& glyph) {
    const std::vector<engine::Rgb> colours = {{255, 255, 255}, {0, 0, 0}};
    // MakePage comes first, as it provides the src_ and dst_ that are filled in and used below.
    MakePage(80, 40, 8, dstBits, false, colours, colours);
    std::memcpy(src_->tag, "PCL", 4);
    // Twice the output's 80 x 40, so each output pixel of a glyph covers 2 x 2 source pixels. The
    // font file and the cache record carry this same page size.
    src_->width = 160;
    src_->height = 80;
    WriteFontFile(dirs_.InWindows("SMF.TPF"), 160, 80, {{'A', glyph}});
    SoftFontCache cache;
    ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
    ASSERT_EQ(StoreSoftFontRecord(&cache, CacheRecord(5, "SMF", 160, 80, {'A'})), kOk);
    ASSERT_EQ(CloseSoftFontCache(&cache), kOk);
    src_->fontDictionary = core::ListCreate();
    auto* font = static_cast<engine::FontDictionaryEntry*>(
        core::ListNewNode(sizeof(engine::FontDictionaryEntry)));
    ASSERT_NE(font, nullptr);
    *font = {};
    font->id = 3;
    std::strncpy(font->name, "SMF", sizeof font->name - 1);
    ASSERT_EQ(core::ListAppend(src_->fontDictionary, font), kOk);
    env_.Set(kOptionSmoothFonts, "ON");
    // Must have run before DrawA, which only follows the option set here to the smooth file.
    ASSERT_EQ(PrepareResolutionFonts(src_, dst_, nullptr), kOk);
  }

  // "A" drawn at (20, 30); the page's pixels other than the paper's 0.
  std::vector<uint32_t> DrawA() {
    // Builds the font list on a new status and then queues the page: font 3, the dictionary id
    // PrepareFont used, then the position, then the text that depends on both. Pixels are
    // collected row by row without their places, so a caller can compare values and counts but not
    // positions.
    EXPECT_EQ(engine::CreateConversionStatus(&status_), kOk);
    src_->status = status_;
    EXPECT_EQ(BuildPclFontMatrices(src_, dst_), kOk);
    AddWord(engine::GraphicalOp::SelectFont, 3);
    AddPoint(engine::GraphicalOp::MoveTo, 20, 30);
    engine::Payload payload;
    EXPECT_EQ(engine::BuildText("A", &payload), kOk);
    Add(engine::GraphicalOp::Text, payload);
    EXPECT_EQ(Render(), kOk);
    std::vector<uint32_t> drawn;
    for (const auto& row : Pixels()) {
      for (uint32_t value : row) {
        if (value != 0) drawn.push_back(value);
      }
    }
    return drawn;
  }

  testkit::ScopedFontDirectories dirs_;
  engine::ConversionStatus* status_ = nullptr;
};

// On an 8-bit page of greys 255 - i, a black pen mixed with the page, the page's share
// lowered by 76 levels, makes level v entry v + 76 (from 179 on the black entry 1), and
// level 0 leaves the page.
TEST_F(SmoothGlyphPageTest, GreyLevelsMixThePenWithThePaper) {
  // The slanted edge cuts through some 2 x 2 blocks, so the glyph has empty, partly covered and
  // full pixels.
  PrepareFont(8, GlyphBand{0, 0, 7, 5, [](int x, int y) { return x + y < 6; }});
  const char* made = core::GetTag(src_->tags, "PCLSFSMF");
  ASSERT_NE(made, nullptr);
  std::vector<uint32_t> expected;
  // The expected values come from the levels in the prepared file itself, so this test checks the
  // mixing with the page and not the scaling.
  for (Bytes& band : GlyphBands(made, 'A', 21)) {
    raster::PackedBandDesc desc;
    ASSERT_EQ(raster::InitPackedBandDesc(band, &desc), kOk);
    for (int y = desc.y0; y < desc.y1; ++y) {
      for (int x = desc.x0; x < desc.x1; ++x) {
        const uint32_t level = raster::GetPackedBandPixel(desc, uint16_t(x), uint16_t(y));
        if (level == 0) continue;
        // A half covered pixel of level 128 shows as entry 204. Three quarters, level 191, would
        // be 267; it is held at 255 and so becomes the black entry 1.
        const uint32_t shown = std::min<uint32_t>(level + 76, 255);
        expected.push_back(shown == 255 ? 1 : shown);
      }
    }
  }
  // These two make sure the glyph has both mixed and fully black pixels; without them the
  // comparison could pass with one kind never tried.
  ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](uint32_t v) { return v > 1; }));
  ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](uint32_t v) { return v == 1; }));
  std::vector<uint32_t> drawn = DrawA();
  // The bands and the page deliver their pixels in different orders, so both lists are sorted
  // before they are compared.
  std::sort(expected.begin(), expected.end());
  std::sort(drawn.begin(), drawn.end());
  EXPECT_EQ(drawn, expected);
}

// On a page of four colours (white, black, greys 85 and 0) drawn by halftone, an even
// grey level is dithered into the paper and a grey rather than taken whole to the
// nearest entry.
TEST_F(SmoothGlyphPageTest, GreyLevelsAreDitheredOnAFewColourPage) {
  // One bit of each 2 x 2 block: a quarter of every page pixel.
  PrepareFont(2, GlyphBand{0, 0, 32, 32, [](int x, int y) { return x % 2 == 0 && y % 2 == 0; }});
  // Every block has one inked pixel of four, so all levels are equal, (255 + 2) / 4 = 64. Without
  // dithering the glyph's 256 pixels would all take the same entry, giving 256 or none.
  const size_t ink = DrawA().size();
  // The glyph's 16 x 16 pixels, about half of them not paper (a quarter covered, darkened).
  EXPECT_GT(ink, 16u * 16 / 5);
  // In whole numbers the count must lie above 51 and below 204, which leaves room for the halftone
  // pattern but excludes a uniform result.
  EXPECT_LT(ink, 16u * 16 * 4 / 5);
}

}  // namespace
}  // namespace krpls::vector
