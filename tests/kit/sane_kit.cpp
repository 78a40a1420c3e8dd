#include "tests/kit/sane_kit.h"

#include <dlfcn.h>
#include <glob.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/twain_manager.h"

namespace krpls::testkit {

// The SANE test backend's reader can leave its buffer behind when a scan ends (a leak of
// that library, not of ours). The backend is kept loaded, so the leak checker can name it
// and pass over it instead of reporting a leak of an unloaded module.
extern "C" const char* __lsan_default_suppressions() { return "leak:libsane-test.so\n"; }

namespace {

void KeepTestBackendLoaded() {
  static bool done = false;
  if (done) return;
  done = true;
  glob_t found{};
  if (glob("/usr/lib/*/sane/libsane-test.so.1", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    (void)dlopen(found.gl_pathv[0], RTLD_NOW | RTLD_NODELETE);
  }
  globfree(&found);
}

}  // namespace

SaneTestDevice::SaneTestDevice(const char* testConf) {
  KeepTestBackendLoaded();
  const char* dir = std::getenv("SANE_CONFIG_DIR");
  directory_ = dir ? dir : "";
  if (directory_.empty()) return;
  // Debian's dll.conf leaves "test" out; this one names nothing else.
  std::ofstream(directory_ + "/dll.conf") << "test\n";
  Configure(testConf);
}

SaneTestDevice::~SaneTestDevice() {
  if (directory_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(directory_ + "/dll.conf", ignored);
  std::filesystem::remove(directory_ + "/test.conf", ignored);
}

void SaneTestDevice::Configure(const char* testConf) {
  if (directory_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(directory_ + "/test.conf", ignored);
  if (testConf) std::ofstream(directory_ + "/test.conf") << testConf;
}

bool SaneTestDevice::OfferToTwain() const {
  platform::ResetTwainManager();
  std::vector<std::unique_ptr<platform::TwainSource>> sources;
  platform::AddSaneSources(&sources);
  if (sources.empty()) return false;
  platform::SetTwainSources(std::move(sources));
  return true;
}

}  // namespace krpls::testkit
