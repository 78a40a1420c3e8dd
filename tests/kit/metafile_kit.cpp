#include "tests/kit/metafile_kit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>

#include "core/byte_cursor.h"
#include "core/taglist.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/host_services.h"
#include "engine/plan_services.h"
#include "engine/reopen.h"
#include "raster/raster_stage.h"
#include "vector/pipeline.h"

namespace krpls::testkit {
namespace {

namespace fs = std::filesystem;
using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

bool Ink(engine::Rgb c) { return 299 * c.red + 587 * c.green + 114 * c.blue < 128 * 1000; }

struct InkMap {
  std::vector<double> cells;  // share of ink per cell, row by row
  double box[4] = {1, 1, 0, 0};  // left, top, right, bottom as shares of the sides
  bool any = false;
};

InkMap MapInk(const Image& image, int cells) {
  InkMap map;
  map.cells.assign(static_cast<size_t>(cells) * cells, 0.0);
  std::vector<int> counts(map.cells.size(), 0);
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const size_t cell = static_cast<size_t>(y * cells / image.height) * cells +
                          static_cast<size_t>(x * cells / image.width);
      ++counts[cell];
      if (!Ink(image.ColorAt(x, y))) continue;
      map.cells[cell] += 1;
      map.any = true;
      map.box[0] = std::min(map.box[0], double(x) / image.width);
      map.box[1] = std::min(map.box[1], double(y) / image.height);
      map.box[2] = std::max(map.box[2], double(x + 1) / image.width);
      map.box[3] = std::max(map.box[3], double(y + 1) / image.height);
    }
  }
  for (size_t i = 0; i < map.cells.size(); ++i) {
    if (counts[i]) map.cells[i] /= counts[i];
  }
  return map;
}

// GraphicsMagick turns any picture file into a PAM the kit reads.
AssertionResult ReadThroughGm(const std::string& path, const std::string& pam, Image* out) {
  std::string output;
  if (RunTool({"gm", "convert", path, pam}, &output) != 0) {
    return AssertionFailure() << "gm convert " << path << ": " << output;
  }
  return ReadPnm(pam, out);
}

std::string StringOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

OpStream& OpStream::Add(uint16_t opWord, std::vector<uint8_t> payload) {
  records_.push_back({opWord, std::move(payload)});
  return *this;
}

OpStream& OpStream::Word(engine::GraphicalOp op, uint16_t value) {
  engine::Payload payload;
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

std::string DumpItems(std::span<const Item> items) {
  std::ostringstream out;
  for (const Item& item : items) {
    out << "op " << engine::OpNumber(item.op);
    if (item.op >> 12) out << " format " << (item.op >> 12);
    out << " (" << item.payload.size() << " bytes:";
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

// Runs convert with the engine set up as the program sets it up (settings, document
// list, plan services), and puts everything back afterwards.
AssertionResult WithConversionEngine(const std::vector<core::TagAssignment>& settingsGiven,
                                     const std::function<AssertionResult()>& convert) {
  UseProgramSearchPath();
  ResetFilterCalls();
  core::TagList* settings = core::CreateTagList();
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
  engine::SetPlanServices(engine::PlanServices{});
  raster::InstallPlanServices();
  vector::InstallPlanServices();
  engine::InstallDestinationReopen();
  for (const core::TagAssignment& a : settingsGiven) (void)core::SetTag(settings, a.key.c_str(), a.value.c_str());
  if (result) result = convert();
  engine::FreeDocumentList(list);
  engine::SetDocumentList(savedList);
  engine::SetPlanServices(savedPlan);
  engine::SetHostServices(savedHost);
  (void)core::DestroyTagList(settings);
  return result;
}

// Opens source as srcTag and exports it to path as dstTag; detail goes with a failure.
AssertionResult OpenAndExport(const std::string& source, const char* srcTag, const std::string& path,
                              const char* dstTag, const std::string& detail = "") {
  engine::Document* doc = nullptr;
  AssertionResult result = AssertionSuccess();
  if (const Result r = engine::OpenDocumentFile(&doc, source.c_str(), srcTag, nullptr)) {
    result = AssertionFailure() << "open: " << r;
  }
  if (result) {
    if (const Result r = engine::ExportDocumentFile(doc, nullptr, path.c_str(), dstTag)) {
      result = AssertionFailure() << "export: " << r << "\n" << detail;
    }
  }
  if (doc) (void)engine::CloseDocument(doc);
  return result;
}

}  // namespace

AssertionResult ExportOperatorStream(FilterTestEnv& env, const OpStream& stream, int32_t width,
                                     int32_t height, const char* tag, const std::string& path,
                                     const std::vector<core::TagAssignment>& settingsGiven) {
  return WithConversionEngine(settingsGiven, [&]() -> AssertionResult {
    ScopedTestVectorRecords picture(stream.declared(), stream.records(),
                                    engine::kHeaderVector | engine::kHeaderYDown |
                                        engine::kHeaderPitchValid);
    ScopedFilterBinding reader(FilterTable::kReader, "CGM", TestVectorReader());
    const std::string source = env.Path("exported.cgm");
    if (!WriteTestFile(source, MakeTestVectorFile(static_cast<uint16_t>(width),
                                                  static_cast<uint16_t>(height)))) {
      return AssertionFailure() << "cannot write " << source;
    }
    return OpenAndExport(source, "CGM", path, tag, DumpItems(stream.items()));
  });
}

AssertionResult ConvertFile(FilterTestEnv& /*env*/, const std::string& source, const char* srcTag,
                            const std::string& path, const char* dstTag,
                            const std::vector<core::TagAssignment>& settings) {
  return WithConversionEngine(settings, [&] { return OpenAndExport(source, srcTag, path, dstTag); });
}

AssertionResult RenderFile(FilterTestEnv& env, const std::string& source, const char* srcTag, Image* out) {
  const std::string bmp = env.Path("rendered_file.bmp");
  AssertionResult result = ConvertFile(env, source, srcTag, bmp, "BMP", {{"BMPDEP", "24"}});
  if (!result) return result;
  ReadResult read;
  if (const Result r = RunReader(env, "BMP", FileInput(bmp), &read)) {
    return AssertionFailure() << "reading back: " << r;
  }
  *out = read.image;
  return AssertionSuccess();
}

AssertionResult RenderOperatorStream(FilterTestEnv& env, const OpStream& stream, int32_t width,
                                     int32_t height, Image* out) {
  const std::string bmp = env.Path("rendered.bmp");
  AssertionResult result =
      ExportOperatorStream(env, stream, width, height, "BMP", bmp, {{"BMPMAT", "ON"}});
  if (!result) return result;
  ReadResult read;
  if (const Result r = RunReader(env, "BMP", FileInput(bmp), &read)) {
    return AssertionFailure() << "reading back: " << r;
  }
  *out = read.image;
  return AssertionSuccess();
}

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
  static const char* kEdges[] = {"left", "top", "right", "bottom"};
  for (int e = 0; a.any && e < 4; ++e) {
    if (std::abs(a.box[e] - b.box[e]) > tolerance.boxTolerance) {
      return AssertionFailure() << "ink's " << kEdges[e] << " edge at " << b.box[e] << ", expected "
                                << a.box[e];
    }
  }
  return AssertionSuccess();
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
  const size_t at = text.find(key);
  const size_t end = at == std::string::npos ? at : text.find('"', at + key.size());
  if (end == std::string::npos) return AssertionFailure() << "wmf2svg wrote no bitmap:\n" << text;
  const fs::path png = svg.parent_path() / text.substr(at + key.size(), end - at - key.size());
  return ReadThroughGm(png.string(), env.Path("bitmap.pam"), out);
}

AssertionResult RenderMetafileWithLibwmf(const FilterTestEnv& env, const std::string& wmf, Image* out,
                                         int maxSide) {
  const std::string png = env.Path("wmf2gd.png");
  std::vector<std::string> command = {"wmf2gd", "-t", "png"};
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
    for (size_t i = 0; i < r.params.size() && i < 16; ++i) out << (i ? ", " : "") << int16_t(r.params[i]);
    out << (r.params.size() > 16 ? ", ...}" : "}") << "\n";
  }
  if (!contents.error.empty()) out << "error: " << contents.error << "\n";
  return out.str();
}

Bytes BuildWmf(const std::vector<WmfRecordWords>& records, uint16_t objects,
               const formats::wmf::PlaceableHeader* box) {
  namespace wmf = formats::wmf;
  Bytes body;
  core::ByteWriter out(body);
  uint32_t largest = wmf::kRecordHeadWords;
  for (const WmfRecordWords& r : records) {
    wmf::PutRecord(out, r.function, r.params);
    largest = std::max<uint32_t>(largest, wmf::kRecordHeadWords + static_cast<uint32_t>(r.params.size()));
  }
  wmf::PutEof(out);
  Bytes file;
  core::ByteWriter head(file);
  if (box) wmf::PutPlaceableHeader(head, *box);
  wmf::PutMetaHeader(head, {.sizeWords = static_cast<uint32_t>((wmf::kMetaHeaderBytes + body.size()) / 2),
                            .objects = objects,
                            .maxRecordWords = largest});
  file.insert(file.end(), body.begin(), body.end());
  return file;
}

std::vector<uint16_t> WordsOfBytes(const Bytes& bytes) {
  std::vector<uint16_t> words((bytes.size() + 1) / 2, 0);
  for (size_t i = 0; i < bytes.size(); ++i) words[i / 2] |= static_cast<uint16_t>(bytes[i] << (8 * (i % 2)));
  return words;
}

}  // namespace krpls::testkit
