/*
 * Runs the TWAIN reader against a scripted source and compares the bands, palette, pitches and
 * result codes it delivers with what the script holds. A test fills script_ with an image and the
 * source's answers, then calls Read, which takes the source through load, open, negotiation and
 * enable before handing the reader's three entry points to the test kit. The source shares script_
 * with the test, so counters such as the number of transfers can be read afterwards. Tests with a
 * table of cases call TearDown and SetUp between cases, because the source manager, the libraries
 * and the recorded message boxes are global state.
 */
#include "interop/twn_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/twain_driver.h"
#include "interop/twain.h"
#include "platform/library.h"
#include "platform/twain_manager.h"
#include "platform/twain_scripted.h"
#include "platform/win.h"
#include "tests/kit/filter_kit.h"
#include "view/app_state.h"

namespace krpls::interop {
namespace {

using namespace platform;
using engine::Rgb;

// The scripted source opened, negotiated and enabled without its dialog, so its first
// image is ready when the reader opens.
class TwnReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(OpenWindowLayer());
    SetMessageBoxLog(nullptr);
    ResetRecordedMessageBoxes();
    ResetTwainState();
    ResetTwainManager();
    ResetLibraries();
    // A new script replaces the old one, so a case loop must set its flavour, buffer sizes and
    // images after SetUp, not before.
    script_ = std::make_shared<ScriptedTwainScript>();
    script_->flavour = TWPF_CHOCOLATE;
  }
  // Also runs at the head of a table's loop, ahead of SetUp. The calls stay paired, since the
  // framework's own SetUp comes before the first and its own TearDown after the last.
  void TearDown() override {
    ResetTwainState();
    ResetTwainManager();
    CloseWindowLayer();
    SetMessageBoxLog(stderr);
    unsetenv("KRPLS_BACKEND");
  }
  // Opens the source and readies its first image: the result of the enable.
  uint16_t Ready() {
    // Returns a failure code instead of asserting, because gtest's fatal assertions need a
    // function that returns void.
    std::vector<std::unique_ptr<TwainSource>> sources;
    sources.push_back(MakeScriptedTwainSource(script_));
    SetTwainSources(std::move(sources));
    if (!LoadTwainManager(false)) return TWRC_FAILURE;
    // Opening is a request to the source manager, so there is no destination; the enable below
    // goes to the opened source itself.
    if (SendTwainTriplet(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, TwainSourceIdentity()) !=
        TWRC_SUCCESS)
      return TWRC_FAILURE;
    // Capabilities are negotiated between open and enable: TWAIN lets an application set them
    // while the source is open but not yet enabled.
    if (TwainNegotiateCaps() != kOk) return TWRC_FAILURE;
    TW_USERINTERFACE ui{0, 0, kNoWindow};
    return SendTwainTriplet(TwainSourceIdentity(), DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS,
                            &ui);
  }
  // The input is empty because the pixels come from the source. Any setting or script change must
  // be made before this call, since negotiation and the first image are over when the reader
  // starts.
  Result Read(testkit::ReadResult* out) {
    EXPECT_EQ(Ready(), TWRC_SUCCESS);
    testkit::ReadOptions options;
    // Keeps the raw band bytes, so tests can check padding and channel order as well as pixels.
    options.keepBandRows = true;
    return testkit::RunReader(env_, driver_, testkit::BytesInput({}), out, options);
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const MessageBoxCall& call : RecordedMessageBoxes()) texts.push_back(call.text);
    return texts;
  }

  // Lives as long as the test, not the case: SetUp leaves it alone, so a setting made for one case
  // is still there in the next unless it is overwritten or cleared.
  testkit::FilterTestEnv env_;
  engine::FilterDriver driver_{OpenTwainSource, ReadTwainStrip, CloseTwainSource, "TWN"};
  std::shared_ptr<ScriptedTwainScript> script_;
};

// Byte i is i * step modulo 256: with step 3, byte 100 is 300 - 256 = 44. Steps that make
// neighbouring rows differ let a misplaced row show up.
std::vector<uint8_t> Ramp(size_t n, int step = 1) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * static_cast<size_t>(step));
  return bytes;
}

TEST_F(TwnReaderTest, RgbRowsBecomeBlueGreenRedZeroBandsWithoutPalette) {
  // Two pixels a row, three rows: red, green, blue values count up.
  script_->images.push_back(MakeScriptedImage(TWPT_RGB, 24, 2, 3, Ramp(18)));
  testkit::ReadResult out;
  ASSERT_EQ(Read(&out), kOk) << out.fault;
  EXPECT_EQ(out.image.bitsPerPixel, 24);
  EXPECT_EQ(out.image.height, 3);
  EXPECT_EQ(out.paletteFlags, 0);
  EXPECT_EQ(out.blackIndex, 0);
  EXPECT_EQ(out.whiteIndex, 0);
  // Two pixels take 6 bytes in the source and 8 in the band, where a zero byte follows blue, green
  // and red.
  ASSERT_EQ(out.bandRows.size(), 3u * 8u);
  const testkit::Bytes firstRow(out.bandRows.begin(), out.bandRows.begin() + 8);
  EXPECT_EQ(firstRow, (testkit::Bytes{2, 1, 0, 0, 5, 4, 3, 0}));
  // Pixel 1 of row 2 starts at source byte 2 * 6 + 1 * 3 = 15.
  EXPECT_EQ(out.image.ColorAt(1, 2), (Rgb{15, 16, 17}));
  EXPECT_EQ(out.pitchX, 847);  // 300 dpi
}

// What the source offers for one image, and the palette the reader must build from it.
struct PaletteCase {
  const char* label;
  int16_t pixelType;
  int16_t bits;
  // Empty means that the source refuses the flavour capability.
  std::optional<int32_t> flavour;
  std::vector<uint8_t> greyResponse;
  // The source's return code for the grey response; the curve counts on TWRC_SUCCESS alone.
  uint16_t greyResult;
  std::vector<TW_ELEMENT8> sourcePalette;
  // Entries 0, 1 and the last one, and the white index.
  Rgb first, second, last;
  uint16_t whiteIndex;
};

// The cases fix which answer wins. For grey, a confirmed and written response beats the flavour;
// otherwise a ramp follows the flavour, dark to light if there is none. A palette image takes the
// source's palette, or else a rising ramp even when the flavour is vanilla.
TEST_F(TwnReaderTest, PalettesComeFromResponseSourcePaletteFlavourOrRamp) {
  const std::vector<uint8_t> inverse = [] {
    std::vector<uint8_t> g(16);
    // Runs down from 255 to 0 in 16 steps of 17, the reverse of the chocolate ramp, so entry 1 is
    // 238 where the ramp has 17.
    for (int i = 0; i < 16; ++i) g[size_t(i)] = uint8_t(255 - 17 * i);
    return g;
  }();
  const std::vector<PaletteCase> cases = {
      {"vanilla black-and-white",
       TWPT_BW,
       1,
       TWPF_VANILLA,
       {},
       TWRC_FAILURE,
       {},
       {255, 255, 255},
       {0, 0, 0},
       {0, 0, 0},
       0},
      {"chocolate black-and-white",
       TWPT_BW,
       1,
       TWPF_CHOCOLATE,
       {},
       TWRC_FAILURE,
       {},
       {0, 0, 0},
       {255, 255, 255},
       {255, 255, 255},
       1},
      {"black-and-white from the palette",
       TWPT_BW,
       1,
       std::nullopt,
       {},
       TWRC_FAILURE,
       {{0, 255, 0, 0}, {1, 0, 0, 255}},
       {255, 0, 0},
       {0, 0, 255},
       {0, 0, 255},
       0},
      {"grey ramp",
       TWPT_GRAY,
       4,
       TWPF_CHOCOLATE,
       {},
       TWRC_FAILURE,
       {},
       {0, 0, 0},
       {17, 17, 17},
       {255, 255, 255},
       15},
      {"vanilla grey ramp",
       TWPT_GRAY,
       4,
       TWPF_VANILLA,
       {},
       TWRC_FAILURE,
       {},
       {255, 255, 255},
       {238, 238, 238},
       {0, 0, 0},
       0},
      {"grey ramp without flavour",
       TWPT_GRAY,
       4,
       std::nullopt,
       {},
       TWRC_FAILURE,
       {},
       {0, 0, 0},
       {17, 17, 17},
       {255, 255, 255},
       15},
      {"grey response",
       TWPT_GRAY,
       4,
       TWPF_CHOCOLATE,
       inverse,
       TWRC_SUCCESS,
       {},
       {255, 255, 255},
       {238, 238, 238},
       {0, 0, 0},
       0},
      // An answer that is not a success leaves the response unused, however it looks.
      {"grey response not confirmed",
       TWPT_GRAY,
       4,
       TWPF_CHOCOLATE,
       inverse,
       TWRC_CHECKSTATUS,
       {},
       {0, 0, 0},
       {17, 17, 17},
       {255, 255, 255},
       15},
      {"grey response unwritten",
       TWPT_GRAY,
       4,
       TWPF_CHOCOLATE,
       {},
       TWRC_CHECKSTATUS,
       {},
       {0, 0, 0},
       {17, 17, 17},
       {255, 255, 255},
       15},
      // A source that takes the identity curve without writing it back.
      {"grey response accepted unwritten",
       TWPT_GRAY,
       4,
       TWPF_CHOCOLATE,
       {},
       TWRC_SUCCESS,
       {},
       {0, 0, 0},
       {17, 17, 17},
       {255, 255, 255},
       15},
      {"source palette",
       TWPT_PALETTE,
       2,
       TWPF_CHOCOLATE,
       {},
       TWRC_FAILURE,
       {{0, 10, 20, 30}, {1, 255, 255, 255}, {2, 1, 2, 3}, {3, 0, 0, 0}},
       {10, 20, 30},
       {255, 255, 255},
       {0, 0, 0},
       1},
      {"palette type as grey ramp",
       TWPT_PALETTE,
       2,
       TWPF_VANILLA,
       {},
       TWRC_FAILURE,
       {},
       {0, 0, 0},
       {85, 85, 85},
       {255, 255, 255},
       3},
  };
  for (const PaletteCase& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    script_->flavour = c.flavour;
    // Eight pixels take as many bytes as a pixel has bits, so a 4-bit row is 4 bytes. The pixels
    // stay zero, as the palette is what is tested.
    ScriptedTwainImage image =
        MakeScriptedImage(c.pixelType, c.bits, 8, 2, std::vector<uint8_t>(size_t(c.bits) * 2, 0));
    image.grayResponse = c.greyResponse;
    image.grayResponseResult = c.greyResult;
    image.palette = c.sourcePalette;
    script_->images.push_back(image);
    testkit::ReadResult out;
    ASSERT_EQ(Read(&out), kOk) << out.fault;
    // One entry for each possible pixel value: 2, 4 or 16. An even ramp therefore climbs by 255,
    // 85 or 17.
    ASSERT_EQ(out.image.palette.size(), size_t{1} << c.bits);
    EXPECT_EQ(out.paletteFlags & engine::kPalettePresent, engine::kPalettePresent);
    EXPECT_EQ(out.image.palette[0], c.first);
    EXPECT_EQ(out.image.palette[1], c.second);
    EXPECT_EQ(out.image.palette.back(), c.last);
    EXPECT_EQ(out.whiteIndex, c.whiteIndex);
  }
}

// The refusal shows one message box but does not stop the read, and index 0 falls back to black.
TEST_F(TwnReaderTest, AFlavourTheSourceDoesNotKnowIsReportedAndTheDefaultsApply) {
  script_->flavour = std::nullopt;  // refused with "unknown capability"
  script_->images.push_back(MakeScriptedImage(TWPT_BW, 1, 8, 1, {0x0F}));
  testkit::ReadResult out;
  ASSERT_EQ(Read(&out), kOk) << out.fault;
  EXPECT_EQ(out.image.palette[0], (Rgb{0, 0, 0}));
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{"6 - Unknown capability."});
}

// The height is the smaller of the announced and delivered row counts: 50 announced and 30
// delivered give 30, 20 and 45 give 20. An announced length of -1 sets no limit.
TEST_F(TwnReaderTest, TheDocumentIsAsTallAsTheRowsDelivered) {
  struct Case {
    const char* label;
    int32_t announced;
    int32_t delivered;
    int32_t height;
  };
  for (const Case& c : {Case{"fewer rows", 50, 30, 30}, Case{"length unknown", -1, 37, 37},
                        Case{"more rows", 20, 45, 20}, Case{"as announced", 40, 40, 40}}) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    // 100 grey pixels a row; a buffer of 7 rows, so the rows arrive over many transfers
    // and bands end inside them.
    ScriptedTwainImage image =
        MakeScriptedImage(TWPT_GRAY, 8, 100, c.announced, Ramp(size_t(100 * c.delivered), 3));
    // Minimum, maximum and preferred transfer size: 700 bytes are 7 rows of 100.
    script_->setup = {100, 700, 700};
    script_->images.push_back(image);
    // Room for 10 whole rows in a band against 7 in a transfer, so the two boundaries drift apart.
    env_.Set("BUFFERSIZE", "1024");
    testkit::ReadResult out;
    ASSERT_EQ(Read(&out), kOk) << out.fault;
    EXPECT_EQ(out.image.height, c.height);
    // Fatal because the comparison below takes its length from bandRows and would run past the
    // source rows if there were too many.
    ASSERT_EQ(out.bandRows.size(), size_t(100 * c.height));
    EXPECT_TRUE(std::equal(out.bandRows.begin(), out.bandRows.end(), image.rows.begin()));
  }
}

// The preferred size 65528 is still taken and 65529 is not. The setting then counts by its whole
// part, 9000.7 as 9000, and the minimum is the floor, also when the setting is absent or not a
// number.
TEST_F(TwnReaderTest, BufferSizeIsThePreferredOneUpTo65528ElseTheSettingAtLeastTheMinimum) {
  struct Case {
    const char* label;
    uint32_t minimum, preferred;
    const char* setting;
    uint32_t expected;
  };
  for (const Case& c :
       {Case{"preferred", 100, 65528, nullptr, 65528}, Case{"setting", 100, 65529, "9000.7", 9000},
        Case{"raised to the minimum", 5000, 65529, "4000", 5000},
        Case{"no setting", 300, 70000, nullptr, 300},
        Case{"junk setting", 300, 70000, "lots", 300}}) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    // Drops the value left by the previous case.
    env_.Set("BUFFERSIZE", nullptr);
    script_->setup = {c.minimum, 0x100000, c.preferred};
    script_->images.push_back(MakeScriptedImage(TWPT_GRAY, 8, 10, 1, Ramp(10)));
    ScriptedTwainImage& image = script_->images.back();
    (void)image;
    // The frame's settings are what negotiation reads.
    core::TagList* settings = env_.tags();
    view::Frame().settingsTags = settings;
    if (c.setting) env_.Set("BUFFERSIZE", c.setting);
    // The size is settled by negotiation, so the reader need not run. The checks here are not
    // fatal, so the line that takes env_'s list out of the frame is reached even when they fail.
    EXPECT_EQ(Ready(), TWRC_SUCCESS);
    EXPECT_EQ(GetTwainBufferSize(), c.expected);
    view::Frame().settingsTags = nullptr;
  }
}

TEST_F(TwnReaderTest, AWholeImageInOneBufferAbove64KIsCopiedWhole) {
  // 300 rows of 400 bytes, 120,000 bytes in one transfer.
  script_->setup = {400, 0x100000, 0x20000};
  // The preferred 0x20000 is above 65528, so this setting decides, and 120,000 bytes fit into it
  // at once.
  env_.Set("BUFFERSIZE", "200000");
  view::Frame().settingsTags = env_.tags();
  const std::vector<uint8_t> rows = Ramp(400 * 300, 7);
  script_->images.push_back(MakeScriptedImage(TWPT_GRAY, 8, 400, 300, rows));
  testkit::ReadResult out;
  const Result r = Read(&out);
  // Cleared before the first fatal check, which would otherwise leave the frame pointing at a list
  // that dies with env_.
  view::Frame().settingsTags = nullptr;
  ASSERT_EQ(r, kOk) << out.fault;
  EXPECT_EQ(GetTwainBufferSize(), 200000u);
  EXPECT_EQ(script_->transfers, 1);
  EXPECT_EQ(out.bandRows, rows);
}

// A transfer row longer than the band row is cut, and a shorter one leaves zeros. In the short RGB
// row, bytes 0 to 2 make the first pixel; byte 3 is an incomplete second pixel, which becomes zero
// as a whole.
TEST_F(TwnReaderTest, RowsOfAnotherLengthAreCutOrZeroFilled) {
  struct Case {
    const char* label;
    int16_t type, bits;
    uint32_t stride;
    std::optional<uint32_t> reported;
    testkit::Bytes expectedRow;  // the band row of the first source row
  };
  // Rows of 4 grey pixels (band rows of 4 bytes) and of 2 RGB pixels (8 bytes).
  const std::vector<Case> cases = {
      {"longer transfer rows", TWPT_GRAY, 8, 8, std::nullopt, {0, 1, 2, 3}},
      {"shorter transfer rows", TWPT_GRAY, 8, 3, std::nullopt, {0, 1, 2, 0}},
      {"no row length reported", TWPT_GRAY, 8, 4, 0u, {0, 1, 2, 3}},
      {"short RGB rows", TWPT_RGB, 24, 4, std::nullopt, {2, 1, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    ScriptedTwainImage image = MakeScriptedImage(c.type, c.bits, c.type == TWPT_RGB ? 2 : 4, 3,
                                                 Ramp(size_t(c.stride) * 3));
    // Replaces the row length that would follow from width and depth, so the ramp above holds
    // three rows of this many bytes.
    image.stride = c.stride;
    image.reportedBytesPerRow = c.reported;
    script_->images.push_back(image);
    testkit::ReadResult out;
    ASSERT_EQ(Read(&out), kOk) << out.fault;
    ASSERT_EQ(out.image.height, 3);
    const size_t rowBytes = c.expectedRow.size();
    ASSERT_EQ(out.bandRows.size(), 3 * rowBytes);
    EXPECT_EQ(testkit::Bytes(out.bandRows.begin(), out.bandRows.begin() + long(rowBytes)),
              c.expectedRow);
  }
}

TEST_F(TwnReaderTest, ARowWiderThanTheBandBufferStillGetsBandsOfOneRow) {
  env_.Set("BUFFERSIZE", "100");  // the band buffer holds no whole row of 400 bytes
  const std::vector<uint8_t> rows = Ramp(400 * 5, 5);
  script_->images.push_back(MakeScriptedImage(TWPT_GRAY, 8, 400, 5, rows));
  testkit::ReadResult out;
  ASSERT_EQ(Read(&out), kOk) << out.fault;
  // 100 / 400 leaves no whole row per band, yet the reader must advance, so five rows come as five
  // bands.
  EXPECT_EQ(out.bands, 5u);
  EXPECT_EQ(out.bandRows, rows);
}

TEST_F(TwnReaderTest, AResolutionBelowOneDotAnInchKeepsTheDefaultPitch) {
  ScriptedTwainImage image = MakeScriptedImage(TWPT_GRAY, 8, 4, 2, Ramp(8));
  // A TWAIN fixed-point number is a whole part and a fraction in 65536ths: {0, 0x8000} is 0.5 dpi.
  // The negative value below counts as unusable too.
  image.info.XResolution = {0, 0x8000};
  image.info.YResolution = {-3, 0};
  script_->images.push_back(image);
  testkit::ReadResult out;
  ASSERT_EQ(Read(&out), kOk) << out.fault;
  EXPECT_EQ(out.pitchX, 0);
  EXPECT_EQ(out.pitchY, 0);
}

TEST_F(TwnReaderTest, TheBufferHandleGivesTheSameRowsAsItsPointer) {
  env_.Set("TWAINXFER", "handle");
  script_->setup = {16, 64, 16};
  const std::vector<uint8_t> rows = Ramp(8 * 9);
  script_->images.push_back(MakeScriptedImage(TWPT_GRAY, 8, 8, 9, rows));
  testkit::ReadResult out;
  ASSERT_EQ(Read(&out), kOk) << out.fault;
  EXPECT_EQ(out.bandRows, rows);
  // 72 bytes at 16 a transfer need five transfers, so the handle is used repeatedly.
  EXPECT_GT(script_->transfers, 4);
}

// The box count tells the failures apart: a failure with TWCC_OPERATIONERROR was already shown by
// the source and adds no box, while one without a condition is reported once.
TEST_F(TwnReaderTest, RefusedImagesAndTransfersEndWithTheirCodes) {
  struct Case {
    const char* label;
    std::function<void(ScriptedTwainImage&)> change;
    Result code;
    size_t boxes;
  };
  const std::vector<Case> cases = {
      {"compressed", [](ScriptedTwainImage& i) { i.info.Compression = 1; }, kErrTwain, 0},
      {"planar colour", [](ScriptedTwainImage& i) { i.info.Planar = 1; }, kErrTwain, 0},
      {"48-bit colour", [](ScriptedTwainImage& i) { i.info.BitsPerPixel = 48; }, kErrTwain, 0},
      {"no width", [](ScriptedTwainImage& i) { i.info.ImageWidth = 0; }, kErrTwain, 0},
      {"unknown pixel type", [](ScriptedTwainImage& i) { i.info.PixelType = 9; }, kErrTwain, 0},
      {"cancelled", [](ScriptedTwainImage& i) { i.cancelAfterBuffer = 0; }, kErrUserAbort, 0},
      {"failed, reported by the source",
       [](ScriptedTwainImage& i) {
         i.failAtBuffer = 1;
         i.failCondition = TWCC_OPERATIONERROR;
       },
       kErrTwain, 0},
      {"failed", [](ScriptedTwainImage& i) { i.failAtBuffer = 1; }, kErrTwain, 1},
      {"no rows", [](ScriptedTwainImage& i) { i.rows.clear(); }, kErrTwain, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TearDown();
    SetUp();
    // Four rows of 12 bytes fit, so the ten rows need three transfers: 4, 4 and 2.
    script_->setup = {48, 48, 48};
    ScriptedTwainImage image = MakeScriptedImage(TWPT_RGB, 24, 4, 10, Ramp(120));
    // Must come before push_back, which stores a copy.
    c.change(image);
    script_->images.push_back(image);
    testkit::ReadResult out;
    EXPECT_EQ(Read(&out), c.code);
    EXPECT_EQ(RecordedMessageBoxes().size(), c.boxes);
  }
}

}  // namespace
}  // namespace krpls::interop
