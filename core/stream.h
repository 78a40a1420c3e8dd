// Stream: the system's byte stream. A record that carries its state and its six
// operations, so filters read and write files and memory blocks alike.
//
// File streams buffer a window of the file (512 bytes after opening). A caller that
// reads many single bytes may read the window directly: while `position` is below
// `windowEnd` the next byte is at `cursor`, and the caller advances `position` and
// `cursor` by one itself; otherwise it calls `getByte`. Unbuffered streams keep
// `windowEnd` at -1 and memory streams at 0, so such callers always call `getByte` there.
//
// Memory streams keep their bytes in one growable MemAlloc block (`block`, holding
// `osPosition` bytes, the stream's length). An owner that takes the block over sets
// `block` to NULL before close and frees it with MemFree later.
//
// Positions are 32-bit: 0 to kStreamMaxOffset. A file larger than that can be opened,
// but reads and seeks beyond the limit fail with -252 and -257 instead of wrapping.
//
// Another kind of stream plugs in by filling a record from AllocStreamRecord with its
// own six operations; its close must free the record with FreeStreamRecord.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "core/result_codes.h"

namespace krpls::core {

// Open flags.
inline constexpr uint16_t kStreamWrite = 0x0001;            // read and write
inline constexpr uint16_t kStreamReadModifyWrite = 0x0002;  // write; read a window back first
inline constexpr uint16_t kStreamAppend = 0x0008;           // existing or new, at the end
inline constexpr uint16_t kStreamCreate = 0x0100;           // create anew (truncate)
inline constexpr uint16_t kStreamCreateNew = 0x0200;        // given with 0x100; no effect
inline constexpr uint16_t kStreamSearchPath = 0x0800;       // try the search path
// Reading: a name not found as written matches without case in its directory (the
// search-path flag does this too, and then tries the search path).
inline constexpr uint16_t kStreamNoCase = 0x1000;
inline constexpr uint16_t kStreamMemory = 0x2000;           // memory stream, path ignored
// Reading: only a regular file, opened without waiting (a FIFO or device is refused with
// -250 instead of blocking the open or the reads).
inline constexpr uint16_t kStreamRegularOnly = 0x4000;

// Seek origins.
inline constexpr int kSeekStart = 0;  // plus the base offset
inline constexpr int kSeekCurrent = 1;
inline constexpr int kSeekEnd = 2;

inline constexpr uint32_t kStreamDefaultBufferSize = 512;
inline constexpr int64_t kStreamMaxOffset = 0xFFFFFFFF;

using StreamOffset = int64_t;

struct Stream;
// Count read; a short count leaves -255 (some bytes) or -256 (none; memory streams give
// -255 here too) or another error in `error`.
using StreamReadFn = size_t (*)(Stream* stream, void* destination, size_t count);
// 0..255, or a negative error when no byte was read.
using StreamGetByteFn = int (*)(Stream* stream);
// Count taken; a short count leaves the error in `error`. A failed write of a file
// stream is kept in `writeError`.
using StreamWriteFn = size_t (*)(Stream* stream, const void* source, size_t count);
using StreamPutByteFn = Result (*)(Stream* stream, uint8_t byte);
using StreamSeekFn = Result (*)(Stream* stream, StreamOffset offset, int whence);
// Frees the record in every case; the result reports a failed flush, write or close.
using StreamCloseFn = Result (*)(Stream* stream);

struct Stream {
  int handle;      // file descriptor; -1 for memory streams
  uint16_t flags;  // open flags
  Result error;    // last error, 0 after a successful operation
  StreamOffset position;
  StreamOffset osPosition;  // where the descriptor stands; a memory stream's length
  uint8_t* buffer;          // NULL when unbuffered
  uint8_t* cursor;          // buffer byte of `position` while it lies in the window
  StreamOffset windowStart;
  StreamOffset windowEnd;   // one past the last valid byte; -1 when unbuffered
  uint32_t bufferSize;      // 0 when unbuffered
  uint16_t dirty;           // 1 when the window holds bytes not yet in the file
  char* deletePath;         // temp file that close deletes ("" for one without a name), or NULL
  StreamOffset baseOffset;  // added to every seek from the start
  void* pageTable;          // reserved for other kinds of stream
  uint8_t* block;           // memory stream's bytes (MemAlloc), NULL when lost
  size_t blockCapacity;
  Result writeError;  // first failed write; later writes and seeks refuse, close reports it
  // With early write-back: the span of the bytes written since the last hand-over to
  // the disk (empty when low == high).
  bool writeBackEarly;
  StreamOffset writeBackLow;
  StreamOffset writeBackHigh;
  StreamReadFn read;
  StreamGetByteFn getByte;
  StreamWriteFn write;
  StreamPutByteFn putByte;
  StreamSeekFn seek;
  StreamCloseFn close;
};

// Opens a file or memory stream. 0 and *out set, or the error with *out NULL and nothing
// left allocated: -100 no memory for the record, -259 no memory block, -(200 + system
// error) for a failed open (see OpenErrorFromErrno), -257 when an append open finds a
// file beyond kStreamMaxOffset. A directory cannot be opened.
[[nodiscard]] Result OpenStream(Stream** out, const char* path, uint16_t flags);

// A file stream being written: every kStreamWriteBackBytes written, in whatever order,
// the bytes go to the disk's queue without waiting, so that an fsync at the end finds
// little left to write. Memory streams are left as they are.
inline constexpr StreamOffset kStreamWriteBackBytes = StreamOffset{4} << 20;
void StartEarlyWriteBack(Stream* stream);

// Opens a new file that must not exist yet (O_EXCL); -250 when it exists. Used where
// a unique file is reserved by creating it.
[[nodiscard]] Result OpenStreamExclusive(Stream** out, const char* path, uint16_t flags);

// A new read-write file without a name in the directory, gone when the stream closes
// (or the process ends); -(200 + system error) also where the file system makes none.
[[nodiscard]] Result OpenUnnamedStream(Stream** out, const std::string& directory,
                                       uint16_t flags);

// The one map from a failed open's errno to the system's codes: ENOENT -202, ENOTDIR
// and ENAMETOOLONG -203, EACCES, EPERM and EROFS -205, EMFILE and ENFILE -224, EBUSY
// -232, anything else -250.
[[nodiscard]] Result OpenErrorFromErrno(int err);

// Search path: the directory of executablePath followed by the directories of PATH,
// separated by ':'. NULL only clears it.
void SetSearchPath(const char* executablePath);
// NULL when none is set.
[[nodiscard]] const char* GetSearchPath();
// The search path, or PATH when none is set (NULL when neither exists).
[[nodiscard]] const char* GetSearchPathOrEnv();
// out = the next directory of the ':'-separated list, a '/' unless it ends in '/' or
// '\', and the final name of `name`. Returns the rest of the list after the ':', or
// NULL when this was the last directory.
[[nodiscard]] const char* NextSearchCandidate(std::string& out, const char* list, const char* name);

// Whether the file exists; when not as written, but a name in its directory equals its
// final name without case, path takes that name.
[[nodiscard]] bool FindFileNoCase(std::string& path);

// Reads one line into `line` (replaced) up to CR, LF or CR LF, which are not stored;
// at most size - 1 characters, the character read at the limit being dropped. 0, or
// the stream's error: -256 when the data ended before a terminator (`line` holds what
// came, possibly nothing).
[[nodiscard]] Result StreamReadLine(Stream* stream, std::string& line, size_t size);

// Writes the text's bytes (no NUL, no newline translation); returns `error`.
[[nodiscard]] Result StreamWriteString(Stream* stream, const char* text);

// Seeks one byte back from `position`.
[[nodiscard]] Result StreamUngetByte(Stream* stream);

// Writes a dirty window of a file stream: 0, -257 or -254. Nothing to do for other kinds.
[[nodiscard]] Result StreamFlush(Stream* stream);

// Positional reads: exactly `count` bytes at `position` of a read-only file stream's
// file, without touching the stream's state, so another thread may call it while the
// stream's owner goes on using the stream. 0, -256 when the file ends before them (the
// bytes read stay in `destination`), -252 for a failed read or a position beyond
// kStreamMaxOffset. Only for streams CanReadStreamAt accepts: file streams opened
// without write access (their file holds every byte the stream can read).
[[nodiscard]] bool CanReadStreamAt(const Stream* stream);
[[nodiscard]] Result ReadStreamAt(const Stream* stream, StreamOffset position, void* destination,
                                  size_t count);

// New buffer of `size` bytes (0: unbuffered) with an empty window at 0; a dirty window
// is flushed first (its error is returned, nothing changed). -105 when the buffer cannot
// be allocated: the old size is kept, or the stream becomes unbuffered. File streams only.
[[nodiscard]] Result SetStreamBufferSize(Stream* stream, size_t size);

// 0, or -258 for a NULL stream.
[[nodiscard]] Result SetStreamBaseOffset(Stream* stream, StreamOffset offset);

// Large block moves; the file forms return the count moved or -1.
void HugeMemCopy(void* destination, const void* source, size_t count);
[[nodiscard]] int64_t HugeFileRead(int fd, void* destination, size_t count);
[[nodiscard]] int64_t HugeFileWrite(int fd, const void* source, size_t count);

// For other kinds of stream: a zero-filled record with the flags set, handle -1 and no
// operations, or NULL on no memory. FreeStreamRecord frees it (and deletePath).
[[nodiscard]] Stream* AllocStreamRecord(uint16_t flags);
void FreeStreamRecord(Stream* stream);

// Closes a stream when an owner goes out of scope without looking at the result.
struct StreamCloser {
  void operator()(Stream* stream) const {
    if (stream) (void)stream->close(stream);
  }
};
using StreamPtr = std::unique_ptr<Stream, StreamCloser>;

}  // namespace krpls::core
