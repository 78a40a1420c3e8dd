// PICT reader: pictures built opcode by opcode, read through the driver record.
#include "formats/metafile/pict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/operators.h"
#include "tests/formats/pict_fixture.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::Rgb;
using testkit::Bytes;
using testkit::BytesInput;
using testkit::Image;
using testkit::Item;
using testkit::OpStream;
using testkit::PictFixture;
using testkit::PictRect;
using testkit::ReadResult;

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kRed{255, 0, 0};

// The environment lives for one call, so each picture is read with a fresh one. The band rows are
// kept just for tests that look at bandRows. A test that needs another read option, such as the
// stop after a number of polls, calls RunReader itself.
Result Read(const Bytes& bytes, ReadResult* out, bool keepBandRows = false) {
  testkit::FilterTestEnv env;
  testkit::ReadOptions options;
  options.keepBandRows = keepBandRows;
  return testkit::RunReader(env, pictReaderDriver, BytesInput(bytes, "in.pct"), out, options);
}

// Whether the items hold `want` as one run, in order.
::testing::AssertionResult HasRun(const std::vector<Item>& items, const OpStream& want) {
  const std::vector<Item> run = want.items();
  // Tries the run at each start position in turn. The bound adds to `at` because items.size() -
  // run.size() is unsigned and would wrap round when the run is longer than the items; such a run
  // is simply not found. An empty run matches at once.
  for (size_t at = 0; at + run.size() <= items.size(); ++at) {
    if (std::equal(run.begin(), run.end(), items.begin() + long(at))) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "wanted\n"
                                       << testkit::DumpItems(run) << "in\n"
                                       << testkit::DumpItems(items);
}

// Counts items of one operator whatever their payload. HasRun can prove that a sequence is
// present, while a count can also show that something was drawn exactly once or left out.
size_t CountOp(const std::vector<Item>& items, GraphicalOp op) {
  return size_t(std::count_if(items.begin(), items.end(),
                              [&](const Item& i) { return engine::IsOp(i.op, op); }));
}

// Keeps the order of the stream, which callers depend on when they index the result: modes[0] must
// be the mode that was set first.
std::vector<Item> ItemsOf(const std::vector<Item>& items, GraphicalOp op) {
  std::vector<Item> out;
  for (const Item& i : items) {
    if (engine::IsOp(i.op, op)) out.push_back(i);
  }
  return out;
}

OpStream CharSize(int16_t w, int16_t h) {
  OpStream s;
  s.Point(GraphicalOp::CharSize, w, h);
  return s;
}

// Neighbouring pixels differ by 7 modulo 256, so a row never holds two equal bytes side by side
// and PackBits stores it as literals. CutImagesEndAtTheirLastRow counts bytes on that basis.
// `shift` gives a second image other pixels under the same palette.
Image Ramp(int32_t width, int32_t height, int shift = 0) {
  Image image = testkit::MakeImage(width, height, 8);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, uint32_t((x * 7 + y * 13 + shift) & 0xFF));
  }
  return image;
}

// --- Drawing ---

// The same drawing in both versions: one-byte opcodes, and words on even offsets.
Bytes Drawing(int version) {
  PictFixture p(version);
  p.Op(0x1A).Rgb(kRed);
  p.Op(0x20).Point(10, 20).Point(30, 40);
  // The face takes a single byte, so in version 2 the font opcode after it needs a pad byte to
  // land on an even offset. A reader that missed the padding would lose its place here and the two
  // versions would differ.
  p.Op(0x04).U8(1).Op(0x03).U16(21).Op(0x0D).U16(12);
  p.Op(0x28).Point(5, 50).U8(3).U8('a').U8('b').U8('c');
  p.Op(0x31).Rect({1, 2, 11, 12});
  p.Op(0x50).Rect({0, 0, 20, 40});
  // A polygon's size counts its own word (2 bytes), its rectangle (8) and its points: 10 + 12 for
  // three points of 4 bytes.
  p.Op(0x71).U16(10 + 12).Rect({0, 0, 9, 9}).Point(1, 1).Point(9, 1).Point(5, 9);
  return p.End();
}

TEST(PictReader, VersionOneAndTwoReadAlike) {
  ReadResult one, two;
  ASSERT_EQ(Read(Drawing(1), &one), kOk);
  ASSERT_EQ(Read(Drawing(2), &two), kOk);
  EXPECT_TRUE(one.flags & engine::kHeaderVector);
  EXPECT_EQ(one.items, two.items) << testkit::DumpItems(one.items) << "\n" << testkit::DumpItems(two.items);
  // Two empty item lists would also be equal, so these counts prove that the text and the oval
  // really came through. The whole oval arrives as an Arc.
  EXPECT_EQ(CountOp(one.items, GraphicalOp::Text), 1u);
  EXPECT_EQ(CountOp(one.items, GraphicalOp::Arc), 1u);
}

TEST(PictReader, LineIsDrawnInTheMixedColourBetweenMoves) {
  PictFixture p(1);
  p.Op(0x20).Point(10, 20).Point(30, 40);
  ReadResult r;
  ASSERT_EQ(Read(p.End(), &r), kOk);
  // The first colour is the pen pattern's mix of foreground and background, the second puts the
  // plain foreground back. Under the starting pen pattern both are black. The last MoveTo leaves
  // the position at the end of the line, where a following opcode may go on from.
  OpStream want;
  want.Point(GraphicalOp::MoveTo, 10, 20)
      .Colour(GraphicalOp::LineColor, kBlack)
      .Point(GraphicalOp::LineTo, 30, 40)
      .Colour(GraphicalOp::LineColor, kBlack)
      .Point(GraphicalOp::MoveTo, 30, 40);
  EXPECT_TRUE(HasRun(r.items, want));
}

TEST(PictReader, PenSizeAndPatternShapeTheLines) {
  // A pen of (0, 3): width 0, lines dropped, a frameRect still drawn.
  {
    PictFixture p(1);
    // The same pen applies to both shapes, so the line and the frame have to be told apart: the
    // line must vanish, while the rectangle must still come out as a polygon.
    p.Op(0x07).Point(3, 0).Op(0x20).Point(10, 20).Point(30, 40).Op(0x30).Rect({0, 0, 5, 5});
    ReadResult r;
    ASSERT_EQ(Read(p.End(), &r), kOk);
    OpStream width;
    width.Add(engine::MakeOpWord(GraphicalOp::LineWidth), {0, 0});
    EXPECT_TRUE(HasRun(r.items, width));
    EXPECT_EQ(CountOp(r.items, GraphicalOp::LineTo), 0u);
    EXPECT_EQ(CountOp(r.items, GraphicalOp::Polygon), 1u);
  }
  // A half-set pen pattern mixes foreground and background; a pen of (4, 4) moves the
  // path by half the pen.
  {
    PictFixture p(1);
    // 0xAA and 0x55 have four bits set out of eight, so foreground and background weigh the same.
    // Red (255, 0, 0) mixed with an unset background, taken as white, gives 255 for red and 255 /
    // 2 = 127 for green and blue.
    p.Op(0x1A).Rgb(kRed).Op(0x09).Pattern(0xAA, 0x55).Op(0x07).Point(4, 4);
    p.Op(0x20).Point(10, 20).Point(30, 40);
    ReadResult r;
    ASSERT_EQ(Read(p.End(), &r), kOk);
    OpStream want;
    // Half of the 4 x 4 pen is 2, so (10, 20) becomes (12, 22) and (30, 40) becomes (32, 42). The
    // closing MoveTo goes to the unshifted (30, 40); if it kept the shift, lines drawn one after
    // another would drift.
    want.Point(GraphicalOp::MoveTo, 12, 22)
        .Colour(GraphicalOp::LineColor, {255, 127, 127})
        .Point(GraphicalOp::LineTo, 32, 42)
        .Colour(GraphicalOp::LineColor, kRed)
        .Point(GraphicalOp::MoveTo, 30, 40);
    EXPECT_TRUE(HasRun(r.items, want));
  }
}

TEST(PictReader, PaintInPatOrIsBracketedByBackgroundModes) {
  PictFixture p(1);
  // Mode 9 is patOr, in which the clear pixels of a pattern leave the picture below as it is.
  p.Op(0x08).U16(9).Op(0x31).Rect({0, 0, 5, 5});
  ReadResult r;
  ASSERT_EQ(Read(p.End(), &r), kOk);
  const std::vector<Item> modes = ItemsOf(r.items, GraphicalOp::BackgroundMode);
  // Exactly two changes are wanted: 255 makes the background transparent before the shape, and 0
  // makes it opaque again after it. Without the second, later shapes would be drawn transparent as
  // well.
  ASSERT_EQ(modes.size(), 2u);
  EXPECT_EQ(modes[0].payload, (Bytes{0xFF, 0}));
  EXPECT_EQ(modes[1].payload, (Bytes{0, 0}));
  OpStream fill;
  fill.Word(GraphicalOp::FillStyle, 10);
  EXPECT_TRUE(HasRun(r.items, fill));
}

TEST(PictReader, FontsFacesAndSizes) {
  struct Case {
    const char* label;
    uint16_t font;
    uint8_t face;
    uint16_t selectId;
    const char* name;
  };
  // The id packs the face into the high byte and the font number into the low one: font 20 with
  // face 3 gives 0x0314. The letters after the name follow the face bits, so 0x18, outline 0x08
  // plus shadow 0x10, adds "os". A plain face adds none, which leaves the bare space at the end of
  // "systemFont ".
  const Case cases[] = {
      {"font above 24 is the system font", 30, 0, 0x0000, "systemFont "},
      {"times bold italic", 20, 3, 0x0314, "times bi"},
      {"helvetica outline shadow", 21, 0x18, 0x1815, "helvetica os"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PictFixture p(2);
    p.Op(0x03).U16(c.font).Op(0x04).U8(c.face).Op(0x28).Point(1, 1).U8(1).U8('x');
    ReadResult r;
    ASSERT_EQ(Read(p.End(), &r), kOk);
    const std::vector<Item> select = ItemsOf(r.items, GraphicalOp::SelectFont);
    // Font and face come in two opcodes but must lead to one SelectFont, not to one for the font
    // alone and another for the pair.
    ASSERT_EQ(select.size(), 1u);
    // Item payloads hold words with the low byte first, the reverse of the picture file.
    EXPECT_EQ(select[0].payload, (Bytes{uint8_t(c.selectId), uint8_t(c.selectId >> 8)}));
    // The dictionary holds the selected font first and the reader's own default after it, so a
    // picture using one font has two entries.
    ASSERT_EQ(r.fonts.size(), 2u);
    EXPECT_EQ(r.fonts[0], (std::pair<int16_t, std::string>{int16_t(c.selectId), c.name}));
    EXPECT_EQ(r.fonts[1].second, "PCT Default");
  }
  struct Size {
    uint16_t size;
    int16_t width;
    int16_t height;
  };
  // A size of 0 stands for the default size, which reads as characters 7 wide and 12 high.
  for (const Size& c : {Size{0, 7, 12}, Size{24, 15, 24}}) {
    PictFixture p(1);
    p.Op(0x0D).U16(c.size);
    ReadResult r;
    ASSERT_EQ(Read(p.End(), &r), kOk);
    EXPECT_TRUE(HasRun(r.items, CharSize(c.width, c.height))) << c.size;
  }
  // A carriage return is a space; the pen moves on by the text's width.
  PictFixture p(1);
  p.Op(0x28).Point(10, 10).U8(2).U8('a').U8('\r');
  ReadResult r;
  ASSERT_EQ(Read(p.End(), &r), kOk);
  OpStream text;
  // The payload carries a closing zero after the characters. No size was set, so a character is 7
  // wide and two of them move the pen from x 10 to 10 + 2 * 7 = 24.
  text.Point(GraphicalOp::MoveTo, 10, 10).Add(engine::MakeOpWord(GraphicalOp::Text), {'a', ' ', 0});
  text.Point(GraphicalOp::MoveTo, 24, 10);
  EXPECT_TRUE(HasRun(r.items, text));
}

TEST(PictReader, OpcodesRefusedSkippedAndCut) {
  struct Case {
    const char* label;
    Bytes file;
    Result result;
  };
  // Returns a new fixture on each call, so the opcodes of one row do not pile up in the next.
  const auto v2 = [] { return PictFixture(2); };
  // The comment's three data bytes end on an odd offset, so the line after it is found only if the
  // pad byte is skipped. A polygon size of 8 cannot hold its own size word and rectangle, which
  // take 10. The frame {5, 0, 5, 10} has equal top and bottom. 515 bytes are the 512-byte
  // preamble, the size word and one byte of the frame.
  const Case cases[] = {
      {"HiliteColor", v2().Op(0x1D).Rgb(kRed).End(), kErrSourceCorrupt},
      {"LongComment", v2().Op(0xA1).U16(100).U16(3).U8(1).U8(2).U8(3).Op(0x20).Point(0, 0).Point(1, 1).End(), kOk},
      {"pixel pattern of type 1", v2().Op(0x13).U16(1).Pattern(0, 0).End(), kErrSourceCorrupt},
      {"BitsRgn", v2().Op(0x91).End(), kErrSourceCorrupt},
      {"no end opcode", v2().Op(0x20).Point(0, 0).Point(1, 1).Cut(), kOk},
      {"reserved long opcode", v2().Op(0x8200).U32(4).U32(0).End(), kOk},
      {"polygon size below 10", v2().Op(0x70).U16(8).Rect({}).End(), kErrSourceCorrupt},
      {"frame of no height", PictFixture(2, {5, 0, 5, 10}).End(), kErrSourceFlavor},
      {"cut inside the frame", Bytes(515, 0), kErrSourceFlavor},
  };
  for (const Case& c : cases) {
    ReadResult r;
    EXPECT_EQ(Read(c.file, &r), c.result) << c.label;
  }
  // A stop asked for by the progress callback ends the picture.
  testkit::FilterTestEnv env;
  // Read offers no way to set this option, so the driver is run directly. The picture itself is a
  // good one; the user abort can come from nothing but the callback.
  testkit::ReadOptions stop;
  stop.abortAfterPolls = 1;
  ReadResult r;
  EXPECT_EQ(testkit::RunReader(env, pictReaderDriver, BytesInput(Drawing(2), "in.pct"), &r, stop), kErrUserAbort);
}

TEST(PictReader, OpcodesEndingBeforeTheEndOpcodeKeepWhatTheyDraw) {
  for (const int version : {1, 2}) {
    SCOPED_TRACE(version);
    PictFixture p(version);
    p.Op(0x20).Point(10, 20).Point(30, 40);
    // Marks where the line's data stops and the polygon's opcode starts. This is where the damage
    // has to begin when the polygon is cut.
    const uint32_t lineEnd = uint32_t(p.size());
    p.Op(0x71).U16(10 + 12).Rect({0, 0, 9, 9}).Point(1, 1).Point(9, 1).Point(5, 9);
    const Bytes noEnd = p.Cut();
    // Taking 3 bytes off leaves the last 4-byte point incomplete, so the polygon cannot be read to
    // its end.
    const Bytes cut = testkit::Slice(noEnd, 0, noEnd.size() - 3);
    const uint32_t all = uint32_t(noEnd.size());
    // `damaged` lists start and end offsets. A missing end opcode loses no data and gives the
    // empty range {all, all} at the end of the file. The cut polygon gives everything from its
    // opcode up to the shortened end, all - 3.
    const struct {
      const char* label;
      Bytes file;
      size_t polygons;
      std::vector<std::pair<uint32_t, uint32_t>> damaged;
    } cases[] = {
        {"whole", PictFixture(p).End(), 1, {}},
        {"no end opcode", noEnd, 1, {{all, all}}},
        {"cut inside an opcode", cut, 0, {{lineEnd, all - 3}}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.label);
      ReadResult r;
      // A damaged tail is still a successful read. The caller learns of it from the ranges and
      // from one notice per range, not from the result code.
      ASSERT_EQ(Read(c.file, &r), kOk);
      EXPECT_EQ(CountOp(r.items, GraphicalOp::LineTo), 1u);
      // A polygon with a missing point is dropped whole, not drawn from the points that were
      // there, while the line before it stays.
      EXPECT_EQ(CountOp(r.items, GraphicalOp::Polygon), c.polygons);
      EXPECT_EQ(r.damaged, c.damaged);
      EXPECT_EQ(r.notices.size(), c.damaged.size());
    }
  }
}

TEST(PictReader, ExtendedHeaderSetsTheSourceRectangle) {
  // The frame is set to 10 x 10 so that it cannot be mistaken for the rectangle below. The last
  // argument is false because the test writes the 0x0C00 header by hand.
  PictFixture p(2, {0, 0, 10, 10}, false);
  // 0xFFFE marks the extended form. The resolutions are 16.16 fixed-point numbers, so 72 is
  // written as 72 << 16. The rectangle runs top, left, bottom, right: the origin is x 6, y 5, and
  // the size 306 - 6 = 300 by 205 - 5 = 200.
  p.Op(0x0C00).U16(0xFFFE).U16(0).U32(72u << 16).U32(72u << 16).Rect({5, 6, 205, 306}).U32(0);
  p.Op(0x20).Point(10, 10).Point(20, 20);
  ReadResult r;
  ASSERT_EQ(Read(p.End(), &r), kOk);
  EXPECT_EQ(r.originX, 6);
  EXPECT_EQ(r.originY, 5);
  EXPECT_EQ(r.image.width, 300);
  EXPECT_EQ(r.image.height, 200);
  // The standard form leaves the frame.
  ReadResult plain;
  ASSERT_EQ(Read(PictFixture(2, {0, 0, 10, 10}).Op(0x20).Point(1, 1).Point(2, 2).End(), &plain), kOk);
  EXPECT_EQ(plain.image.width, 10);
}

// --- Images ---

TEST(PictReader, StackedPixelMapsAreARasterPicture) {
  const Image top = Ramp(9, 4);
  // With the shift of 5, no row of the bottom image equals the row at the same place in the top
  // one, so swapped or repeated images would show in the comparison.
  const Image bottom = Ramp(9, 3, 5);
  // Shared by the raster case and by the case with a line, so that the line is the one difference
  // between them.
  const auto stacked = [&](PictFixture& p) {
    p.IndexedImage(top, {0, 0, 4, 9}).IndexedImage(bottom, {4, 0, 7, 9});
  };
  PictFixture p(2, {0, 0, 7, 9});
  stacked(p);
  ReadResult r;
  ASSERT_EQ(Read(p.End(), &r), kOk);
  ASSERT_TRUE(r.flags & engine::kHeaderRaster);
  EXPECT_EQ(r.image.bitsPerPixel, 8);
  Image both = testkit::MakeImage(9, 7, 8);
  for (int32_t y = 0; y < 7; ++y) {
    for (int32_t x = 0; x < 9; ++x) both.Set(x, y, y < 4 ? top.At(x, y) : bottom.At(x, y - 4));
  }
  EXPECT_TRUE(testkit::SamePixels(both, r.image));
  // One colour table in force: the second image's equal table adds no palette.
  EXPECT_EQ(CountOp(r.items, GraphicalOp::Palette), 1u);

  struct Case {
    const char* label;
    Bytes file;
  };
  // Each of the three pictures below breaks one condition for a raster picture: something besides
  // images is drawn, the images do not share their left and right edges, or the image is a bit
  // map.
  PictFixture line(2, {0, 0, 7, 9});
  stacked(line);
  line.Op(0x20).Point(0, 0).Point(1, 1);
  PictFixture shifted(2, {0, 0, 7, 10});
  shifted.IndexedImage(top, {0, 0, 4, 9}).IndexedImage(bottom, {4, 1, 7, 10});
  PictFixture bitmap(2, {0, 0, 8, 16});
  // The row length 2 has no 0x8000 bit, which makes this a bit map with no colour table. Rows
  // shorter than 8 bytes are stored unpacked, so one plain word holds each row of 16 pixels.
  bitmap.Op(0x90).U16(2).Rect({0, 0, 8, 16}).Rect({0, 0, 8, 16}).Rect({0, 0, 8, 16}).U16(0);
  for (int i = 0; i < 8; ++i) bitmap.U16(0xF00F);
  const Case vectors[] = {
      {"a line besides the images", line.End()},
      {"a second image one pixel to the right", shifted.End()},
      {"a single bit map", bitmap.End()},
  };
  for (const Case& c : vectors) {
    ReadResult v;
    ASSERT_EQ(Read(c.file, &v), kOk) << c.label;
    EXPECT_TRUE(v.flags & engine::kHeaderVector) << c.label;
    EXPECT_TRUE(v.flags & engine::kHeaderVectorWithBands) << c.label;
  }
}

TEST(PictReader, PixelMapPitchAndStretch) {
  const Image image = Ramp(100, 50);
  struct Case {
    PictRect dst;
    uint16_t pitch;
  };
  // The first rectangle shows the 100 x 50 image at its own size, the second at twice that.
  // Doubling the size halves the distance between pixels: 3527 / 2 gives 1763 with the fraction
  // dropped.
  for (const Case& c : {Case{{0, 0, 50, 100}, 3527}, Case{{0, 0, 100, 200}, 1763}}) {
    PictFixture p(2, {0, 0, 100, 200});
    p.IndexedImage(image, c.dst);
    ReadResult r;
    ASSERT_EQ(Read(p.End(), &r, true), kOk);
    const std::vector<Item> pitch = ItemsOf(r.items, GraphicalOp::RasterPitch);
    ASSERT_EQ(pitch.size(), 1u);
    // The same word appears twice, once for each direction, since both rectangles stretch width
    // and height alike.
    EXPECT_EQ(pitch[0].payload, (Bytes{uint8_t(c.pitch), uint8_t(c.pitch >> 8), uint8_t(c.pitch),
                                       uint8_t(c.pitch >> 8)}));
    // Rows of 100 bytes, 50 in all, whatever the band heights.
    EXPECT_EQ(r.bandRows.size(), 100u * 50u);
  }
}

TEST(PictReader, BitMapColoursFollowTheTransferMode) {
  // entry0 and entry1 are the colours wanted for clear and set bits. clear0 and clear1 are 0xFF
  // where pixels of that entry must let the background through, and 0 where they cover it.
  struct Case {
    const char* label;
    uint16_t mode;
    Rgb entry0;
    Rgb entry1;
    uint8_t clear0;
    uint8_t clear1;
  };
  // Foreground and background both black: srcOr inverts entry 0 to white.
  const Case cases[] = {
      {"srcCopy", 0, kBlack, kBlack, 0, 0},
      {"srcOr", 1, kWhite, kBlack, 0xFF, 0},
      {"srcXor", 2, kBlack, kBlack, 0xFF, 0xFF},
      {"notSrcCopy", 4, kBlack, kBlack, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PictFixture p(1, {0, 0, 2, 8});
    // The background has to be set to black because it starts out white; the foreground is black
    // from the start.
    p.Op(0x1B).Rgb(kBlack).Op(0x90).U16(2).Rect({0, 0, 2, 8}).Rect({0, 0, 2, 8}).Rect({0, 0, 2, 8});
    // A row is 8 pixels, but row lengths are even, so the low byte of each word is padding.
    p.U16(c.mode).U16(0xF000).U16(0x0F00);
    ReadResult r;
    ASSERT_EQ(Read(p.End(), &r), kOk);
    OpStream want;
    want.Add(engine::MakeOpWord(GraphicalOp::Palette),
             {c.entry0.red, c.entry0.green, c.entry0.blue, c.entry1.red, c.entry1.green, c.entry1.blue});
    // The payload is two words, low byte first: the palette index, then its transparency. Both
    // entries are always stated, even the opaque ones.
    want.Add(engine::MakeOpWord(GraphicalOp::IndexTransparency), {0, 0, c.clear0, 0});
    want.Add(engine::MakeOpWord(GraphicalOp::IndexTransparency), {1, 0, c.clear1, 0});
    EXPECT_TRUE(HasRun(r.items, want));
  }
}

TEST(PictReader, DirectPixels) {
  Image image = testkit::MakeImage(5, 3, 24);
  for (int32_t y = 0; y < 3; ++y) {
    // No channel overflows into its neighbour: the largest pixel, at x 4 and y 2, is 0x50A0F0 +
    // 0x0A0602 = 0x5AA6F2.
    for (int32_t x = 0; x < 5; ++x) image.Set(x, y, uint32_t(0x102030 * (x + 1) + 0x050301 * y));
  }
  PictFixture p(2, {0, 0, 3, 5});
  p.DirectImage(image, {0, 0, 3, 5});
  ReadResult r;
  ASSERT_EQ(Read(p.End(), &r), kOk);
  ASSERT_TRUE(r.flags & engine::kHeaderRaster);
  EXPECT_EQ(r.image.bitsPerPixel, 32);
  // The reader reports 32 bits for direct pixels, so the expected image takes that depth before
  // the two are compared by value.
  image.bitsPerPixel = 32;
  EXPECT_TRUE(testkit::SamePixels(image, r.image, testkit::Compare::kValues));

  PictFixture two(2, {0, 0, 3, 5});
  two.DirectImage(image, {0, 0, 3, 5}, 2, 16);
  EXPECT_EQ(Read(two.End(), &r), kErrSourceCorrupt);
}

TEST(PictReader, RowsOfEveryLength) {
  // Width 1100 at 32 bits: rowBytes 4400 needs more than 12 bits.
  Image wide = testkit::MakeImage(1100, 2, 32);
  for (int32_t x = 0; x < 1100; ++x) {
    wide.Set(x, 0, uint32_t(x * 0x010203) & 0xFFFFFF);
    wide.Set(x, 1, uint32_t(0xFFFFFF - x));
  }
  PictFixture p(2, {0, 0, 2, 1100});
  p.DirectImage(wide, {0, 0, 2, 1100});
  ReadResult r;
  ASSERT_EQ(Read(p.End(), &r), kOk);
  EXPECT_TRUE(testkit::SamePixels(wide, r.image, testkit::Compare::kValues));

  // rowBytes 6 inside PackBitsRect: plain rows without counts.
  Image narrow = testkit::MakeImage(6, 2, 8);
  narrow.palette = testkit::GreyPalette(8);
  for (int32_t x = 0; x < 6; ++x) narrow.Set(x, 0, uint32_t(x * 40)), narrow.Set(x, 1, uint32_t(255 - x));
  PictFixture n(2, {0, 0, 2, 6});
  n.IndexedImage(narrow, {0, 0, 2, 6});
  ASSERT_EQ(Read(n.End(), &r), kOk);
  EXPECT_TRUE(testkit::SamePixels(narrow, r.image, testkit::Compare::kValues));

  // A packed row whose count holds more than its pixels: the next row starts after it.
  PictFixture c(2, {0, 0, 2, 8});
  // 0x8000 marks a pixel map and the rest is the row length, 8. That is just long enough for rows
  // to be packed, each behind a count byte.
  c.Op(0x98).U16(0x8000 | 8).Rect({0, 0, 2, 8}).PixMap(0, 0, 8, 1, 8);
  c.ColorTable(testkit::GreyPalette(8)).Rect({0, 0, 2, 8}).Rect({0, 0, 2, 8}).U16(0);
  // The header 0xF9 repeats the next byte 257 - 249 = 8 times, which fills the row after two of
  // its five bytes. If the reader went on from there, and not from the end of the count, it would
  // take 0x80 for the length of the second row.
  c.U8(5).U8(0xF9).U8(7).U8(0x80).U8(1).U8(2);  // 8 x 7, then a stray packet
  c.U8(2).U8(0xF9).U8(9);
  ASSERT_EQ(Read(c.End(), &r), kOk);
  ASSERT_EQ(r.image.pixels.size(), 16u);
  EXPECT_EQ(r.image.At(7, 0), 7u);
  EXPECT_EQ(r.image.At(0, 1), 9u);
}

TEST(PictReader, RowCountsOfEitherWidth) {
  // Writers switch to word counts at different lengths: rows of up to 250 packed bytes
  // come both ways.
  struct Case {
    const char* label;
    int32_t width;
    uint8_t depth;
    // 1 writes the row's length as a word, 0 as a byte, whatever the row length would call for.
    int wordCount;
  };
  const Case cases[] = {
      {"8 bits, 220 bytes, word", 220, 8, 1},  {"8 bits, 220 bytes, byte", 220, 8, 0},
      {"8 bits, 9 bytes, word", 9, 8, 1},      {"32 bits, width 63, byte", 63, 32, 0},
      {"32 bits, width 63, word", 63, 32, 1},  {"32 bits, width 83, byte", 83, 32, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Image image = c.depth == 8 ? Ramp(c.width, 2) : testkit::MakeImage(c.width, 2, 32);
    PictFixture p(2, {0, 0, 2, int16_t(c.width)});
    const int16_t w = int16_t(c.width);
    if (c.depth == 8) {
      // Row lengths are rounded up to even: 9 pixels take 10 bytes, and the last byte stays zero.
      const auto rowBytes = uint16_t((c.width + 1) & ~1);
      p.Op(0x98).U16(0x8000 | rowBytes).Rect({0, 0, 2, w}).PixMap(0, 0, 8, 1, 8).ColorTable(image.palette);
      p.Rect({0, 0, 2, w}).Rect({0, 0, 2, w}).U16(0);
      for (int32_t y = 0; y < 2; ++y) {
        Bytes row(rowBytes, 0);
        for (int32_t x = 0; x < c.width; ++x) row[size_t(x)] = uint8_t(image.At(x, y));
        p.Row(row, rowBytes, c.wordCount);
      }
    } else {
      for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < c.width; ++x) image.Set(x, y, uint32_t(x * 0x030507 + y * 0x400000) & 0xFFFFFF);
      }
      // The stated length counts four bytes a pixel, 252 for width 63, although the rows hold
      // three planes of 63 bytes, 189 in all, before packing. These two numbers are why writers
      // disagree about the count's width here.
      const auto rowBytes = uint16_t(4 * c.width);
      p.Op(0x9A).U32(0xFF).U16(0x8000 | rowBytes).Rect({0, 0, 2, w}).PixMap(4, 16, 32, 3, 8);
      p.Rect({0, 0, 2, w}).Rect({0, 0, 2, w}).U16(0);
      for (int32_t y = 0; y < 2; ++y) {
        Bytes row;
        // Packed direct rows are stored plane by plane: all reds, then all greens, then all blues.
        for (int shift : {16, 8, 0}) {
          for (int32_t x = 0; x < c.width; ++x) row.push_back(uint8_t(image.At(x, y) >> shift));
        }
        p.Row(row, rowBytes, c.wordCount);
      }
    }
    ReadResult r;
    ASSERT_EQ(Read(p.End(), &r), kOk);
    EXPECT_TRUE(testkit::SamePixels(image, r.image, testkit::Compare::kValues));
  }
}

TEST(PictReader, ColourTablesLargerThanTheDepthAndDeepIndexedMaps) {
  // A 1-bit map with 256 table entries keeps the first two.
  PictFixture p(2, {0, 0, 1, 8});
  // The 254 entries past the first two are red, so a table that was not shortened would show up in
  // the palette.
  std::vector<Rgb> colours(256, kRed);
  colours[0] = kWhite;
  colours[1] = kBlack;
  p.Op(0x98).U16(0x8000 | 2).Rect({0, 0, 1, 8}).PixMap(0, 0, 1, 1, 1).ColorTable(colours);
  // The row is 2 bytes long and therefore unpacked. 0xA5 is 10100101, so the first pixel is 1 and
  // the second 0.
  p.Rect({0, 0, 1, 8}).Rect({0, 0, 1, 8}).U16(0).U16(0xA500);
  ReadResult r;
  ASSERT_EQ(Read(p.End(), &r), kOk);
  ASSERT_TRUE(r.flags & engine::kHeaderRaster);
  EXPECT_EQ(r.image.palette, (std::vector<Rgb>{kWhite, kBlack}));
  EXPECT_EQ(r.image.At(0, 0), 1u);
  EXPECT_EQ(r.image.At(1, 0), 0u);
  // Indexed maps of 16 bits have no colour table to index.
  PictFixture deep(2, {0, 0, 1, 8});
  deep.Op(0x98).U16(0x8000 | 16).Rect({0, 0, 1, 8}).PixMap(0, 0, 16, 1, 16).ColorTable({kRed});
  EXPECT_EQ(Read(deep.End(), &r), kErrSourceCorrupt);
  // Zero or negative image rectangles are refused.
  PictFixture empty(2, {0, 0, 1, 8});
  empty.Op(0x98).U16(0x8000 | 8).Rect({0, 0, 1, 8}).PixMap(0, 0, 8, 1, 8).ColorTable({kRed});
  // The source rectangle is sound; the destination has left and right both at 8, so its width is
  // zero.
  empty.Rect({0, 0, 1, 8}).Rect({0, 8, 1, 8}).U16(0);
  EXPECT_EQ(Read(empty.End(), &r), kErrSourceCorrupt);
}

TEST(PictReader, CutImagesEndAtTheirLastRow) {
  const Image image = Ramp(9, 6);
  PictFixture p(2, {0, 0, 6, 9});
  p.IndexedImage(image, {0, 0, 6, 9});
  // The last 2 bytes are the end opcode. Six rows of 11 bytes make 66, an even number, so no pad
  // byte stands between them and the cut can be counted back from the end.
  const Bytes whole = p.End();
  // Keep the first three rows (each a count byte, a literal header, 9 bytes).
  const Bytes cut = testkit::Slice(whole, 0, whole.size() - 2 - 3 * 11);
  ReadResult r;
  ASSERT_EQ(Read(cut, &r), kOk);
  ASSERT_TRUE(r.flags & engine::kHeaderRaster);
  // The height shrinks to the rows that were there, in place of the 6 the picture announces. The
  // pixel checked next is the last one before the cut.
  EXPECT_EQ(r.image.height, 3);
  EXPECT_EQ(r.image.At(8, 2), image.At(8, 2));
}

TEST(PictReader, RegionsBecomeBitImages) {
  // Rows 0 and 1: inside from x 2 to 5; the data ends after two records.
  PictFixture p(2, {0, 0, 4, 8});
  // The size is 10 for the size word and rectangle, 8 for each of the two records and 2 for the
  // final end mark: 28 bytes.
  p.Op(0x81).U16(10 + 2 + 2 * 2 + 2 + 2 + 2 * 2 + 2 + 2).Rect({0, 0, 4, 8});
  p.U16(0).U16(2).U16(5).U16(0x7FFF).U16(1).U16(2).U16(5).U16(0x7FFF).U16(0x7FFF);
  ReadResult r;
  ASSERT_EQ(Read(p.End(), &r, true), kOk);
  EXPECT_TRUE(r.flags & engine::kHeaderVector);
  // Rows after the end mark are blank, which is transparent: no band carries them.
  ASSERT_EQ(r.bandRows.size(), 2u * 2u);
  // Pixels 2, 3 and 4 set are 00111000, or 0x38. Rows take two bytes, so the second row starts at
  // index 2.
  EXPECT_EQ(r.bandRows[0], 0x38);
  EXPECT_EQ(r.bandRows[2], 0x38);
  // A rectangular region is a rectangle.
  PictFixture rect(2);
  // A size of 10 leaves no room for records, which is how a region says that it is just its
  // rectangle.
  rect.Op(0x80).U16(10).Rect({1, 1, 5, 5});
  ASSERT_EQ(Read(rect.End(), &r), kOk);
  EXPECT_EQ(CountOp(r.items, GraphicalOp::Polygon), 1u);
}

}  // namespace
}  // namespace krpls::formats
