/*
 * Drives streams through their own function pointers against temporary files, memory blocks,
 * /dev/full and processes with lowered limits, and checks the results together with the exposed
 * position, cursor, error and window bounds. A typical test writes a known pattern, opens it with
 * Open, works on the stream, closes it and compares the bytes on disk. Buffered state carries over
 * from call to call, so the order of calls inside a test matters. The search path and injected
 * allocation failures outlive a stream and are cleared or used up; process limits are lowered in a
 * forked child.
 */
#include "core/stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory.h"
#include "tests/kit/filter_kit.h"

namespace krpls::core {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

class StreamTest : public ::testing::Test {
 protected:
  // The search path is global, so a test that stops at a failed ASSERT would otherwise leave its
  // path to the next one.
  void TearDown() override { SetSearchPath(nullptr); }

  // The step of 7 is odd, so the pattern runs through all 256 byte values before it repeats: index
  // 36 gives 253, and index 37 gives 260, stored as 4. Neighbouring bytes differ, which exposes a
  // read that is off by one.
  static Bytes Counting(size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
    return bytes;
  }

  testkit::TempDir dir_{"krpls_stream_"};
};

// A failed open is recorded without stopping the test, so a caller that goes on to use the pointer
// has to check it for null itself. The caller owns the stream and ends it with close.
Stream* Open(const std::string& path, uint16_t flags) {
  Stream* s = nullptr;
  EXPECT_EQ(OpenStream(&s, path.c_str(), flags), kOk) << path;
  return s;
}

// Five bytes remain from offset 95, so the first read delivers 5 and reports kErrShortRead; the
// next one starts at the end, delivers 0 and reports kErrEndOfFile.
TEST_F(StreamTest, ShortReadThenEndOfFile) {
  std::string path = dir_.WriteFile("a.bin", Counting(100));
  Stream* s = Open(path, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->seek(s, 95, kSeekStart), kOk);
  uint8_t out[10] = {};
  EXPECT_EQ(s->read(s, out, 10), 5u);
  EXPECT_EQ(s->error, kErrShortRead);
  EXPECT_EQ(out[4], Counting(100)[99]);
  EXPECT_EQ(s->read(s, out, 10), 0u);
  EXPECT_EQ(s->error, kErrEndOfFile);
  EXPECT_EQ(s->getByte(s), kErrEndOfFile);
  // Read errors are not sticky.
  ASSERT_EQ(s->seek(s, 0, kSeekStart), kOk);
  EXPECT_EQ(s->getByte(s), 1);
  EXPECT_EQ(s->error, kOk);
  EXPECT_EQ(s->close(s), kOk);
}

// The first getByte loads bytes 0 to 511 and takes one. Of the 4096 bytes then asked for, 511 come
// out of that window and 3585 directly from the file. The position is now 4097 while the window
// still covers 0 to 511, so the next getByte has to notice that and load afresh.
TEST_F(StreamTest, LargeReadBypassesWindow) {
  Bytes data = Counting(8192);
  std::string path = dir_.WriteFile("big.bin", data);
  Stream* s = Open(path, 0);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->getByte(s), data[0]);
  StreamOffset start = s->windowStart;
  StreamOffset end = s->windowEnd;
  EXPECT_EQ(end - start, 512);
  // What the window holds comes from the window; the rest goes straight through.
  Bytes out(4096);
  EXPECT_EQ(s->read(s, out.data(), out.size()), out.size());
  EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin() + 1));
  EXPECT_EQ(s->windowStart, start);
  EXPECT_EQ(s->windowEnd, end);
  EXPECT_EQ(s->position, 4097);
  EXPECT_EQ(s->getByte(s), data[4097]);
  EXPECT_EQ(s->close(s), kOk);
}

TEST_F(StreamTest, CallersReadTheWindowDirectly) {
  Bytes data = Counting(600);
  std::string path = dir_.WriteFile("w.bin", data);
  Stream* s = Open(path, 0);
  ASSERT_NE(s, nullptr);
  Bytes seen;
  // The contract for reading without a call: while position is below windowEnd, cursor points at
  // the byte for that position. Once offset 512 is reached the default window is used up, and
  // getByte loads the remaining 88 bytes and returns the first of them.
  while (seen.size() < data.size()) {
    if (s->position < s->windowEnd) {
      seen.push_back(*s->cursor);
      // Both must advance together; if one lagged, later calls would take bytes from the wrong
      // offset.
      s->position++;
      s->cursor++;
      continue;
    }
    int c = s->getByte(s);
    ASSERT_GE(c, 0);
    seen.push_back(static_cast<uint8_t>(c));
  }
  EXPECT_EQ(seen, data);
  EXPECT_EQ(s->getByte(s), kErrEndOfFile);
  EXPECT_EQ(s->close(s), kOk);

  // Memory streams and unbuffered streams never offer a window.
  ASSERT_EQ(OpenStream(&s, nullptr, kStreamMemory | kStreamCreate | kStreamReadModifyWrite), kOk);
  EXPECT_FALSE(s->position < s->windowEnd);
  EXPECT_EQ(s->close(s), kOk);
  s = Open(path, 0);
  ASSERT_EQ(SetStreamBufferSize(s, 0), kOk);
  EXPECT_EQ(s->getByte(s), data[0]);
  EXPECT_FALSE(s->position < s->windowEnd);
  EXPECT_EQ(s->close(s), kOk);
}

// Bytes and negative error codes share one int. Were 0xFF sign-extended, it would come back as -1
// and look like an error, so both kinds of stream must return 255 and 128.
TEST_F(StreamTest, GetByteGivesHighBytesAsPositive) {
  std::string path = dir_.WriteFile("ff.bin", {0xFF, 0x80});
  Stream* file = Open(path, 0);
  Stream* memory = nullptr;
  ASSERT_EQ(OpenStream(&memory, nullptr, kStreamMemory), kOk);
  ASSERT_EQ(memory->putByte(memory, 0xFF), kOk);
  ASSERT_EQ(memory->putByte(memory, 0x80), kOk);
  ASSERT_EQ(memory->seek(memory, 0, kSeekStart), kOk);
  for (Stream* s : {file, memory}) {
    EXPECT_EQ(s->getByte(s), 255);
    EXPECT_EQ(s->getByte(s), 128);
    EXPECT_LT(s->getByte(s), 0);
    EXPECT_EQ(s->close(s), kOk);
  }
}

// Bytes 510 and 511 fall into the first window and byte 512 into the next. With
// kStreamReadModifyWrite that next window spans the remaining 488 bytes of the file; with
// kStreamWrite it holds just the one byte written. The flags change the window but must not change
// what ends up in the file.
TEST_F(StreamTest, WriteIntoMiddleKeepsSurroundingBytes) {
  struct Case {
    const char* label;
    uint16_t flags;
    StreamOffset windowBytes;
  };
  // The patch crosses the end of the window, so its last byte starts a new window.
  const Case cases[] = {{"read-modify-write", kStreamReadModifyWrite, 1000 - 512},
                        {"write only", kStreamWrite, 1}};
  Bytes data = Counting(1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = dir_.WriteFile("mid.bin", data);
    Stream* s = Open(path, c.flags);
    ASSERT_NE(s, nullptr);
    Bytes head(100);
    ASSERT_EQ(s->read(s, head.data(), head.size()), head.size());
    ASSERT_EQ(s->seek(s, 510, kSeekStart), kOk);
    const uint8_t patch[3] = {0xAA, 0xBB, 0xCC};
    EXPECT_EQ(s->write(s, patch, 3), 3u);
    EXPECT_EQ(s->windowStart, 512);
    EXPECT_EQ(s->windowEnd - s->windowStart, c.windowBytes);
    // Reading right after the patch sees the file, not stale buffer bytes.
    EXPECT_EQ(s->getByte(s), data[513]);
    EXPECT_EQ(s->close(s), kOk);
    Bytes expected = data;
    std::memcpy(expected.data() + 510, patch, 3);
    EXPECT_EQ(testkit::ReadFileBytes(path), expected);
  }
}

TEST_F(StreamTest, WritesThroughEveryPathReachTheFile) {
  // Byte writes, window-sized chunks, large direct writes and seeks back, on the
  // default buffer, a tiny one and none.
  for (size_t bufferSize : {size_t{512}, size_t{7}, size_t{0}}) {
    SCOPED_TRACE(bufferSize);
    std::string path = dir_.Path("out.bin");
    Stream* s = Open(path, kStreamCreate | kStreamCreateNew | kStreamReadModifyWrite);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(SetStreamBufferSize(s, bufferSize), kOk);
    Bytes expected = Counting(3000);
    for (size_t i = 0; i < 700; ++i) ASSERT_EQ(s->putByte(s, expected[i]), kOk);
    EXPECT_EQ(s->write(s, expected.data() + 700, 2000), 2000u);
    EXPECT_EQ(s->write(s, expected.data() + 2700, 300), 300u);
    ASSERT_EQ(s->seek(s, 10, kSeekStart), kOk);
    ASSERT_EQ(s->putByte(s, 0x55), kOk);
    expected[10] = 0x55;
    ASSERT_EQ(s->seek(s, 0, kSeekEnd), kOk);
    EXPECT_EQ(s->position, 3000);
    ASSERT_EQ(s->seek(s, 2990, kSeekStart), kOk);
    EXPECT_EQ(s->getByte(s), expected[2990]);
    EXPECT_EQ(s->close(s), kOk);
    EXPECT_EQ(testkit::ReadFileBytes(path), expected);
  }
}

TEST_F(StreamTest, SeekPastEndAndBack) {
  std::string path = dir_.WriteFile("s.bin", Counting(10));
  Stream* s = Open(path, kStreamReadModifyWrite);
  ASSERT_NE(s, nullptr);
  // A seek may go beyond the end of a file: reading there reports the end, while writing extends
  // it. The byte put at 100 makes the length 101, so -1 from the end is 100 again.
  EXPECT_EQ(s->seek(s, 100, kSeekStart), kOk);
  EXPECT_EQ(s->getByte(s), kErrEndOfFile);
  EXPECT_EQ(s->putByte(s, 0x42), kOk);
  EXPECT_EQ(s->seek(s, -1, kSeekEnd), kOk);
  EXPECT_EQ(s->position, 100);
  EXPECT_EQ(s->seek(s, -101, kSeekCurrent), kErrSeek);
  EXPECT_EQ(s->seek(s, 0, 7), kErrSeek);
  EXPECT_EQ(s->close(s), kOk);
  Bytes expected = Counting(10);
  expected.resize(100, 0);
  expected.push_back(0x42);
  EXPECT_EQ(testkit::ReadFileBytes(path), expected);
}

// The base offset counts for seeks from the start and not for those from the end: 3 leads to byte
// 23, while -1 still leads to byte 49.
TEST_F(StreamTest, BaseOffsetMovesSeeksFromTheStart) {
  std::string path = dir_.WriteFile("b.bin", Counting(50));
  Stream* s = Open(path, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SetStreamBaseOffset(nullptr, 5), kErrNoFileOffset);
  ASSERT_EQ(SetStreamBaseOffset(s, 20), kOk);
  ASSERT_EQ(s->seek(s, 3, kSeekStart), kOk);
  EXPECT_EQ(s->getByte(s), Counting(50)[23]);
  ASSERT_EQ(s->seek(s, -1, kSeekEnd), kOk);
  EXPECT_EQ(s->getByte(s), Counting(50)[49]);
  EXPECT_EQ(s->close(s), kOk);
}

TEST_F(StreamTest, AppendCreatesOrExtends) {
  std::string path = dir_.Path("log.txt");
  for (const char* text : {"one\n", "two\n"}) {
    Stream* s = Open(path, kStreamAppend);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(StreamWriteString(s, text), kOk);
    EXPECT_EQ(s->close(s), kOk);
  }
  Bytes expected = {'o', 'n', 'e', '\n', 't', 'w', 'o', '\n'};
  EXPECT_EQ(testkit::ReadFileBytes(path), expected);
}

TEST_F(StreamTest, ReadOnlyStreamRefusesWrites) {
  std::string path = dir_.WriteFile("ro.bin", Counting(4));
  Stream* s = Open(path, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->getByte(s), 1);
  // putByte returns the code, whereas write returns a count of 0 and leaves the code in error. A
  // refused write is not remembered: close still succeeds.
  EXPECT_EQ(s->putByte(s, 9), kErrWrite);
  EXPECT_EQ(s->write(s, "xy", 2), 0u);
  EXPECT_EQ(s->error, kErrWrite);
  EXPECT_EQ(s->close(s), kOk);
  EXPECT_EQ(testkit::ReadFileBytes(path), Counting(4));
}

TEST_F(StreamTest, BufferSizeChange) {
  std::string path = dir_.WriteFile("bs.bin", Counting(100));
  Stream* s = Open(path, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SetStreamBufferSize(s, 64), kOk);
  EXPECT_EQ(s->bufferSize, 64u);
  // With one failure the new size is refused but a buffer of the former size is obtained, so the
  // stream stays at 64. With two failures that fallback fails as well and the stream carries on
  // without a buffer. The code is the same both times; bufferSize tells the states apart.
  MemFailNextAllocations(1);
  EXPECT_EQ(SetStreamBufferSize(s, 4096), kErrNoMemoryBlock);
  EXPECT_EQ(s->bufferSize, 64u);
  MemFailNextAllocations(2);
  EXPECT_EQ(SetStreamBufferSize(s, 4096), kErrNoMemoryBlock);
  EXPECT_EQ(s->bufferSize, 0u);
  // -1 lies below every valid position, which keeps direct readers away from the window.
  EXPECT_EQ(s->windowEnd, -1);
  EXPECT_EQ(s->getByte(s), 1);
  EXPECT_EQ(s->close(s), kOk);
}

TEST_F(StreamTest, MemoryStreamBoundsAndGrowth) {
  Stream* s = nullptr;
  ASSERT_EQ(OpenStream(&s, "ignored", kStreamMemory | kStreamCreate | kStreamReadModifyWrite), kOk);
  // For memory streams osPosition holds the length of the contents: 0 at first, 5000 after the
  // loop, 5102 after the write beyond the end.
  EXPECT_EQ(s->osPosition, 0);
  uint8_t out[8] = {};
  EXPECT_EQ(s->read(s, out, 1), 0u);
  EXPECT_EQ(s->error, kErrShortRead);
  Bytes data = Counting(5000);
  for (uint8_t b : data) ASSERT_EQ(s->putByte(s, b), kOk);
  EXPECT_EQ(s->osPosition, 5000);
  EXPECT_EQ(s->seek(s, -4, kSeekEnd), kOk);
  EXPECT_EQ(s->read(s, out, 8), 4u);
  EXPECT_EQ(s->error, kErrShortRead);
  EXPECT_EQ(0, std::memcmp(out, data.data() + 4996, 4));
  EXPECT_EQ(s->seek(s, 0, kSeekEnd), kOk);
  EXPECT_EQ(s->position, 5000);
  // A write beyond the end grows the length; the gap reads as zeros.
  EXPECT_EQ(s->seek(s, 100, kSeekCurrent), kOk);
  EXPECT_EQ(s->write(s, "ab", 2), 2u);
  EXPECT_EQ(s->osPosition, 5102);
  EXPECT_EQ(s->seek(s, 5000, kSeekStart), kOk);
  Bytes gap(100, 0xEE);
  EXPECT_EQ(s->read(s, gap.data(), gap.size()), 100u);
  EXPECT_EQ(gap, Bytes(100, 0));
  EXPECT_EQ(s->getByte(s), 'a');
  EXPECT_TRUE(std::equal(data.begin(), data.end(), s->block));
  // Positions outside 0..4 GiB are refused instead of reaching outside the block.
  EXPECT_EQ(s->seek(s, -1, kSeekStart), kErrSeek);
  EXPECT_EQ(s->seek(s, kStreamMaxOffset + 1, kSeekStart), kErrSeek);
  EXPECT_EQ(s->position, 5101);
  EXPECT_EQ(s->close(s), kOk);
}

TEST_F(StreamTest, MemoryStreamThatCannotGrowLosesItsBlock) {
  struct Case {
    const char* label;
    StreamOffset at;
    size_t count;
    int failures;
  };
  const Case cases[] = {{"allocation fails", 0, 4096, 1},
                        {"beyond 32 bits", kStreamMaxOffset - 1, 16, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Stream* s = nullptr;
    ASSERT_EQ(OpenStream(&s, nullptr, kStreamMemory), kOk);
    ASSERT_EQ(s->write(s, "abc", 3), 3u);
    ASSERT_EQ(s->seek(s, c.at, kSeekStart), kOk);
    Bytes data(c.count, 1);
    MemFailNextAllocations(c.failures);
    // A failed growth gives up the block along with the bytes already stored, so abc is lost. The
    // stream object remains: seek and close still work, while reads and writes answer
    // kErrMemoryStream.
    EXPECT_EQ(s->write(s, data.data(), data.size()), 0u);
    EXPECT_EQ(s->error, kErrMemoryStream);
    EXPECT_EQ(s->block, nullptr);
    ASSERT_EQ(s->seek(s, 0, kSeekStart), kOk);
    EXPECT_EQ(s->getByte(s), kErrMemoryStream);
    EXPECT_EQ(s->putByte(s, 1), kErrMemoryStream);
    EXPECT_EQ(s->close(s), kOk);
  }
  Stream* s = nullptr;
  MemFailNextAllocations(1);
  EXPECT_EQ(OpenStream(&s, nullptr, kStreamMemory), kErrNoMemory);
  MemFailNextAllocations(0);
  EXPECT_EQ(s, nullptr);
}

TEST_F(StreamTest, ReadLine) {
  struct Case {
    const char* label;
    std::string bytes;
    size_t size;
    std::vector<std::pair<std::string, Result>> lines;
  };
  // The size includes one place for a terminator, so a limit of 4 yields three characters. The
  // byte after them is consumed in any case: in abcdef it is the d, which is dropped, and in abc
  // followed by LF it is the line end, so no empty line follows. A last line without a line end
  // comes back with its text and kErrEndOfFile together, whereas a final CR completes its line.
  const Case cases[] = {
      {"CR then another byte",
       "XY\rZ",
       80,
       {{"XY", kOk}, {"Z", kErrEndOfFile}, {"", kErrEndOfFile}}},
      {"LF, CRLF, CR",
       "a\nb\r\nc\rd\n",
       80,
       {{"a", kOk}, {"b", kOk}, {"c", kOk}, {"d", kOk}, {"", kErrEndOfFile}}},
      {"empty lines", "\r\n\n\r", 80, {{"", kOk}, {"", kOk}, {"", kOk}, {"", kErrEndOfFile}}},
      {"limit drops one character", "abcdef\n", 4, {{"abc", kOk}, {"ef", kOk}}},
      {"line as long as the limit", "abc\nd", 4, {{"abc", kOk}, {"d", kErrEndOfFile}}},
  };
  // After a CR the reader has to look at one more byte, and must leave it for the next line unless
  // it is an LF. The Z in the first case and the d in the second would reveal a swallowed byte.
  for (const Case& c : cases) {
    // A file stream with the usual window, windows of 1 and 2 bytes (a CR LF across a
    // window edge), no buffer, and a memory stream.
    for (int kind = 0; kind < 5; ++kind) {
      SCOPED_TRACE(std::string(c.label) + " kind " + std::to_string(kind));
      Stream* s = nullptr;
      if (kind == 4) {
        ASSERT_EQ(OpenStream(&s, nullptr, kStreamMemory), kOk);
        ASSERT_EQ(StreamWriteString(s, c.bytes.c_str()), kOk);
        ASSERT_EQ(s->seek(s, 0, kSeekStart), kOk);
      } else {
        s = Open(dir_.WriteFile("lines.txt", Bytes(c.bytes.begin(), c.bytes.end())), 0);
        ASSERT_NE(s, nullptr);
        const size_t sizes[] = {512, 1, 2, 0};
        ASSERT_EQ(SetStreamBufferSize(s, sizes[kind]), kOk);
      }
      for (const auto& [text, code] : c.lines) {
        std::string line = "junk";
        EXPECT_EQ(StreamReadLine(s, line, c.size), code);
        EXPECT_EQ(line, text);
      }
      EXPECT_EQ(s->close(s), kOk);
    }
  }
}

TEST_F(StreamTest, OpenErrorsFollowTheErrnoTable) {
  const std::pair<int, Result> table[] = {
      {ENOENT, kErrFileNotFound}, {ENOTDIR, kErrPathNotFound}, {ENAMETOOLONG, kErrPathNotFound},
      {EACCES, kErrAccessDenied}, {EPERM, kErrAccessDenied},   {EROFS, kErrAccessDenied},
      {EMFILE, kErrTooManyFiles}, {ENFILE, kErrTooManyFiles},  {EBUSY, kErrSharing},
      {EISDIR, kErrOpenOther},    {EIO, kErrOpenOther}};
  for (auto [err, code] : table) EXPECT_EQ(OpenErrorFromErrno(err), code) << err;

  std::string file = dir_.WriteFile("plain", Counting(3));
  std::string locked = dir_.WriteFile("locked", Counting(3));
  ::chmod(locked.c_str(), 0);
  struct Case {
    const char* label;
    std::string path;
    uint16_t flags;
    Result code;
  };
  // Opening a directory for reading succeeds at system level, so that case needs a check beyond
  // errno. A plain file in the middle of a path gives ENOTDIR, and a 300-character name exceeds
  // the usual limit of 255 and gives ENAMETOOLONG.
  std::vector<Case> cases = {
      {"missing", dir_.Path("missing.bin"), 0, kErrFileNotFound},
      {"missing, search path", dir_.Path("missing.bin"), kStreamSearchPath, kErrFileNotFound},
      {"missing directory on create", dir_.Path("nodir/x.bin"), kStreamCreate, kErrFileNotFound},
      {"file used as directory", file + "/x.bin", 0, kErrPathNotFound},
      {"name too long", dir_.Path(std::string(300, 'n')), 0, kErrPathNotFound},
      {"directory", dir_.path().string(), 0, kErrOpenOther},
      {"directory for writing", dir_.path().string(), kStreamWrite, kErrOpenOther},
  };
  // Root may read a file whatever its mode.
  if (::geteuid() != 0) cases.push_back({"no permission", locked, 0, kErrAccessDenied});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A non-null start value shows that a failed open sets the pointer to null and does not merely
    // leave it alone.
    Stream* s = reinterpret_cast<Stream*>(1);
    EXPECT_EQ(OpenStream(&s, c.path.c_str(), c.flags), c.code);
    EXPECT_EQ(s, nullptr);
  }
}

// Runs `body` in a child process and expects it to exit with 0; the body returns the
// number of the first expectation that failed.
void ExpectInChild(int (*body)(const std::string&), const std::string& arg) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // _exit ends the child without running destructors, so the fixture's directory is left to the
  // parent. A failed EXPECT in the child would not reach the parent's results, hence the number;
  // an exit status carries 8 bits, so it must stay within 1 to 255.
  if (pid == 0) ::_exit(body(arg));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "failed check in child";
}

TEST_F(StreamTest, TooManyOpenFiles) {
  std::string path = dir_.WriteFile("f.bin", Counting(3));
  ExpectInChild(
      [](const std::string& file) {
        // dup returns the lowest free descriptor, so all numbers below it are in use, and a limit
        // of that number leaves nothing to hand out. If 0 to 4 are open, spare is 5, a limit of 5
        // allows 0 to 4, and the next open fails with EMFILE.
        int spare = ::dup(0);
        if (spare < 0) return 1;
        ::close(spare);
        rlimit limit{static_cast<rlim_t>(spare), static_cast<rlim_t>(spare)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 2;
        Stream* s = nullptr;
        return OpenStream(&s, file.c_str(), 0) == kErrTooManyFiles && !s ? 0 : 3;
      },
      path);
}

TEST_F(StreamTest, FullDeviceIsNeverSuccess) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Bytes data = Counting(4096);
  // Buffered bytes fail at the flush of a seek, then everything refuses.
  Stream* s = Open("/dev/full", kStreamWrite);
  ASSERT_NE(s, nullptr);
  // Writes to /dev/full fail with ENOSPC, yet this one succeeds: 100 bytes fit the window and do
  // not reach the device. Success promises nothing about the file until a flush or close has
  // succeeded.
  EXPECT_EQ(s->write(s, data.data(), 100), 100u);
  EXPECT_EQ(s->seek(s, 1000, kSeekStart), kErrShortWrite);
  EXPECT_EQ(s->write(s, data.data(), 1), 0u);
  EXPECT_EQ(s->putByte(s, 1), kErrShortWrite);
  EXPECT_EQ(s->seek(s, 0, kSeekStart), kErrShortWrite);
  EXPECT_EQ(s->close(s), kErrShortWrite);
  // Bytes still in the window fail at close.
  s = Open("/dev/full", kStreamWrite);
  EXPECT_EQ(s->putByte(s, 1), kOk);
  EXPECT_EQ(s->close(s), kErrShortWrite);
  // A direct write fails at once and close repeats it.
  s = Open("/dev/full", kStreamWrite);
  ASSERT_EQ(SetStreamBufferSize(s, 0), kOk);
  // Without a buffer the bytes go straight to the device, and since none get through the code is
  // kErrWrite, not the kErrShortWrite of a failed flush.
  EXPECT_EQ(s->write(s, data.data(), data.size()), 0u);
  EXPECT_EQ(s->error, kErrWrite);
  EXPECT_EQ(s->seek(s, 0, kSeekStart), kErrWrite);
  EXPECT_EQ(s->close(s), kErrWrite);
}

TEST_F(StreamTest, FileSizeLimitIsNeverSuccess) {
  ExpectInChild(
      [](const std::string& dir) {
        // Exceeding the file size limit raises SIGXFSZ, which ends a process by default; ignored,
        // it lets the write fail with an error instead.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{1000, 1000};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        Bytes data = Counting(4096);
        // Window by window: the flush that crosses the limit is short.
        Stream* s = nullptr;
        std::string path = dir + "/limit1.bin";
        if (OpenStream(&s, path.c_str(), kStreamCreate | kStreamWrite) != kOk) return 2;
        Result failure = kOk;
        // With 512-byte windows the first flush fits under 1000 and the second, bytes 512 to 1023,
        // gets 488 through. The eleventh write is the first to need that second flush, so 40
        // rounds are ample.
        for (int i = 0; i < 40 && failure == kOk; ++i) {
          if (s->write(s, data.data(), 100) != 100) failure = s->error;
        }
        if (failure != kErrShortWrite) return 3;
        if (s->write(s, data.data(), 1) != 0 || s->seek(s, 0, kSeekStart) != kErrShortWrite)
          return 4;
        if (s->close(s) != kErrShortWrite) return 5;
        // One direct write that the limit cuts short.
        path = dir + "/limit2.bin";
        if (OpenStream(&s, path.c_str(), kStreamCreate | kStreamWrite) != kOk) return 6;
        if (s->write(s, data.data(), data.size()) != 1000 || s->error != kErrShortWrite) return 7;
        if (s->close(s) != kErrShortWrite) return 8;
        // A direct write that gets nothing at all: the general write error.
        if (OpenStream(&s, path.c_str(), kStreamAppend) != kOk) return 9;
        if (SetStreamBufferSize(s, 0) != kOk) return 12;
        // limit2.bin already holds 1000 bytes, so an append has no room at all, in contrast to the
        // partial write above.
        if (s->write(s, data.data(), data.size()) != 0 || s->error != kErrWrite) return 10;
        if (s->close(s) != kErrWrite) return 11;
        return 0;
      },
      dir_.path().string());
}

TEST_F(StreamTest, FilesBeyond32BitsAreRefused) {
  std::string path = dir_.Path("huge.bin");
  int fd = ::open(path.c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(fd, 0);
  const off_t fiveGiB = off_t{5} << 30;
  bool sparse = ::ftruncate(fd, fiveGiB) == 0;
  ::close(fd);
  if (!sparse) GTEST_SKIP() << "no sparse 5 GiB file here";

  Stream* s = Open(path, 0);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->seek(s, 0, kSeekEnd), kErrSeek);
  EXPECT_EQ(s->seek(s, kStreamMaxOffset + 1, kSeekStart), kErrSeek);
  ASSERT_EQ(s->seek(s, kStreamMaxOffset - 10, kSeekStart), kOk);
  uint8_t out[32];
  // The file has more bytes, but positions may not go past kStreamMaxOffset. Ten bytes fit, and
  // the stop is reported as kErrRead, since kErrEndOfFile would claim that the file ends here.
  EXPECT_EQ(s->read(s, out, sizeof out), 10u);
  EXPECT_EQ(s->error, kErrRead);
  EXPECT_EQ(s->position, kStreamMaxOffset);
  EXPECT_EQ(s->getByte(s), kErrRead);
  EXPECT_EQ(s->seek(s, 1, kSeekCurrent), kErrSeek);
  EXPECT_EQ(s->close(s), kOk);
  ASSERT_EQ(SetStreamBufferSize(s = Open(path, 0), 0), kOk);
  ASSERT_EQ(s->seek(s, kStreamMaxOffset - 3, kSeekStart), kOk);
  EXPECT_EQ(s->read(s, out, sizeof out), 3u);
  EXPECT_EQ(s->error, kErrRead);
  EXPECT_EQ(s->close(s), kOk);

  s = reinterpret_cast<Stream*>(1);
  EXPECT_EQ(OpenStream(&s, path.c_str(), kStreamAppend), kErrSeek);
  EXPECT_EQ(s, nullptr);
}

TEST_F(StreamTest, SearchPathFindsProgramFilesWithoutCase) {
  fs::create_directories(dir_.path() / "prog");
  fs::create_directories(dir_.path() / "bin");
  dir_.WriteFile("prog/Gca.Pre", {'p'});
  dir_.WriteFile("bin/KRPLS_only_on_path.DAT", {'b'});
  std::string exe = dir_.Path("prog/krpls");
  SetSearchPath(exe.c_str());
  ASSERT_NE(GetSearchPath(), nullptr);
  EXPECT_EQ(std::string(GetSearchPath()).rfind(dir_.Path("prog/") + ":", 0), 0u);

  ::setenv("KRPLS_SAVED_PATH", std::getenv("PATH") ? std::getenv("PATH") : "", 1);
  std::string list = dir_.Path("prog") + "::" + dir_.Path("bin");
  ::setenv("PATH", list.c_str(), 1);
  SetSearchPath(exe.c_str());
  struct Case {
    const char* name;
    int expected;
  };
  const Case cases[] = {{"gca.pre", 'p'},
                        {"GCA.PRE", 'p'},
                        {"some/where/gca.PRE", 'p'},
                        {"krpls_only_on_path.dat", 'b'},
                        {"krpls_nowhere.dat", kErrFileNotFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Stream* s = nullptr;
    Result opened = OpenStream(&s, c.name, kStreamSearchPath);
    if (c.expected < 0) {
      EXPECT_EQ(opened, c.expected);
      continue;
    }
    ASSERT_EQ(opened, kOk);
    EXPECT_EQ(s->getByte(s), c.expected);
    EXPECT_EQ(s->close(s), kOk);
  }
  // Without the search flag the name must exist as written.
  Stream* s = nullptr;
  EXPECT_EQ(OpenStream(&s, dir_.Path("prog/gca.pre").c_str(), 0), kErrFileNotFound);
  ASSERT_EQ(OpenStream(&s, dir_.Path("prog/gca.pre").c_str(), kStreamSearchPath), kOk);
  EXPECT_EQ(s->close(s), kOk);

  // A name not found along the search path is remembered until the path is set again;
  // then a change to a directory is seen, and a name gone is gone.
  EXPECT_EQ(OpenStream(&s, "late_font.tpf", kStreamSearchPath), kErrFileNotFound);
  dir_.WriteFile("bin/LATE_FONT.TPF", {'l'});
  // The file exists by now, but the failed search is remembered until SetSearchPath is called
  // again.
  EXPECT_EQ(OpenStream(&s, "late_font.tpf", kStreamSearchPath), kErrFileNotFound);
  SetSearchPath(exe.c_str());
  ASSERT_EQ(OpenStream(&s, "late_font.tpf", kStreamSearchPath), kOk);
  EXPECT_EQ(s->getByte(s), 'l');
  EXPECT_EQ(s->close(s), kOk);
  // A name found where it no longer is, is searched for again.
  fs::rename(dir_.path() / "bin/LATE_FONT.TPF", dir_.path() / "prog/late_font.TPF");
  // The location in bin is stale after the rename, so the search has to start over and reach prog.
  ASSERT_EQ(OpenStream(&s, "late_font.tpf", kStreamSearchPath), kOk);
  EXPECT_EQ(s->close(s), kOk);
  fs::remove(dir_.path() / "prog/late_font.TPF");
  EXPECT_EQ(OpenStream(&s, "late_font.tpf", kStreamSearchPath), kErrFileNotFound);
  // The name as written is always tried first.
  dir_.WriteFile("late_font.tpf", {'w'});
  ASSERT_EQ(OpenStream(&s, dir_.Path("late_font.tpf").c_str(), kStreamSearchPath), kOk);
  EXPECT_EQ(s->getByte(s), 'w');
  EXPECT_EQ(s->close(s), kOk);

  ::setenv("PATH", std::getenv("KRPLS_SAVED_PATH"), 1);
  SetSearchPath(nullptr);
  EXPECT_EQ(GetSearchPath(), nullptr);
}

TEST(StreamSearch, NextSearchCandidateWalksTheList) {
  std::string out;
  // The list holds four entries, one of them empty. A separator is added where an entry lacks one,
  // so /b becomes /b/File.Name.txt while /a/ is taken as it is, and the empty entry gives the bare
  // name. Directories in the name are dropped at either kind of slash. The return value is the
  // rest of the list, and null once the last entry is used.
  const char* rest = NextSearchCandidate(out, "/a/:/b::c\\", "x/y\\File.Name.txt");
  EXPECT_EQ(out, "/a/File.Name.txt");
  rest = NextSearchCandidate(out, rest, "File.Name.txt");
  EXPECT_EQ(out, "/b/File.Name.txt");
  rest = NextSearchCandidate(out, rest, "File.Name.txt");
  EXPECT_EQ(out, "File.Name.txt");
  rest = NextSearchCandidate(out, rest, "File.Name.txt");
  EXPECT_EQ(out, "c\\File.Name.txt");
  EXPECT_EQ(rest, nullptr);
}

}  // namespace
}  // namespace krpls::core
