// One drawing read from a Micrografx Draw file and from a CGM file and drawn into a BMP
// page: a page of 24 lines of text made a Draw file, and that file made a CGM. Draw
// files name their font for every text; reading one should cost about what the CGM does
// (DrwOverCgm reports the ratio of the two, which should stay below 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/stream.h"
#include "core/taglist.h"
#include "core/vmem.h"
#include "engine/document.h"
#include "engine/export.h"
#include "engine/host_services.h"
#include "engine/plan_services.h"
#include "engine/reopen.h"
#include "platform/dirs.h"
#include "raster/raster_stage.h"
#include "vector/pipeline.h"

namespace {

using krpls::kOk;
namespace core = krpls::core;
namespace engine = krpls::engine;

// The engine as the command line sets it up, headless; the inputs written once.
struct Drawings {
  std::filesystem::path dir;
  std::string cgm, drw, bmp;
  bool ready = false;

  Drawings() {
    const std::string program = krpls::platform::ProgramFilePath();
    core::SetSearchPath(program.empty() ? nullptr : program.c_str());
    dir = std::filesystem::temp_directory_path() / ("krpls_drawing_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    (void)core::VmSetTempPath(dir.c_str());
    if (core::VmInit() != kOk) return;
    engine::HostServices host = engine::HeadlessHostServices();
    host.settings = core::CreateTagList();
    if (!host.settings) return;
    engine::SetHostServices(host);
    engine::DocumentList* list = nullptr;
    if (engine::CreateDocumentList(&list, 4) != kOk) return;
    engine::SetDocumentList(list);
    engine::SetPlanServices(engine::PlanServices{});
    krpls::raster::InstallPlanServices();
    krpls::vector::InstallPlanServices();
    engine::InstallDestinationReopen();
    const std::string text = (dir / "page.txt").string();
    {
      std::ofstream out(text);
      // Lines wider than the page is tall, so that both formats frame the drawing alike.
      for (int line = 1; line <= 24; ++line) {
        out << "Line " << line << " of the quick brown fox jumps over the lazy dog, damped sine, and more words.\r\n";
      }
    }
    cgm = (dir / "page.cgm").string();
    drw = (dir / "page.drw").string();
    bmp = (dir / "page.bmp").string();
    // The CGM holds the Draw file's own drawing.
    ready = Convert(text, "TXT", drw, "DRW") == kOk && Convert(drw, "DRW", cgm, "CGM") == kOk;
  }
  ~Drawings() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  static krpls::Result Convert(const std::string& from, const char* fromTag, const std::string& to,
                               const char* toTag) {
    engine::Document* doc = nullptr;
    krpls::Result r = engine::OpenDocumentFile(&doc, from.c_str(), fromTag, nullptr);
    if (r == kOk) r = engine::ExportDocumentFile(doc, nullptr, to.c_str(), toTag);
    if (doc) (void)engine::CloseDocument(doc);
    return r;
  }
};

Drawings& Inputs() {
  static Drawings drawings;
  return drawings;
}

void DrawIntoBmp(benchmark::State& state, bool draw) {
  Drawings& in = Inputs();
  if (!in.ready) {
    state.SkipWithError("the drawings could not be made");
    return;
  }
  for (auto _ : state) {
    if (Drawings::Convert(draw ? in.drw : in.cgm, draw ? "DRW" : "CGM", in.bmp, "BMP") != kOk) {
      state.SkipWithError("the drawing did not convert");
      break;
    }
  }
}

void BM_CgmIntoBmp(benchmark::State& state) { DrawIntoBmp(state, false); }
void BM_DrwIntoBmp(benchmark::State& state) { DrawIntoBmp(state, true); }
BENCHMARK(BM_CgmIntoBmp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrwIntoBmp)->Unit(benchmark::kMillisecond);

// Both in turn, so that the ratio is of runs on the same machine at the same time.
void BM_DrwOverCgm(benchmark::State& state) {
  Drawings& in = Inputs();
  if (!in.ready) {
    state.SkipWithError("the drawings could not be made");
    return;
  }
  std::chrono::steady_clock::duration cgm{}, drw{};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const krpls::Result a = Drawings::Convert(in.cgm, "CGM", in.bmp, "BMP");
    const auto middle = std::chrono::steady_clock::now();
    const krpls::Result b = Drawings::Convert(in.drw, "DRW", in.bmp, "BMP");
    drw += std::chrono::steady_clock::now() - middle;
    cgm += middle - start;
    if (a != kOk || b != kOk) {
      state.SkipWithError("a drawing did not convert");
      break;
    }
  }
  state.counters["drw_over_cgm"] = cgm.count() > 0 ? static_cast<double>(drw.count()) / static_cast<double>(cgm.count()) : 0;
}
BENCHMARK(BM_DrwOverCgm)->Unit(benchmark::kMillisecond);

}  // namespace
