#include "tests/kit/sane_kit.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "platform/twain_manager.h"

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

bool SaneTestDevice::OfferToTwain() const {
  platform::ResetTwainManager();
  std::vector<std::unique_ptr<platform::TwainSource>> sources;
  platform::AddSaneSources(&sources);
  if (sources.empty()) return false;
  platform::SetTwainSources(std::move(sources));
  return true;
}

}  // namespace krpls::testkit
