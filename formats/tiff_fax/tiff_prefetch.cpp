#include "formats/tiff_fax/tiff_prefetch.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "core/bit_order.h"
#include "formats/tiff_fax/tiff_lzw.h"
#include "formats/tiff_fax/tiff_reader_state.h"

namespace krpls::formats {
namespace {

constexpr unsigned kMaxWorkers = 8;
// Strips on their way at once, input and output together.
constexpr size_t kInFlightBytes = 4 * 1024 * 1024;
// LZW codes of 12 bits for single bytes take half as much again as the bytes they
// give; a count beyond that (plus a few codes) cannot belong to the strip's rows.
constexpr size_t kCountSpareBytes = 64;

std::atomic<int> testWorkers{-1};
std::atomic<size_t> testMinBytes{0};
std::atomic<size_t> stripsTaken{0};

unsigned WorkersWanted() {
  const int forced = testWorkers.load();
  if (forced >= 0) return static_cast<unsigned>(std::min<int>(forced, kMaxWorkers));
  const unsigned cores = std::thread::hardware_concurrency();
  return cores > 1 ? std::min(cores - 1, kMaxWorkers) : 0;
}

size_t MinPageBytes() {
  const size_t forced = testMinBytes.load();
  return forced ? forced : kTiffPrefetchMinBytes;
}

enum class SlotState : uint8_t {
  kFree,
  kQueued,    // input read, waiting for a worker
  kDecoding,  // a worker has it
  kDone,      // decoded; `strip` says what came out
  kUnread,    // the counted bytes could not be had: decode from the stream
};

struct Slot {
  MemArray<uint8_t> input;
  MemArray<uint8_t> output;
  size_t inputBytes = 0;
  // Where the worker reads the input itself; -1 when the reader's thread has read it.
  core::StreamOffset inputPosition = -1;
  size_t outputBytes = 0;
  bool usable = false;
  TiffDecodedStrip strip;
  // Written by the worker, read by the reader's thread only under the lock.
  std::atomic<SlotState> state{SlotState::kFree};
};

}  // namespace

class TiffStripPrefetch {
 public:
  ~TiffStripPrefetch() { Stop(); }

  [[nodiscard]] bool Start(TiffReaderState& s, unsigned workers, uint32_t strips,
                           size_t stripBytes);
  const TiffDecodedStrip* Take(TiffReaderState& s, uint32_t index);

 private:
  void Submit(TiffReaderState& s, uint32_t index);
  void Work(TiffLzwDecoder& decoder);
  void Finish(Slot& slot);
  void Stop();

  const core::Stream* source_ = nullptr;  // read by the workers when it can be read at
  uint32_t strips_ = 0;
  uint32_t rowsPerStrip_ = 0;
  uint32_t height_ = 0;
  size_t rowBytes_ = 0;
  bool reverseBits_ = false;  // as the reader's own decoder takes the bytes
  const uint32_t* offsets_ = nullptr;
  const uint32_t* counts_ = nullptr;
  uint32_t nextTake_ = 0;
  uint32_t nextSubmit_ = 0;
  std::vector<Slot> slots_;
  std::vector<std::unique_ptr<TiffLzwDecoder>> decoders_;
  std::vector<std::thread> threads_;
  std::mutex lock_;
  std::condition_variable queued_;
  std::condition_variable decoded_;
  std::deque<Slot*> queue_;
  bool stopping_ = false;
};

bool TiffStripPrefetch::Start(TiffReaderState& s, unsigned workers, uint32_t strips,
                              size_t stripBytes) {
  const TiffPage& p = *s.page;
  const TiffDirectory& d = p.dir;
  if (core::CanReadStreamAt(s.source)) source_ = s.source;
  strips_ = strips;
  rowsPerStrip_ = d.rowsPerStrip;
  height_ = p.height;
  rowBytes_ = p.sourceRowBytes;
  reverseBits_ = p.decoder.reverseBits;
  offsets_ = d.stripOffsets.data();
  counts_ = d.stripByteCounts.data();
  // Larger counts are left to the stream (Submit finds them beyond the input buffers).
  const size_t inputCap = stripBytes + stripBytes / 2 + kCountSpareBytes;
  uint32_t largestCount = 0;
  for (uint32_t i = 0; i < strips_; ++i) {
    if (counts_[i] <= inputCap) largestCount = std::max(largestCount, counts_[i]);
  }
  if (largestCount == 0) return false;
  const size_t perSlot = stripBytes + largestCount;
  const size_t slots = std::clamp<size_t>(kInFlightBytes / perSlot, 2, size_t{workers} * 2);
  slots_ = std::vector<Slot>(slots);
  for (Slot& slot : slots_) {
    if (!slot.input.Allocate(largestCount) || !slot.output.Allocate(stripBytes)) return false;
  }
  for (unsigned i = 0; i < workers; ++i) {
    auto decoder = std::make_unique<TiffLzwDecoder>();
    if (InitTiffLzwDecoder(*decoder) != kOk) return false;
    decoders_.push_back(std::move(decoder));
  }
  try {
    for (auto& decoder : decoders_) threads_.emplace_back([this, &decoder] { Work(*decoder); });
  } catch (const std::system_error&) {
    return !threads_.empty();
  }
  return true;
}

void TiffStripPrefetch::Stop() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  queued_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

void TiffStripPrefetch::Submit(TiffReaderState& s, uint32_t index) {
  Slot& slot = slots_[index % slots_.size()];
  const uint64_t firstRow = uint64_t{index} * rowsPerStrip_;
  const uint64_t rows = std::min<uint64_t>(rowsPerStrip_, height_ - firstRow);
  slot.outputBytes = static_cast<size_t>(rows * rowBytes_);
  slot.inputBytes = counts_[index];
  const uint64_t offset = offsets_[index];
  const bool inFile = slot.inputBytes != 0 && slot.inputBytes <= slot.input.size() &&
                      offset <= s.fileLength && slot.inputBytes <= s.fileLength - offset;
  // A file's bytes are read by the worker itself, at their place in the file.
  slot.inputPosition = -1;
  if (inFile && source_) slot.inputPosition = s.base + static_cast<core::StreamOffset>(offset);
  const bool readable =
      inFile && (source_ || ReadTiffAt(s, offset, slot.input.data(), slot.inputBytes) == kOk);
  if (!readable) {
    slot.state.store(SlotState::kUnread);
    return;
  }
  {
    std::lock_guard guard(lock_);
    slot.state.store(SlotState::kQueued);
    queue_.push_back(&slot);
  }
  queued_.notify_one();
}

void TiffStripPrefetch::Work(TiffLzwDecoder& decoder) {
  for (;;) {
    Slot* slot = nullptr;
    {
      std::unique_lock guard(lock_);
      queued_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      slot = queue_.front();
      queue_.pop_front();
      slot->state.store(SlotState::kDecoding);
    }
    if (slot->inputPosition >= 0 &&
        core::ReadStreamAt(source_, slot->inputPosition, slot->input.data(), slot->inputBytes) !=
            kOk) {
      slot->usable = false;
      Finish(*slot);
      continue;
    }
    if (reverseBits_) core::ReverseBitsInPlace({slot->input.data(), slot->inputBytes});
    // The table exists already, so starting a code stream cannot fail.
    (void)InitTiffLzwDecoder(decoder);
    const TiffLzwProgress progress = DecodeTiffLzw(decoder, {slot->input.data(), slot->inputBytes},
                                                   {slot->output.data(), slot->outputBytes});
    TiffDecodedStrip& strip = slot->strip;
    strip.bytes = slot->output.data();
    strip.produced = progress.produced;
    strip.failed = progress.result != kOk;
    strip.ended = decoder.ended;
    // Input used up before the rows and before an end code: the stream may hold more.
    slot->usable = strip.failed || strip.ended || strip.produced == slot->outputBytes;
    Finish(*slot);
  }
}

void TiffStripPrefetch::Finish(Slot& slot) {
  {
    std::lock_guard guard(lock_);
    slot.state.store(SlotState::kDone);
  }
  decoded_.notify_all();
}

const TiffDecodedStrip* TiffStripPrefetch::Take(TiffReaderState& s, uint32_t index) {
  if (index != nextTake_ || index >= strips_) return nullptr;
  // The slot of the strip before is free again: the reader has moved on from it.
  if (index > 0) slots_[(index - 1) % slots_.size()].state.store(SlotState::kFree);
  ++nextTake_;
  while (nextSubmit_ < strips_ && nextSubmit_ < index + slots_.size()) Submit(s, nextSubmit_++);
  Slot& slot = slots_[index % slots_.size()];
  {
    std::unique_lock guard(lock_);
    decoded_.wait(guard, [&slot] {
      const SlotState state = slot.state.load();
      return state == SlotState::kDone || state == SlotState::kUnread;
    });
  }
  if (slot.state.load() != SlotState::kDone || !slot.usable) return nullptr;
  stripsTaken.fetch_add(1, std::memory_order_relaxed);
  return &slot.strip;
}

void TiffStripPrefetchDeleter::operator()(TiffStripPrefetch* prefetch) const {
  delete prefetch;
}

TiffStripPrefetchPtr StartTiffStripPrefetch(TiffReaderState& s) {
  if (!s.page) return nullptr;
  const TiffPage& p = *s.page;
  const TiffDirectory& d = p.dir;
  if (p.coding != TiffCoding::kLzw || IsPlanar(p.layout) || d.rowsPerStrip == 0) return nullptr;
  const uint64_t strips = (uint64_t{p.height} + d.rowsPerStrip - 1) / d.rowsPerStrip;
  // Two strips or more: every strip but the last holds rowsPerStrip rows.
  const uint64_t stripBytes = uint64_t{d.rowsPerStrip} * p.sourceRowBytes;
  if (strips < 2 || strips > d.stripCount || strips > d.stripOffsets.size() ||
      strips > d.stripByteCounts.size() || stripBytes > kTiffPrefetchMaxStripBytes ||
      uint64_t{p.height} * p.sourceRowBytes < MinPageBytes()) {
    return nullptr;
  }
  const unsigned workers = WorkersWanted();
  if (workers == 0) return nullptr;
  // Owned at once by the pointer, whose deleter stops any worker started.
  TiffStripPrefetchPtr prefetch(new (std::nothrow) TiffStripPrefetch);
  if (!prefetch || !prefetch->Start(s, workers, static_cast<uint32_t>(strips),
                                    static_cast<size_t>(stripBytes))) {
    return nullptr;
  }
  return prefetch;
}

const TiffDecodedStrip* TakeTiffDecodedStrip(TiffStripPrefetch& prefetch, TiffReaderState& s,
                                             uint32_t index) {
  return prefetch.Take(s, index);
}

size_t TiffPrefetchStripsTakenForTesting() {
  return stripsTaken.load();
}

void SetTiffPrefetchForTesting(int workers, size_t minBytes) {
  testWorkers.store(workers);
  testMinBytes.store(minBytes);
}

}  // namespace krpls::formats
