// The dexNET fax format: lines framed by 1B 2B ... 00 00, found again by their markers.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "formats/tiff_fax/ccitt.h"
#include "formats/tiff_fax/fax_common.h"
#include "tests/kit/fax_kit.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::BytesInput;
using testkit::FileInput;
using testkit::Image;
using testkit::ReadResult;

// Sends bilevel pages through the DXN writer and reader and checks the bytes in between, the rows,
// the pitches and the error codes. Pages come from a pixel formula and go through WriteDxn, while
// Code and Line build single lines by hand where a test needs exact bytes or damaged input. A
// FilterTestEnv carries the settings of a test, so an option must be set before the run it should
// affect. Pitches convert to dpi as 254000 divided by the pitch, so 2540 is 100 dpi.
Image DxnPicture(int32_t height) {
  return testkit::BilevelImage(kFaxLineWidth, height, [](int32_t x, int32_t y) {
    return y % 5 == 0 || (x * 7 + y * 11) % 53 < 4;
  });
}

// Only the vertical pitch varies between tests; the horizontal one stays at 1270, which is 200
// dpi. The vertical pitch decides whether the file starts with the fine mark.
Bytes WriteDxn(testkit::FilterTestEnv& env, const Image& image, uint16_t proposedPitchY) {
  testkit::WriteOptions options;
  options.pitchX = 1270;
  options.pitchY = proposedPitchY;
  return testkit::WriteToBytes(env, "DXN", image, options);
}

// The one-dimensional code of the runs, MSB-first, and its length in bits.
Bytes Code(const testkit::FilterTestEnv& env, const std::vector<uint16_t>& runs, size_t* bits) {
  const testkit::CoderPtr coder =
      testkit::NewFaxCoder(env, static_cast<uint32_t>(runs.size()) + 2, false);
  CcittCoder* raw = coder.get();
  // On this path bits keeps the value the caller gave it.
  if (!raw) return {};
  // Runs alternate in colour and start with white: 100, 200, 1428 makes x 100 to 299 black. A row
  // that starts black needs a leading run of 0.
  for (size_t i = 0; i < runs.size(); ++i) raw->runs[i] = runs[i];
  raw->count = static_cast<uint16_t>(runs.size());
  testkit::ByteCollector sink;
  const FaxByteWriter writer = sink.writer();
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns Bytes.
  EXPECT_EQ(EncodeCcitt1dLine(&writer, raw), kOk);
  *bits = raw->bitCount;
  // The length was stored before this fill, so it counts code bits only. A code of 29 bits has 5
  // in its last byte and gets 3 zero bits; one of 32 must skip this step, since 8 - 0 would add a
  // whole byte.
  if (raw->bitCount % 8) {
    EXPECT_EQ(WriteCodeBits(&writer, raw, 0, static_cast<uint16_t>(8 - raw->bitCount % 8)), kOk);
  }
  return sink.bytes;
}

// 1B 2B, the code, 00 00.
Bytes Line(const Bytes& code) {
  // Adds just the two closing zeros, even when the code ends on a byte, where the writer puts
  // three.
  return testkit::Concat(testkit::Concat({0x1B, 0x2B}, code), {0x00, 0x00});
}

TEST(DexNetFax, FineAndStandardFilesReadBack) {
  struct Case {
    const char* label;
    uint16_t proposed;
    Bytes start;
    uint16_t readPitchY;
  };
  // The two pitches sit on either side of 150 dpi: 254000 / 1693 is just above it, 254000 / 1694
  // just below. A fine file has 1B 1B in front of its first line marker.
  const Case cases[] = {
      {"fine", 1693, {0x1B, 0x1B, 0x1B, 0x2B}, 1296},
      {"standard", 1694, {0x1B, 0x2B}, 2592},
  };
  const Image image = DxnPicture(30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testkit::FilterTestEnv env;
    const Bytes file = WriteDxn(env, testkit::BilevelImage(kFaxLineWidth, 30, [&](int x, int y) {
                                  return image.At(x, y) != 0;
                                }),
                                c.proposed);
    // Must hold before the next check, which would otherwise form an iterator past the end of the
    // file's bytes.
    ASSERT_GE(file.size(), c.start.size());
    EXPECT_EQ(Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(c.start.size())),
              c.start);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "DXN", BytesInput(file), &read), kOk);
    // The reader reports its own horizontal pitch for both kinds, not the 1270 the page was
    // written at.
    EXPECT_EQ(read.pitchX, 1246);
    EXPECT_EQ(read.pitchY, c.readPitchY);
    // The engine's size request follows the proposed pitch; the rows are the picture's.
    ASSERT_EQ(read.image.height, 30);
    EXPECT_TRUE(testkit::SamePixels(image, read.image, testkit::Compare::kValues));
  }
}

TEST(DexNetFax, HandBuiltLinesDecide) {
  testkit::FilterTestEnv env;
  size_t bits = 0;
  const Bytes plain = Code(env, {100, 200, 1428}, &bits);
  const Bytes overlong = Code(env, {100, 1700}, &bits);  // 1800 pixels
  const Bytes white = Code(env, {1728}, &bits);
  const Image plainRow = testkit::BilevelImage(kFaxLineWidth, 1, [](int x, int) {
    return x >= 100 && x < 300;
  });
  struct Case {
    const char* label;
    Bytes file;
    std::vector<int> rows;  // 0 white, 1 plainRow, 2 black from 100 on
    uint16_t pitchY;
  };
  // The overlong line is 100 white and 1700 black, so its last 72 pixels are dropped and black
  // runs to the edge. In the junk case the scan meets 55 1B 1B 1B 2B and must still find the
  // marker after repeated 1B bytes; that inner 1B 1B does not turn the page fine. A page end adds
  // no row and does not split the image.
  const Case cases[] = {
      {"1B 00 reads standard", testkit::Concat({0x1B, 0x00}, Line(plain)), {1}, 2592},
      {"lines over 1728 are cut", Line(overlong), {2}, 2592},
      {"page ends pass as pairs", testkit::Concat(testkit::Concat(Line(plain), {0x1B, 0x0C}),
                                                  Line(white)),
       {1, 0}, 2592},
      {"the end of the file inside the marker scan", testkit::Concat(Line(plain), {0x1B}),
       {1}, 2592},
      {"junk between lines", testkit::Concat(testkit::Concat(Line(plain), {0x55, 0x1B, 0x1B}),
                                             Line(plain)),
       {1, 1}, 2592},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "DXN", BytesInput(c.file), &read), kOk);
    EXPECT_EQ(read.pitchY, c.pitchY);
    // The sizes are asserted first because the loops below index the image by the expected rows
    // and width.
    ASSERT_EQ(read.image.height, static_cast<int32_t>(c.rows.size()));
    ASSERT_EQ(read.image.width, kFaxLineWidth);
    for (size_t y = 0; y < c.rows.size(); ++y) {
      for (int32_t x = 0; x < kFaxLineWidth; ++x) {
        const uint32_t expected = c.rows[y] == 0   ? 0
                                  : c.rows[y] == 1 ? plainRow.At(x, 0)
                                                   : (x >= 100 ? 1u : 0u);
        // ASSERT stops at the first wrong pixel instead of reporting up to 1728 of them for a row.
        ASSERT_EQ(read.image.At(x, static_cast<int32_t>(y)), expected) << x << "," << y;
      }
    }
  }
}

TEST(DexNetFax, AFileWithoutLinesHoldsNoPage) {
  testkit::FilterTestEnv env;
  // An empty file, a fine mark with a page end but no line, and forty bytes without a single 1B.
  // The last needs parentheses: braces would make two bytes, 28 and 55 in hex.
  for (const Bytes& file : {Bytes{}, Bytes{0x1B, 0x1B, 0x1B, 0x0C}, Bytes(40, 0x55)}) {
    ReadResult read;
    EXPECT_EQ(testkit::RunReader(env, "DXN", BytesInput(file), &read), kErrSourceFlavor);
    EXPECT_EQ(read.fault, "");
  }
}

// A row whose code fills whole bytes gets a whole zero byte of fill before its 00 00.
TEST(DexNetFax, ACodeEndingOnAByteIsFollowedByThreeZeros) {
  testkit::FilterTestEnv env;
  int32_t found = -1;
  Bytes code;
  // Stops at the first black run whose code fills whole bytes. The condition is tested before the
  // body runs again, so code still holds that line when the loop ends.
  for (uint16_t black = 1; black < 1000 && found < 0; ++black) {
    size_t bits = 0;
    code = Code(env, {0, black, static_cast<uint16_t>(kFaxLineWidth - black)}, &bits);
    if (bits % 8 == 0) found = black;
  }
  ASSERT_GT(found, 0);
  const Image row = testkit::BilevelImage(kFaxLineWidth, 1, [&](int x, int) { return x < found; });
  // 100 dpi gives a standard file, which starts directly with 1B 2B.
  const Bytes file = WriteDxn(env, row, 2540);
  // One zero byte is the fill and two close the line. Comparing the whole file also shows that a
  // single page ends without a 1B 0C.
  const Bytes expected = testkit::Concat(testkit::Concat({0x1B, 0x2B}, code), {0, 0, 0});
  EXPECT_EQ(file, expected);
}

TEST(DexNetFax, BlankLinesComeFirst) {
  testkit::FilterTestEnv env;
  env.Set("DXNVOFF", "0.02");  // two lines at 100 dpi
  const Image image = DxnPicture(3);
  const Bytes file = WriteDxn(env, image, 2540);
  ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "DXN", BytesInput(file), &read), kOk);
  ASSERT_EQ(read.image.height, 5);
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < kFaxLineWidth; ++x) {
      // The picture starts at row 2 of what was read; the row y - 2 is looked up only once y is at
      // least 2.
      ASSERT_EQ(read.image.At(x, y), y < 2 ? 0 : image.At(x, y - 2)) << x << "," << y;
    }
  }
}

TEST(DexNetFax, SmallBuffersStillGiveARowPerBand) {
  testkit::FilterTestEnv env;
  const Image image = DxnPicture(4);
  const Bytes file = WriteDxn(env, image, 2540);
  // Set after the file is written, so that only the reader works with the small buffer.
  env.Set("BUFFERSIZE", "50");
  ReadResult read;
  ASSERT_EQ(testkit::RunReader(env, "DXN", BytesInput(file), &read), kOk);
  EXPECT_TRUE(testkit::SamePixels(image, read.image, testkit::Compare::kValues));
  EXPECT_GE(read.bands, 4u);
}

// Three pages through the program: one file each, or with DXNMPAGE=ON one file holding
// them all, 1B 0C where the next page starts.
TEST(DexNetFax, MultiPageOptionGathersThePages) {
  testkit::FilterTestEnv env;
  testkit::TempDir home("krpls_dxn_home_");
  // A three-page source: CAN pages one after the other.
  Bytes can;
  // Each round writes to the same path, so the page is read into memory before the next one
  // replaces it.
  for (int32_t rows : {4, 5, 6}) {
    const std::string path = env.Path("p.can");
    testkit::WriteOptions options;
    options.pitchX = options.pitchY = 1270;
    ASSERT_EQ(testkit::RunWriter(env, "CAN", DxnPicture(rows), path, nullptr, options), kOk);
    const Bytes page = testkit::ReadFileBytes(path);
    // The first page keeps its leading 18 bytes; the later ones join without theirs.
    can = can.empty() ? page : testkit::Concat(can, testkit::Slice(page, 18, page.size()));
  }
  const std::string source = env.temp().WriteFile("source.can", can);
  struct Case {
    const char* label;
    std::vector<std::string> settings;
    size_t files;
  };
  // The value is case-sensitive: "on" acts like no option at all and still gives three files.
  const Case cases[] = {
      {"absent", {}, 3},
      {"lower case", {"+DXNMPAGE=on"}, 3},
      {"ON", {"+DXNMPAGE=ON"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new directory for each case, so the count below sees only the files of this run.
    testkit::TempDir out("krpls_dxn_out_");
    std::vector<std::string> args = c.settings;
    args.push_back("+SKIPVERIFY=ON");  // CAN is in no catalogue: it is reached by its tag
    args.push_back(source);
    args.push_back("/CAN");
    args.push_back(out.Path("page.dxn"));
    args.push_back("/DXN");
    std::string output;
    ASSERT_EQ(testkit::RunProgram(home, args, &output), 0) << output;
    EXPECT_EQ(out.FileCount(), c.files);
    if (c.files != 1) continue;
    const Bytes file = testkit::ReadFileBytes(out.Path("page.dxn"));
    size_t pageEnds = 0;
    // Written as i + 1 < size, since size - 1 would wrap round for an empty file.
    for (size_t i = 0; i + 1 < file.size(); ++i) {
      if (file[i] == 0x1B && file[i + 1] == 0x0C) ++pageEnds;
    }
    EXPECT_EQ(pageEnds, 2u);  // one for each page the engine announces
    ReadResult read;
    ASSERT_EQ(testkit::RunReader(env, "DXN", BytesInput(file), &read), kOk);
    // The reader returns the gathered pages as one image of 15 rows.
    EXPECT_EQ(read.image.height, 4 + 5 + 6);
  }
}

}  // namespace
}  // namespace krpls::formats
