// Whole conversions by the program of drawings whose numbers ask for far more work than
// their page shows (tests/app/hostile/): a GEM line of width 32515, a WMF pen of width
// 32767 over 40 segments, a WMF font of height -32768 with 40 and with 30,000
// characters, a CGM polyline over a 1 x 1 coordinate extent; each to BMP and to PCX.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dirs.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The program's exit status, or -1 when it could not be run or did not exit.
int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void Convert(benchmark::State& state, const char* source, const char* extension) {
  const fs::path program = fs::path(krpls::platform::ProgramFilePath()).parent_path() / "krpls";
  const fs::path input = fs::path(KRPLS_HOSTILE_DIR) / source;
  const fs::path work = fs::temp_directory_path() / ("krpls_hostile_bench_" + std::to_string(::getpid()));
  fs::create_directories(work / "home");
  ::setenv("KRPLS_HOME", (work / "home").c_str(), 1);
  const fs::path output = work / (std::string("out.") + extension);
  for (auto _ : state) {
    fs::remove(output);
    if (RunProgram({program.string(), input.string(), output.string()}) != 0) {
      state.SkipWithError("the conversion failed");
      break;
    }
  }
  fs::remove_all(work);
}

// Wall time: the work is the program's, not this process's.
#define KRPLS_HOSTILE_CASE(name, file)                                                   \
  void BM_Hostile##name##Bmp(benchmark::State& state) { Convert(state, file, "bmp"); }  \
  void BM_Hostile##name##Pcx(benchmark::State& state) { Convert(state, file, "pcx"); }  \
  BENCHMARK(BM_Hostile##name##Bmp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime(); \
  BENCHMARK(BM_Hostile##name##Pcx)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

KRPLS_HOSTILE_CASE(GemWideLine, "wide_line.gem")
KRPLS_HOSTILE_CASE(WmfWidePen, "wide_pen.wmf")
KRPLS_HOSTILE_CASE(WmfHugeFont40, "huge_font_40.wmf")
KRPLS_HOSTILE_CASE(WmfHugeFont30000, "huge_font_30000.wmf")
KRPLS_HOSTILE_CASE(CgmUnitExtent, "unit_extent.cgm")

#undef KRPLS_HOSTILE_CASE

}  // namespace
