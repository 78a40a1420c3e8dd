// Destinations put in place by worker threads: each after its bytes, in queue order per
// name, failures kept against their file with nothing half written left.
#include "engine/page_commits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/stream.h"
#include "engine/page_files.h"
#include "tests/kit/filter_kit.h"

namespace krpls::engine {
namespace {

using testkit::Bytes;
using testkit::TempDir;

bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

TEST(PageCommits, EachTempGoesInPlaceOrIsRemovedWithItsFailureKept) {
  TempDir dir;
  const std::string good = dir.WriteFile("a.tmp", Bytes{1, 2, 3});
  const std::string lost = dir.WriteFile("b.tmp", Bytes{4});
  const std::string missing = dir.Path("no such folder/b.bmp");
  {
    PageCommits commits;
    commits.SetLabel("a.pcx");
    commits.Add(good, dir.Path("a.bmp"));
    commits.SetLabel("b.pcx");
    commits.Add(lost, missing);
    commits.Wait();
    EXPECT_TRUE(Exists(dir.Path("a.bmp")));
    EXPECT_FALSE(Exists(good));
    // The rename failed: the temp file is gone and nothing stands at the name.
    EXPECT_FALSE(Exists(lost));
    EXPECT_FALSE(Exists(missing));
    const std::vector<PageCommits::Failure> failures = commits.TakeFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].label, "b.pcx");
    EXPECT_EQ(failures[0].name, missing);
    EXPECT_NE(failures[0].code, kOk);
    EXPECT_TRUE(commits.TakeFailures().empty());
  }
  EXPECT_EQ(dir.FileCount(), 1u);
}

TEST(PageCommits, CommitsToOneNameKeepTheirOrderAndAllEndBeforeTheRunDoes) {
  std::mutex lock;
  std::vector<std::string> ended;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> calls{0};
  {
    PageCommits commits(4, 2, [&](const std::string& temp, const std::string& name) {
      // The first commit is slow: a later one to the same name must wait for it.
      if (calls++ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (name == "same" && running++ > 0) overlapped = true;
      {
        std::lock_guard<std::mutex> guard(lock);
        ended.push_back(temp);
      }
      if (name == "same") --running;
      return kOk;
    });
    commits.Add("first", "same");
    commits.Add("second", "same");
    for (int i = 0; i < 6; ++i) commits.Add("other" + std::to_string(i), "other" + std::to_string(i));
    // The destructor waits for every commit.
  }
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(ended.size(), 8u);
  const auto at = [&](const std::string& temp) {
    return std::find(ended.begin(), ended.end(), temp) - ended.begin();
  };
  EXPECT_LT(at("first"), at("second"));
}

// An export's single-file destination with commits installed: nothing at its name until
// the commit ends, and a cancel before the hand-over leaves neither temp nor file.
TEST(PageCommits, ExportsHandTheirDestinationOverUnlessStopped) {
  TempDir dir;
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "handed over");
    const std::string name = dir.Path(stop ? "stopped.bmp" : "page.bmp");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    PageCommits commits(1, 4, [released](const std::string& temp, const std::string& to) {
      released.wait();
      return ::rename(temp.c_str(), to.c_str()) == 0 ? kOk : kErrWrite;
    });
    ScopedPageCommits scope(&commits);
    ASSERT_EQ(CurrentPageCommits(), &commits);
    PageFiles files;
    files.name = name;
    core::Stream* stream = nullptr;
    ASSERT_EQ(CreateTempFileBeside(name, &stream, &files.temp), kOk);
    const std::string temp = files.temp;
    ASSERT_EQ(stream->write(stream, "BM", 2), 2u);
    ASSERT_EQ(stream->close(stream), kOk);
    EXPECT_EQ(PutPagesInPlace(files, kOk, [stop] { return stop; }),
              stop ? kErrUserAbort : kOk);
    EXPECT_FALSE(Exists(name));  // not before its commit
    release.set_value();
    commits.Wait();
    EXPECT_EQ(Exists(name), !stop);
    EXPECT_FALSE(Exists(temp));
    EXPECT_TRUE(commits.TakeFailures().empty());
  }
  EXPECT_EQ(CurrentPageCommits(), nullptr);
  EXPECT_EQ(dir.FileCount(), 1u);
}

}  // namespace
}  // namespace krpls::engine
