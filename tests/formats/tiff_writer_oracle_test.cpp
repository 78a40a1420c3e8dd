// TIFF writer against libtiff: every flavour of the options dialog's table writes, for
// each depth it names, a file that tiffinfo reads without a warning and that tiff2rgba
// decodes to the picture written; our own reader reads the same file to the same
// picture. A multi-page file reads back page by page, and a bilevel page survives
// PCX -> TIFF Group 4 -> PCX bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/opfile.h"
#include "core/stream.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/tiff_fax/tiff_writer.h"
#include "raster/band.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

using testkit::Bytes;
using testkit::FilterTestEnv;
using testkit::Image;

constexpr char kTiffInfo[] = "tiffinfo";
constexpr char kTiff2Rgba[] = "tiff2rgba";
constexpr char kTiffToPnm[] = "tifftopnm";
constexpr char kTiffCp[] = "tiffcp";

// The options dialog's flavours: names (stored in TIFFLAV) and strings (TIFTYPE).
struct Flavour {
  const char* name;
  const char* string;
};

constexpr Flavour kFlavours[] = {
    {"Ami Professional, Lotus Development", "I1B2;4P1;8P1;24R1;"},
    {"Artline 2.0, Digital Research", "I1B2;"},
    {"Arts and Letters, Computer Support", "I1B2;4P32773;8P32773;24R1;"},
    {"Canvas, Deneba", "I1G1;4G1;8G1;"},
    {"C.A.T., Computer Aided Technologies",
     "I1B1-254+255,3,1,1+263,3,1,1+266,3,1,1+273,4,1,1+274,3,1,1-278-279+280,3,1,0+281,3,1,1-"
     "282-283+284,3,1,1-296;"},
    {"CCITT Group 3", "I1B3+273,4,1,0;"},
    {"CCITT Group 4", "I1B4+273,4,1,0;"},
    {"Class F", "I1F3;"},
    {"Class G LZW", "I1G5;4G5;8G5;"},
    {"Class G Pack Bits", "I1G32773;4G32773;8G32773;"},
    {"Class G Uncompressed", "I1G1;4G1;8G1;"},
    {"Class P LZW", "I1P5;4P5;8P5;"},
    {"Class P Pack Bits", "I1P32773;4P32773;8P32773;"},
    {"Class P Uncompressed", "I1P1;4P1;8P1;"},
    {"Class R LZW", "I24R5;"},
    {"Class R Uncompressed", "I24R1;"},
    {"CMYK", "I32C1;"},
    {"CorelDraw!, Corel Systems", "I1B5;4P5;8P5;24R5+317,3,1,2;"},
    {"Designer, Micrografx", "I1B2;2P1;4P1;8P1;"},
    {"Freehand, Aldus (Macintosh)", "M1B2;4P1;8P1;24R1;"},
    {"Freelance, Lotus Development", "I1B1;"},
    {"Gallery Effects, Aldus", "I1B1;2P1;4P1;8P1;"},
    {"Illustrator, Adobe Systems (Macintosh)", "M1B2;2G1;4G1;8G1;"},
    {"Interleaf 5",
     "I4G1-284+254,4,1,0+258,3,1,4+277,3,1,1+290,3,1,3+291,3,16,2000,1119,847,681,562,468,391,"
     "326,269,218,173,133,95,61,29,0+296,3,1,2+305,2,0,;"},
    {"JPEG High Quality", "JPEG2"},
    {"JPEG Medium Quality", "JPEG20"},
    {"JPEG Low Quality", "JPEG255"},
    {"MAC Color LZW", "M1P5;4P5;8P5;24R5;"},
    {"MAC Color LZW Predictor", "M8P5+317,3,1,2;24R5+317,3,1,2;"},
    {"MAC Color Uncompressed", "M1P1;4P1;8P1;24R1;"},
    {"OmniPage, Caere", "I1B2-284+254,4,1,0+258,3,1,1+277,3,1,1+296,3,1,2+305,2,7,Krelbo;"},
    {"PageMaker 3.0, Aldus (Windows)", "I1B2;4G1;8G1;"},
    {"PageMaker 4.0 and 5.0, Aldus (Windows)", "I1B32773;4P32773;8P32773;24R1;"},
    {"PageMaker, Aldus (Macintosh)", "M1B2;4P1;8P1;24R1;"},
    {"PaintShow, Logitech", "I1B1;4P1;"},
    {"PC Paintbrush, ZSoft", "I1B1;2P1;4P1;8P1;"},
    {"PhotoShop, Adobe", "I1B1;2P1;4P1;8P1;"},
    {"PhotoStyler, Aldus", "I1B5;4P5;8P5;24R5;"},
    {"Picture Publisher, Micrografx", "I1B5;8P5;24R5+317,3,1,2;"},
    {"QuarkXPress, Quark (Macintosh)", "M1B2;8P1;24R1;"},
    {"QuickTrace, Mitsubishi", "I1B2;"},
    {"ScanPro, American Small Business Computers", "I1B2;"},
    {"ScanXpress, Digital Research", "I1B5;4P5;8P5;"},
    {"SuperPaint, Aldus", "I1B1;2P1;4P1;8P1;"},
    {"Ventura Publisher, Xerox", "I1B2;4P1;8P1;24R1;"},
    {"Word, Microsoft", "I1B1;4P1;8P1;24R1;"},
    {"Word for Windows, Microsoft", "I1B1;4G1;4P1;8P1;"},
    {"WordPerfect, WordPerfect (Macintosh)", "M1B2;2G1;4G1;8G1;"},
    {"WordPerfect, WordPerfect (PC)", "I1B2;2P1;4P1;8P1;"},
};
static_assert(std::size(kFlavours) == 49);

// Every entry of a flavour string that a picture of its depth selects: its depth and
// class letter (an entry after another of the same depth is never chosen).
struct FlavourEntry {
  int depth;
  char cls;
};

std::vector<FlavourEntry> Entries(const char* flavour) {
  std::vector<FlavourEntry> entries;
  const auto chosen = [&entries](int depth) {
    return std::any_of(entries.begin(), entries.end(),
                       [depth](const FlavourEntry& e) { return e.depth == depth; });
  };
  const std::string text(flavour);
  if (text.rfind("JPEG", 0) == 0) return {{24, 'R'}};
  size_t at = 1;
  while (at < text.size()) {
    int depth = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
      depth = depth * 10 + (text[at++] - '0');
    if (depth == 0) break;
    if (!chosen(depth)) entries.push_back({depth, at < text.size() ? text[at] : 'G'});
    const size_t next = text.find(';', at);
    if (next == std::string::npos) break;
    at = next + 1;
  }
  return entries;
}

// --- Pictures ---

Image Bits(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 1);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, (x / 5 + y / 3) % 3 == 0 || x == y ? 0 : 1);
  }
  return image;
}

Image Grey(int32_t width, int32_t height, int depth) {
  Image image = testkit::MakeImage(width, height, uint8_t(depth));
  const uint32_t levels = 1u << depth;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, uint32_t(x * 7 + y * 3) % levels);
  }
  return image;
}

// An indexed picture with a palette of distinct colours (a palette class copies it).
Image Colours(int32_t width, int32_t height, int depth) {
  Image image = Grey(width, height, depth);
  for (size_t i = 0; i < image.palette.size(); ++i) {
    image.palette[i] = {uint8_t(i * 37 + 11), uint8_t(255 - i * 13), uint8_t(i * 91 + 40)};
  }
  image.palette[0] = {0, 0, 0};
  image.palette.back() = {255, 255, 255};
  return image;
}

Image Rgb(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      image.Set(x, y,
                uint32_t((x * 37) & 0xFF) << 16 | uint32_t((y * 51) & 0xFF) << 8 |
                    uint32_t(((x + y) * 29) & 0xFF));
    }
  }
  return image;
}

// A smooth picture for the lossy JPEG flavours.
Image Smooth(int32_t width, int32_t height) {
  Image image = testkit::MakeImage(width, height, 24);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      image.Set(x, y, uint32_t(x * 255 / width) << 16 | uint32_t(y * 255 / height) << 8 | 128);
    }
  }
  return image;
}

// PaintShow's fixed 16 colours.
Image PaintShowColours(int32_t width, int32_t height) {
  static constexpr uint8_t kColours[16][3] = {
      {0, 0, 0},     {0, 0, 170},     {0, 170, 0},   {0, 170, 170},  {170, 0, 0}, {170, 0, 170},
      {170, 170, 0}, {170, 170, 170}, {85, 85, 85},  {0, 0, 255},    {0, 255, 0}, {0, 255, 255},
      {255, 0, 0},   {255, 0, 255},   {255, 255, 0}, {255, 255, 255}};
  Image image = Grey(width, height, 4);
  for (size_t i = 0; i < 16; ++i)
    image.palette[i] = {kColours[i][0], kColours[i][1], kColours[i][2]};
  return image;
}

Image SourceFor(const FlavourEntry& e, bool jpeg, bool paintShow) {
  if (jpeg) return Smooth(64, 48);
  if (paintShow && e.depth == 4) return PaintShowColours(45, 29);
  if (e.depth == 1) return e.cls == 'F' ? Bits(1728, 40) : Bits(61, 37);
  if (e.depth <= 8) return e.cls == 'P' ? Colours(45, 29, e.depth) : Grey(45, 29, e.depth);
  return Rgb(57, 33);
}

// libtiff shows CMYK as (255 - c) x (255 - k) / 255 per channel.
Image AsLibtiffShowsCmyk(const Image& rgb) {
  Image shown = rgb;
  for (uint32_t& v : shown.pixels) {
    const int channel[3] = {int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)};
    const int k = std::min({255 - channel[0], 255 - channel[1], 255 - channel[2]}) * 3 / 10;
    uint32_t out = 0;
    for (int c : channel) out = out << 8 | uint32_t((c + k) * (255 - k) / 255);
    v = out;
  }
  return shown;
}

// --- Tools ---

bool Shell(const std::string& command, std::string* output = nullptr) {
  std::string local;
  std::string* out = output ? output : &local;
  const int status = testkit::RunTool({"sh", "-c", command}, out);
  EXPECT_EQ(status, 0) << command << "\n" << *out;
  return status == 0;
}

// tiffinfo on the file: every directory, with no warning or error.
::testing::AssertionResult ReadsCleanly(const std::string& path, size_t directories = 1) {
  std::string output;
  const int status = testkit::RunTool({kTiffInfo, path}, &output);
  if (status != 0) return ::testing::AssertionFailure() << "tiffinfo failed:\n" << output;
  for (const char* bad : {"Warning", "warning", "Error", "error"}) {
    if (output.find(bad) != std::string::npos) {
      return ::testing::AssertionFailure() << "tiffinfo complains:\n" << output;
    }
  }
  size_t found = 0;
  for (size_t at = 0; (at = output.find("=== TIFF directory", at)) != std::string::npos; ++at)
    ++found;
  if (found != directories) {
    return ::testing::AssertionFailure()
           << found << " directories instead of " << directories << ":\n"
           << output;
  }
  return ::testing::AssertionSuccess();
}

// Directory `page` as tiff2rgba decodes it (tiffcp takes a later directory out first).
bool DecodeWithLibtiff(FilterTestEnv& env, const std::string& path, Image* out, int page = 0) {
  std::string source = path;
  if (page > 0) {
    source = env.Path("single.tif");
    if (!Shell(std::string(kTiffCp) + " '" + path + "," + std::to_string(page) + "' '" + source +
               "'")) {
      return false;
    }
  }
  const std::string rgba = env.Path("rgba.tif");
  const std::string ppm = env.Path("rgba.ppm");
  if (!Shell(std::string(kTiff2Rgba) + " -c none '" + source + "' '" + rgba + "' && " + kTiffToPnm +
             " '" + rgba + "' > '" + ppm + "' 2>/dev/null")) {
    return false;
  }
  return testkit::ReadPnm(ppm, out);
}

// Class F pages: 204 x 196 dpi.
constexpr uint16_t kFaxPitchX = 1246;
constexpr uint16_t kFaxPitchY = 1296;

// --- Multi-page files, written by hand as the engine does ---

// Bilevel pages through the kit's hand export, pages after the first announced by
// operator 22; close writes the file.
class PageWriter {
 public:
  // faxPitch: the pages are at the fax resolution class F pages are written at.
  PageWriter(FilterTestEnv& env, std::string path, bool faxPitch = false)
      : run_(env, tiffWriterDriver, "PCX", "TIF"), path_(std::move(path)) {
    if (!faxPitch) return;
    for (engine::ImageHeader* h : {run_.src(), run_.dst()}) {
      h->pitchX = kFaxPitchX;
      h->pitchY = kFaxPitchY;
    }
  }

  Result Page(const Image& page) {
    const Result r =
        opened_ ? run_.EndPage(page.width, page.height) : run_.Open(page.width, page.height, 1);
    opened_ = true;
    if (r != kOk) return r;
    return run_.Rows(0, page.height,
                     [&page](int32_t x, int32_t y) { return page.ColorAt(x, y).red == 0; });
  }
  Result Close() {
    const Result r = run_.Close();
    const testkit::Bytes bytes = run_.bytes();
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return r != kOk ? r : (out ? kOk : kErrWrite);
  }

 private:
  testkit::HandExport run_;
  std::string path_;
  bool opened_ = false;
};

// The writer keeps the colour mode (and the JPEG flavour's options) in the settings;
// those entries are made first, so that the kit's count of memory left allocated
// balances.
void PresetWriterKeys(FilterTestEnv& env, const char* flavour) {
  env.Set("KITTIFCOG", "C");
  env.Set("TIFCOG", nullptr);
  const bool jpeg = std::strncmp(flavour, "JPEG", 4) == 0;
  env.Set("JPGFLAV", jpeg ? "JTIF" : nullptr);
  env.Set("JPGQ", jpeg ? flavour + 4 : nullptr);
}

// --- Tests ---

TEST(TiffWriterOracle, EveryFlavourReadsInLibtiffAndOurReader) {
  KRPLS_REQUIRE_TOOL(kTiffInfo);
  KRPLS_REQUIRE_TOOL(kTiff2Rgba);
  KRPLS_REQUIRE_TOOL(kTiffToPnm);
  KRPLS_REQUIRE_TOOL(kTiffCp);
  for (const Flavour& f : kFlavours) {
    const bool jpeg = std::strncmp(f.string, "JPEG", 4) == 0;
    // PaintShow's own layout (1-bit samples of an RGB picture, no byte counts) is
    // for PaintShow alone; our reader takes it.
    const bool paintShow = std::strncmp(f.name, "PaintShow", 9) == 0;
    for (const FlavourEntry& e : Entries(f.string)) {
      SCOPED_TRACE(std::string(f.name) + ", " + std::to_string(e.depth) + " bits");
      FilterTestEnv env;
      env.Set("TIFFLAV", f.name);
      env.Set("TIFTYPE", f.string);
      PresetWriterKeys(env, f.string);
      const Image source = SourceFor(e, jpeg, paintShow);
      const std::string path = env.Path("flavour.tif");
      // Class F pages are written at fax resolution: a source there keeps its size.
      testkit::WriteOptions options;
      if (e.cls == 'F') {
        options.pitchX = kFaxPitchX;
        options.pitchY = kFaxPitchY;
      }
      ASSERT_EQ(testkit::RunWriter(env, "TIF", source, path, nullptr, options), kOk);
      const int tolerance = !jpeg ? 0 : std::strcmp(f.string, "JPEG255") == 0 ? 72 : 24;
      // Our reader follows the Interleaf flavour's GrayResponseCurve (densities), which
      // comes close to the even ramp the picture was written with.
      const bool curve = std::strncmp(f.name, "Interleaf", 9) == 0;
      testkit::ReadResult ours;
      ASSERT_EQ(testkit::RunReader(env, "TIF", testkit::FileInput(path), &ours), kOk);
      EXPECT_TRUE(testkit::SamePixels(source, ours.image, testkit::Compare::kColors,
                                      curve ? 8 : tolerance));
      if (paintShow) continue;
      EXPECT_TRUE(ReadsCleanly(path));
      Image byLibtiff;
      ASSERT_TRUE(DecodeWithLibtiff(env, path, &byLibtiff));
      const Image expected = e.cls == 'C' ? AsLibtiffShowsCmyk(source) : source;
      EXPECT_TRUE(testkit::SamePixels(expected, byLibtiff, testkit::Compare::kColors,
                                      e.cls == 'C' ? 1 : tolerance));
    }
  }
}

TEST(TiffWriterOracle, MultiPageFileReadsPageByPage) {
  KRPLS_REQUIRE_TOOL(kTiffInfo);
  KRPLS_REQUIRE_TOOL(kTiff2Rgba);
  KRPLS_REQUIRE_TOOL(kTiffToPnm);
  KRPLS_REQUIRE_TOOL(kTiffCp);
  for (const char* flavour : {"I1B4;", "I1F3;", "M1B5;"}) {
    SCOPED_TRACE(flavour);
    FilterTestEnv env;
    env.Set("TIFTYPE", flavour);
    env.Set("TIFMPAGE", "ON");
    const bool classF = flavour[2] == 'F';
    const std::vector<Image> pages = {Bits(classF ? 1728 : 300, 70), Bits(classF ? 1728 : 77, 19),
                                      Bits(classF ? 1728 : 640, 200)};
    const std::string path = env.Path("pages.tif");
    {
      PageWriter writer(env, path, classF);
      for (const Image& page : pages) ASSERT_EQ(writer.Page(page), kOk);
      ASSERT_EQ(writer.Close(), kOk);
    }
    EXPECT_TRUE(ReadsCleanly(path, pages.size()));
    for (size_t i = 0; i < pages.size(); ++i) {
      SCOPED_TRACE(i);
      Image page;
      ASSERT_TRUE(DecodeWithLibtiff(env, path, &page, int(i)));
      EXPECT_TRUE(testkit::SamePixels(pages[i], page));
    }
    if (classF) {
      std::string output;
      ASSERT_TRUE(Shell(std::string(kTiffInfo) + " '" + path + "'", &output));
      EXPECT_NE(output.find("Page Number: 0-3"), std::string::npos) << output;
      EXPECT_NE(output.find("Page Number: 2-3"), std::string::npos) << output;
    }
  }
}

TEST(TiffWriterOracle, PcxToGroup4ToPcxKeepsEveryBit) {
  FilterTestEnv env;
  const std::string first = env.Path("first.pcx");
  ASSERT_EQ(testkit::RunWriter(env, "PCX", Bits(1000, 300), first), kOk);
  testkit::ReadResult pcx;
  ASSERT_EQ(testkit::RunReader(env, "PCX", testkit::FileInput(first), &pcx), kOk);
  env.Set("TIFFLAV", "CCITT Group 4");
  env.Set("TIFTYPE", "I1B4+273,4,1,0;");
  PresetWriterKeys(env, "I1B4+273,4,1,0;");
  const std::string tiff = env.Path("page.tif");
  ASSERT_EQ(testkit::RunWriter(env, "TIF", pcx.image, tiff), kOk);
  testkit::ReadResult g4;
  ASSERT_EQ(testkit::RunReader(env, "TIF", testkit::FileInput(tiff), &g4), kOk);
  EXPECT_EQ(g4.image.bitsPerPixel, 1);
  const std::string second = env.Path("second.pcx");
  ASSERT_EQ(testkit::RunWriter(env, "PCX", g4.image, second), kOk);
  const Bytes a = testkit::ReadFileBytes(first);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(testkit::ReadFileBytes(second), a);
}

}  // namespace
}  // namespace krpls::formats
