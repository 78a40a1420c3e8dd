// SANE's "test" device for the tests that scan: its dll.conf (and, when given, its
// test.conf) written into the directory SANE_CONFIG_DIR names for the test program
// (the kit points it at the program's runtime directory, so no scanner of the machine
// is probed). SANE keeps the directory it read first for the whole process, so the
// device is set up in that one place, and taken away again at the end of the scope.
#pragma once

#include <string>

namespace krpls::testkit {

class SaneTestDevice {
 public:
  explicit SaneTestDevice(const char* testConf = nullptr);
  ~SaneTestDevice();
  SaneTestDevice(const SaneTestDevice&) = delete;
  SaneTestDevice& operator=(const SaneTestDevice&) = delete;

  // Replaces the device's settings (NULL: its own defaults).
  void Configure(const char* testConf);
  // The source manager reset (SANE ended, so it reads the settings again) and given the
  // SANE devices as its sources: false when none was found.
  [[nodiscard]] bool OfferToTwain() const;
  [[nodiscard]] const std::string& directory() const { return directory_; }

 private:
  std::string directory_;
};

}  // namespace krpls::testkit
