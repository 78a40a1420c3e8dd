#include "tests/kit/sane_kit.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace krpls::testkit {

SaneTestDevice::SaneTestDevice(const char* testConf) {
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

}  // namespace krpls::testkit
