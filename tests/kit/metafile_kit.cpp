#include "tests/kit/metafile_kit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string_view>

#include "core/byte_cursor.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/host_services.h"
#include "engine/plan_services.h"
#include "engine/reopen.h"
#include "formats/metafile/kmx.h"
#include "raster/raster_stage.h"
#include "vector/pipeline.h"

namespace krpls::testkit {
namespace {

namespace fs = std::filesystem;
using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// Weighs the channels into a brightness scaled by 1000, which keeps the test in whole numbers.
// Pure red gives 299 * 255 = 76245, below 128000, and counts as ink; pure green gives 149685 and
// counts as paper.
bool Ink(engine::Rgb c) { return 299 * c.red + 587 * c.green + 114 * c.blue < 128 * 1000; }

// Ink measured against the whole picture, so moving or scaling the drawing within its page changes
// the map.
struct InkMap {
  std::vector<double> cells;  // share of ink per cell, row by row
  // Starts inside out so that the first ink pixel sets all four sides through min and max. Without
  // ink it stays that way, so check any before using it.
  double box[4] = {1, 1, 0, 0};  // left, top, right, bottom as shares of the sides
  bool any = false;
};

// Lays a cells by cells grid over the picture and turns ink counts into shares, which lets
// pictures of different pixel sizes be compared. cells must be at least 1, or the first pixel
// would index an empty vector.
InkMap MapInk(const Image& image, int cells) {
  InkMap map;
  map.cells.assign(static_cast<size_t>(cells) * cells, 0.0);
  // Cells can hold unequal numbers of pixels, so each needs its own divisor: 10 pixels across 4
  // cells split as 3, 2, 3, 2.
  std::vector<int> counts(map.cells.size(), 0);
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      // Multiplying before dividing keeps the integer result in 0 to cells - 1. In a picture 100
      // wide with 8 cells, x = 12 falls in column 0 and x = 13 in column 1.
      const size_t cell = static_cast<size_t>(y * cells / image.height) * cells +
                          static_cast<size_t>(x * cells / image.width);
      ++counts[cell];
      if (!Ink(image.ColorAt(x, y))) continue;
      map.cells[cell] += 1;
      map.any = true;
      map.box[0] = std::min(map.box[0], double(x) / image.width);
      map.box[1] = std::min(map.box[1], double(y) / image.height);
      // The far edges use x + 1 and y + 1 because a pixel has width; a picture full of ink then
      // gives exactly 0, 0, 1, 1.
      map.box[2] = std::max(map.box[2], double(x + 1) / image.width);
      map.box[3] = std::max(map.box[3], double(y + 1) / image.height);
    }
  }
  for (size_t i = 0; i < map.cells.size(); ++i) {
    // A picture with fewer pixels than cells along a side leaves some cells without pixels; they
    // stay at 0 instead of becoming 0 / 0.
    if (counts[i]) map.cells[i] /= counts[i];
  }
  return map;
}

// GraphicsMagick turns any picture file into a PAM the kit reads.
AssertionResult ReadThroughGm(const std::string& path, const std::string& pam, Image* out) {
  std::string output;
  // gm chooses the output format from the suffix of the target name, so pam must end in a suffix
  // whose format ReadPnm can read.
  if (RunTool({"gm", "convert", path, pam}, &output) != 0) {
    return AssertionFailure() << "gm convert " << path << ": " << output;
  }
  return ReadPnm(pam, out);
}

std::string StringOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

// Takes the op word and payload as given, without checking that they fit together, so a test can
// also add records the typed helpers below would not build.
OpStream& OpStream::Add(uint16_t opWord, std::vector<uint8_t> payload) {
  records_.push_back({opWord, std::move(payload)});
  return *this;
}

OpStream& OpStream::Word(engine::GraphicalOp op, uint16_t value) {
  engine::Payload payload;
  // EXPECT_EQ does not stop the test: a refused value is reported as a failure and the record is
  // still added with whatever the payload then holds. The other builders here behave the same way.
  EXPECT_EQ(engine::BuildWord(op, value, &payload), kOk);
  return Add(engine::MakeOpWord(op), payload);
}

OpStream& OpStream::Colour(engine::GraphicalOp op, engine::Rgb colour) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildColor(op, colour, &payload), kOk);
  return Add(engine::MakeOpWord(op), payload);
}

OpStream& OpStream::Point(engine::GraphicalOp op, int16_t x, int16_t y) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildPointOp(op, engine::kFormatI16, {double(x), double(y)}, &payload), kOk);
  return Add(engine::MakeOpWord(op), payload);
}

OpStream& OpStream::Poly(engine::GraphicalOp op, const std::vector<engine::FormatPoint>& points) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildPoly(op, engine::kFormatI16, points, &payload), kOk);
  return Add(engine::MakeOpWord(op), payload);
}

OpStream& OpStream::RealPoint(engine::GraphicalOp op, double x, double y) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildPointOp(op, engine::kFormatF32x3, {x, y, 0}, &payload), kOk);
  // The op word has to name the format the payload was built in, so kFormatF32x3 is passed to both
  // calls. The integer helpers build with kFormatI16 and leave the format argument out.
  return Add(engine::MakeOpWord(op, engine::kFormatF32x3), payload);
}

OpStream& OpStream::RealPoly(engine::GraphicalOp op, const std::vector<engine::FormatPoint>& points) {
  engine::Payload payload;
  EXPECT_EQ(engine::BuildPoly(op, engine::kFormatF32x3, points, &payload), kOk);
  return Add(engine::MakeOpWord(op, engine::kFormatF32x3), payload);
}

// Lists each op word once, in order of first use: records A, B, A give A, B. The whole word is
// compared, so one operator used in two formats is declared twice.
std::vector<engine::DeclaredOp> OpStream::declared() const {
  std::vector<engine::DeclaredOp> ops;
  for (const TestRecord& r : records_) {
    if (std::none_of(ops.begin(), ops.end(), [&](const engine::DeclaredOp& d) { return d.opWord == r.op; })) {
      ops.push_back({r.op, 0});
    }
  }
  return ops;
}

std::vector<Item> OpStream::items() const {
  std::vector<Item> items;
  for (const TestRecord& r : records_) items.push_back({r.op, r.payload});
  return items;
}

// Takes int where OpStream::Point takes int16_t, so a coordinate beyond 16 bits reaches
// BuildPointOp unnarrowed and the builder decides what to do with it.
Item PointItem(engine::GraphicalOp op, int x, int y) {
  engine::Payload p;
  EXPECT_EQ(engine::BuildPointOp(op, engine::kFormatI16, {double(x), double(y)}, &p), kOk);
  return {engine::MakeOpWord(op), p};
}

Item WordItem(engine::GraphicalOp op, uint16_t value) {
  engine::Payload p;
  EXPECT_EQ(engine::BuildWord(op, value, &p), kOk);
  return {engine::MakeOpWord(op), p};
}

Item PolyItem(engine::GraphicalOp op, const std::vector<engine::FormatPoint>& points) {
  engine::Payload p;
  EXPECT_EQ(engine::BuildPoly(op, engine::kFormatI16, points, &p), kOk);
  return {engine::MakeOpWord(op), p};
}

Item ColourItem(engine::GraphicalOp op, engine::Rgb colour) {
  engine::Payload p;
  EXPECT_EQ(engine::BuildColor(op, colour, &p), kOk);
  return {engine::MakeOpWord(op), p};
}

Item TextItem(const char* text) {
  engine::Payload p;
  EXPECT_EQ(engine::BuildText(text, &p), kOk);
  return {engine::MakeOpWord(engine::GraphicalOp::Text), p};
}

// Reads the payload as little-endian 16-bit pairs and puts a space before each number: FF FF 0A 00
// gives " -1 10". An odd last byte is left out.
std::string SignedWords(std::span<const uint8_t> payload) {
  std::string words;
  // Comparing i + 1 with the size, instead of i with size - 1, keeps an empty payload from
  // wrapping the unsigned size round.
  for (size_t i = 0; i + 1 < payload.size(); i += 2) {
    words += " " + std::to_string(static_cast<int16_t>(payload[i] | payload[i + 1] << 8));
  }
  return words;
}

std::string DumpItems(std::span<const Item> items) {
  std::ostringstream out;
  for (const Item& item : items) {
    out << "op " << engine::OpNumber(item.op);
    // The top four bits of the op word carry the format; zero is left out of the dump to keep the
    // common case short.
    if (item.op >> 12) out << " format " << (item.op >> 12);
    out << " (" << item.payload.size() << " bytes:";
    // Room for a space, two hex digits and the closing zero.
    char hex[4];
    for (size_t i = 0; i < std::min<size_t>(item.payload.size(), 32); ++i) {
      std::snprintf(hex, sizeof hex, " %02x", item.payload[i]);
      out << hex;
    }
    out << (item.payload.size() > 32 ? " ...)\n" : ")\n");
  }
  return out.str();
}

namespace {

AssertionResult ReadRendered(FilterTestEnv& env, const std::string& bmp, Image* out) {
  ReadResult read;
  // A non-zero Result means failure, and r then lives just long enough to go into the message.
  if (const Result r = RunReader(env, "BMP", FileInput(bmp), &read)) {
    return AssertionFailure() << "reading back: " << r;
  }
  *out = read.image;
  return AssertionSuccess();
}

}  // namespace

// Runs one open and export under its own settings, document list and plan services, then restores
// the previous ones. Once the globals have been swapped, errors are collected in result rather
// than returned, because an early return would leave this run's services installed for the next
// test.
AssertionResult ConvertWithEngine(const std::string& source, const char* sourceTag,
                                  const std::string& path, const char* tag,
                                  const std::vector<core::TagAssignment>& settingsGiven) {
  UseProgramSearchPath();
  core::TagList* settings = core::CreateTagList();
  // Returning here is fine since no global has been replaced yet.
  if (!settings) return AssertionFailure() << "no settings list";
  const engine::HostServices savedHost = engine::GetHostServices();
  const engine::PlanServices savedPlan = engine::GetPlanServices();
  engine::DocumentList* const savedList = engine::GetDocumentList();
  engine::HostServices host = engine::HeadlessHostServices();
  host.settings = settings;
  engine::SetHostServices(host);
  engine::DocumentList* list = nullptr;
  AssertionResult result = AssertionSuccess();
  if (engine::CreateDocumentList(&list, 4) != kOk) result = AssertionFailure() << "no document list";
  engine::SetDocumentList(list);
  // Plan services start out empty, so what the calling test had installed cannot affect the run;
  // the three install calls must follow this reset or it would wipe them out.
  engine::SetPlanServices(engine::PlanServices{});
  raster::InstallPlanServices();
  vector::InstallPlanServices();
  engine::InstallDestinationReopen();
  // Settings go in before the source is opened, so that both the open and the export run with them
  // in place.
  for (const core::TagAssignment& a : settingsGiven) (void)core::SetTag(settings, a.key.c_str(), a.value.c_str());
  engine::Document* doc = nullptr;
  if (result) {
    if (const Result r = engine::OpenDocumentFile(&doc, source.c_str(), sourceTag, nullptr)) {
      result = AssertionFailure() << "open: " << r;
    }
  }
  if (result) {
    if (const Result r = engine::ExportDocumentFile(doc, nullptr, path.c_str(), tag)) {
      result = AssertionFailure() << "export: " << r;
    }
  }
  // Checked apart from result, because a document may exist even when the export failed. It is
  // closed while this run's list and services are still installed, and before that list is freed.
  if (doc) (void)engine::CloseDocument(doc);
  engine::FreeDocumentList(list);
  engine::SetDocumentList(savedList);
  engine::SetPlanServices(savedPlan);
  // The temporary host services point at settings, so they must be replaced before the list is
  // destroyed.
  engine::SetHostServices(savedHost);
  (void)core::DestroyTagList(settings);
  return result;
}

// Gives one line of text per item for comparing whole streams in a test, with the payload shown as
// signed words unless the operator number calls for another form.
std::vector<std::string> DescribeItems(std::span<const Item> items) {
  std::vector<std::string> lines;
  for (const Item& item : items) {
    const uint16_t op = engine::OpNumber(item.op);
    std::string line = "op " + std::to_string(op) + ":";
    // Operator 14 is printed as characters without its last byte. The test for an empty payload
    // comes first because end() - 1 would not be valid there.
    if (op == 14 && !item.payload.empty()) {
      line += " " + std::string(item.payload.begin(), item.payload.end() - 1);
    } else if (op == 38 || op == 30 || op == 36) {
      // These operators print as single unsigned bytes: the first two for 38, the first three for
      // 30 and 36. A shorter payload prints what it has.
      for (size_t i = 0; i < (op == 38 ? 2u : 3u) && i < item.payload.size(); ++i) {
        line += " " + std::to_string(item.payload[i]);
      }
    } else {
      line += SignedWords(item.payload);
    }
    lines.push_back(line);
  }
  return lines;
}

AssertionResult RenderWithEngine(FilterTestEnv& env, const std::string& source, const char* sourceTag,
                                 Image* out, const std::vector<core::TagAssignment>& settingsGiven) {
  const std::string bmp = env.Path("rendered.bmp");
  std::vector<core::TagAssignment> settings{{"BMPMAT", "ON"}};
  // The caller's settings are appended after BMPMAT, and ConvertWithEngine applies them in that
  // order.
  settings.insert(settings.end(), settingsGiven.begin(), settingsGiven.end());
  AssertionResult result = ConvertWithEngine(source, sourceTag, bmp, "BMP", settings);
  if (!result) return result;
  return ReadRendered(env, bmp, out);
}

AssertionResult ExportOperatorStream(FilterTestEnv& env, const OpStream& stream, int32_t width,
                                     int32_t height, const char* tag, const std::string& path,
                                     const std::vector<core::TagAssignment>& settings) {
  ResetFilterCalls();
  ScopedTestVectorRecords picture(stream.declared(), stream.records(),
                                  engine::kHeaderVector | engine::kHeaderYDown | engine::kHeaderPitchValid);
  ScopedFilterBinding reader(FilterTable::kReader, "CGM", TestVectorReader());
  const std::string source = env.Path("exported.cgm");
  // Width and height are stored as 16-bit values, so they must lie within 0 to 65535 to arrive
  // unchanged.
  if (!WriteTestFile(source, MakeTestVectorFile(static_cast<uint16_t>(width), static_cast<uint16_t>(height)))) {
    return AssertionFailure() << "cannot write " << source;
  }
  AssertionResult result = ConvertWithEngine(source, "CGM", path, tag, settings);
  // Text streamed into a failed result extends its message, so the report shows the operators that
  // led to the failure.
  if (!result) result << "\n" << DumpItems(stream.items());
  return result;
}

AssertionResult RenderOperatorStream(FilterTestEnv& env, const OpStream& stream, int32_t width,
                                     int32_t height, Image* out) {
  // RenderWithEngine uses the same file name, so a later render in the same environment replaces
  // this file; keep the Image, not the path.
  const std::string bmp = env.Path("rendered.bmp");
  AssertionResult result =
      ExportOperatorStream(env, stream, width, height, "BMP", bmp, {{"BMPMAT", "ON"}});
  if (!result) return result;
  return ReadRendered(env, bmp, out);
}

// Compares ink by its place on the page: first whether there is any, then its share in each grid
// cell, then the edges of its bounding box. The cells find missing or wrongly filled areas; the
// box finds a small shift or a thin stray line that hardly alters a cell's share.
AssertionResult SimilarInk(const Image& expected, const Image& actual, const InkTolerance& tolerance) {
  if (expected.width <= 0 || expected.height <= 0 || actual.width <= 0 || actual.height <= 0) {
    return AssertionFailure() << "an empty picture";
  }
  const InkMap a = MapInk(expected, tolerance.cells);
  const InkMap b = MapInk(actual, tolerance.cells);
  if (a.any != b.any) return AssertionFailure() << (a.any ? "no ink drawn" : "ink where none is expected");
  for (size_t i = 0; i < a.cells.size(); ++i) {
    if (std::abs(a.cells[i] - b.cells[i]) > tolerance.coverageTolerance) {
      return AssertionFailure() << "cell (" << i % tolerance.cells << ", " << i / tolerance.cells
                                << "): ink " << b.cells[i] << ", expected " << a.cells[i];
    }
  }
  // Same order as InkMap::box, since e indexes both.
  static const char* kEdges[] = {"left", "top", "right", "bottom"};
  // With a.any false both maps are without ink at this point, and their boxes hold start values
  // that mean nothing.
  for (int e = 0; a.any && e < 4; ++e) {
    if (std::abs(a.box[e] - b.box[e]) > tolerance.boxTolerance) {
      return AssertionFailure() << "ink's " << kEdges[e] << " edge at " << b.box[e] << ", expected "
                                << a.box[e];
    }
  }
  return AssertionSuccess();
}

namespace {

// Ink measured within its own bounding box, so position and scale on the page drop out and only
// the shape remains.
struct InkCells {
  std::vector<bool> cells;
  double aspect = 0;  // width / height of the ink's bounding box
  bool any = false;
};

// Stretches the grid over the ink's box, so the same drawing with other margins or at another
// resolution gives nearly the same cells. The stretch also hides a change of proportion, which is
// why aspect is recorded separately.
InkCells MapInkCells(const Image& image, int cells) {
  InkCells map;
  const InkBox box = InkBoxOf(image);
  const int32_t left = box.left, top = box.top, right = box.right, bottom = box.bottom;
  map.cells.assign(static_cast<size_t>(cells) * cells, false);
  if (box.empty()) return map;
  map.any = true;
  // The box bounds are inclusive, so ink in columns 10 to 29 is 29 - 10 + 1 = 20 wide.
  const int32_t w = right - left + 1;
  const int32_t h = bottom - top + 1;
  map.aspect = double(w) / h;
  for (int32_t y = top; y <= bottom; ++y) {
    for (int32_t x = left; x <= right; ++x) {
      if (!Ink(image.ColorAt(x, y))) continue;
      // A single ink pixel marks the whole cell, which keeps thin lines visible. With ink 20 wide
      // and 16 cells, the last column gives 19 * 16 / 20 = 15. Ink narrower than the grid leaves
      // gaps: 4 pixels over 8 cells reach columns 0, 2, 4 and 6.
      map.cells[static_cast<size_t>((y - top) * cells / h) * cells + (x - left) * cells / w] = true;
    }
  }
  return map;
}

// Looks at the cell and its neighbours, diagonals included, with the block clipped at the edges of
// the grid.
bool InkNear(const InkCells& map, int cells, int cx, int cy) {
  for (int y = std::max(0, cy - 1); y <= std::min(cells - 1, cy + 1); ++y) {
    for (int x = std::max(0, cx - 1); x <= std::min(cells - 1, cx + 1); ++x) {
      if (map.cells[static_cast<size_t>(y) * cells + x]) return true;
    }
  }
  return false;
}

}  // namespace

// Bounds are inclusive pixel positions. Without ink the box stays as constructed, so callers here
// test empty() before using its sides.
InkBox InkBoxOf(const Image& image) {
  InkBox box;
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      if (!Ink(image.ColorAt(x, y))) continue;
      box.left = std::min(box.left, x), box.right = std::max(box.right, x);
      box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
    }
  }
  return box;
}

Image CutToInk(const Image& image) {
  const InkBox box = InkBoxOf(image);
  // A picture without ink comes back whole rather than with zero size.
  if (box.empty()) return image;
  // Starting from a copy keeps the fields other than size and pixels. The loop must read from
  // image, because cut already has its new size and no pixels.
  Image cut = image;
  cut.width = box.width();
  cut.height = box.height();
  cut.pixels.clear();
  for (int32_t y = box.top; y <= box.bottom; ++y) {
    for (int32_t x = box.left; x <= box.right; ++x) cut.pixels.push_back(image.At(x, y));
  }
  return cut;
}

// Measures ink against its bounding box, not the page: a filled rectangle gives 1, a one-pixel
// outline of 10 by 10 gives 36 / 100, and no ink gives 0.
double InkShareOf(const Image& image) {
  const InkBox box = InkBoxOf(image);
  if (box.empty()) return 0;
  int64_t ink = 0;
  for (int32_t y = box.top; y <= box.bottom; ++y) {
    for (int32_t x = box.left; x <= box.right; ++x) ink += Ink(image.ColorAt(x, y)) ? 1 : 0;
  }
  return static_cast<double>(ink) / (static_cast<double>(box.width()) * box.height());
}

// Compares shapes whatever their place or size on the page. Use SimilarInk when position matters.
AssertionResult SimilarDrawing(const Image& expected, const Image& actual,
                               const DrawingTolerance& tolerance) {
  const int n = tolerance.cells;
  const InkCells a = MapInkCells(expected, n);
  const InkCells b = MapInkCells(actual, n);
  if (a.any != b.any) return AssertionFailure() << (a.any ? "no ink drawn" : "ink where none is expected");
  if (!a.any) return AssertionSuccess();
  // The tolerance is relative to the expected proportion: with 2.0 expected and a tolerance of
  // 0.1, results from 1.8 to 2.2 pass.
  if (std::abs(b.aspect - a.aspect) > tolerance.aspectTolerance * a.aspect) {
    return AssertionFailure() << "ink's proportion " << b.aspect << ", expected " << a.aspect;
  }
  int inked = 0;
  int mismatched = 0;
  std::string map;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const size_t i = static_cast<size_t>(y) * n + x;
      if (!a.cells[i] && !b.cells[i]) {
        map += '.';
        continue;
      }
      ++inked;
      // A cell inked in one picture counts against the result only if the other has no ink in the
      // surrounding 3 by 3 block. This forgives lines that round into the next cell.
      const bool bad = a.cells[i] != b.cells[i] && !InkNear(a.cells[i] ? b : a, n, x, y);
      if (bad) ++mismatched;
      // '#' also stands for a forgiven cell, so the map marks just the cells that were counted as
      // mismatched.
      map += bad ? (a.cells[i] ? '-' : '+') : '#';
    }
    map += '\n';
  }
  // The limit is a share of the cells inked in either picture: 0.1 with 40 inked cells allows 4
  // mismatches and fails at 5.
  if (mismatched > tolerance.maxMismatch * inked) {
    return AssertionFailure() << mismatched << " of " << inked
                              << " inked cells differ ('-' missing, '+' extra):\n" << map;
  }
  return AssertionSuccess();
}

AssertionResult ReadPictureWithGm(const FilterTestEnv& env, const std::string& path, Image* out) {
  // PPM has no alpha channel, so pictures read this way arrive as plain colour.
  return ReadThroughGm(path, env.Path("picture.ppm"), out);
}

AssertionResult RenderPlotWithHp2xx(const FilterTestEnv& env, const std::string& plot, Image* out) {
  // Named after the plot, so renderings of different plots do not overwrite one another.
  const std::string png = plot + ".hp2xx.png";
  std::string output;
  if (RunTool({"hp2xx", "-q", "-m", "png", "-f", png, plot}, &output) != 0) {
    return AssertionFailure() << "hp2xx " << plot << ": " << output;
  }
  return ReadPictureWithGm(env, png, out);
}

AssertionResult RenderEpsWithGhostscript(const FilterTestEnv& env, const std::string& eps, double dpi,
                                         bool grey, Image* out) {
  const std::string png = env.Path("ghostscript.png");
  char resolution[32];
  // %g writes 72 as "-r72" and 37.5 as "-r37.5", without trailing zeros.
  std::snprintf(resolution, sizeof resolution, "-r%g", dpi);
  std::string output;
  // -dEPSCrop makes the page the size of the EPS bounding box, so the picture size follows from
  // the box and dpi: 144 by 72 points at 150 dpi gives 300 by 150 pixels.
  if (RunTool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-dEPSCrop", "-dUseFastColor",
               grey ? "-sDEVICE=pnggray" : "-sDEVICE=png16m", resolution, "-sOutputFile=" + png, eps},
              &output) != 0) {
    return AssertionFailure() << "gs on " << eps << ": " << output;
  }
  return ReadPictureWithGm(env, png, out);
}

AssertionResult ExtractMetafileBitmap(const FilterTestEnv& env, const std::string& wmf, Image* out) {
  // wmf2svg writes each bitmap as a PNG file beside the metafile and names it in the
  // picture's image element.
  const fs::path svg = fs::path(wmf).replace_extension(".svg");
  std::string output;
  if (RunTool({"wmf2svg", "-o", svg.string(), wmf}, &output) != 0) {
    return AssertionFailure() << "wmf2svg: " << output;
  }
  const std::string text = StringOf(ReadFileBytes(svg.string()));
  const std::string key = "xlink:href=\"";
  // Finds the first reference, so a metafile with several bitmaps yields the first one named in
  // the SVG.
  const size_t at = text.find(key);
  // Passes npos on when the key is missing, so the single test below covers both a missing
  // reference and a missing closing quote.
  const size_t end = at == std::string::npos ? at : text.find('"', at + key.size());
  if (end == std::string::npos) return AssertionFailure() << "wmf2svg wrote no bitmap:\n" << text;
  // A relative name is resolved against the SVG's folder, not the working directory; the /
  // operator takes an absolute name as it is.
  const fs::path png = svg.parent_path() / text.substr(at + key.size(), end - at - key.size());
  return ReadThroughGm(png.string(), env.Path("bitmap.pam"), out);
}

AssertionResult RenderMetafileWithLibwmf(const FilterTestEnv& env, const std::string& wmf, Image* out,
                                         int maxSide) {
  const std::string png = env.Path("wmf2gd.png");
  std::vector<std::string> command = {"wmf2gd", "-t", "png"};
  // With maxSide at 0 or below the tool picks its own size. Otherwise both limits are given
  // together with --maxpect, which scales the picture up to them and keeps its proportion.
  if (maxSide > 0) {
    command.push_back("--maxwidth=" + std::to_string(maxSide));
    command.push_back("--maxheight=" + std::to_string(maxSide));
    command.push_back("--maxpect");
  }
  command.insert(command.end(), {"-o", png, wmf});
  std::string output;
  if (RunTool(command, &output) != 0) {
    return AssertionFailure() << "wmf2gd: " << output;
  }
  return ReadThroughGm(png, env.Path("wmf2gd.pam"), out);
}

namespace {

// wpg2svg writes its picture to stdout.
AssertionResult WpgToSvg(const std::string& wpg, const std::string& svg) {
  // The redirect needs a shell. The single quotes keep a path with spaces in one piece, so neither
  // path may itself contain a single quote.
  return RunShell("wpg2svg '" + wpg + "' > '" + svg + "'");
}

// Collects six bits per character and writes a byte whenever eight are ready. "TWE=" supplies 18
// bits, giving 4D 61, and the two bits left over are dropped.
Bytes DecodeBase64(std::string_view text) {
  Bytes out;
  uint32_t bits = 0;
  int count = 0;
  for (char ch : text) {
    int v = -1;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    if (ch == '+') v = 62;
    if (ch == '/') v = 63;
    // Skips padding and line breaks along with anything else outside the alphabet, so wrapped text
    // decodes without preparation.
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // The cast keeps the low eight bits, so older bits still sitting higher up in the
      // accumulator do no harm.
      out.push_back(static_cast<uint8_t>(bits >> count));
    }
  }
  return out;
}

}  // namespace

AssertionResult ExtractWpgBitmap(const FilterTestEnv& env, const std::string& wpg, Image* out) {
  const std::string svg = env.Path("wpg2svg.svg");
  if (AssertionResult r = WpgToSvg(wpg, svg); !r) return r;
  const std::string text = StringOf(ReadFileBytes(svg));
  const std::string key = ";base64,";
  const size_t at = text.find(key);
  // Searching from the start of the key works because the key itself holds no quote.
  const size_t end = at == std::string::npos ? at : text.find('"', at);
  if (end == std::string::npos) return AssertionFailure() << "wpg2svg embedded no bitmap:\n" << text;
  const std::string bmp = env.Path("wpg2svg.bmp");
  const size_t from = at + key.size();
  WriteFileBytes(bmp, DecodeBase64(std::string_view(text).substr(from, end - from)));
  return ReadThroughGm(bmp, env.Path("wpg2svg.pam"), out);
}

AssertionResult RenderWpgWithLibwpg(const FilterTestEnv& env, const std::string& wpg, int width,
                                    int height, Image* out) {
  const std::string svg = env.Path("wpg2svg.svg");
  if (AssertionResult r = WpgToSvg(wpg, svg); !r) return r;
  const std::string png = env.Path("rsvg.png");
  std::string output;
  // rsvg-convert leaves unpainted areas transparent unless given a background; white makes them
  // count as paper when ink is measured.
  if (RunTool({"rsvg-convert", "-w", std::to_string(width), "-h", std::to_string(height), "-b",
               "white", "-o", png, svg},
              &output) != 0) {
    return AssertionFailure() << "rsvg-convert: " << output;
  }
  return ReadThroughGm(png, env.Path("rsvg.pam"), out);
}

// --- CGM ---

Bytes Words(std::initializer_list<int32_t> words) {
  ByteFixture f;
  // The cast keeps the two's complement pattern, so -1 is written as FF FF.
  for (int32_t w : words) f.U16Be(static_cast<uint16_t>(w));
  return f.bytes();
}

// Writes a length byte and then the text. Keep the text to 254 bytes, because CGM reserves a
// length of 255 for long strings.
Bytes CgmString(std::string_view text) {
  return ByteFixture().U8(static_cast<uint8_t>(text.size())).Text(text).bytes();
}

Bytes TextParams(int16_t x, int16_t y, std::string_view text) {
  // The 1 is the final flag, telling a reader that no appended text follows.
  return Concat(Words({x, y, 1}), CgmString(text));
}

Bytes AppendParams(std::string_view text) { return Concat(Words({1}), CgmString(text)); }

// Packs class, id and length into one big-endian word of 4, 7 and 5 bits: class 4, id 1 with 8
// bytes gives 0x4028. The limit is 30 because 31 in the length field marks the long form.
CgmFile& CgmFile::Short(uint16_t cls, uint16_t id, const testkit::Bytes& params) {
  EXPECT_LE(params.size(), 30u) << "a short-form element holds at most 30 bytes";
  ByteFixture f;
  f.U16Be(static_cast<uint16_t>(cls << 12 | id << 5 | params.size())).Append(params);
  // Elements start on even offsets, so an odd parameter list gets a zero byte that the length does
  // not count.
  if (params.size() % 2) f.U8(0);
  return Raw(f.bytes());
}

// Each partition carries its own length word, with the top bit set while more follow: partitions
// of 3 and 2 bytes give 0x8003, three bytes, a pad byte, 0x0002 and two bytes. A partition must
// stay below 0x8000 bytes, and the list needs at least one for a complete element.
CgmFile& CgmFile::Long(uint16_t cls, uint16_t id, const std::vector<testkit::Bytes>& partitions) {
  ByteFixture f;
  f.U16Be(static_cast<uint16_t>(cls << 12 | id << 5 | 31));
  for (size_t i = 0; i < partitions.size(); ++i) {
    const bool more = i + 1 < partitions.size();
    f.U16Be(static_cast<uint16_t>(partitions[i].size() | (more ? 0x8000 : 0))).Append(partitions[i]);
    if (partitions[i].size() % 2) f.U8(0);
  }
  return Raw(f.bytes());
}

// Adds bytes without framing or padding, which lets a test place a damaged element between valid
// ones.
CgmFile& CgmFile::Raw(const testkit::Bytes& raw) {
  bytes_.insert(bytes_.end(), raw.begin(), raw.end());
  return *this;
}

// Splits a binary CGM into elements by their headers alone and joins the partitions of the long
// form. On failure, out keeps the elements completed before the cut.
AssertionResult WalkCgmElements(const Bytes& metafile, std::vector<CgmElement>* out) {
  out->clear();
  size_t at = 0;
  const auto word = [&](size_t i) { return static_cast<uint16_t>(metafile[i] << 8 | metafile[i + 1]); };
  while (at < metafile.size()) {
    if (at + 2 > metafile.size()) return AssertionFailure() << "a header cut at byte " << at;
    const uint16_t head = word(at);
    CgmElement e;
    // Drops the length and moves the id down beside the class, so 0x4028 becomes 0x4001 and the
    // code is the same for short and long forms.
    e.code = static_cast<uint16_t>((head & 0xF000) | ((head >> 5) & 0x7F));
    const size_t start = at;
    at += 2;
    if ((head & 0x1F) != 31) {
      e.length = head & 0x1F;
      const size_t padded = e.length + e.length % 2;
      // The pad byte has to be present too, so a file that ends right after an odd parameter list
      // fails here.
      if (at + padded > metafile.size()) {
        return AssertionFailure() << "element " << std::hex << e.code << " at " << std::dec << start
                                  << " runs past the end";
      }
      e.params.assign(metafile.begin() + long(at), metafile.begin() + long(at + e.length));
      at += padded;
    } else {
      e.longForm = true;
      for (bool more = true; more;) {
        if (at + 2 > metafile.size()) return AssertionFailure() << "a partition cut at byte " << at;
        const uint16_t partition = word(at);
        at += 2;
        // The top bit says whether another partition follows; the low 15 bits are the length. The
        // loop body runs before the first test, so a long element needs at least one partition
        // word.
        more = partition & 0x8000;
        const size_t n = partition & 0x7FFF;
        if (at + n + n % 2 > metafile.size()) {
          return AssertionFailure() << "a partition at " << at << " runs past the end";
        }
        e.params.insert(e.params.end(), metafile.begin() + long(at), metafile.begin() + long(at + n));
        e.length = static_cast<uint16_t>(e.length + n);
        at += n + n % 2;
      }
    }
    out->push_back(std::move(e));
  }
  return AssertionSuccess();
}

std::vector<uint16_t> WmfContents::Functions() const {
  std::vector<uint16_t> functions;
  for (const WmfRecordWords& r : records) functions.push_back(r.function);
  return functions;
}

std::vector<WmfRecordWords> WmfContents::Of(uint16_t function) const {
  std::vector<WmfRecordWords> found;
  for (const WmfRecordWords& r : records) {
    if (r.function == function) found.push_back(r);
  }
  return found;
}

// Reads as far as it can and reports trouble in error instead of failing outright, so records
// decoded before the damage remain available. An empty error means the end record was reached;
// what follows that record is not looked at.
WmfContents DecodeWmf(const Bytes& bytes) {
  namespace wmf = formats::wmf;
  WmfContents c;
  c.fileBytes = bytes.size();
  core::ByteCursor in(bytes);
  if (wmf::HasPlaceableKey(bytes)) {
    c.placeable = true;
    if (wmf::GetPlaceableHeader(in, &c.box) != kOk) {
      c.error = "short placeable header";
      return c;
    }
    // Taken straight from the file as the last word of the 22-byte placeable header. Reading it
    // must wait until GetPlaceableHeader has succeeded, which shows that those bytes exist.
    c.checksum = static_cast<uint16_t>(bytes[20] | bytes[21] << 8);
  }
  if (wmf::GetMetaHeader(in, &c.header) != kOk) {
    c.error = "bad metafile header";
    return c;
  }
  for (;;) {
    wmf::Record record;
    if (wmf::GetRecord(in, &record) != kOk) {
      c.error = "record past the end";
      return c;
    }
    // Ends the walk without listing the end record, which matches BuildWmf adding its own. One
    // that carries parameters is kept as an ordinary record.
    if (record.function == wmf::kEof && record.sizeWords == wmf::kRecordHeadWords) return c;
    WmfRecordWords words{record.function, {}};
    for (size_t i = 0; i < record.params.size() / 2; ++i) words.params.push_back(wmf::ParamWord(record, i));
    c.records.push_back(std::move(words));
  }
}

std::string DumpWmf(const WmfContents& contents) {
  std::ostringstream out;
  for (const WmfRecordWords& r : contents.records) {
    char function[8];
    std::snprintf(function, sizeof function, "0x%04x", r.function);
    out << function << " {";
    // Parameters print as signed because coordinates may be negative, and the list stops after 16
    // to keep long records readable.
    for (size_t i = 0; i < r.params.size() && i < 16; ++i) out << (i ? ", " : "") << int16_t(r.params[i]);
    out << (r.params.size() > 16 ? ", ...}" : "}") << "\n";
  }
  if (!contents.error.empty()) out << "error: " << contents.error << "\n";
  return out.str();
}

// Writes the records first, because the header in front of them needs their total size and the
// size of the largest. The end record is added here and must not be in the list.
Bytes BuildWmf(const std::vector<WmfRecordWords>& records, uint16_t objects,
               const formats::wmf::PlaceableHeader* box) {
  namespace wmf = formats::wmf;
  Bytes body;
  core::ByteWriter out(body);
  // The end record has this size, so the maximum is right even for an empty list.
  uint32_t largest = wmf::kRecordHeadWords;
  for (const WmfRecordWords& r : records) {
    wmf::PutRecord(out, r.function, r.params);
    largest = std::max<uint32_t>(largest, wmf::kRecordHeadWords + static_cast<uint32_t>(r.params.size()));
  }
  wmf::PutEof(out);
  Bytes file;
  core::ByteWriter head(file);
  if (box) wmf::PutPlaceableHeader(head, *box);
  // The size is in 16-bit words and leaves out the placeable header: one record with two
  // parameters gives 9 + 5 + 3 = 17.
  wmf::PutMetaHeader(head, {.sizeWords = static_cast<uint32_t>((wmf::kMetaHeaderBytes + body.size()) / 2),
                            .objects = objects,
                            .maxRecordWords = largest});
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

// Packs bytes low half first and fills an odd end with zero: 1, 2, 3 gives 0x0201, 0x0003.
std::vector<uint16_t> WordsOfBytes(const Bytes& bytes) {
  std::vector<uint16_t> words((bytes.size() + 1) / 2, 0);
  for (size_t i = 0; i < bytes.size(); ++i) words[i / 2] |= static_cast<uint16_t>(bytes[i] << (8 * (i % 2)));
  return words;
}

Bytes BuildClp(const std::vector<ClipEntry>& entries) {
  // Each directory entry holds a 2-byte format, a 4-byte size, a 4-byte offset and the 79-byte
  // name, 89 in all.
  constexpr size_t kEntryBytes = 89;
  constexpr size_t kNameBytes = 79;
  ByteFixture f;
  f.U16Le(0xC350).U16Le(static_cast<uint16_t>(entries.size()));
  // Data starts after the whole directory: with two entries at 4 + 178 = 182, and if the first
  // holds 10 bytes the second starts at 192. The data must be appended in directory order for
  // these offsets to hold.
  size_t offset = 4 + kEntryBytes * entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string name = "Entry " + std::to_string(i);
    f.U16Le(entries[i].format).U32Le(static_cast<uint32_t>(entries[i].data.size()));
    f.U32Le(static_cast<uint32_t>(offset)).Text(name).Fill(0, kNameBytes - name.size());
    offset += entries[i].data.size();
  }
  for (const ClipEntry& e : entries) f.Append(e.data);
  return f.bytes();
}

// --- KMX pictures ---

Bytes KmxFile(const std::vector<std::pair<int16_t, Bytes>>& items, uint16_t typeWord) {
  ByteFixture f;
  f.U16Le(typeWord).U16Le(static_cast<uint16_t>(items.size()));
  // Four bytes of header plus ten per entry (2 for the id, 4 for the size, 4 for the offset), so
  // three items put the first data at 34.
  uint32_t offset = 4 + 10 * static_cast<uint32_t>(items.size());
  for (const auto& [id, bytes] : items) {
    f.I16Le(id).U32Le(static_cast<uint32_t>(bytes.size())).U32Le(offset);
    offset += static_cast<uint32_t>(bytes.size());
  }
  for (const auto& item : items) f.Append(item.second);
  return f.bytes();
}

Bytes KmxHeaderItem(const KmxHeaderFields& h, size_t size) {
  formats::KmxHeader kmx;
  kmx.flags = h.flags;
  kmx.originY = h.originY;
  kmx.width = h.width;
  kmx.height = h.height;
  kmx.bitsPerPixel = h.depth;
  kmx.palette[0] = 8;
  kmx.palette[1] = h.paletteFlags;
  kmx.pitchX = kmx.pitchY = h.pitch;
  Bytes bytes(formats::kKmxHeaderBytes);
  formats::EncodeKmxHeader(kmx, std::span<uint8_t, formats::kKmxHeaderBytes>(bytes.data(), formats::kKmxHeaderBytes));
  // Encoding needs the full-size buffer, so the length is changed afterwards. A smaller size cuts
  // the header short; a larger one pads it with zeros.
  bytes.resize(size);
  return bytes;
}

// Writes each op word with a zero word after it and closes with a zero pair. An op word of 0 with
// its zero word would look the same as that end mark.
Bytes KmxDeclaredItem(const std::vector<uint16_t>& ops) {
  ByteFixture f;
  for (uint16_t op : ops) f.U16Le(op).U16Le(0);
  return f.U16Le(0).U16Le(0).bytes();
}

Bytes KmxStreamItem(const std::vector<Item>& items) {
  ByteFixture f;
  for (const Item& item : items) {
    // The size field has 16 bits, so a payload must stay within 65535 bytes; nothing is added to
    // pad an odd one.
    f.U16Le(item.op).U16Le(static_cast<uint16_t>(item.payload.size())).Append(item.payload);
  }
  return f.U16Le(0).U16Le(0).bytes();
}

Bytes KmxTextScreenFile(uint16_t columns, uint16_t rows, const std::vector<std::pair<int, int>>& grey,
                        int32_t width, int32_t height) {
  // Two bytes per cell, the character and then its attribute. The loop below fills in spaces and
  // leaves the attributes at 0.
  std::vector<uint8_t> cells(size_t{2} * columns * rows, 0);
  for (size_t i = 0; i < cells.size(); i += 2) cells[i] = ' ';
  // Marks the attribute byte of each listed cell: on 80 columns, column 3 of row 1 is at 2 * (80 +
  // 3) + 1 = 167. The positions are not checked, so they must lie on the screen.
  for (const auto& [column, row] : grey) cells[2 * (size_t(row) * columns + size_t(column)) + 1] = 0x70;
  engine::Payload screen;
  EXPECT_EQ(engine::BuildTextScreen({rows, columns, engine::kTextScreenMonochrome, cells}, &screen), kOk);
  const uint16_t op = engine::MakeOpWord(engine::GraphicalOp::TextScreen);
  // The op word declared in item 3 is the same one used in the stream of item 100, so the two
  // agree.
  return KmxFile({{1, KmxHeaderItem({.width = width, .height = height})},
                  {3, KmxDeclaredItem({op})},
                  {100, KmxStreamItem({{op, screen}})}});
}

// Draws the square as one polyline of four corners. The 70 group's value 1 closes it, so the first
// corner is not repeated, and SEQEND ends the vertex list. DXF's y axis points up, so x, y is the
// lower left corner; the extents run from 0, 0 to w, h whatever the square covers.
Bytes DxfSquareDrawing(int w, int h, int x, int y, int side) {
  auto point = [](int px, int py) {
    return "  0\nVERTEX\n  8\n0\n 10\n" + std::to_string(px) + "\n 20\n" + std::to_string(py) + "\n";
  };
  const std::string text =
      "  0\nSECTION\n  2\nHEADER\n  9\n$EXTMIN\n 10\n0\n 20\n0\n  9\n$EXTMAX\n 10\n" + std::to_string(w) +
      "\n 20\n" + std::to_string(h) + "\n  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n" +
      "  0\nPOLYLINE\n  8\n0\n 66\n1\n 70\n1\n" + point(x, y) + point(x + side, y) + point(x + side, y + side) +
      point(x, y + side) + "  0\nSEQEND\n  8\n0\n  0\nENDSEC\n  0\nEOF\n";
  return Bytes(text.begin(), text.end());
}

}  // namespace krpls::testkit
