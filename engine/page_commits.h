// Destinations put in place off the run's path. A batch writes file after file; the
// fsync that must come before each rename waits for the disk, so a few worker threads
// do the fsync and the rename of each finished destination while the run goes on to the
// next file. A name still never points at bytes not yet on the disk, and a commit that
// fails removes its temp file: nothing half written is left. Commits to one name keep
// the order they were queued in.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <system_error>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/result_codes.h"

namespace krpls::engine {

inline constexpr size_t kPageCommitWorkers = 4;
inline constexpr size_t kPageCommitQueue = 16;  // commits queued before Add waits

class PageCommits {
 public:
  // Puts temp in place as name: 0 or the error (the temp file may still be there).
  using CommitFn = std::function<Result(const std::string& temp, const std::string& name)>;

  struct Failure {
    std::string label;  // the label current when the commit was queued
    std::string name;
    Result code = kOk;
  };

  // commit: the default fsyncs the temp file and renames it over the name.
  explicit PageCommits(size_t workers = kPageCommitWorkers, size_t bound = kPageCommitQueue,
                       CommitFn commit = {});
  // Waits for every commit queued.
  ~PageCommits();
  PageCommits(const PageCommits&) = delete;
  PageCommits& operator=(const PageCommits&) = delete;

  // What the failures of the commits queued from now on are reported against.
  void SetLabel(std::string label);
  // Queues a complete temp file to go in place as name; waits while the queue is full.
  void Add(std::string temp, std::string name);
  // Returns once every commit queued so far has ended.
  void Wait();
  // The failures since the last call, in the order they ended.
  [[nodiscard]] std::vector<Failure> TakeFailures();

 private:
  struct Job {
    std::string temp;
    std::string name;
    std::string label;
  };
  void Work();
  // The first queued job whose name no worker holds; end() when none.
  std::deque<Job>::iterator NextFree();

  CommitFn commit_;
  size_t bound_;
  std::mutex lock_;
  std::condition_variable work_;  // a job was queued or a name freed: for the workers
  std::condition_variable room_;  // a job was taken or ended: for Add and Wait
  std::deque<Job> queue_;
  std::multiset<std::string> running_;  // names being committed
  size_t busy_ = 0;
  bool ending_ = false;
  std::string label_;
  std::vector<Failure> failures_;
  std::vector<std::thread> workers_;
};

// While one is installed on a thread, the single-file destinations of the exports run
// on that thread go to it instead of being put in place before the export returns.
class ScopedPageCommits {
 public:
  explicit ScopedPageCommits(PageCommits* commits);
  ~ScopedPageCommits();
  ScopedPageCommits(const ScopedPageCommits&) = delete;
  ScopedPageCommits& operator=(const ScopedPageCommits&) = delete;

 private:
  PageCommits* previous_;
};

// The commits installed on this thread, or null.
[[nodiscard]] PageCommits* CurrentPageCommits();

}  // namespace krpls::engine
