#include "formats/tiff_fax/tiff_lzw_batch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "formats/tiff_fax/tiff_lzw.h"
#include "formats/tiff_fax/tiff_reader_state.h"

namespace krpls::formats {

namespace {

constexpr unsigned kMostWorkers = 8;
// The strips of one half of a batch, together; a page smaller than this is not worth a
// thread.
constexpr size_t kHalfBytes = 1024 * 1024;
constexpr size_t kMostStrips = 512;

std::atomic<int> testWorkers{-1};

unsigned WorkersWanted() {
  const int forced = testWorkers.load();
  if (forced >= 0) return static_cast<unsigned>(std::min<int>(forced, kMostWorkers));
  return std::min(std::thread::hardware_concurrency(), kMostWorkers);
}

// Room for a strip's codes: a 12-bit code per byte is half as much again as the bytes,
// and the clear codes of the table's resets and the ends add a few.
size_t CodedBound(size_t bytes) {
  return bytes + bytes / 2 + bytes / 512 + 4 * kTiffLzwStepBytes;
}

// Each worker's encoder on cache lines of its own: its fields change at every byte.
struct alignas(64) WorkerEncoder {
  TiffLzwEncoder encoder;
};

// Strips taken one after another while the other half is being coded.
struct Half {
  MemArray<uint8_t> input;
  MemArray<uint8_t> output;
  std::vector<size_t> inputSizes;
  std::vector<size_t> codedSizes;
  size_t count = 0;
};

}  // namespace

struct TiffLzwBatch {
  ~TiffLzwBatch() { Join(); }
  void Join() {
    for (std::thread& thread : threads) thread.join();
    threads.clear();
  }

  uint32_t stripBytes = 0;
  size_t capacity = 0;
  size_t codedBound = 0;
  unsigned coders = 0;  // threads coding a half; the writer's thread goes on taking strips
  Half halves[2];
  int filling = 0;          // the half strips go into
  bool codingOther = false;  // the other half is with the workers
  std::vector<WorkerEncoder> encoders;
  std::vector<std::thread> threads;
};

TiffLzwBatch* NewTiffLzwBatch(uint32_t stripBytes, uint32_t strips) {
  const unsigned workers = WorkersWanted();
  if (workers < 2 || stripBytes == 0 || strips < 2 * workers ||
      size_t{stripBytes} * strips < kHalfBytes / 4) {
    return nullptr;
  }
  auto* batch = new (std::nothrow) TiffLzwBatch;
  if (!batch) return nullptr;
  batch->stripBytes = stripBytes;
  batch->coders = workers - 1;
  batch->capacity = std::clamp<size_t>(kHalfBytes / stripBytes, workers, kMostStrips);
  batch->codedBound = CodedBound(stripBytes);
  bool made = true;
  try {
    batch->encoders.resize(batch->coders);
    for (Half& half : batch->halves) {
      half.inputSizes.resize(batch->capacity);
      half.codedSizes.resize(batch->capacity);
    }
  } catch (const std::bad_alloc&) {
    made = false;
  }
  for (Half& half : batch->halves) {
    made = made && half.input.Allocate(batch->capacity * stripBytes) &&
           half.output.Allocate(batch->capacity * batch->codedBound);
  }
  // Every table is made here, on the writer's thread: the workers only code.
  for (WorkerEncoder& worker : batch->encoders) {
    made = made && InitTiffLzwEncoder(worker.encoder) == kOk;
  }
  if (!made) {
    delete batch;
    return nullptr;
  }
  return batch;
}

void FreeTiffLzwBatch(TiffLzwBatch* batch) {
  delete batch;
}

bool AddTiffLzwStrip(TiffLzwBatch& batch, std::span<const uint8_t> strip) {
  Half& half = batch.halves[batch.filling];
  const size_t n = std::min<size_t>(strip.size(), batch.stripBytes);
  if (n) std::memcpy(half.input.data() + half.count * batch.stripBytes, strip.data(), n);
  half.inputSizes[half.count] = n;
  ++half.count;
  return half.count == batch.capacity;
}

size_t WaitingTiffLzwStrips(const TiffLzwBatch& batch) {
  const size_t other = batch.codingOther ? batch.halves[1 - batch.filling].count : 0;
  return batch.halves[batch.filling].count + other;
}

namespace {

// One strip's whole code stream into its slot of the output.
void CodeStrip(const TiffLzwBatch& batch, Half& half, TiffLzwEncoder& encoder, size_t index) {
  uint8_t* out = half.output.data() + index * batch.codedBound;
  const size_t room = batch.codedBound;
  size_t produced = BeginTiffLzwStrip(encoder, out);
  std::span<const uint8_t> input(half.input.data() + index * batch.stripBytes,
                                 half.inputSizes[index]);
  while (!input.empty()) {
    const TiffLzwProgress progress =
        EncodeTiffLzw(encoder, input, {out + produced, room - produced});
    produced += progress.produced;
    input = input.subspan(progress.consumed);
    // The bound holds every strip's codes; an encoder that stops must not spin here.
    if (progress.consumed == 0) break;
  }
  produced += EndTiffLzwStrip(encoder, out + produced);
  half.codedSizes[index] = produced;
}

void CodeEvery(TiffLzwBatch* batch, Half* half, unsigned coder) {
  for (size_t i = coder; i < half->count; i += batch->coders) {
    CodeStrip(*batch, *half, batch->encoders[coder].encoder, i);
  }
}

// The filling half goes to the coders; a coder that cannot be started codes on this
// thread at once.
void StartCoding(TiffLzwBatch& batch) {
  Half* half = &batch.halves[batch.filling];
  unsigned started = 0;
  try {
    batch.threads.reserve(batch.coders);
    for (; started < batch.coders; ++started) {
      batch.threads.emplace_back(CodeEvery, &batch, half, started);
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  for (unsigned coder = started; coder < batch.coders; ++coder) CodeEvery(&batch, half, coder);
  batch.codingOther = true;
  batch.filling = 1 - batch.filling;
}

// Waits for the half with the coders and hands its strips to put.
Result TakeCoded(TiffLzwBatch& batch, TiffLzwPut put, void* context) {
  if (!batch.codingOther) return kOk;
  batch.Join();
  batch.codingOther = false;
  Half& half = batch.halves[1 - batch.filling];
  Result result = kOk;
  for (size_t i = 0; i < half.count && result == kOk; ++i) {
    result = put(context, {half.output.data() + i * batch.codedBound, half.codedSizes[i]});
  }
  half.count = 0;
  return result;
}

}  // namespace

Result CodeTiffLzwBatch(TiffLzwBatch& batch, TiffLzwPut put, void* context) {
  const Result result = TakeCoded(batch, put, context);
  if (batch.halves[batch.filling].count) StartCoding(batch);
  return result;
}

Result FinishTiffLzwBatch(TiffLzwBatch& batch, TiffLzwPut put, void* context) {
  Result result = CodeTiffLzwBatch(batch, put, context);
  const Result last = TakeCoded(batch, put, context);
  if (result == kOk) result = last;
  batch.halves[0].count = batch.halves[1].count = 0;
  return result;
}

void SetTiffLzwBatchWorkersForTest(int workers) {
  testWorkers.store(workers);
}

}  // namespace krpls::formats
