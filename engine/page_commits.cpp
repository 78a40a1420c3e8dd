/*
 * Hands jobs from the caller's thread to workers through one queue. One mutex guards the queue,
 * the names in progress, the label and the failures, and it is released while a commit runs, so
 * slow disk work does not hold up other workers. A failed commit is only recorded, so a caller
 * that wants the result of everything queued calls Wait and then TakeFailures. A separate
 * per-thread pointer tells code on that thread which instance to use.
 */
#include "engine/page_commits.h"

#include <unistd.h>
#include <algorithm>
#include <utility>

#include "core/files.h"

namespace krpls::engine {
namespace {

thread_local PageCommits* installed = nullptr;

Result CommitInPlace(const std::string& temp, const std::string& name) {
  return core::ReplaceWithTempFile(temp.c_str(), name.c_str());
}

}  // namespace

PageCommits::PageCommits(size_t workers, size_t bound, CommitFn commit)
    : commit_(commit ? std::move(commit) : CommitFn(CommitInPlace)), bound_(std::max<size_t>(bound, 1)) {
  workers = std::max<size_t>(workers, 1);
  // Room first: a vector growing between two thread starts could throw with a started
  // thread still joinable.
  workers_.reserve(workers);
  for (size_t i = 0; i < workers; ++i) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      break;  // fewer workers; with none, Add commits in place
    }
  }
}

PageCommits::~PageCommits() {
  Wait();
  {
    // Set under the lock, or a worker that has just tested the flag but is not yet asleep would
    // miss the wake-up and join would hang.
    std::lock_guard<std::mutex> guard(lock_);
    ending_ = true;
  }
  work_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void PageCommits::SetLabel(std::string label) {
  std::lock_guard<std::mutex> guard(lock_);
  label_ = std::move(label);
}

void PageCommits::Add(std::string temp, std::string name) {
  std::unique_lock<std::mutex> guard(lock_);
  if (workers_.empty()) {
    // Copied while locked, since SetLabel may change it during the commit.
    const std::string label = label_;
    guard.unlock();
    if (const Result r = commit_(temp, name); r != kOk) {
      (void)::unlink(temp.c_str());
      guard.lock();
      failures_.push_back({label, std::move(name), r});
    }
    return;
  }
  // Jobs being committed do not count: with a bound of 16 and 4 workers, 20 can be outstanding.
  room_.wait(guard, [this] { return queue_.size() < bound_; });
  queue_.push_back({std::move(temp), std::move(name), label_});
  guard.unlock();
  work_.notify_one();
}

void PageCommits::Wait() {
  std::unique_lock<std::mutex> guard(lock_);
  room_.wait(guard, [this] { return queue_.empty() && busy_ == 0; });
}

std::vector<PageCommits::Failure> PageCommits::TakeFailures() {
  std::lock_guard<std::mutex> guard(lock_);
  return std::exchange(failures_, {});
}

std::deque<PageCommits::Job>::iterator PageCommits::NextFree() {
  // With a, a, b queued and a running, this skips both a jobs and returns b.
  return std::find_if(queue_.begin(), queue_.end(),
                      [this](const Job& job) { return running_.count(job.name) == 0; });
}

void PageCommits::Work() {
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    work_.wait(guard, [this] { return ending_ || NextFree() != queue_.end(); });
    const auto next = NextFree();
    if (next == queue_.end()) return;  // ending, and nothing left this worker may take
    Job job = std::move(*next);
    queue_.erase(next);
    const auto held = running_.insert(job.name);
    ++busy_;
    guard.unlock();
    // Add and Wait sleep on this same condition, so waking just one could pick the wrong sleeper.
    room_.notify_all();
    const Result r = commit_(job.temp, job.name);
    // A temp file that did not go in place is removed: no half-written file stays.
    if (r != kOk) (void)::unlink(job.temp.c_str());
    guard.lock();
    if (r != kOk) failures_.push_back({std::move(job.label), job.name, r});
    running_.erase(held);
    --busy_;
    // A job held back for this name may go now.
    const bool waiting = NextFree() != queue_.end();
    guard.unlock();
    room_.notify_all();
    if (waiting) work_.notify_one();
    guard.lock();
  }
}

ScopedPageCommits::ScopedPageCommits(PageCommits* commits) : previous_(installed) {
  installed = commits;
}

ScopedPageCommits::~ScopedPageCommits() {
  // Restoring the previous pointer lets scopes nest, provided they end in reverse order on the
  // same thread.
  installed = previous_;
}

PageCommits* CurrentPageCommits() {
  return installed;
}

}  // namespace krpls::engine
