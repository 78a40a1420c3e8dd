// Settings file loading: a krpls.set of 100,000 distinct keys read into an empty list,
// and the same keys each given twice (the later line wins). Loading must stay linear in
// the file's size; 100,000 keys should load well within a second.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/setfile.h"
#include "core/taglist.h"

namespace {

using namespace krpls::core;

constexpr int kKeys = 100000;

// A file in the temp directory, removed with the object.
class SetFileFixture {
 public:
  explicit SetFileFixture(int repeats) {
    const char* tmp = std::getenv("TMPDIR");
    path_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/krpls_bench_XXXXXX.set";
    const int fd = ::mkstemps(path_.data(), 4);
    if (fd < 0) return;
    std::FILE* out = ::fdopen(fd, "wb");
    for (int round = 0; round < repeats; ++round) {
      for (int i = 0; i < kKeys; ++i) {
        std::fprintf(out, "OPTION%06dKEY=value %d of round %d\r\n", i, i, round);
      }
    }
    std::fclose(out);
  }
  ~SetFileFixture() { std::remove(path_.c_str()); }
  SetFileFixture(const SetFileFixture&) = delete;
  SetFileFixture& operator=(const SetFileFixture&) = delete;
  [[nodiscard]] const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
};

void LoadKeys(benchmark::State& state) {
  const SetFileFixture file(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    TagList* list = CreateTagList();
    if (!list || LoadSetFile(list, file.path()) != krpls::kOk) {
      state.SkipWithError("the settings file did not load");
      (void)DestroyTagList(list);
      break;
    }
    benchmark::DoNotOptimize(GetTag(list, "OPTION099999KEY"));
    (void)DestroyTagList(list);
  }
  state.SetItemsProcessed(state.iterations() * kKeys * state.range(0));
}
BENCHMARK(LoadKeys)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
