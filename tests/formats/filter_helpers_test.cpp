// The helpers every filter shares: states come and go whole, stream failures come back
// as the stream's own codes, and seeks land where each kind of stream puts them.
#include "formats/filter_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/stream.h"
#include "tests/kit/filter_kit.h"

namespace krpls::formats {
namespace {

// Tests the small helpers for filter state, aborts and stream access on their own, without a real
// filter. CountedState shows through its counter whether constructor and destructor ran.
// ScriptedStream answers reads, writes and seeks with preset values, which gives failures a real
// file would not give on demand; the last test then uses a real file and a memory stream to see
// where seeks land.
struct CountedState {
  static inline int alive = 0;
  int marker = 7;
  uint8_t* block = nullptr;
  CountedState() { ++alive; }
  ~CountedState() { --alive; }
};

TEST(FilterHelpers, StateIsBuiltAndFreedWhole) {
  const uint32_t before = core::MemAllocatedBytes();
  auto* state = NewFilterState<CountedState>();
  ASSERT_NE(state, nullptr);
  // Memory that was merely allocated or zeroed would not hold 7, so the constructor must have run.
  EXPECT_EQ(state->marker, 7);
  EXPECT_EQ(CountedState::alive, 1);
  // The state does not own this block through its destructor, so it is freed by hand before the
  // state goes.
  state->block = static_cast<uint8_t*>(core::MemAlloc(40));
  FreeBlock(state->block);
  EXPECT_EQ(state->block, nullptr);
  FreeBlock(state->block);  // a second free of a cleared block is no bad free
  FreeFilterState(state);
  // The type is spelled out because it cannot be deduced from nullptr.
  FreeFilterState<CountedState>(nullptr);
  EXPECT_EQ(CountedState::alive, 0);
  EXPECT_EQ(core::MemAllocatedBytes(), before);
}

int StopAtOnce(engine::ConversionStatus*) {
  return 1;
}

TEST(FilterHelpers, AbortFollowsTheProgressCallback) {
  engine::ImageHeader header{};
  // A header without a progress callback counts as not aborted.
  EXPECT_FALSE(Aborted(&header));
  header.progress = StopAtOnce;
  EXPECT_TRUE(Aborted(&header));
}

// A stream record whose reads, writes and seeks answer as the test says.
struct ScriptedStream {
  core::Stream* stream = core::AllocStreamRecord(core::kStreamWrite);
  // Static because the hooks below are lambdas without captures, as plain function pointers
  // require. All instances share these values, so a test sets them before it uses the stream.
  static inline size_t count = 0;
  static inline Result error = kOk;
  // -1 means that no seek has reached the stream.
  static inline core::StreamOffset seekedTo = -1;
  ScriptedStream() {
    stream->read = [](core::Stream* s, void*, size_t) {
      s->error = error;
      return count;
    };
    stream->write = [](core::Stream* s, const void*, size_t) {
      s->error = error;
      return count;
    };
    stream->seek = [](core::Stream* s, core::StreamOffset offset, int) {
      seekedTo = offset;
      return s->error = error;
    };
  }
  ~ScriptedStream() { core::FreeStreamRecord(stream); }
};

TEST(FilterHelpers, ShortTransfersGiveTheStreamsCode) {
  struct Case {
    const char* label;
    size_t count;  // what the stream gives of the 8 bytes asked for
    Result error;
    Result read;
    Result write;
  };
  // A read that falls short turns into kErrEndOfFile, whether the stream reports nothing, a short
  // read or the end. A write keeps the stream's code and falls back to kErrShortWrite when there
  // is none. A device error passes through both unchanged.
  const Case cases[] = {
      {"all of it", 8, kOk, kOk, kOk},
      {"nothing, no error", 0, kOk, kErrEndOfFile, kErrShortWrite},
      {"some, short read", 3, kErrShortRead, kErrEndOfFile, kErrShortRead},
      {"nothing, end of file", 0, kErrEndOfFile, kErrEndOfFile, kErrEndOfFile},
      {"a failing device", 2, kErrWrite, kErrWrite, kErrWrite},
  };
  ScriptedStream scripted;
  uint8_t bytes[8] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScriptedStream::count = c.count;
    ScriptedStream::error = c.error;
    EXPECT_EQ(ReadExact(scripted.stream, bytes, sizeof bytes), c.read);
    EXPECT_EQ(WriteAll(scripted.stream, bytes, sizeof bytes), c.write);
  }
}

TEST(FilterHelpers, SeeksAnswerTheStreamsCode) {
  ScriptedStream scripted;
  ScriptedStream::error = kOk;
  ScriptedStream::seekedTo = -1;
  // Widened before the addition, so that the sum is one past the largest offset and does not
  // overflow.
  EXPECT_EQ(SeekFromStart(scripted.stream, uint64_t{core::kStreamMaxOffset} + 1), kErrSeek);
  EXPECT_EQ(ScriptedStream::seekedTo, -1) << "an offset no position holds reached the stream";
  ScriptedStream::error = kErrSeek;
  EXPECT_EQ(SeekFromStart(scripted.stream, 10), kErrSeek);
  EXPECT_EQ(ScriptedStream::seekedTo, 10);
  scripted.stream->position = 100;
  EXPECT_EQ(SeekToPosition(scripted.stream, 40), kErrSeek);
  // The helper seeks by the distance from the current position: 40 - 100 = -60.
  EXPECT_EQ(ScriptedStream::seekedTo, -60);
}

// SeekFromStart counts from the start of the data behind a base offset; SeekToPosition
// goes to the position the stream reports, on file and memory streams alike.
TEST(FilterHelpers, SeeksLandOnTheRightByte) {
  testkit::FilterTestEnv env;
  const std::string path = env.Path("bytes.bin");
  {
    core::Stream* out = nullptr;
    ASSERT_EQ(core::OpenStream(&out, path.c_str(), core::kStreamWrite | core::kStreamCreate), kOk);
    // Each byte holds its own position, so a value read later tells where the seek landed.
    for (uint8_t b = 0; b < 64; ++b) ASSERT_EQ(WriteAll(out, &b, 1), kOk);
    ASSERT_EQ(out->close(out), kOk);
  }
  core::Stream* file = nullptr;
  ASSERT_EQ(core::OpenStream(&file, path.c_str(), 0), kOk);
  // From here on the start of the data is byte 16, so a seek to 4 finds byte 20.
  ASSERT_EQ(core::SetStreamBaseOffset(file, 16), kOk);
  core::Stream* memory = nullptr;
  ASSERT_EQ(core::OpenStream(&memory, nullptr, core::kStreamMemory | core::kStreamWrite), kOk);
  for (uint8_t b = 0; b < 64; ++b) ASSERT_EQ(WriteAll(memory, &b, 1), kOk);

  uint8_t byte = 0;
  ASSERT_EQ(SeekFromStart(file, 4), kOk);
  ASSERT_EQ(ReadExact(file, &byte, 1), kOk);
  EXPECT_EQ(byte, 20);
  // Taken after byte 20 was read; going back here must give byte 21 a second time.
  const core::StreamOffset here = file->position;
  ASSERT_EQ(ReadExact(file, &byte, 1), kOk);
  ASSERT_EQ(SeekToPosition(file, here), kOk);
  ASSERT_EQ(ReadExact(file, &byte, 1), kOk);
  EXPECT_EQ(byte, 21);

  ASSERT_EQ(SeekToPosition(memory, 33), kOk);
  ASSERT_EQ(ReadExact(memory, &byte, 1), kOk);
  EXPECT_EQ(byte, 33);
  ASSERT_EQ(SeekFromStart(memory, 62), kOk);
  uint8_t tail[4] = {};
  // Only bytes 62 and 63 are left of the four asked for. The call reports the end, yet what was
  // there has been delivered.
  EXPECT_EQ(ReadExact(memory, tail, sizeof tail), kErrEndOfFile);
  EXPECT_EQ(tail[0], 62);
  EXPECT_EQ(file->close(file), kOk);
  EXPECT_EQ(memory->close(memory), kOk);
}

}  // namespace
}  // namespace krpls::formats
