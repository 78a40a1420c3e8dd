/*
 * Tests the filter test kit itself: its reader and writer runs, picture comparison, PNM files,
 * temporary directories, byte fixtures and tool calls. Reader and writer tests pass small drivers
 * to RunReader or RunWriter and compare the result with a picture made independently by
 * TestRasterImage. Drivers that misbehave on purpose show that the kit reports a breach and names
 * it. Call counts and recorded bands live in state shared between runs, so tests that check them
 * call ResetFilterCalls first.
 */
#include "tests/kit/filter_kit.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "raster/band.h"
#include "tests/kit/test_filters.h"

namespace krpls::testkit {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using engine::FilterDriver;
using engine::ImageHeader;

TEST(FilterKitReader, TestRasterReaderRoundTrips) {
  struct Case {
    uint8_t depth;
    uint16_t width;
    uint16_t height;
    bool fromBytes;
  };
  const Case cases[] = {
      {1, 17, 3, false}, {4, 5, 9, true}, {8, 33, 16, false}, {24, 3, 17, true}, {24, 1, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.depth} << " bits, " << c.width << " x " << c.height);
    FilterTestEnv env;
    // The counts would otherwise add up over the cases, and the checks for one open and one close
    // would fail from the second case on.
    ResetFilterCalls();
    const Bytes file = MakeTestRasterFile(c.width, c.height, c.depth);
    const ReaderInput input =
        c.fromBytes ? BytesInput(file) : FileInput(env.temp().WriteFile("picture.ktr", file));
    ReadResult read;
    ASSERT_EQ(RunReader(env, TestRasterReader(), input, &read), kOk);
    EXPECT_EQ(read.fault, "");
    const Image expected = TestRasterImage(c.width, c.height, c.depth);
    // kValues compares the stored indices, not the colours they stand for, so the palette needs
    // the check of its own that follows.
    EXPECT_TRUE(SamePixels(expected, read.image, Compare::kValues));
    EXPECT_EQ(read.image.palette, expected.palette);
    // Rounds up, so that a remainder gets a band and an exact multiple no extra one: with bands of
    // 8 rows, 17 rows would give (17 + 7) / 8 = 3 and 16 rows 2.
    const size_t bands = (c.height + kTestBandRows - 1) / kTestBandRows;
    EXPECT_EQ(read.bands, bands);
    EXPECT_EQ(read.ops, std::vector<uint16_t>(bands, core::kOpPackedBand));
    EXPECT_TRUE(read.items.empty());
    EXPECT_EQ(read.processCalls, static_cast<int>(bands));
    EXPECT_EQ(read.flags,
              engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown);
    EXPECT_EQ(GetFilterCalls().readerOpens, 1);
    EXPECT_EQ(GetFilterCalls().readerCloses, 1);
  }
}

TEST(FilterKitReader, TableLookupAndFailures) {
  FilterTestEnv env;
  ScopedFilterBinding binding(FilterTable::kReader, "BMP", TestRasterReader());
  ASSERT_TRUE(binding.bound());
  ReadResult read;
  // Bound as "BMP" and asked for as "bmp": the lookup must not depend on case. "QQQ" below has no
  // reader and gives the error for an unsupported type.
  EXPECT_EQ(RunReader(env, "bmp", BytesInput(MakeTestRasterFile(4, 2, 8)), &read), kOk);
  EXPECT_TRUE(SamePixels(TestRasterImage(4, 2, 8), read.image));

  EXPECT_EQ(RunReader(env, "QQQ", BytesInput(MakeTestRasterFile(4, 2, 8)), &read),
            kErrSourceTypeUnsupported);

  // A failed open is still closed, as a document open closes it.
  ResetFilterCalls();
  EXPECT_EQ(RunReader(env, "BMP", BytesInput({'B', 'M', 0, 0, 0, 0, 0, 0, 8}), &read),
            kErrSourceCorrupt);
  EXPECT_EQ(GetFilterCalls().readerCloses, 1);
  // A reader that refuses bad input keeps its contract, so no fault is noted. The same result
  // object served the earlier runs, so the empty list also shows that the first run's bands do not
  // linger.
  EXPECT_EQ(read.fault, "");
  EXPECT_TRUE(read.ops.empty());
}

TEST(FilterKitReader, VectorItemsAreCollected) {
  FilterTestEnv env;
  ReadResult read;
  ASSERT_EQ(RunReader(env, TestVectorReader(), BytesInput(MakeTestVectorFile(10, 20)), &read), kOk);
  const uint16_t moveTo = engine::MakeOpWord(engine::GraphicalOp::MoveTo);
  const uint16_t lineTo = engine::MakeOpWord(engine::GraphicalOp::LineTo);
  // One move and four lines. The first line, items[1], ends at (10, 0), the far end of the
  // picture's width.
  EXPECT_EQ(read.ops, (std::vector<uint16_t>{moveTo, lineTo, lineTo, lineTo, lineTo}));
  ASSERT_EQ(read.items.size(), 5u);
  engine::FormatPoint corner;
  ASSERT_EQ(engine::ReadPointOp(lineTo, read.items[1].payload, &corner), kOk);
  EXPECT_EQ(corner, engine::FormatPoint(10, 0));
  EXPECT_EQ(read.image.width, 10);
  // A vector picture brings its size but no pixels, and its five items arrive without a process
  // call.
  EXPECT_TRUE(read.image.pixels.empty());
  EXPECT_EQ(read.processCalls, 0);
}

// The block the leaking reader keeps, freed by the test.
void* leakedBlock = nullptr;

// A reader that breaks the contract in the way its header tag names: a 4 x 4 8-bit
// picture whose process call misbehaves.
Result BrokenOpen(ImageHeader* src, ImageHeader*, FilterDriver*) {
  src->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  src->width = 4;
  src->height = 4;
  src->bitsPerPixel = 8;
  // BrokenClose frees nothing, so these 16 bytes outlive the read. That is this mode's single
  // breach, as its picture is delivered whole.
  if (std::strcmp(src->tag, "LEK") == 0) leakedBlock = core::MemAlloc(16);
  return kOk;
}

Result WriteBand(ImageHeader* src, int16_t firstRow, uint16_t rows) {
  raster::PackedBandHeader band;
  band.firstRow = firstRow;
  band.width = 4;
  band.rows = rows;
  band.bitsPerPixel = 8;
  std::vector<uint8_t> payload;
  if (Result r = raster::BuildPackedBand(band, &payload)) return r;
  // A negative return tells only that the write failed; the reason is fetched from the op file.
  // Results other than zero are errors, which is what the test on BuildPackedBand relies on.
  if (core::OpFileWriteItem(src->opFile, core::kOpPackedBand, payload.data(), payload.size()) < 0) {
    return core::OpFileGetError(src->opFile);
  }
  return kOk;
}

Result BrokenProcess(ImageHeader* src) {
  const std::string mode = src->tag;
  // Returns success without setting done, so the reader never finishes.
  if (mode == "IDL") return kOk;
  // Asks whether to go on, ignores the answer and still delivers the whole picture with result 0.
  if (mode == "STP") (void)src->progress(src->status);
  src->done = 1;
  // Rows 2 to 5 of a picture whose last row is 3.
  if (mode == "OUT") return WriteBand(src, 2, 4);
  // Rows 0 and 1 alone, so row 2 is the first one missing.
  if (mode == "SHT") return WriteBand(src, 0, 2);
  return WriteBand(src, 0, 4);
}

Result BrokenClose(ImageHeader*) {
  return kOk;
}

TEST(FilterKitReader, ContractBreachesAreReported) {
  struct Case {
    const char* tag;
    const char* message;
  };
  const Case cases[] = {
      {"OUT", "lie outside the 4 x 4 picture"},
      {"IDL", "process did not finish"},
      {"SHT", "row 2 was never delivered"},
      {"LEK", "memory left allocated after close"},
      {"STP", "told to stop by the progress callback, process returned 0"},
  };
  const FilterDriver broken{BrokenOpen, BrokenProcess, BrokenClose, {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    FilterTestEnv env;
    ReadOptions options;
    options.tag = c.tag;
    // Set for every tag, but it matters to STP alone, the one mode that calls progress.
    options.abortAfterPolls = 0;
    ReadResult read;
    // The macro catches the test failure that RunReader raises and demands exactly one with this
    // text, so a mode that broke two rules at once would fail here.
    EXPECT_NONFATAL_FAILURE((void)RunReader(env, broken, BytesInput({1}), &read, options),
                            c.message);
    EXPECT_NE(read.fault.find(c.message), std::string::npos) << read.fault;
  }
  // Freed after the loop, because the block has to be still allocated when the LEK run looks for
  // leaks.
  EXPECT_EQ(core::MemFree(leakedBlock), kOk);
}

// --- Writers ---

// The recording writer, asking for planar bands.
Result PlanarWriterOpen(ImageHeader* src, ImageHeader* dst, FilterDriver* self) {
  Result r = RecordingWriter().open(src, dst, self);
  // Set after the recording writer's open, so that whatever it left in the flags is replaced; its
  // result and its call counting are kept.
  dst->flags = engine::kHeaderRaster | engine::kHeaderPlanarBands | engine::kHeaderYDown;
  return r;
}

// The picture the recorded bands hold, decoded here with the band layer alone.
Image DecodeRecordedBands(const Image& like) {
  // The original gives size and depth only. Pixels come from the recorded bands alone, so a band
  // lost or misplaced shows up as a difference.
  Image image = MakeImage(like.width, like.height, like.bitsPerPixel);
  const FilterCalls& calls = GetFilterCalls();
  for (size_t i = 0; i < calls.writerOps.size(); ++i) {
    std::vector<uint8_t> payload = calls.writerPayloads[i];
    const unsigned depth = like.bitsPerPixel;
    if (calls.writerOps[i] == core::kOpPlanarBand) {
      raster::PlanarBandDesc desc;
      EXPECT_EQ(raster::InitPlanarBandDesc(payload, &desc), kOk);
      // y1 and x1 are exclusive, and the coordinates are those of the picture, so each band lands
      // in its place whatever the order.
      for (int16_t y = desc.y0; y < desc.y1; ++y) {
        for (int16_t x = desc.x0; x < desc.x1; ++x) {
          uint32_t v = raster::GetPlanarBandPixel(desc, x, y);
          // Up to 8 bits the value is an index and is kept as it is. Above that the channels are
          // joined as an image stores them: red 0x12, green 0x34 and blue 0x56 give 0x123456.
          if (depth > 8) {
            const raster::ChannelValues c = raster::SplitPlanarDirectPixel(depth, v);
            v = c.red << 16 | c.green << 8 | c.blue;
          }
          image.Set(x, y, v);
        }
      }
      continue;
    }
    raster::PackedBandDesc desc;
    EXPECT_EQ(raster::InitPackedBandDesc(payload, &desc), kOk);
    for (int16_t y = desc.y0; y < desc.y1; ++y) {
      for (int16_t x = desc.x0; x < desc.x1; ++x) {
        uint32_t v = raster::GetPackedBandPixel(desc, x, y);
        // The same joining as for planar bands, but packed pixels need their own split function.
        if (depth > 8) {
          const raster::ChannelValues c = raster::SplitPackedDirectPixel(depth, v);
          v = c.red << 16 | c.green << 8 | c.blue;
        }
        image.Set(x, y, v);
      }
    }
  }
  return image;
}

TEST(FilterKitWriter, WriterReceivesThePictureAsBands) {
  struct Case {
    uint8_t depth;
    bool planar;
    uint16_t bandRows;
    size_t bands;
  };
  // The picture has 10 rows: bands of 3 give 3 + 3 + 3 + 1, so 4; bands of 5 give 2; bands of 4
  // give 4 + 4 + 2, so 3. A bandRows of 0 sends the picture as one band.
  const Case cases[] = {
      {1, false, 0, 1}, {4, true, 3, 4}, {8, false, 5, 2}, {24, false, 4, 3}, {24, true, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.depth} << (c.planar ? " planar" : " packed"));
    FilterTestEnv env;
    ResetFilterCalls();
    const Image image = TestRasterImage(19, 10, c.depth);
    FilterDriver writer = RecordingWriter();
    if (c.planar) writer.open = PlanarWriterOpen;
    WriteOptions options;
    options.bandRows = c.bandRows;
    WriteResult written;
    const std::string path = env.Path("out.bin");
    ASSERT_EQ(RunWriter(env, writer, image, path, &written, options), kOk);
    EXPECT_EQ(written.fault, "");
    EXPECT_EQ(written.bands, c.bands);
    EXPECT_TRUE(fs::exists(path));
    const FilterCalls& calls = GetFilterCalls();
    // One run opens and closes the writer twice, while process is called once for each band.
    EXPECT_EQ(calls.writerOpens, 2);
    EXPECT_EQ(calls.writerCloses, 2);
    EXPECT_EQ(calls.writerProcesses, static_cast<int>(c.bands));
    const uint16_t op = c.planar ? core::kOpPlanarBand : core::kOpPackedBand;
    EXPECT_EQ(calls.writerOps, std::vector<uint16_t>(c.bands, op));
    EXPECT_TRUE(SamePixels(image, DecodeRecordedBands(image), Compare::kValues));
  }
}

// --- Images and files ---

TEST(FilterKitImages, PnmFilesRoundTrip) {
  TempDir dir;
  Image bits = TestRasterImage(13, 3, 1);
  // In a PBM file 0 is white and 1 is black, so the palette has to say the same for the colours to
  // match after reading.
  bits.palette = {{255, 255, 255}, {0, 0, 0}};
  struct Case {
    PnmFormat format;
    Image image;
  };
  const Case cases[] = {
      {PnmFormat::kPbm, bits},
      {PnmFormat::kPgm, TestRasterImage(5, 4, 8)},
      {PnmFormat::kPpm, TestRasterImage(6, 2, 24)},
      {PnmFormat::kPam, TestRasterImage(2, 7, 24)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    const std::string path = dir.Path("picture.pnm");
    ASSERT_TRUE(WritePnm(path, c.image, c.format));
    Image back;
    ASSERT_TRUE(ReadPnm(path, &back));
    EXPECT_TRUE(SamePixels(c.image, back));
  }
}

TEST(FilterKitImages, PlainPnmWithCommentsAndOtherMaxvals) {
  TempDir dir;
  struct Case {
    std::string text;
    uint8_t depth;
    std::vector<engine::Rgb> colours;
  };
  // P1 digits may touch, so "001" is three pixels, and rows need not match lines. Samples are
  // scaled to 255 with rounding: 5 of 15 gives 85, and 32768 of 65535 gives 127.502, so 128. In
  // the P7 case 1 is white, the reverse of P1, and the s suffix keeps the final zero byte, which
  // would otherwise end the string one pixel early.
  const Case cases[] = {
      {"P1\n# bits\n3 2\n0 1\n1\n001\n",
       1,
       {{255, 255, 255}, {0, 0, 0}, {0, 0, 0}, {255, 255, 255}, {255, 255, 255}, {0, 0, 0}}},
      {"P2 3 # inline\n 1 15\n0 15 5\n", 8, {{0, 0, 0}, {255, 255, 255}, {85, 85, 85}}},
      {"P3\n1 1\n65535\n65535 0 32768\n", 24, {{255, 0, 128}}},
      {"P7\nWIDTH 2\nHEIGHT 1\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n\x01\x00"s,
       1,
       {{255, 255, 255}, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string path = dir.WriteFile("plain.pnm", Bytes(c.text.begin(), c.text.end()));
    Image image;
    ASSERT_TRUE(ReadPnm(path, &image));
    EXPECT_EQ(image.bitsPerPixel, c.depth);
    ASSERT_EQ(image.pixels.size(), c.colours.size());
    for (size_t i = 0; i < c.colours.size(); ++i) {
      // Pixels are listed row by row: in the picture 3 wide, i = 4 is (1, 1).
      EXPECT_EQ(image.ColorAt(static_cast<int32_t>(i) % image.width,
                              static_cast<int32_t>(i) / image.width),
                c.colours[i])
          << i;
    }
  }
  // In turn: 3 of the 12 pixel bytes needed, a width of zero, a bitmap without its one byte of
  // data, and an unknown magic number.
  for (const char* broken : {"P6\n2 2\n255\nabc", "P5\n0 2\n255\n", "P4 8 1\n", "P9\n1 1\n"}) {
    SCOPED_TRACE(broken);
    Image image;
    EXPECT_FALSE(
        ReadPnm(dir.WriteFile("broken.pnm", Bytes(broken, broken + strlen(broken))), &image));
  }
}

TEST(FilterKitImages, SamePixelsNamesTheFirstDifference) {
  const Image expected = TestRasterImage(4, 3, 8);
  Image actual = expected;
  EXPECT_TRUE(SamePixels(expected, actual));
  // Two of the 4 x 3 = 12 pixels are changed; (2, 1) comes first in row order, and the message
  // must name it.
  actual.Set(2, 1, actual.At(2, 1) + 1);
  actual.Set(3, 2, actual.At(3, 2) + 1);
  const testing::AssertionResult values = SamePixels(expected, actual, Compare::kValues);
  EXPECT_FALSE(values);
  EXPECT_NE(std::string(values.message()).find("2 of 12 pixels differ; the first at (2, 1)"),
            std::string::npos)
      << values.message();
  // Colours through different palettes can agree where indices do not.
  Image remapped = expected;
  // Index 10 becomes 245, and reversing a palette of 256 moves entry 10 to 245, so each pixel
  // keeps its colour while its index changes.
  for (uint32_t& v : remapped.pixels) v = 255 - v;
  std::reverse(remapped.palette.begin(), remapped.palette.end());
  EXPECT_TRUE(SamePixels(expected, remapped));
  EXPECT_FALSE(SamePixels(expected, remapped, Compare::kValues));
  EXPECT_FALSE(SamePixels(expected, TestRasterImage(4, 2, 8)));
  // A tolerance for lossy formats.
  Image lossy = TestRasterImage(4, 3, 24);
  const Image exact = lossy;
  // Flipping these bits moves red and blue by 1 and green by 2, so a tolerance of 1 fails on green
  // and 3 accepts all three channels.
  for (uint32_t& v : lossy.pixels) v ^= 0x010201;
  EXPECT_FALSE(SamePixels(exact, lossy, Compare::kColors, 1));
  EXPECT_TRUE(SamePixels(exact, lossy, Compare::kColors, 3));
}

TEST(FilterKitFiles, TempDirRemovesItsWholeTree) {
  // Declared outside the block, so the path can still be checked after the TempDir is gone.
  fs::path kept;
  {
    TempDir dir("krpls_kit_");
    kept = dir.path();
    ASSERT_TRUE(fs::is_directory(kept));
    EXPECT_EQ(dir.Dir(), kept.string() + "/");
    fs::create_directories(kept / "locked" / "inner");
    dir.WriteFile("locked/inner/file", {1, 2, 3});
    EXPECT_EQ(ReadFileBytes(dir.Path("locked/inner/file")), (Bytes{1, 2, 3}));
    ::chmod(dir.Path("locked/inner").c_str(), 0);
    ::chmod(dir.Path("locked").c_str(), 0500);
    // The modes just set shut out an ordinary user, so both this count and the removal at the end
    // of the block have to get past them.
    EXPECT_EQ(dir.FileCount(), 1u);
  }
  EXPECT_FALSE(fs::exists(kept));
}

TEST(FilterKitFiles, EnvironmentOpensTheResourceFile) {
  FilterTestEnv env;
  const std::string resources = std::string(KRPLS_BIN_DIR) + "/DAD.RES";
  // The resource file is optional: the environment must have it exactly when it exists, so the
  // test holds either way.
  EXPECT_EQ(env.resourceFile() != nullptr, fs::exists(resources)) << resources;
  env.Set("BUFFERSIZE", "512");
  EXPECT_STREQ(core::GetTag(env.tags(), "BUFFERSIZE"), "512");
}

TEST(FilterKitFiles, ByteFixturesInBothByteOrders) {
  // The zero written by U32Le lies at 6 to 9, after 2 + 2 + 2 bytes, and is what PatchU32Le fills
  // in later. Big-endian -2 is FF FF FF FE.
  ByteFixture fixture;
  fixture.Text("BM")
      .U16Le(0x1234)
      .U16Be(0x1234)
      .U32Le(0)
      .I32Be(-2)
      .Fill(7, 2)
      .Append(Bytes{9})
      .PatchU32Le(6, 0xA1B2C3D4);
  EXPECT_EQ(fixture.bytes(), (Bytes{'B', 'M', 0x34, 0x12, 0x12, 0x34, 0xD4, 0xC3, 0xB2, 0xA1, 0xFF,
                                    0xFF, 0xFF, 0xFE, 7, 7, 9}));
  // Two bytes at 16 would need 16 and 17, but the last byte written is at 16.
  EXPECT_NONFATAL_FAILURE(fixture.PatchU16Be(16, 1), "beyond the 17 bytes written");
}

TEST(FilterKitTools, RunToolPassesArgumentsAsTheyAre) {
  ASSERT_TRUE(ToolAvailable("sh"));
  EXPECT_FALSE(ToolAvailable("krpls-no-such-tool"));
  std::string output;
  // The word after the script becomes $0, so four arguments are printed, each followed by a bar:
  // the space, the quote, the unexpanded $HOME and the empty one all survive. The output also
  // holds what went to stderr.
  EXPECT_EQ(RunTool({"sh", "-c", "printf '%s|' \"$@\"; echo err >&2; exit 3", "sh", "a b", "c'd",
                     "$HOME", ""},
                    &output),
            3);
  EXPECT_EQ(output, "a b|c'd|$HOME||err\n");
  EXPECT_EQ(RunTool({"true"}), 0);
  // -1 stands for a run without an exit status of its own: the tool was not found or, as below, a
  // signal ended it.
  EXPECT_EQ(RunTool({"krpls-no-such-tool"}), -1);
  EXPECT_EQ(RunTool({"sh", "-c", "kill -9 $$"}), -1);
}

}  // namespace
}  // namespace krpls::testkit
