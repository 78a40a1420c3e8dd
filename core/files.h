// Small file-system services: splitting paths, the current and Windows directories,
// file size and date, the temp directory, unique temp names and self-deleting temp
// streams, a writability test, copying and appending files, numbered file names.
//
// Paths keep their case and full length. Splitting accepts '/' and '\' as separators
// and a drive prefix "X:". The 8.3 rules (base up to 8, extension up to 3 characters)
// apply only to temp names (MakeTempFileName).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result_codes.h"
#include "core/stream.h"

namespace krpls::core {

// The directory part: up to and including the last separator after the first
// character. Without one, ".." gives "..", "." or a leading separator gives that first
// character, anything else "".
[[nodiscard]] std::string SplitPathDirectory(std::string_view path);
// The final name up to its first '.'.
[[nodiscard]] std::string SplitPathBaseName(std::string_view path);
// The text after the last '.' of the final name; "" when it has none or when its only
// '.' is its first character.
[[nodiscard]] std::string SplitPathExtension(std::string_view path);
// All three at once; always 0.
Result SplitPath(std::string_view path, std::string& directory, std::string& base,
                 std::string& extension);

// 0, or -703 when the current directory is gone.
[[nodiscard]] Result CheckDriveReady();
// The current directory, ending in '/'; 0 or -703.
[[nodiscard]] Result GetCurrentDir(std::string& out);
// The Windows directory (settings files), created on demand, ending in '/'; 0 or -702.
[[nodiscard]] Result GetWindowsDir(std::string& out);

// The file's length, -702 when it does not exist, -252 when it exceeds 32 bits.
[[nodiscard]] int64_t GetFileSizeByName(const char* path);

struct FileDate {
  uint16_t month;  // 1-12
  uint16_t day;    // 1-31
  uint16_t year;   // year - 1900
  uint16_t hour;
  uint16_t minute;
  uint16_t seconds2;  // seconds / 2
  uint32_t length;
};
// Local modification time and length: 0, -702 when the file cannot be opened, -252 when
// its length exceeds 32 bits.
[[nodiscard]] Result GetFileDateInfo(const char* path, FileDate* out);

// 0 when the file allows `mode` (0 exists, 2 write, 4 read, 6 both), else -1.
[[nodiscard]] Result CheckFileAccess(const char* path, int mode);

// Stores a copy of the directory with '/' appended unless it is empty or ends in a
// separator; NULL discards it. Always 0.
Result SetTempPath(const char* directory);
// The stored temp directory, or NULL when none is set.
[[nodiscard]] const char* GetTempPath();
// The temp directory at start-up: the option TEMPPATH (tempPathOption, may be NULL or
// empty), else TEMP, else TMPDIR, else the system temporary directory.
[[nodiscard]] std::string ChooseTempDirectory(const char* tempPathOption);

// Replaces `path` with the first free name made from it: directory + base (cut to 8,
// shortened from its end to make room for the digits) + a counter 0..32766 + "." +
// extension (cut to 3). An empty path stands for the temp directory (or "./") and
// "VSK.TMP". 0, or -250 when every counter is taken. Nothing is reserved: two calls
// without creating the file give the same name.
[[nodiscard]] Result MakeTempFileName(std::string& path);

// A stream on a new temp file in the temp directory, created exclusively (the first
// free name wins). Unless keep is set, close deletes the file; such a file that nobody
// asks the name of has none where the file system allows. pathOut, when given,
// receives the file's name. 0, -100, -250 or the open error.
[[nodiscard]] Result OpenTempFileStream(Stream** out, uint16_t flags, bool keep,
                                        std::string* pathOut = nullptr);

// A new file without a name in the directory (read-write, only this process's), gone
// when its descriptor is closed however the process ends: the descriptor, or -1 with
// errno (also where the file system cannot make one).
[[nodiscard]] int OpenUnnamedFile(const std::string& directory);

// 0 with *writable 1 when a new file can be created in the directory (it is removed at
// once); otherwise the error with *writable 0.
[[nodiscard]] Result IsDirectoryWritable(const char* directory, int* writable);

// Copies source to destination through a temp file beside the destination, which
// replaces it only when the copy succeeded. 0, -105 without a copy buffer, or the first
// error of opening, reading, writing or closing.
[[nodiscard]] Result CopyFileByName(const char* destination, const char* source);

// A MemAlloc block of *size bytes, halving *size after each failure; NULL (and *size 0)
// when an allocation of less than 128 bytes fails.
[[nodiscard]] void* AllocLargestBlock(size_t* size);

// Appends the file (found through the search path) to the destination through its
// write operation, in chunks of the source's buffer size. A final end-of-file marker
// 0x1A is left out; 0x1A elsewhere is kept. 0, -250 without a chunk buffer, or the error
// of the open, a read, a write or the close.
[[nodiscard]] Result AppendFileToStream(Stream* destination, const char* path);

// Advances the number in the name in place and returns path. The number ends an
// all-digit extension, else the name up to its last '.' (2 when it has none yet);
// leading zeros are kept and the whole name stays (KRCAP001.BMP -> KRCAP002.BMP,
// PAGE.001 -> PAGE.002, NOTE.TXT -> NOTE2.TXT, report-june.bmp -> report-june2.bmp,
// scan99.tif -> scan100.tif).
std::string& NextNumberedFileName(std::string& path);
// Whether later is one of the names NextNumberedFileName makes from first, applied once
// or more.
[[nodiscard]] bool IsLaterNumberedFileName(std::string_view first, std::string_view later);
// What the names of one series share: equal for two names whose numbers count up in
// the same place (page7.bmp, page.bmp and page012.bmp), different otherwise.
[[nodiscard]] std::string NumberedFileSeries(std::string_view path);

// A batch's names indexed for IsLaterNumberedFileName, so that a whole batch is checked
// in n log n instead of comparing every pair.
class LaterNumberedNames {
 public:
  explicit LaterNumberedNames(std::vector<std::string> names);
  // The least k for which IsLaterNumberedFileName(first, names[k]) holds, or -1.
  [[nodiscard]] std::ptrdiff_t FirstLater(std::string_view first) const;

 private:
  // Names of one series and one width (0: written without leading zeros), by number.
  struct Run {
    std::vector<std::pair<std::string_view, size_t>> byNumber;  // number, index
    std::vector<size_t> leastIndexFrom;                          // over byNumber[k..]
  };
  std::vector<std::string> names_;
  std::vector<std::pair<std::string, Run>> runs_;  // sorted by key
  [[nodiscard]] const Run* FindRun(const std::string& key) const;
};

// Puts a complete temp file in the place of path with rename(2), after its bytes reached
// the disk (fsync). A regular file it replaces gives it its mode, and its group where
// the caller may; a link on path is replaced, not followed. 0, -251 when the bytes
// cannot be made durable, or the error of the open or the rename. The temp file stays
// when it fails.
[[nodiscard]] Result ReplaceWithTempFile(const char* tempPath, const char* path);
// Its first half: the mode, the group and fsync, for a caller that looks once more
// whether to go on before the rename. 0, -251 or the open's error.
[[nodiscard]] Result PrepareTempFileToReplace(const char* tempPath, const char* path);

}  // namespace krpls::core
