/*
 * Builds DRW drawings byte by byte and checks the operator items the reader makes of them, then
 * pushes items through the writer and checks its records. For reading, Record, Obj and
 * PointsRecord make the records, ReadDrw puts kLead in front and runs the reader, and Describe
 * turns items into lines of text to compare. For writing, Export runs one export from open to
 * close, and DecodeDrw undoes framing and runs so that OfType and Objects can pick records. The
 * picture tests draw files with the rasterizer and compare ink or colours. Settings go into the
 * environment before the run that is to see them.
 */
#include "formats/drawing/drw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/operators.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/metafile_kit.h"

namespace krpls {
namespace {

using testkit::PointItem;
using testkit::WordItem;
using testkit::PolyItem;
using testkit::ColourItem;
using testkit::TextItem;

using engine::GraphicalOp;
using testkit::Bytes;
using Lines = std::vector<std::string>;

// --- Files built record by record ---

// A record: its length, type and data, 0xFF bytes stored as runs unless the type keeps
// its data plain.
Bytes Record(int type, const Bytes& data) {
  Bytes b;
  // The length counts the data before runs are coded. Up to 254 it takes one byte; from 255 on, a
  // 0xFF is followed by 16 bits, so 300 bytes start with FF 2C 01. Data has to stay below 65536
  // bytes.
  if (data.size() < 255) {
    b.push_back(static_cast<uint8_t>(data.size()));
  } else {
    b.insert(b.end(),
             {0xFF, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8)});
  }
  b.push_back(static_cast<uint8_t>(type));
  // DecodeDrw uses the same range of types; the two have to agree.
  const bool plain = type >= 0x60 && type <= 0xA0;
  for (uint8_t v : data) {
    if (v == 0xFF && !plain) {
      // A run is 0xFF, a count and the value. A 0xFF in the data therefore has to be written as a
      // run of one, or the two bytes behind it would be taken for count and value.
      b.insert(b.end(), {0xFF, 1, 0xFF});
    } else {
      b.push_back(v);
    }
  }
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  return testkit::Concat(parts);
}

// The two records that the reader wants at the start of a file, 9 bytes in all. The byte in the
// first is the version; a version 1 file has another form of long lengths.
const Bytes kLead = Cat({Record(255, {2}), Record(3, {2, 0, 2, 2})});

// Little-endian, growing the buffer when the word lies past its end; Words and PointsRecord append
// by writing at size(). Negative values keep their low 16 bits, so -50 becomes 0xFFCE.
void Put16(Bytes& b, size_t at, int v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}

Bytes Words(std::initializer_list<int> words) {
  Bytes b;
  for (int w : words) Put16(b, b.size(), w);
  return b;
}

// An object record of 68 bytes: kind, rectangle (which is also its position, so that
// its points stay where they are), fields of its own from offset 34.
struct Obj {
  Bytes b = Bytes(68, 0);
  // The first corner is written twice, as the position at 2 and 4 and as the corner at 6 and 8. A
  // test that wants to move an object overwrites the position with At and leaves the rectangle
  // alone.
  explicit Obj(int kind, int x1 = 0, int y1 = 0, int x2 = 100, int y2 = 100) {
    b[0] = static_cast<uint8_t>(kind);
    Put16(b, 2, x1);
    Put16(b, 4, y1);
    Put16(b, 6, x1);
    Put16(b, 8, y1);
    Put16(b, 10, x2);
    Put16(b, 12, y2);
  }
  Obj& Style(int style) {
    b[1] = static_cast<uint8_t>(style);
    return *this;
  }
  Obj& At(size_t offset, int v) {
    Put16(b, offset, v);
    return *this;
  }
  // Offsets here count from the object's own fields, so L(5, 10) writes bytes 39 and 40.
  Obj& L(size_t offset, int v) { return At(34 + offset, v); }
  // One byte, without growing the record: offset has to be below 34.
  Obj& LByte(size_t offset, int v) {
    b[34 + offset] = static_cast<uint8_t>(v);
    return *this;
  }
  Obj& Outline(uint8_t r, uint8_t g, uint8_t bl) {
    b[20] = r, b[21] = g, b[22] = bl;
    return *this;
  }
  // These four bytes are the own fields 0 to 3, the same ones L(0, ...) and L(2, ...) write. An
  // object that has words there, such as a line of kind 6, cannot use Fill as well.
  Obj& Fill(int fillByte, uint8_t r, uint8_t g, uint8_t bl) {
    b[34] = static_cast<uint8_t>(fillByte), b[35] = r, b[36] = g, b[37] = bl;
    return *this;
  }
  // The second colour of a gradient, which goes with fill byte 0x45 in the tests below.
  Obj& Second(uint8_t r, uint8_t g, uint8_t bl) {
    b[56] = r, b[57] = g, b[58] = bl;
    return *this;
  }
  [[nodiscard]] Bytes Rec() const { return Record(7, b); }
};

// Four bytes a point, x before y. The record belongs behind the object whose points it holds.
Bytes PointsRecord(std::initializer_list<std::pair<int, int>> points) {
  Bytes data;
  for (auto [x, y] : points) {
    Put16(data, data.size(), x);
    Put16(data, data.size(), y);
  }
  return Record(6, data);
}

// --- Items as text ---

// "op N: w0 w1 ..." with the payload as signed words; colours as bytes, texts as
// "op 14: text (n bytes)", alignments as their two codes, palettes by their size.
Lines Describe(const std::vector<testkit::Item>& items) {
  Lines lines;
  for (const testkit::Item& item : items) {
    const uint16_t op = engine::OpNumber(item.op);
    std::string line = "op " + std::to_string(op) + ":";
    if (op == 14) {
      // The text is read up to its zero, so the payload needs one. The size is added because the
      // payload can be longer than the text shown: "Hi" may come in 6 bytes.
      line += " " + std::string(reinterpret_cast<const char*>(item.payload.data())) + " (" +
              std::to_string(item.payload.size()) + " bytes)";
    } else if (op == 23) {
      line += " " + std::to_string(item.payload.size()) + " bytes";
    } else if (op == 38 || op == 30 || op == 36 || op == 51 || op == 62) {
      // Item 38 shows its two codes and the colour items their three bytes; the bound on i keeps a
      // shorter payload from being read past its end.
      const size_t n = op == 38 ? 2 : 3;
      for (size_t i = 0; i < n && i < item.payload.size(); ++i)
        line += " " + std::to_string(item.payload[i]);
    } else {
      line += testkit::SignedWords(item.payload);
    }
    lines.push_back(line);
  }
  return lines;
}

// What the reader writes before the first record's items. The last line of an output is the
// palette, 16 colours of 3 bytes, 48 in all.
const Lines kOpening{"op 26: 0", "op 15: 1", "op 31: 0", "op 51: 255 255 255"};

struct Read {
  Result result = kOk;
  testkit::ReadResult out;
  Lines all;
  Lines items;  // between the opening items and the closing palette
};

// The items between opening and closing are cut out when both are found as expected. Otherwise
// items stays empty and all still has the full output, which the tests print when a comparison
// fails.
Read ReadDrw(testkit::FilterTestEnv& env, const Bytes& body) {
  Read r;
  r.result =
      testkit::RunReader(env, "DRW", testkit::BytesInput(Cat({kLead, body}), "chart.drw"), &r.out);
  r.all = Describe(r.out.items);
  if (r.all.size() >= kOpening.size() + 1 && Lines(r.all.begin(), r.all.begin() + 4) == kOpening &&
      r.all.back() == "op 23: 48 bytes") {
    r.items.assign(r.all.begin() + 4, r.all.end() - 1);
  }
  return r;
}

// One string for all lines, so that a failed comparison shows the whole sequence and not just one
// element.
std::string Joined(const Lines& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// --- Reader ---

TEST(DrwReader, RecordsGiveTheirItems) {
  // A group with one member at position (1000, 2000): the member's point (1, 2) comes out as
  // (1001, 2002).
  const Bytes group = Obj(2, 0, 0, 100, 100).At(2, 1000).At(4, 2000).L(4, 1).Rec();
  struct Case {
    const char* name;
    Bytes body;
    Lines items;
  };
  // How to read some lines. Corners (10, 20) and (30, 40) give five points, the last equal to the
  // first. A count of 9 with three points stored gives 3. A curve through (0, 0), (50, 100), (100,
  // 0) has its control point at (50, 200), since 2 * 100 - (0 + 0) / 2 = 200. "Hi" for a text of
  // length 5 takes 6 bytes with its zero. A line at (1, 2) in a text position at (10, 20) starts
  // at (11, 22).
  const Case cases[] = {
      {"nothing", {}, {}},
      // A plain type takes 0xFF as data; had it started a run, the next record would
      // be read from the wrong byte.
      {"plain types keep 0xFF, other types run",
       Cat({Record(0x80, {0xFF, 0x02, 0x41}), Bytes{3, 1, 0xFF, 3, 5}}),
       {"op 62: 5 5 5", "op 30: 250 250 250"}},
      {"the colour switch lets colours through",
       Cat({Record(9, {1, 2, 3}), Record(10, {1}), Record(9, {4, 5, 6})}),
       {"op 30: 4 5 6"}},
      {"kind 10 rectangle",
       Obj(10).Outline(9, 8, 7).Fill(0, 1, 2, 3).L(5, 10).L(7, 20).L(9, 30).L(11, 40).Rec(),
       {"op 30: 9 8 7", "op 36: 1 2 3", "op 4: 5 0 0 100 100 30 40 10 40 10 20 30 20 30 40"}},
      {"kind 11 converts as kind 10",
       Obj(11).Outline(9, 8, 7).Fill(0, 1, 2, 3).L(5, 10).L(7, 20).L(9, 30).L(11, 40).Rec(),
       {"op 30: 9 8 7", "op 36: 1 2 3", "op 4: 5 0 0 100 100 30 40 10 40 10 20 30 20 30 40"}},
      {"a filled rectangle is a polygon",
       Obj(10).Fill(0xC2, 1, 2, 3).L(5, 10).L(7, 20).L(9, 30).L(11, 40).Rec(),
       {"op 30: 0 0 0", "op 36: 1 2 3", "op 31: 3",
        "op 3: 5 0 0 100 100 30 40 10 40 10 20 30 20 30 40"}},
      {"line style 3 is written once",
       Cat({Obj(6).Style(3).L(4, 10).L(6, 10).L(0, 50).L(2, 60).Rec(),
            Obj(6).Style(3).L(4, 70).L(6, 70).L(0, 90).L(2, 95).Rec()}),
       {"op 30: 0 0 0", "op 29: 5", "op 1: 10 10", "op 2: 50 60", "op 30: 0 0 0", "op 1: 70 70",
        "op 2: 90 95"}},
      {"a hidden outline and a line width",
       Obj(8).Style(5).At(60, 3).L(7, 2).Rec(),
       {"op 49: 255", "op 17: 3", "op 30: 0 0 0", "op 30: 0 0 0", "op 36: 0 0 0"}},
      {"a polygon takes its count from the object, held to its points",
       Cat({Obj(1).Fill(0xC5, 4, 5, 6).L(7, 9).Rec(), PointsRecord({{1, 2}, {3, 4}, {5, 6}})}),
       {"op 30: 0 0 0", "op 31: 5", "op 36: 4 5 6", "op 3: 3 0 0 100 100 1 2 3 4 5 6"}},
      {"the last polygon of a group closes it after its points",
       Cat({group, Obj(1).Fill(0x00, 0, 0, 0).L(7, 2).Rec(), PointsRecord({{1, 2}, {3, 4}}),
            Obj(8).L(7, 2).Rec(), PointsRecord({{1, 2}, {3, 4}})}),
       {"op 30: 0 0 0", "op 30: 0 0 0", "op 31: 1", "op 36: 0 0 0",
        "op 3: 2 1000 2000 1100 2100 1001 2002 1003 2004", "op 30: 0 0 0", "op 36: 0 0 0",
        "op 4: 2 0 0 100 100 1 2 3 4"}},
      {"a smooth curve through three points",
       Cat({Obj(19).L(7, 3).Rec(), PointsRecord({{0, 0}, {50, 100}, {100, 0}})}),
       {"op 30: 0 0 0", "op 36: 0 0 0", "op 55: 0 0 50 200 100 0"}},
      {"a font and its selection",
       Cat({Record(21, Cat({Bytes{7}, Bytes(18, 0), {'S', 'w', 'i', 's', 's', 0}})),
            Record(31, {0, 4, 0, 0, 0, 0, 7})}),
       {"op 15: 7"}},
      {"a text object and an empty string",
       Cat({Obj(5).LByte(2, 3).L(3, 0).L(5, 40).L(7, 20).L(11, 5).L(13, 6).Rec(), Record(8, {})}),
       {"op 30: 0 0 0", "op 15: 3", "op 26: 0", "op 8: 20 40", "op 38: 1 16", "op 1: 5 6",
        "op 14:  (2 bytes)"}},
      {"a string shorter than its text",
       Cat({Obj(5).L(3, 5).L(5, 40).L(7, 20).LByte(17, 9).Rec(), Record(8, {'H', 'i'})}),
       {"op 30: 0 0 0", "op 15: 0", "op 26: 0", "op 8: 20 40", "op 38: 2 2",
        "op 14: Hi (6 bytes)"}},
      {"a text line below a text position",
       Cat({Obj(25).L(4, 10).L(6, 20).Rec(), Record(31, {0, 8, 0, 0, 0, 0, 0}),
            Record(34, Cat({Bytes{4}, Words({16, 1, 2, 60, 30, 0, 0, 2}), {'O', 'K'}}))}),
       {"op 30: 0 0 0", "op 15: 0", "op 26: 0", "op 8: 30 30", "op 38: 1 2", "op 1: 11 22",
        "op 14: OK (3 bytes)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FilterTestEnv env;
    const Read r = ReadDrw(env, c.body);
    EXPECT_EQ(r.result, kOk);
    EXPECT_EQ(r.out.fault, "");
    EXPECT_EQ(Joined(r.items), Joined(c.items)) << Joined(r.all);
  }
}

TEST(DrwReader, FrameComesFromTheObjects) {
  testkit::FilterTestEnv env;
  Read r = ReadDrw(env, {});
  EXPECT_EQ(r.out.image.width, 480);  // an empty drawing is one inch
  EXPECT_EQ(r.out.image.height, 480);
  // 480 units per inch: 254000 / 480 is 529 when rounded.
  EXPECT_EQ(r.out.pitchX, 529);
  // The frame is the union of the rectangles with 20 units added on each side. Across, -50 to 200
  // gives origin -70 and width 250 + 40 = 290; down, 0 to 300 gives origin -20 and height 340.
  r = ReadDrw(env, Cat({Obj(10, -50, 10, 200, 90).Rec(), Obj(10, 0, 0, 20, 300).Rec()}));
  EXPECT_EQ(r.out.originX, -70);
  EXPECT_EQ(r.out.originY, -20);
  EXPECT_EQ(r.out.image.width, 290);
  EXPECT_EQ(r.out.image.height, 340);
  ASSERT_GE(r.out.image.palette.size(), 16u);
  EXPECT_EQ(r.out.image.palette[1], (engine::Rgb{0, 0, 0}));
  EXPECT_EQ(r.out.image.palette[10], (engine::Rgb{85, 85, 255}));
  // Rectangles at the edges of the coordinates keep the frame within 16 bits.
  r = ReadDrw(env, Obj(10, -32768, -32768, 32767, 32767).Rec());
  EXPECT_EQ(r.result, kOk);
  EXPECT_EQ(r.out.fault, "");
  // The rectangle alone spans 32767 + 32768 = 65535 units, so with both margins of 20 the width
  // would be 65575 and no longer fit.
  EXPECT_LE(r.out.image.width, 65535);
}

TEST(DrwReader, DamagedFilesGiveTheirCodes) {
  struct Case {
    const char* name;
    Bytes file;
    Result result;
  };
  // Broken content is refused, while a file that just ends early is accepted. In the run case a
  // record of 2 bytes gets a run of 3. In the version 1 case the 0xFF is followed by a length of
  // four bytes, 3 0 0 0, then type 1 and its three data bytes.
  const Case cases[] = {
      {"no file header", Cat({Record(3, {2}), Record(3, {2})}), kErrSourceFlavor},
      {"no second record of type 3", Cat({Record(255, {2}), Record(4, {2})}), kErrSourceFlavor},
      {"empty", {}, kErrSourceFlavor},
      {"a run past its record", Cat({kLead, Bytes{2, 7, 0xFF, 3, 0}}), kErrSourceFlavor},
      {"a file cut inside a record ends the drawing", Cat({kLead, Bytes{40, 7, 10, 0}}), kOk},
      {"a version 1 file's long lengths",
       Cat({Record(255, {1}), Record(3, {2}), Bytes{0xFF, 3, 0, 0, 0, 1, 1, 2, 3}}), kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FilterTestEnv env;
    testkit::ReadResult out;
    EXPECT_EQ(testkit::RunReader(env, "DRW", testkit::BytesInput(c.file), &out), c.result);
    EXPECT_EQ(out.fault, "");
  }
  // Groups nested without end.
  Bytes deep;
  // Every group announces one member, and that member is the next group, so the nesting goes 100
  // deep. The reader has to give up at some depth instead of following it down.
  for (int i = 0; i < 100; ++i) deep = Cat({deep, Obj(2).L(4, 1).Rec()});
  testkit::FilterTestEnv env;
  EXPECT_EQ(ReadDrw(env, deep).result, kErrSourceFlavor);
}

TEST(DrwReader, ADrawingCutInsideARecordKeepsTheWholeRecordsWithOneWarning) {
  const Bytes first = Obj(10, 0, 0, 100, 50).Rec();
  const Bytes second = Obj(10, 10, 10, 20, 20).Rec();
  // Holds the length, the type and 10 of the 68 data bytes.
  const Bytes cutSecond(second.begin(), second.begin() + 12);
  const auto size = [](const Bytes& b) { return static_cast<uint32_t>(b.size()); };
  testkit::FilterTestEnv env;
  // The reference for all cases: the first object alone, so nothing of the cut record may show in
  // the items.
  const Lines firstOnly = ReadDrw(env, first).all;
  const struct {
    const char* name;
    Bytes body;
    // The stretch of the file that is reported as damaged, from the start of the cut record to the
    // end of the file. With 9 bytes of kLead and 70 of the first object, the cut object is 79 to
    // 91. An empty list means no warning.
    std::vector<std::pair<uint32_t, uint32_t>> damaged;
  } cases[] = {
      {"an end record", Cat({first, Record(254, {})}), {}},
      {"the end of the file where a record starts", first, {}},
      {"cut inside a record's data", Cat({first, cutSecond}),
       {{size(Cat({kLead, first})), size(Cat({kLead, first, cutSecond}))}}},
      {"cut inside a long length", Cat({first, Bytes{0xFF, 3}}),
       {{size(Cat({kLead, first})), size(Cat({kLead, first})) + 2}}},
      {"cut between the length and the type", Cat({first, Bytes{4}}),
       {{size(Cat({kLead, first})), size(Cat({kLead, first})) + 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = ReadDrw(env, c.body);
    ASSERT_EQ(r.result, kOk);
    EXPECT_EQ(Joined(r.all), Joined(firstOnly));
    EXPECT_EQ(r.out.damaged, c.damaged);
    EXPECT_EQ(r.out.notices.size(), c.damaged.size());
  }
}

TEST(DrwReader, CompoundPathsJoinTheirPieces) {
  // Two lines in a compound path: the second starts 6 units from where the first
  // ended (a line on), 7 units (a move), or right there (the move is dropped).
  struct Case {
    int x, y;
    Lines join;
  };
  // The first line ends at (50, 0), and the distances are dx + dy: (53, 3) is 3 + 3 = 6 away, (54,
  // 3) is 4 + 3 = 7.
  const Case cases[] = {
      {53, 3, {"op 2: 53 3"}},
      {54, 3, {"op 1: 54 3"}},
      {50, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    testkit::FilterTestEnv env;
    // The record of type 1 between the lines gives its op 62 inside the path too. Outside a path
    // it also sets a line colour of 255 minus each value, as the 5 5 5 and 250 250 250 of an
    // earlier test show; here that item has to be missing.
    const Read r = ReadDrw(
        env, Cat({Obj(17).L(9, 2).Rec(), Obj(6).L(4, 10).L(6, 10).L(0, 50).L(2, 0).Rec(),
                  Record(1, {0, 0, 0}), Obj(6).L(4, c.x).L(6, c.y).L(0, 100).L(2, 100).Rec()}));
    // The path's fill colour, then no line colour inside it.
    Lines expected{"op 30: 0 0 0", "op 36: 0 0 0", "op 1: 10 10", "op 2: 50 0", "op 62: 0 0 0"};
    expected.insert(expected.end(), c.join.begin(), c.join.end());
    expected.insert(expected.end(), {"op 2: 100 100", "op 34:"});
    EXPECT_EQ(Joined(r.items), Joined(expected)) << Joined(r.all);
  }
}

TEST(DrwReader, BitmapBandsFollowTheirObject) {
  // A 24-bit bitmap of 3 x 2 pixels stored blue, green, red.
  const Bytes object =
      Obj(22, 100, 100, 130, 120).L(10, 24).L(12, 9).L(14, 1).L(16, 2).L(18, 3).Rec();
  // Four words, the last of them the row count, then two rows of 9 bytes. The object above says
  // the same: 24 bits, 9 bytes a row, one plane, 2 rows, 3 pixels.
  Bytes rows =
      Cat({Words({0, 0, 0, 2}), {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19}});
  testkit::FilterTestEnv env;
  Read r;
  r.result =
      testkit::RunReader(env, "DRW", testkit::BytesInput(Cat({kLead, object, Record(32, rows)})),
                         &r.out, {.keepBandRows = true});
  ASSERT_EQ(r.result, kOk);
  EXPECT_EQ(r.out.fault, "");
  EXPECT_EQ(r.out.bands, 1u);
  // Each pixel is turned around to red, green, blue and widened to four bytes, so the stored 1, 2,
  // 3 becomes 3, 2, 1, 0.
  EXPECT_EQ(r.out.bandRows, (Bytes{3,  2,  1,  0, 6,  5,  4,  0, 9,  8,  7,  0,
                                   13, 12, 11, 0, 16, 15, 14, 0, 19, 18, 17, 0}));
  EXPECT_TRUE(r.out.flags & engine::kHeaderVectorWithBands);
  const Lines all = Describe(r.out.items);
  // The size of one pixel: the object is 30 units wide for 3 pixels and 20 high for 2, so 10 units
  // of 529 either way.
  EXPECT_NE(std::find(all.begin(), all.end(), "op 37: 5290 5290"), all.end()) << Joined(all);
  EXPECT_NE(std::find(all.begin(), all.end(), "op 54: 0 0"), all.end()) << Joined(all);

  // Rows too many for one item go out as several bands; planes are stored row by row
  // in the record and one after another in the band.
  struct Split {
    const char* name;
    Bytes object, rows;
    size_t bands;
    Bytes firstBytes;
  };
  // In the first case 100 pixels of 4 bytes in 200 rows are 80000 bytes, which take two bands. In
  // the second the record holds 1 1 2 2 3 3 4 4 for row 0 and 5 5 6 6 7 7 8 8 for row 1, and the
  // band starts with plane 0 of both rows: 1 1 5 5.
  const Split splits[] = {
      {"24-bit rows of 100 pixels",
       Obj(22, 0, 0, 100, 200).L(10, 24).L(12, 300).L(14, 1).L(16, 200).L(18, 100).Rec(),
       Cat({Words({0, 0, 0, 200}), Bytes(60000, 7)}),
       2,
       {7, 7, 7, 0}},
      {"four planes",
       Obj(22, 0, 0, 16, 2).L(10, 1).L(12, 2).L(14, 4).L(16, 2).L(18, 16).Rec(),
       Cat({Words({0, 0, 0, 2}), {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8}}),
       1,
       {1, 1, 5, 5}},
  };
  for (const Split& c : splits) {
    SCOPED_TRACE(c.name);
    testkit::ReadResult split;
    ASSERT_EQ(testkit::RunReader(env, "DRW",
                                 testkit::BytesInput(Cat({kLead, c.object, Record(32, c.rows)})),
                                 &split, {.keepBandRows = true}),
              kOk);
    EXPECT_EQ(split.fault, "");
    EXPECT_EQ(split.bands, c.bands);
    ASSERT_GE(split.bandRows.size(), c.firstBytes.size());
    EXPECT_EQ(Bytes(split.bandRows.begin(), split.bandRows.begin() + 4), c.firstBytes);
  }

  // A band whose record does not hold its rows is refused.
  rows.resize(20);
  // Cut to 20 bytes, the record keeps its four words and 12 of the 18 pixel bytes, while its row
  // count still says 2.
  EXPECT_EQ(testkit::RunReader(env, "DRW",
                               testkit::BytesInput(Cat({kLead, object, Record(32, rows)})), &r.out),
            kErrSourceFlavor);
}

TEST(DrwReader, APaletteRecordReplacesThePlaceholder) {
  // A 1-bit bitmap: its object writes a palette of the fill colour and black, which the
  // palette record then replaces in place.
  const Bytes object =
      Obj(22, 0, 0, 16, 2).Fill(0x40, 9, 9, 9).L(10, 1).L(12, 2).L(14, 1).L(16, 2).L(18, 16).Rec();
  // Entries take four bytes here, red, green, blue and a spare one; the item leaves the spare byte
  // out, so two colours are 6 bytes.
  const Bytes palette = Record(35, {10, 20, 30, 0, 40, 50, 60, 0});
  const Bytes rows = Record(32, Cat({Words({0, 0, 0, 2}), {0xF0, 0x0F, 0x0F, 0xF0}}));
  testkit::FilterTestEnv env;
  const Read r = ReadDrw(env, Cat({object, palette, rows}));
  ASSERT_EQ(r.result, kOk);
  EXPECT_EQ(r.out.fault, "");
  std::vector<testkit::Item> palettes;
  for (const testkit::Item& item : r.out.items) {
    // The size tells the bitmap's palette from the closing one of 48 bytes.
    if (engine::OpNumber(item.op) == 23 && item.payload.size() == 6) palettes.push_back(item);
  }
  // Exactly one: the record has to change the item already written, not add a second palette
  // behind it.
  ASSERT_EQ(palettes.size(), 1u) << Joined(r.all);
  EXPECT_EQ(palettes[0].payload, (Bytes{10, 20, 30, 40, 50, 60}));
  EXPECT_EQ(r.out.bands, 1u);
}

// The fill colours of a gradient's bands, in order.
std::vector<engine::Rgb> BandColours(const Lines& all, const std::vector<testkit::Item>& items) {
  std::vector<engine::Rgb> colours;
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    // A band sets its fill colour and directly afterwards a line colour of the same value. The
    // object's own colours come in the opposite order, line before fill, so they are not counted.
    if (engine::OpNumber(items[i].op) == 36 && engine::OpNumber(items[i + 1].op) == 30 &&
        items[i].payload == items[i + 1].payload) {
      colours.push_back({items[i].payload[0], items[i].payload[1], items[i].payload[2]});
    }
  }
  (void)all;
  return colours;
}

TEST(DrwReader, GradientFillsPaintBandsFromTheFirstColourToTheSecond) {
  struct Case {
    const char* name;
    Bytes definition;
    engine::Rgb first, last;
  };
  // A linear gradient starts with the first colour, black. The radial and square ones come out the
  // other way round, with the second colour painted first and the first colour last.
  const Case cases[] = {
      {"no definition: linear", {}, {0, 0, 0}, {200, 100, 250}},
      {"radial from the centre", Record(30, {5, 1, 50, 50, 0, 0}), {200, 100, 250}, {0, 0, 0}},
      {"square", Record(30, {5, 2, 50, 50, 0, 0}), {200, 100, 250}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FilterTestEnv env;
    const Bytes rectangle = Obj(10, 0, 0, 200, 200)
                                .Fill(0x45, 0, 0, 0)
                                .Second(200, 100, 250)
                                .Outline(1, 2, 3)
                                .L(5, 0)
                                .L(7, 0)
                                .L(9, 200)
                                .L(11, 200)
                                .Rec();
    const Read r = ReadDrw(env, Cat({c.definition, rectangle}));
    ASSERT_EQ(r.result, kOk);
    EXPECT_EQ(r.out.fault, "");
    ASSERT_GE(r.items.size(), 6u);
    // The outline is switched off by op 49: 255 before the bands, so that the bands get no lines
    // of their own.
    EXPECT_EQ(Lines(r.items.begin(), r.items.begin() + 4),
              (Lines{"op 30: 1 2 3", "op 36: 0 0 0", "op 31: 0", "op 49: 255"}));
    // After the bands the outline is switched on again and its colour set anew, because the bands
    // changed the line colour. It is drawn last, or the fill would cover it.
    EXPECT_EQ(
        Lines(r.items.end() - 3, r.items.end()),
        (Lines{"op 49: 0", "op 30: 1 2 3", "op 4: 5 0 0 200 200 200 200 0 200 0 0 200 0 200 200"}));
    const std::vector<engine::Rgb> colours = BandColours(r.all, r.out.items);
    // The number of bands when DRWGRADFILL is not set.
    ASSERT_EQ(colours.size(), 20u);
    EXPECT_EQ(colours.front(), c.first);
    EXPECT_EQ(colours.back(), c.last);
    for (size_t i = 1; i < colours.size(); ++i) {
      // Red stands for the whole colour: it may stay equal between neighbours but not turn back.
      const int step = colours[i].red - colours[i - 1].red;
      EXPECT_TRUE(c.first.red < c.last.red ? step >= 0 : step <= 0) << i;
    }
    // Every band is a clipped polygon set.
    EXPECT_GE(std::count(r.out.ops.begin(), r.out.ops.end(), 33), 20);
  }
  // DRWGRADFILL sets the number of bands.
  testkit::FilterTestEnv env;
  // Has to be set before the drawing is read; the loop above used environments of its own, without
  // it.
  env.Set("DRWGRADFILL", "5");
  const Read r = ReadDrw(env, Obj(10, 0, 0, 200, 200)
                                  .Fill(0x45, 0, 0, 0)
                                  .Second(200, 100, 250)
                                  .L(5, 0)
                                  .L(7, 0)
                                  .L(9, 200)
                                  .L(11, 200)
                                  .Rec());
  EXPECT_EQ(BandColours(r.all, r.out.items).size(), 5u);
}

TEST(DrwReader, AGradientCurveOutlineStartsAtItsFirstPoint) {
  testkit::FilterTestEnv env;
  // The curve runs from (0, 100) by the control point (50, 0) to (100, 100). Its outline has to
  // hold nine points; with just the piece ends it would have eight and miss the start. The space
  // that closes the compared text keeps 100 from matching a longer number.
  const Read r = ReadDrw(env, Obj(15)
                                  .Fill(0x45, 0, 0, 0)
                                  .Second(9, 9, 9)
                                  .L(5, 0)
                                  .L(7, 100)
                                  .L(9, 50)
                                  .L(11, 0)
                                  .L(13, 100)
                                  .L(15, 100)
                                  .Rec());
  ASSERT_EQ(r.result, kOk);
  ASSERT_FALSE(r.items.empty());
  // The start, then the ends of the eight pieces.
  EXPECT_EQ(r.items.back().rfind("op 4: 9 0 0 100 100 0 100 ", 0), 0u) << r.items.back();
}

TEST(DrwReader, AbortEndsTheWalk) {
  testkit::FilterTestEnv env;
  testkit::ReadResult out;
  // With 0 polls allowed, the first time the reader asks whether to go on it is told to stop. The
  // user's abort has to come back as its own code, not as a damaged file.
  EXPECT_EQ(testkit::RunReader(env, "DRW", testkit::BytesInput(Cat({kLead, Obj(10).Rec()})), &out,
                               {.abortAfterPolls = 0}),
            kErrUserAbort);
  EXPECT_EQ(out.fault, "");
}

// --- Writer ---

struct DrwRecord {
  int type = 0;
  Bytes data;
};

// The records of a written file, run-length data decoded; a record that does not frame
// is a test failure.
std::vector<DrwRecord> DecodeDrw(const Bytes& file) {
  std::vector<DrwRecord> records;
  size_t at = 0;
  // A record needs at least a length byte and a type byte.
  while (at + 2 <= file.size()) {
    size_t length = file[at++];
    if (length == 255) {
      // The length form of a version 2 file, two bytes after the 0xFF. The type follows the length
      // in both forms.
      length = file[at] | file[at + 1] << 8;
      at += 2;
    }
    DrwRecord r;
    r.type = file[at++];
    const bool plain = r.type >= 0x60 && r.type <= 0xA0;
    // The length counts decoded bytes, so the loop watches the output and not the position. A run
    // that goes past the length makes the data too long, which the check behind the loop reports.
    while (r.data.size() < length && at < file.size()) {
      const uint8_t b = file[at++];
      if (b != 0xFF || plain) {
        r.data.push_back(b);
        continue;
      }
      // Count and value, in that order: both are bytes, so this is the overload that inserts a
      // value a number of times.
      r.data.insert(r.data.end(), file[at], file[at + 1]);
      at += 2;
    }
    EXPECT_EQ(r.data.size(), length) << "record " << records.size();
    records.push_back(r);
    if (r.type == 254) break;
  }
  // The walk stops at the end record, so bytes written behind it show here.
  EXPECT_EQ(at, file.size());
  return records;
}

std::vector<DrwRecord> OfType(const std::vector<DrwRecord>& records, int type) {
  std::vector<DrwRecord> out;
  for (const DrwRecord& r : records) {
    if (r.type == type) out.push_back(r);
  }
  return out;
}

// Little-endian and signed, the counterpart of Put16; coordinates can be negative.
int Word(const Bytes& b, size_t at) {
  return static_cast<int16_t>(b[at] | b[at + 1] << 8);
}

// Centre (100, 100) and radii 40 and 20 for every pie. Equal angles stand for the complete
// ellipse, 0 to 0x4000 for a part of it.
testkit::Item PieItem(uint16_t start, uint16_t end) {
  engine::PieRecord pie;
  pie.startAngle = start;
  pie.endAngle = end;
  pie.radius = {40, 20};
  pie.centre = {100, 100};
  engine::Payload p;
  EXPECT_EQ(engine::BuildPie(engine::kFormatI16, pie, &p), kOk);
  return {engine::MakeOpWord(GraphicalOp::Pie), p};
}

struct Written {
  Bytes file;
  // Processing and closing are reported apart, so a test can tell an item that was refused from a
  // file that could not be finished.
  Result processed = kOk;
  Result closed = kOk;
};

Written Export(testkit::FilterTestEnv& env, const std::vector<testkit::Item>& items) {
  testkit::HandExport exp(env, formats::drwWriterDriver, "TST", "DRW");
  // Marks the source as vector data; set before Open so that the driver sees it there.
  exp.src()->flags = engine::kHeaderVector;
  Written w;
  EXPECT_EQ(exp.Open(640, 480, 4), kOk);
  w.processed = exp.PushItems(items);
  w.closed = exp.Close();
  // Taken after Close, which writes the end of the file.
  w.file = exp.bytes();
  return w;
}

TEST(DrwWriter, DataRunsAreCoded) {
  struct Case {
    Bytes data, coded;
  };
  // A run costs three bytes, so two equal bytes stay as they are and three become a run. 0xFF is
  // coded even when it stands alone. A count goes no higher than 254, so 300 zeros are runs of
  // 0xFE = 254 and 0x2E = 46.
  const Case cases[] = {
      {{0xFF}, {0xFF, 1, 0xFF}},
      {{0x41, 0x41}, {0x41, 0x41}},
      {{0x41, 0x41, 0x41}, {0xFF, 3, 0x41}},
      {Bytes(300, 0), {0xFF, 0xFE, 0, 0xFF, 0x2E, 0}},
      {{1, 0xFF, 0xFF, 2}, {1, 0xFF, 2, 0xFF, 2}},
  };
  for (const Case& c : cases) {
    Bytes out;
    formats::AppendDrwRunLength(c.data, &out);
    EXPECT_EQ(out, c.coded) << c.data.size();
  }
}

TEST(DrwWriter, PrologueFontsAndEnd) {
  testkit::FilterTestEnv env;
  const Written w = Export(env, {});
  ASSERT_EQ(w.closed, kOk);
  // Compared byte by byte because it does not depend on the items: an export without any gives
  // these 88 bytes. Its first 9 are the two records of kLead.
  const Bytes prologue{0x01, 0xFF, 0x02, 0x04, 0x03, 0x02, 0x00, 0x02, 0x02, 0x02, 0x21, 0x04, 0x00,
                       0x04, 0x01, 0xFF, 0x03, 0xFF, 0x00, 0x02, 0x0A, 0x00, 0x00, 0x08, 0x0E, 0xFF,
                       0x08, 0x00, 0x02, 0x10, 0x00, 0x00, 0x02, 0x19, 0xE0, 0x01, 0x01, 0x18, 0x07,
                       0x08, 0x1A, 0x00, 0x00, 0x10, 0x00, 0x10, 0x00, 0x01, 0x00, 0x04, 0x16, 0x01,
                       0x00, 0x01, 0x00, 0x0C, 0x1B, 0x80, 0x02, 0xE0, 0x01, 0x68, 0x01, 0xF0, 0x00,
                       0x68, 0x01, 0xF0, 0x00, 0x04, 0x05, 0x00, 0x00, 0x01, 0x00, 0x04, 0x09, 0xFF,
                       0x04, 0x00, 0x02, 0x1D, 0x00, 0x00, 0x02, 0x11, 0x01, 0x00};
  ASSERT_EQ(prologue.size(), 88u);
  ASSERT_GE(w.file.size(), 90u);
  EXPECT_EQ(Bytes(w.file.begin(), w.file.begin() + 88), prologue);
  // The end record: length 0, type 254.
  EXPECT_EQ(Bytes(w.file.end() - 2, w.file.end()), (Bytes{0x00, 0xFE}));
  const auto records = DecodeDrw(w.file);
  const auto fonts = OfType(records, 21);
  ASSERT_EQ(fonts.size(), 1u);
  // One byte for the font number, 18 further bytes, then the name from byte 19 on; 51 bytes leave
  // it a field of 32. The reader test builds its font record the same way.
  ASSERT_EQ(fonts[0].data.size(), 51u);
  EXPECT_EQ(fonts[0].data[0], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&fonts[0].data[19])), "Roman");
}

// Kinds and point counts of the object records.
std::vector<std::pair<int, int>> Objects(const std::vector<DrwRecord>& records) {
  std::vector<std::pair<int, int>> objects;
  for (const DrwRecord& r : OfType(records, 7)) {
    const int kind = r.data[0];
    // For these kinds the point count is a word at own field 7, where L(7, n) puts it for the
    // reader. Other kinds are listed with 0.
    objects.push_back({kind, kind == 1 || kind == 8 || kind == 23 ? Word(r.data, 34 + 7) : 0});
  }
  return objects;
}

TEST(DrwWriter, ItemsBecomeObjects) {
  std::vector<testkit::Item> lines{PointItem(GraphicalOp::MoveTo, 0, 0)};
  // One move and 250 lines are 251 points in a single path. The y values change from point to
  // point.
  for (int i = 1; i <= 250; ++i) lines.push_back(PointItem(GraphicalOp::LineTo, i, i % 7));
  using Objs = std::vector<std::pair<int, int>>;
  struct Case {
    const char* name;
    std::vector<testkit::Item> items;
    Objs objects;
  };
  // Each polyline after a split starts again at the last point of the one before: 100 + 100 + 50
  // lines need 101, 101 and 51 points. Inside a set the path object, kind 17, comes first, a
  // complete pie becomes an arc of kind 0 and a polygon a polyline of kind 8. After the set ends,
  // the same polygon is a kind 1 again.
  const Case cases[] = {
      {"250 lines are three polylines", lines, {{8, 101}, {8, 101}, {8, 51}}},
      {"a complete pie outside a set is an ellipse",
       {PointItem(GraphicalOp::MoveTo, 100, 100), PieItem(0, 0)},
       {{3, 0}}},
      {"a pie", {PointItem(GraphicalOp::MoveTo, 100, 100), PieItem(0, 0x4000)}, {{9, 0}}},
      {"a pie in a set is an arc of a compound path",
       {WordItem(GraphicalOp::BeginPolygonSet, 0), PointItem(GraphicalOp::MoveTo, 100, 100),
        PieItem(0, 0), testkit::Item{engine::MakeOpWord(GraphicalOp::EndPolygonSet), {}}},
       {{17, 0}, {0, 0}}},
      {"an empty set writes nothing",
       {WordItem(GraphicalOp::BeginPolygonSet, 0),
        testkit::Item{engine::MakeOpWord(GraphicalOp::EndPolygonSet), {}}},
       {}},
      {"a polygon in a set is a polyline",
       {WordItem(GraphicalOp::BeginPolygonSet, 0),
        PolyItem(GraphicalOp::Polygon, {{1, 1}, {9, 1}, {5, 5}}),
        PolyItem(GraphicalOp::Polygon, {{1, 1}, {9, 1}, {5, 5}}),
        testkit::Item{engine::MakeOpWord(GraphicalOp::EndPolygonSet), {}},
        PolyItem(GraphicalOp::Polygon, {{1, 1}, {9, 1}, {5, 5}})},
       {{17, 0}, {8, 3}, {8, 3}, {1, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::FilterTestEnv env;
    const auto files = [&] {
      std::vector<std::string> names;
      for (const auto& entry : std::filesystem::directory_iterator(env.temp().path())) {
        names.push_back(entry.path().filename().string());
      }
      return names;
    };
    // Listed before the export starts, since the writer puts the temp file of a set into this
    // directory.
    const std::vector<std::string> before = files();
    const Written w = Export(env, c.items);
    ASSERT_EQ(w.processed, kOk);
    ASSERT_EQ(w.closed, kOk);
    const auto records = DecodeDrw(w.file);
    EXPECT_EQ(Objects(records), c.objects);
    // The temp file of the sets is gone.
    EXPECT_EQ(files(), before);
  }
}

TEST(DrwWriter, DebugKeepsTheTempFileOfSets) {
  testkit::FilterTestEnv env;
  // With DEBUG on, the temp file has to stay behind for inspection. It is found by its size: files
  // of 0 bytes are not counted.
  env.Set("DEBUG", "ON");
  const Written w = Export(
      env, {WordItem(GraphicalOp::BeginPolygonSet, 0), PointItem(GraphicalOp::MoveTo, 100, 100),
            PieItem(0, 0), testkit::Item{engine::MakeOpWord(GraphicalOp::EndPolygonSet), {}}});
  ASSERT_EQ(w.closed, kOk);
  size_t kept = 0;
  for (const auto& entry : std::filesystem::directory_iterator(env.temp().path()))
    kept += entry.file_size() > 0;
  EXPECT_EQ(kept, 1u);
}

TEST(DrwWriter, TextGetsAPositionAndALine) {
  testkit::FilterTestEnv env;
  const Written w = Export(env, {PointItem(GraphicalOp::CharSize, 100, 100),
                                 PointItem(GraphicalOp::MoveTo, 10, 500), TextItem("AB")});
  ASSERT_EQ(w.closed, kOk);
  const auto records = DecodeDrw(w.file);
  const auto objects = OfType(records, 7);
  ASSERT_EQ(objects.size(), 1u);
  const Bytes& o = objects[0].data;
  EXPECT_EQ(o[0], 25);
  // Two characters of 100 units from x = 10 end at 210. The position (10, 500) is the bottom of
  // the text and the height is 100, so the rectangle runs from 400 to 500.
  EXPECT_EQ((std::vector<int>{Word(o, 6), Word(o, 8), Word(o, 10), Word(o, 12)}),
            (std::vector<int>{10, 400, 210, 500}));
  EXPECT_EQ(OfType(records, 31).at(0).data.size(), 76u);
  const auto lines = OfType(records, 34);
  ASSERT_EQ(lines.size(), 1u);
  // One byte, eight words and the two characters, 1 + 16 + 2 = 19, as in the text line that the
  // reader test builds.
  EXPECT_EQ(lines[0].data.size(), 19u);
  EXPECT_EQ(Bytes(lines[0].data.end() - 2, lines[0].data.end()), (Bytes{'A', 'B'}));
}

TEST(DrwWriter, WhatItWritesReadsBack) {
  testkit::FilterTestEnv env;
  // Names the first font of the drawing; it has to be set before the export and is looked for
  // among the fonts read back.
  env.Set("DRWDF1", "Swiss");
  const Written w = Export(
      env, {ColourItem(GraphicalOp::LineColor, {200, 10, 20}),
            ColourItem(GraphicalOp::FillColor, {30, 40, 250}), WordItem(GraphicalOp::FillStyle, 0),
            PolyItem(GraphicalOp::Polygon, {{100, 100}, {300, 120}, {200, 300}}),
            PolyItem(GraphicalOp::Polyline, {{10, 10}, {50, 80}}),
            PointItem(GraphicalOp::CharSize, 30, 60), PointItem(GraphicalOp::MoveTo, 40, 400),
            TextItem("Chart"), PointItem(GraphicalOp::MoveTo, 100, 100), PieItem(0, 0x4000),
            PieItem(0, 0)});
  ASSERT_EQ(w.closed, kOk);
  // A second environment, so that the writer's settings cannot reach the reader: the font name has
  // to come from the file.
  testkit::FilterTestEnv readEnv;
  testkit::ReadResult out;
  ASSERT_EQ(testkit::RunReader(readEnv, "DRW", testkit::BytesInput(w.file, "chart.drw"), &out),
            kOk);
  EXPECT_EQ(out.fault, "");
  const Lines all = Describe(out.items);
  // Looks for the lines anywhere in the output, so neither their order nor further items matter.
  // The polygon's rectangle 100 100 300 300 is worked out from its points. The quarter pie comes
  // back as op 5, the complete one as op 56, an ellipse.
  for (const char* expected :
       {"op 30: 200 10 20", "op 36: 30 40 250", "op 3: 3 100 100 300 300 100 100 300 120 200 300",
        "op 4: 2 10 10 50 80 10 10 50 80", "op 8: 30 60", "op 1: 40 400", "op 14: Chart (6 bytes)",
        "op 5: 0 16384 0 16384 40 20 100 100", "op 56: -32768 16384 40 20 100 100"}) {
    EXPECT_NE(std::find(all.begin(), all.end(), expected), all.end()) << expected << "\n"
                                                                      << Joined(all);
  }
  bool swiss = false;
  for (const auto& [id, name] : out.fonts) swiss = swiss || name == "Swiss";
  EXPECT_TRUE(swiss);
}

TEST(DrwWriter, AnExportedPictureReadsBack) {
  testkit::FilterTestEnv env;
  testkit::OpStream stream;
  // Goes through the engine's export and not through the driver directly as Export does, so a step
  // before the writer can change the items too.
  stream.Colour(GraphicalOp::FillColor, {0, 0, 0})
      .Word(GraphicalOp::FillStyle, 0)
      .Poly(GraphicalOp::Polygon, {{100, 100}, {400, 100}, {250, 300}})
      .Point(GraphicalOp::CharSize, 20, 40)
      .Point(GraphicalOp::MoveTo, 50, 350)
      .Add(engine::MakeOpWord(GraphicalOp::Text), {'D', 'R', 'W', 0});
  const std::string path = env.Path("exported.drw");
  ASSERT_TRUE(testkit::ExportOperatorStream(env, stream, 500, 400, "DRW", path));
  testkit::ReadResult out;
  ASSERT_EQ(testkit::RunReader(env, "DRW", testkit::FileInput(path), &out), kOk);
  EXPECT_EQ(out.fault, "");
  const Lines all = Describe(out.items);
  const auto has = [&](const std::string& prefix) {
    return std::any_of(all.begin(), all.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  // The triangle comes back with four points, its first one repeated at the end.
  EXPECT_TRUE(has("op 3: 4 100 100 400 300 100 100 400 100 250 300 100 100")) << Joined(all);
  EXPECT_TRUE(has("op 14: DRW")) << Joined(all);
}

// A drawing of more colours than two goes to PCX at the depth its colours need, drawn as
// it is into BMP.
TEST(DrwWriter, AColouredDrawingBecomesAPcxAtItsOwnDepth) {
  testkit::FilterTestEnv env;
  testkit::OpStream stream;
  stream.Word(GraphicalOp::FillStyle, 0);
  // Ten bars 40 units wide and 45 apart, the last ending at 465 of 500. Their colours all differ,
  // since red goes up by 25 a step to 225, so a two-colour PCX could not hold them.
  for (int i = 0; i < 10; ++i) {
    const auto c = static_cast<uint8_t>(25 * i);
    const double x = 20 + 45 * i;
    stream.Colour(GraphicalOp::FillColor, {c, static_cast<uint8_t>(255 - c), static_cast<uint8_t>(c / 2)})
        .Poly(GraphicalOp::Polygon, {{x, 50}, {x + 40, 50}, {x + 40, 300}, {x, 300}});
  }
  const std::string drw = env.Path("colours.drw"), pcx = env.Path("colours.pcx");
  ASSERT_TRUE(testkit::ExportOperatorStream(env, stream, 500, 400, "DRW", drw));
  ASSERT_TRUE(testkit::ConvertWithEngine(drw, "DRW", pcx, "PCX"));
  testkit::Image asPcx, asBmp;
  ASSERT_TRUE(testkit::RenderWithEngine(env, drw, "DRW", &asBmp));
  testkit::ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "PCX", testkit::FileInput(pcx), &read), kOk);
  // Both pictures come from the same drawing, and the BMP serves as the reference. A loss of
  // colours on the way to PCX would show as different pixels.
  EXPECT_TRUE(testkit::SamePixels(asBmp, read.image));
}

// --- Pictures ---

// The drawing, drawn by our rasterizer, beside the picture of the operators it should
// give.
void ExpectDrawn(const Bytes& body, const testkit::OpStream& expected, int32_t width,
                 int32_t height) {
  // Width and height are those of the drawing's frame, margins included, and the coordinates in
  // expected count from the frame's corner. A caller has to work out both from the objects in
  // body.
  testkit::FilterTestEnv env;
  const std::string path = env.Path("picture.drw");
  ASSERT_TRUE(testkit::WriteTestFile(path, Cat({kLead, body})));
  testkit::Image drawn, wanted;
  ASSERT_TRUE(testkit::RenderWithEngine(env, path, "DRW", &drawn));
  ASSERT_TRUE(testkit::RenderOperatorStream(env, expected, width, height, &wanted));
  // The drawing's frame does not start at 0, so its fixed-point mapping may place
  // edges a few pixels off.
  EXPECT_TRUE(testkit::SimilarInk(wanted, drawn, {.coverageTolerance = 0.15}));
}

// Black fill and black lines for the expected pictures, so that an outline adds ink and no second
// colour.
testkit::OpStream BlackFill() {
  testkit::OpStream s;
  s.Word(GraphicalOp::FillStyle, 0)
      .Colour(GraphicalOp::FillColor, {0, 0, 0})
      .Colour(GraphicalOp::LineColor, {0, 0, 0});
  return s;
}

TEST(DrwPicture, FilledRectanglesAndEllipses) {
  // Drawn at 100..450 x 100..300, the frame starting 20 units before; an object's points
  // are relative to its position.
  const Bytes body = Cat(
      {Obj(10, 100, 100, 300, 200).Fill(0x40, 0, 0, 0).L(5, 0).L(7, 0).L(9, 200).L(11, 100).Rec(),
       Obj(3, 350, 100, 450, 300).Fill(0x40, 0, 0, 0).L(5, 100).L(7, 200).L(9, 0).L(11, 0).Rec()});
  // The frame starts at (80, 80), so 100 becomes 20 and 300 becomes 220. The ellipse between 350
  // and 450 across and 100 and 300 down has its centre at (400, 200), here (320, 120), and radii
  // 50 and 100.
  testkit::OpStream expected = BlackFill();
  expected.Poly(GraphicalOp::Polygon, {{20, 20}, {220, 20}, {220, 120}, {20, 120}, {20, 20}});
  engine::EllipseRecord ellipse;
  ellipse.second = 0x4000;
  ellipse.radius = {50, 100};
  ellipse.centre = {320, 120};
  engine::Payload p;
  ASSERT_EQ(engine::BuildEllipse(engine::kFormatI16, ellipse, &p), kOk);
  expected.Add(engine::MakeOpWord(GraphicalOp::Ellipse), p);
  // 350 units across and 200 down, with 20 added on each side.
  ExpectDrawn(body, expected, 390, 240);
}

TEST(DrwPicture, GroupsMoveAndScaleTheirMembers) {
  // A group at (300, 100) whose members are drawn at half size (its base is twice its
  // rectangle).
  const Bytes body =
      Cat({Obj(2, 0, 0, 400, 400).At(2, 300).At(4, 100).At(16, 400).At(18, 400).L(4, 1).Rec(),
           Obj(10, 0, 0, 200, 100).Fill(0x40, 0, 0, 0).L(5, 0).L(7, 0).L(9, 200).L(11, 100).Rec()});
  testkit::OpStream expected = BlackFill();
  // The frame follows the group's own rectangle, 0 to 400, and starts at -20. The member's 200 x
  // 100 shrinks to 100 x 50 at the group's position (300, 100), which is (320, 120) in the
  // picture.
  expected.Poly(GraphicalOp::Polygon, {{320, 120}, {420, 120}, {420, 170}, {320, 170}, {320, 120}});
  ExpectDrawn(body, expected, 440, 440);
}

TEST(DrwPicture, ALinearGradientRunsFromTheFirstColourAtTheBottom) {
  testkit::FilterTestEnv env;
  const std::string path = env.Path("gradient.drw");
  const Bytes body = Obj(10, 0, 0, 200, 200)
                         .Style(5)
                         .Fill(0x45, 0, 0, 0)
                         .Second(200, 200, 200)
                         .L(5, 0)
                         .L(7, 0)
                         .L(9, 200)
                         .L(11, 200)
                         .Rec();
  ASSERT_TRUE(testkit::WriteTestFile(path, Cat({kLead, body})));
  testkit::Image drawn;
  ASSERT_TRUE(testkit::RenderWithEngine(env, path, "DRW", &drawn));
  // Down the middle, inside the rectangle (the frame adds 20 units on each side).
  const int32_t x = drawn.width / 2;
  // The frame is 240 units high and the rectangle lies at 20 to 220. The rows 30 and 210 are 10
  // units inside it, away from edges that the mapping may move.
  const int32_t top = drawn.height * 30 / 240, bottom = drawn.height * 210 / 240;
  // Above any byte value, so the first row passes. From there the grey may stay or fall on the way
  // down but not rise.
  int previous = 256;
  for (int32_t y = top; y <= bottom; ++y) {
    const int grey = drawn.ColorAt(x, y).green;
    EXPECT_LE(grey, previous) << "row " << y;
    previous = grey;
  }
  // The colours go from 0 to 200 in 20 bands, about 10.5 a step. Ten units inside the rectangle is
  // at the border of the first and second band, so 180 and 20 leave room for one step and a little
  // more.
  EXPECT_GE(drawn.ColorAt(x, top).green, 180);
  EXPECT_LE(drawn.ColorAt(x, bottom).green, 20);
}

}  // namespace
}  // namespace krpls
