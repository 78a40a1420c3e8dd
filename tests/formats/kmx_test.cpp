// KMX pictures: round trips through the writer and the reader, and hand-built files.
#include "formats/metafile/kmx.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/ifile.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "engine/plan.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::MakeOpWord;
using testkit::Bytes;
using testkit::ByteFixture;
using testkit::FilterTestEnv;
using testkit::Image;
using testkit::Item;
using testkit::ReadResult;

using HeaderFields = testkit::KmxHeaderFields;
using testkit::KmxDeclaredItem;
using testkit::KmxFile;
using testkit::KmxHeaderItem;
using testkit::KmxStreamItem;

// Builds the payload of a one-bit band item: a 12-byte header whose last four bytes depend on the
// layout, then the rows. The tests rely on the row count being at bytes 6 and 7. A band of 16 x 8
// takes 12 + 16 = 28 bytes.
Bytes Band(GraphicalOp op, int16_t firstRow, uint16_t width, uint16_t rows) {
  ByteFixture f;
  // Rows are padded to whole 16-bit words: width 16 gives 2 bytes, 17 to 32 give 4.
  const uint16_t rowBytes = static_cast<uint16_t>(2 * ((width + 15) / 16));
  f.I16Le(0).I16Le(firstRow).U16Le(width).U16Le(rows);
  if (op == GraphicalOp::PlanarBand) {
    f.U16Le(1).U16Le(static_cast<uint16_t>(rowBytes * rows));
  } else {
    f.U8(1).U8(0).U16Le(0);
  }
  return f.Fill(0x5A, size_t{rowBytes} * rows).bytes();
}

// The reader opened by hand on a file, for what the header holds after open.
class OpenedKmx {
 public:
  // Expectations are used here rather than assertions because a constructor cannot return early
  // the way an assertion needs. The file name is fixed, so a second object in the same environment
  // overwrites the file of the first; the tests keep one alive at a time.
  OpenedKmx(FilterTestEnv& env, const Bytes& bytes) {
    const std::string path = env.Path("opened.kmx");
    testkit::WriteFileBytes(path, bytes);
    EXPECT_EQ(core::OpenStream(&stream_, path.c_str(), 0), kOk);
    EXPECT_EQ(core::OpFileOpen(&op_, core::kOpFileMemory), kOk);
    header_ = engine::CreateImageHeader(stream_, op_);
    // The tags must be in the header before the open call, which is given nothing but the header.
    header_->tags = env.tags();
    result = OpenKmxReader(header_, nullptr, nullptr);
  }
  // The reader is closed first, while its header still exists, then the header goes, and last the
  // op file and the stream it was created with. Closing is expected to succeed even when the open
  // was refused, so every damaged file also exercises that path.
  ~OpenedKmx() {
    EXPECT_EQ(CloseKmxReader(header_), kOk);
    engine::DestroyImageHeader(header_);
    (void)core::OpFileClose(op_);
    if (stream_) (void)stream_->close(stream_);
  }
  // Gives direct access to the header fields. Check result first, since after a refused open the
  // fields need not describe a picture.
  engine::ImageHeader* operator->() { return header_; }
  Result result = kOk;

 private:
  core::Stream* stream_ = nullptr;
  core::OpFile* op_ = nullptr;
  engine::ImageHeader* header_ = nullptr;
};

TEST(KmxTest, VectorPicturesComeBackItemForItem) {
  FilterTestEnv env;
  // Items pass as they are, format bits included.
  const std::vector<Item> items = {
      {MakeOpWord(GraphicalOp::MoveTo), {1, 0, 2, 0}},
      {MakeOpWord(GraphicalOp::LineTo, 2), Bytes(16, 0xA5)},
      {MakeOpWord(GraphicalOp::Nop), {}},
  };
  // The entry with op word 0 ends the list. The flavour 3 on the first entry is there to show that
  // this field survives the file as well as the op word.
  const engine::DeclaredOp declared[] = {{MakeOpWord(GraphicalOp::MoveTo), 3},
                                         {MakeOpWord(GraphicalOp::LineTo, 2), 0},
                                         {0, 0}};
  // Only the exact word ON turns the coding on; lower case behaves like a missing key.
  for (const char* comp : std::vector<const char*>{"ON", "on", nullptr}) {
    SCOPED_TRACE(comp ? comp : "no key");
    env.Set("KMXCOMP", comp);
    Bytes bytes;
    {
      testkit::HandExport exp(env, kmxWriterDriver, "TST", "KMX");
      exp.src()->flags = engine::kHeaderVector;
      // The header field is not a pointer to const, hence the cast.
      exp.src()->declaredOps = const_cast<engine::DeclaredOp*>(declared);
      ASSERT_EQ(exp.Open(800, 600, 24), kOk);
      // The same pointer, not an equal list: the writer announces the source's own operators, so
      // the array has to outlive the export.
      EXPECT_EQ(exp.dst()->declaredOps, exp.src()->declaredOps);
      for (const Item& item : items) ASSERT_EQ(exp.Push(item.op, item.payload), kOk);
      ASSERT_EQ(exp.Close(), kOk);
      bytes = exp.bytes();
    }
    ASSERT_GE(bytes.size(), 2u);
    const bool coded = comp && std::string(comp) == "ON";
    EXPECT_EQ(bytes[0], 0x01);
    // The second byte differs only in the bit 0x40, which is set when the items are coded.
    EXPECT_EQ(bytes[1], coded ? 0xC0 : 0x80);

    OpenedKmx kmx(env, bytes);
    ASSERT_EQ(kmx.result, kOk);
    EXPECT_EQ(kmx->flags, engine::kHeaderVector);
    EXPECT_EQ(kmx->width, 800);
    // A vector picture is read completely during the open, which is why the items are in the op
    // file without any ReadKmxBands call.
    EXPECT_EQ(kmx->done, 1);
    std::vector<Item> back = testkit::ReadOpFileItems(kmx->opFile);
    EXPECT_EQ(back, items);
    ASSERT_NE(kmx->declaredOps, nullptr);
    EXPECT_EQ(kmx->declaredOps[0].opWord, declared[0].opWord);
    EXPECT_EQ(kmx->declaredOps[0].flavour, 3);
    EXPECT_EQ(kmx->declaredOps[1].opWord, declared[1].opWord);
    EXPECT_EQ(kmx->declaredOps[2].opWord, 0);
  }
}

TEST(KmxTest, FontDictionaryEndsWithTheDefaultEntry) {
  for (const bool withFonts : {false, true}) {
    FilterTestEnv env;
    // The key adds one named font, which gets id 0. Without it the dictionary holds just the
    // default entry with id -1.
    if (withFonts) env.Set("KMXDF1", "Arial");
    Bytes bytes;
    {
      testkit::HandExport exp(env, kmxWriterDriver, "TST", "KMX");
      exp.src()->flags = engine::kHeaderVector;
      ASSERT_EQ(exp.Open(100, 100, 24), kOk);
      ASSERT_EQ(exp.Close(), kOk);
      bytes = exp.bytes();
    }
    OpenedKmx kmx(env, bytes);
    ASSERT_EQ(kmx.result, kOk);
    std::vector<std::pair<int16_t, std::string>> fonts;
    // The entries are copied in list order, so the comparison below also fails when the default
    // entry is not the last one.
    for (void* n = core::ListHead(kmx->fontDictionary); n; n = core::ListNext(n)) {
      const auto* e = static_cast<const engine::FontDictionaryEntry*>(n);
      fonts.emplace_back(e->id, e->name);
    }
    std::vector<std::pair<int16_t, std::string>> expected;
    if (withFonts) expected.emplace_back(0, "Arial");
    expected.emplace_back(-1, "Default");
    EXPECT_EQ(fonts, expected) << withFonts;
  }
}

TEST(KmxTest, RasterPicturesKeepTheirPixels) {
  FilterTestEnv env;
  Image image = testkit::MakeImage(37, 23, 4);
  for (int32_t y = 0; y < image.height; ++y) {
    // The remainder keeps each value within the 16 colours a 4-bit pixel can name.
    for (int32_t x = 0; x < image.width; ++x) image.Set(x, y, static_cast<uint32_t>((x * 3 + y) % 16));
  }
  Image rgb = testkit::MakeImage(19, 7, 24);
  for (int32_t y = 0; y < rgb.height; ++y) {
    for (int32_t x = 0; x < rgb.width; ++x) rgb.Set(x, y, static_cast<uint32_t>(x * 0x0A0B0C + y * 0x112233));
  }
  for (const Image* source : {&image, &rgb}) {
    env.Set("KMXCOMP", "ON");
    const std::string path = env.Path("raster.kmx");
    testkit::WriteOptions options;
    // Neither height is a multiple of 5: 23 rows end with a band of 3, and 7 rows end with a band
    // of 2, so a short last band is covered for both depths.
    options.bandRows = 5;
    testkit::WriteResult written;
    ASSERT_EQ(testkit::RunWriter(env, kmxWriterDriver, *source, path, &written, options), kOk);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, kmxReaderDriver, testkit::FileInput(path), &read), kOk);
    EXPECT_TRUE(testkit::SamePixels(*source, read.image));
    // One band per call; the stream's end adds an empty op 18 and the end item.
    EXPECT_EQ(read.bands, written.bands);
    EXPECT_EQ(read.processCalls, static_cast<int>(read.bands) + 1);
    ASSERT_GE(read.ops.size(), 1u);
    // The last item has to be the end item, so the op file is complete when the reader reports
    // that it is done.
    EXPECT_EQ(read.ops.back(), MakeOpWord(GraphicalOp::Nop));
  }
}

TEST(KmxTest, BandsPastTheBottomAreCutOrDropped) {
  FilterTestEnv env;
  const HeaderFields raster{.flags = engine::kHeaderRaster | engine::kHeaderPlanarBands,
                            .width = 16, .height = 10, .depth = 1, .originY = 0};
  struct Case {
    const char* name;
    std::vector<Item> bands;
    size_t delivered;
    uint16_t lastRows;
  };
  const uint16_t planar = MakeOpWord(GraphicalOp::PlanarBand);
  // The picture has 10 rows. In the first case the band at row 8 claims 8 rows, of which 2 fit,
  // and the band at row 16 lies wholly outside, so two bands arrive and the last has 2 rows. In
  // the second case the band at row 12 starts past the bottom, and only the full one is delivered.
  const Case cases[] = {
      {"last band cut", {{planar, Band(GraphicalOp::PlanarBand, 0, 16, 8)},
                         {planar, Band(GraphicalOp::PlanarBand, 8, 16, 8)},
                         {planar, Band(GraphicalOp::PlanarBand, 16, 16, 8)}}, 2, 2},
      {"band past the bottom dropped", {{planar, Band(GraphicalOp::PlanarBand, 0, 16, 10)},
                                        {planar, Band(GraphicalOp::PlanarBand, 12, 16, 4)}}, 1, 10},
  };
  for (const Case& c : cases) {
    const Bytes file = KmxFile({{1, KmxHeaderItem(raster)},
                                {3, KmxDeclaredItem({planar})},
                                {100, KmxStreamItem(c.bands)}});
    OpenedKmx kmx(env, file);
    ASSERT_EQ(kmx.result, kOk) << c.name;
    size_t calls = 0;
    // The limit of 10 calls ends the loop even if the reader never sets done.
    while (!kmx->done && calls < 10) {
      ASSERT_EQ(ReadKmxBands(kmx.operator->()), kOk) << c.name;
      ++calls;
    }
    std::vector<Item> items = testkit::ReadOpFileItems(kmx->opFile);
    std::vector<Item> bands;
    for (const Item& item : items) {
      // The op file also receives items that are not bands, so these are filtered out before
      // counting.
      if (item.op == planar) bands.push_back(item);
    }
    ASSERT_EQ(bands.size(), c.delivered) << c.name;
    const Bytes& last = bands.back().payload;
    // The row count in the band header, low byte first. For the cut band it must read 2 instead of
    // the 8 in the file.
    EXPECT_EQ(last[6] | last[7] << 8, c.lastRows) << c.name;
    // Cutting rewrites the row count but leaves the payload its full length: the cut band still
    // has 28 bytes although only 2 rows count.
    EXPECT_EQ(last.size(), c.bands[c.delivered - 1].payload.size()) << c.name;
  }
}

// Raster bands the picture cannot take, and a picture whose rows do not all come.
TEST(KmxTest, RasterBandsMustFitAndCoverThePicture) {
  FilterTestEnv env;
  const HeaderFields raster{.flags = engine::kHeaderRaster | engine::kHeaderPlanarBands,
                            .width = 16, .height = 10, .depth = 1, .originY = 0};
  const uint16_t planar = MakeOpWord(GraphicalOp::PlanarBand);
  const uint16_t packed = MakeOpWord(GraphicalOp::PackedBand);
  struct Case {
    const char* name;
    std::vector<Item> bands;
    Result expected;
  };
  // The picture is 16 x 10 and its header promises planar bands. Missing rows show up as an
  // unexpected end, whereas a band of the wrong width or layout is a flavour error.
  const Case cases[] = {
      {"every row", {{planar, Band(GraphicalOp::PlanarBand, 0, 16, 10)}}, kOk},
      {"rows 5 to 9 never come", {{planar, Band(GraphicalOp::PlanarBand, 0, 16, 5)}}, kErrUnexpectedEnd},
      {"wider than the picture", {{planar, Band(GraphicalOp::PlanarBand, 0, 32, 10)}}, kErrSourceFlavor},
      {"the other layout", {{packed, Band(GraphicalOp::PackedBand, 0, 16, 10)}}, kErrSourceFlavor},
  };
  for (const Case& c : cases) {
    // Both band operators are declared, so the packed band cannot be refused for want of a
    // declaration; what it contradicts is the header's layout flag.
    const Bytes file = KmxFile({{1, KmxHeaderItem(raster)},
                                {3, KmxDeclaredItem({planar, packed})},
                                {100, KmxStreamItem(c.bands)}});
    OpenedKmx kmx(env, file);
    // The open has to succeed in every case, because raster bands are checked later, as they are
    // read.
    ASSERT_EQ(kmx.result, kOk) << c.name;
    Result r = kOk;
    // Stops at the first error, at the end of the picture or after 10 calls, and keeps the last
    // result for the comparison.
    for (int calls = 0; r == kOk && !kmx->done && calls < 10; ++calls) r = ReadKmxBands(kmx.operator->());
    EXPECT_EQ(r, c.expected) << c.name;
  }
}

TEST(KmxTest, DamagedFilesAreRefused) {
  FilterTestEnv env;
  constexpr uint16_t kPackedRaster = engine::kHeaderRaster | engine::kHeaderPackedBands;
  const HeaderFields vec;
  const Bytes ops = KmxDeclaredItem({MakeOpWord(GraphicalOp::MoveTo)});
  const Bytes stream = KmxStreamItem({});
  struct Case {
    const char* name;
    Bytes file;
    Result expected;
  };
  Bytes notEnded = ops;
  // Four bytes from the end the closing entry begins. Making its op word non-zero leaves a list
  // without an end.
  notEnded[notEnded.size() - 4] = 5;
  Bytes ragged = ops;
  // One byte more, and the item is no longer a whole number of entries.
  ragged.push_back(0);
  // Each case changes one thing about a file that would otherwise open. A wrong header word is
  // reported as a wrong file type, the other faults as a flavour error. Depth 24 without a palette
  // is the counterpart that must be accepted, so the refusals of depth 33 and of depth 9 with a
  // palette are not just a refusal of large depths. The height 70000 is more than 16 bits can
  // count.
  const Case cases[] = {
      {"other header word", KmxFile({{1, KmxHeaderItem(vec)}, {3, ops}, {100, stream}}, 0x0123),
       kErrIndexedFileType},
      {"short header", KmxFile({{1, KmxHeaderItem(vec, 87)}, {3, ops}, {100, stream}}), kErrSourceFlavor},
      {"depth 33", KmxFile({{1, KmxHeaderItem({.depth = 33})}, {3, ops}, {100, stream}}), kErrSourceFlavor},
      {"depth 9 with a palette",
       KmxFile({{1, KmxHeaderItem({.depth = 9, .paletteFlags = 0x80})}, {3, ops}, {100, stream}}),
       kErrSourceFlavor},
      {"depth 24 without a palette", KmxFile({{1, KmxHeaderItem({.depth = 24})}, {3, ops}, {100, stream}}),
       kOk},
      {"no declared list", KmxFile({{1, KmxHeaderItem(vec)}, {100, stream}}), kErrSourceFlavor},
      {"declared list not ended", KmxFile({{1, KmxHeaderItem(vec)}, {3, notEnded}, {100, stream}}),
       kErrSourceFlavor},
      {"declared list not whole entries", KmxFile({{1, KmxHeaderItem(vec)}, {3, ragged}, {100, stream}}),
       kErrSourceFlavor},
      {"no stream", KmxFile({{1, KmxHeaderItem(vec)}, {3, ops}}), kErrSourceFlavor},
      {"an item short of what its operator needs",
       KmxFile({{1, KmxHeaderItem(vec)}, {3, ops}, {100, KmxStreamItem({{MakeOpWord(GraphicalOp::MoveTo), {1}}})}}),
       kErrSourceFlavor},
      {"an operator the system does not know",
       KmxFile({{1, KmxHeaderItem(vec)}, {3, ops}, {100, KmxStreamItem({{MakeOpWord(uint16_t{0x7FF}), {9, 8, 7}}})}}),
       kErrSourceFlavor},
      {"raster in no band layout",
       KmxFile({{1, KmxHeaderItem({.flags = engine::kHeaderRaster})}, {3, ops}, {100, stream}}),
       kErrSourceFlavor},
      {"raster of width 0",
       KmxFile({{1, KmxHeaderItem({.flags = kPackedRaster, .width = 0})}, {3, ops}, {100, stream}}),
       kErrSourceFlavor},
      {"raster taller than a store",
       KmxFile({{1, KmxHeaderItem({.flags = kPackedRaster, .height = 70000})}, {3, ops}, {100, stream}}),
       kErrSourceFlavor},
  };
  for (const Case& c : cases) {
    OpenedKmx kmx(env, c.file);
    EXPECT_EQ(kmx.result, c.expected) << c.name;
  }
}

TEST(KmxTest, HeaderDefaultsAndShortPalettes) {
  FilterTestEnv env;
  // A 4-bit palette of two entries: the rest reads as black, the pitch 0 as 847.
  const Bytes file = KmxFile({{1, KmxHeaderItem({.depth = 4, .paletteFlags = 0x80})},
                              {2, {10, 20, 30, 40, 50, 60}},
                              {3, KmxDeclaredItem({MakeOpWord(GraphicalOp::TextScreen),
                                                MakeOpWord(GraphicalOp::PlanarBand),
                                                MakeOpWord(GraphicalOp::PackedBand)})},
                              {100, KmxStreamItem({})}});
  OpenedKmx kmx(env, file);
  ASSERT_EQ(kmx.result, kOk);
  EXPECT_EQ(kmx->pitchX, 847);
  EXPECT_EQ(kmx->pitchY, 847);
  ASSERT_NE(kmx->palette, nullptr);
  // The file supplies 6 bytes for two entries, and index 5 is the last of them. A 4-bit palette
  // has 16 entries of 3 bytes, so index 47 is its last byte and has to be readable and zero.
  EXPECT_EQ(kmx->palette[5], 60);
  EXPECT_EQ(kmx->palette[47], 0);
  // Text screens travel as screens: the band declarations are disabled.
  EXPECT_EQ(kmx->declaredOps[0].opWord, MakeOpWord(GraphicalOp::TextScreen));
  // Disabled entries keep their place in the list instead of being removed, so the entries after
  // them do not move.
  EXPECT_EQ(kmx->declaredOps[1].opWord, engine::kDisabledOpWord);
  EXPECT_EQ(kmx->declaredOps[2].opWord, engine::kDisabledOpWord);
}

// A palette the header names but the file does not hold: the picture has none.
TEST(KmxTest, ANamedPaletteThatIsMissingIsNone) {
  FilterTestEnv env;
  const Bytes file = KmxFile({{1, KmxHeaderItem({.depth = 4, .paletteFlags = engine::kPalettePresent})},
                              {3, KmxDeclaredItem({MakeOpWord(GraphicalOp::MoveTo)})},
                              {100, KmxStreamItem({})}});
  OpenedKmx kmx(env, file);
  ASSERT_EQ(kmx.result, kOk);
  // Pointer and flag have to agree: with the bit left set, code that trusts it would follow a null
  // palette.
  EXPECT_EQ(kmx->palette, nullptr);
  EXPECT_FALSE(kmx->paletteFlags & engine::kPalettePresent);
}

// How a plan handles a picture is the engine's to say: a file setting those bits
// would have its bands taken for a filled image store.
TEST(KmxTest, PlanBitsInTheFileAreDropped) {
  FilterTestEnv env;
  const uint16_t flags = engine::kHeaderRaster | engine::kHeaderPackedBands |
                         engine::kHeaderWholeStore | engine::kHeaderPositioned;
  const Bytes file = KmxFile({{1, KmxHeaderItem({.flags = flags})},
                              {3, KmxDeclaredItem({MakeOpWord(GraphicalOp::PackedBand)})},
                              {100, KmxStreamItem({})}});
  OpenedKmx kmx(env, file);
  ASSERT_EQ(kmx.result, kOk);
  // The two plan bits are gone while the raster and layout bits stay. kHeaderYDown is expected
  // although the flags given above do not contain it.
  EXPECT_EQ(kmx->flags, engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown);
}

TEST(KmxTest, CropWindowCutsTextScreens) {
  FilterTestEnv env;
  ByteFixture screen;
  // The screen item starts with 25 rows, 80 columns and the value 7, which must come through
  // unchanged, and then has two bytes per cell.
  screen.U16Le(25).U16Le(80).U16Le(7);
  for (int row = 0; row < 25; ++row) {
    // The first byte of a cell is its column number, so the first cell of a cut screen tells where
    // the cut began.
    for (int column = 0; column < 80; ++column) screen.U8(static_cast<uint8_t>(column)).U8(static_cast<uint8_t>(row));
  }
  const uint16_t op53 = MakeOpWord(GraphicalOp::TextScreen);
  struct Case {
    const char* name;
    Bytes window;
    int32_t width;
    uint16_t columns;
    uint8_t firstCharacter;
  };
  // A window is first column, first row, last column, last row, with the last ones included: 0 to
  // 39 is 40 columns. At 800 / 80 = 10 units per column that makes the width 400. The window from
  // 60 to 200 is held to column 79, which leaves 20 columns and a width of 200. A window that ends
  // before it starts, or an item of 6 bytes instead of 8, leaves the whole screen.
  const Case cases[] = {
      {"left half", ByteFixture().U16Le(0).U16Le(0).U16Le(39).U16Le(24).bytes(), 400, 40, 0},
      {"window past the screen held to it", ByteFixture().U16Le(60).U16Le(0).U16Le(200).U16Le(99).bytes(),
       200, 20, 60},
      {"window ending before it starts", ByteFixture().U16Le(30).U16Le(0).U16Le(10).U16Le(24).bytes(),
       800, 80, 0},
      {"short item ignored", ByteFixture().U16Le(0).U16Le(0).U16Le(39).bytes(), 800, 80, 0},
  };
  for (const Case& c : cases) {
    const Bytes file = KmxFile({{1, KmxHeaderItem({.flags = engine::kHeaderVector, .width = 800, .height = 250})},
                                {3, KmxDeclaredItem({op53})},
                                {5, c.window},
                                {100, KmxStreamItem({{op53, screen.bytes()}})}});
    OpenedKmx kmx(env, file);
    ASSERT_EQ(kmx.result, kOk) << c.name;
    EXPECT_EQ(kmx->width, c.width) << c.name;
    // All windows in use keep the 25 rows, so the height must not change.
    EXPECT_EQ(kmx->height, 250) << c.name;
    const std::vector<Item> items = testkit::ReadOpFileItems(kmx->opFile);
    ASSERT_EQ(items.size(), 1u) << c.name;
    const Bytes& cells = items[0].payload;
    EXPECT_EQ(cells[0] | cells[1] << 8, 25) << c.name;
    EXPECT_EQ(cells[2] | cells[3] << 8, c.columns) << c.name;
    EXPECT_EQ(cells[4], 7) << c.name;
    EXPECT_EQ(cells[6], c.firstCharacter) << c.name;
    // The payload must shrink with the window: 6 + 2 * 25 * 40 = 2006 bytes for the left half,
    // with nothing left over from the columns cut away.
    EXPECT_EQ(cells.size(), 6u + 2u * 25 * c.columns) << c.name;
  }
}

TEST(KmxTest, CommandLineRoundTripKeepsThePixels) {
  FilterTestEnv env;
  Image image = testkit::MakeImage(33, 17, 4);
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) image.Set(x, y, static_cast<uint32_t>((x + y) % 16));
  }
  const std::string pcx = env.Path("pic.pcx");
  const std::string kmx = env.Path("pic.kmx");
  const std::string back = env.Path("back.pcx");
  ASSERT_EQ(testkit::RunWriter(env, "PCX", image, pcx), kOk);
  // The program gets a directory of its own as home, separate from the environment that holds the
  // pictures.
  testkit::TempDir home("krpls_kmx_home_");
  std::string output;
  // A conversion has to exit with 0 before its output file is used; on failure the program's
  // output becomes the message.
  ASSERT_EQ(testkit::RunProgram(home, {pcx, kmx}, &output), 0) << output;
  ASSERT_EQ(testkit::RunProgram(home, {kmx, back}, &output), 0) << output;
  ReadResult original, again;
  // Both files go through the same PCX reader, so the comparison isolates what the way through KMX
  // changed. It is made by colour.
  ASSERT_EQ(testkit::RunReader(env, "PCX", testkit::FileInput(pcx), &original), kOk);
  ASSERT_EQ(testkit::RunReader(env, "PCX", testkit::FileInput(back), &again), kOk);
  EXPECT_TRUE(testkit::SamePixels(original.image, again.image, testkit::Compare::kColors));
}

// Through the engine: the writer declares the source's own operators, so the pipeline
// forwards every item and emulates nothing.
TEST(KmxTest, ExportedVectorPicturesPassUnchanged) {
  FilterTestEnv env;
  testkit::OpStream stream;
  stream.Word(GraphicalOp::LineVisibility, 1)
      .Colour(GraphicalOp::FillColor, {200, 10, 30})
      // Closed already: the pipeline closes a polygon it forwards.
      .Poly(GraphicalOp::Polygon, {{10, 10}, {90, 10}, {50, 45}, {10, 10}})
      .Point(GraphicalOp::MoveTo, 5, 5)
      .Point(GraphicalOp::LineTo, 95, 45);
  const std::string path = env.Path("exported.kmx");
  ASSERT_TRUE(testkit::ExportOperatorStream(env, stream, 100, 50, "KMX", path));
  OpenedKmx kmx(env, testkit::ReadFileBytes(path));
  ASSERT_EQ(kmx.result, kOk);
  std::vector<Item> back = testkit::ReadOpFileItems(kmx->opFile);
  std::vector<Item> drawn;
  for (const Item& item : back) {
    // Compared by operator number alone, so end-of-page items are left out whatever their format
    // bits. The sent stream has none to match them.
    if (engine::OpNumber(item.op) != engine::OpNumber(MakeOpWord(GraphicalOp::EndPage))) drawn.push_back(item);
  }
  EXPECT_EQ(drawn, stream.items()) << testkit::DumpItems(back) << "sent:\n" << testkit::DumpItems(stream.items());
  // Compares just the entries the stream declares, from the front; whatever the file lists after
  // them is not looked at.
  for (size_t i = 0; i < stream.declared().size(); ++i) {
    EXPECT_EQ(kmx->declaredOps[i].opWord, stream.declared()[i].opWord) << i;
  }
}

// A drawing in its own units (a DXF a unit wide, its box known only once it is read):
// the file keeps the reader's geometry, and its mesh, which the engine forwards as it
// is, still lies inside it.
TEST(KmxTest, ARealValuedDrawingKeepsItsOwnGeometry) {
  FilterTestEnv env;
  // A polygon mesh of 2 x 2 vertices (flag 16 in group 70, the counts in groups 71 and 72) on the
  // corners of the unit square, followed by a line across its diagonal.
  const std::string text =
      "0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n8\n0\n66\n1\n70\n16\n71\n2\n72\n2\n"
      "0\nVERTEX\n10\n0\n20\n0\n0\nVERTEX\n10\n1\n20\n0\n0\nVERTEX\n10\n0\n20\n1\n"
      "0\nVERTEX\n10\n1\n20\n1\n0\nSEQEND\n0\nLINE\n8\n0\n10\n0\n20\n0\n11\n1\n21\n1\n"
      "0\nENDSEC\n0\nEOF\n";
  const std::string dxf = env.temp().WriteFile("mesh.dxf", Bytes(text.begin(), text.end()));
  ReadResult read;
  // The direct read supplies the expected geometry and items, so the test needs no numbers of its
  // own for them.
  ASSERT_EQ(testkit::RunReader(env, "DXF", testkit::FileInput(dxf), &read), kOk);
  const std::string path = env.Path("mesh.kmx");
  ASSERT_TRUE(testkit::ConvertWithEngine(dxf, "DXF", path, "KMX"));
  OpenedKmx kmx(env, testkit::ReadFileBytes(path));
  ASSERT_EQ(kmx.result, kOk);
  // Size and origin must both be the reader's. If only one of them were kept, the mesh
  // coordinates, which pass through untouched, would no longer fit the picture.
  EXPECT_EQ(kmx->width, read.image.width);
  EXPECT_EQ(kmx->height, read.image.height);
  EXPECT_EQ(kmx->originX, read.originX);
  EXPECT_EQ(kmx->originY, read.originY);
  const auto meshes = [](const std::vector<Item>& items) {
    std::vector<Item> found;
    for (const Item& item : items) {
      // The whole op word is compared, format bits included, so a mesh that had been rewritten in
      // another format would not be found.
      if (item.op == 0xB00C) found.push_back(item);
    }
    return found;
  };
  const std::vector<Item> back = meshes(testkit::ReadOpFileItems(kmx->opFile));
  // Without this count two empty lists would compare equal and the test would pass with the mesh
  // lost.
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back, meshes(read.items));
}

// Drawings in their own units (blocks under a view, a donut, bands of another pitch)
// written through the engine come back as the reader gave them: nothing is transformed,
// renumbered or re-pitched on the way.
TEST(KmxTest, DrawingsReadBackItemForItem) {
  FilterTestEnv env;
  const struct {
    const char* tag;
    const char* file;
  } cases[] = {
      {"EPS", "reader_fuzz_EPS/wmf_preview.eps"},
      {"DXF", "reader_fuzz_DXF/view.dxf"},
      {"DXF", "reader_fuzz_DXF/polylines.dxf"},
      {"WPG", "reader_fuzz_WPG/vector_mixed.wpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string source = std::string(KRPLS_TEST_DATA) + "/corpus/" + c.file;
    const std::string kmx = env.Path("drawing.kmx");
    // Each drawing goes through the engine into the same output file, which the next turn
    // overwrites, so it has to be read back before the turn ends.
    ASSERT_TRUE(testkit::ConvertWithEngine(source, c.tag, kmx, "KMX"));
    ReadResult read, back;
    ASSERT_EQ(testkit::RunReader(env, c.tag, testkit::FileInput(source), &read), kOk);
    ASSERT_EQ(testkit::RunReader(env, "KMX", testkit::FileInput(kmx), &back), kOk);
    // The pitch is checked apart from the items, because a change of scale could leave every item
    // as it was and still alter the size of the drawing.
    EXPECT_EQ(back.pitchX, read.pitchX);
    EXPECT_EQ(back.pitchY, read.pitchY);
    // The items are compared through their descriptions, so a mismatch prints readable text for
    // both sides instead of raw bytes.
    EXPECT_EQ(testkit::DescribeItems(back.items), testkit::DescribeItems(read.items));
  }
}

}  // namespace
}  // namespace krpls::formats
