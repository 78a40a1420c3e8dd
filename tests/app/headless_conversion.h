// The fixture of whole conversions through the engine, as the program runs them.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/reopen.h"
#include "raster/raster_stage.h"
#include "tests/kit/filter_kit.h"
#include "tests/kit/test_filters.h"

namespace krpls::app {

// The process-wide services a conversion needs, as the program's start-up sets them.
class HeadlessConversion : public ::testing::Test {
 protected:
  void SetUp() override {
    testkit::UseProgramSearchPath();
    saved_ = engine::GetHostServices();
    engine::HostServices services = saved_;
    services.settings = env_.tags();
    engine::SetHostServices(services);
    raster::InstallPlanServices();
    engine::InstallDestinationReopen();
    ASSERT_EQ(engine::CreateDocumentList(&documents_, 25), kOk);
    engine::SetDocumentList(documents_);
    err_ = std::tmpfile();
    ASSERT_NE(err_, nullptr);
  }
  void TearDown() override {
    engine::SetDocumentList(nullptr);
    engine::FreeDocumentList(documents_);
    engine::SetHostServices(saved_);
    if (err_) std::fclose(err_);
  }

  CommandLineOutcome Run(std::vector<std::string> args) {
    std::vector<const char*> argv{"krpls"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    HeadlessCommandLineHost host(env_.tags(), nullptr, err_);
    return RunCommandLine(argv, env_.tags(), host);
  }
  std::string ErrText() {
    std::fflush(err_);
    std::rewind(err_);
    std::string text;
    for (int c; (c = std::fgetc(err_)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  std::string In(const char* name) const { return env_.Path(name); }
  // Converts one file of the temp directory into another with these settings (removed
  // again afterwards) and reads the result back with the reader of tag.
  ::testing::AssertionResult ConvertAndRead(
      const char* source, const char* destination, const char* tag,
      const std::vector<std::pair<std::string, std::string>>& settings, testkit::ReadResult* read) {
    for (const auto& [key, value] : settings) env_.Set(key.c_str(), value.c_str());
    const int status = Run({In(source), In(destination)}).exitStatus;
    for (const auto& [key, value] : settings) env_.Set(key.c_str(), nullptr);
    if (status != kExitConverted) return ::testing::AssertionFailure() << ErrText();
    const Result r = testkit::RunReader(env_, tag, testkit::FileInput(In(destination)), read);
    if (r != kOk) return ::testing::AssertionFailure() << "reading back: " << r;
    return ::testing::AssertionSuccess();
  }

  testkit::FilterTestEnv env_;
  engine::HostServices saved_{};
  engine::DocumentList* documents_ = nullptr;
  std::FILE* err_ = nullptr;
};

}  // namespace krpls::app
