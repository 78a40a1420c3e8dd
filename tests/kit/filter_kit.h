// The filter test kit: what every format's tests share.
//
// - TempDir: a private temporary directory, removed with everything in it at the end.
// - FilterTestEnv: the scoped world a filter runs in (virtual memory for memory-mode
//   OpFiles, "DAD.RES", a settings list, a temp directory that also serves as the
//   system's temp path).
// - RunReader: a reader driven as a document open drives it (open, process until done,
//   close); the items it produced are collected and checked against its header, the
//   bands decoded into one in-memory Image.
// - RunWriter: a writer driven as an export drives it (probe open, close, rewind, open,
//   the picture as bands, close).
// - Images: PNM/PAM files for outside tools, a pixel comparison with a readable first
//   difference.
// - ByteFixture: hand-built file bytes in either byte order.
// - RunTool and KRPLS_REQUIRE_TOOL: outside programs for oracle tests.
//
// Every helper reports a misuse or a filter's breach of the driver contract as a
// non-fatal gtest failure, besides what it returns.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result_codes.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "engine/operators.h"

namespace krpls::core {
struct IFile;
struct OpFile;
struct Stream;
struct TagList;
}  // namespace krpls::core

namespace krpls::engine {
struct ConversionStatus;
}  // namespace krpls::engine

namespace krpls::testkit {

using Bytes = std::vector<uint8_t>;

// --- Files and directories ---

// The whole file, or empty when it cannot be read.
[[nodiscard]] Bytes ReadFileBytes(const std::string& path);
// Writes the file (replacing it); a failed write is a test failure.
void WriteFileBytes(const std::string& path, const Bytes& bytes);
// Entries directly inside dir; 0 when it cannot be listed.
[[nodiscard]] size_t CountDirectoryEntries(const std::filesystem::path& dir);

// A new directory under the system temporary directory, named prefix + six random
// characters. The destructor makes every directory inside writable again and removes
// the whole tree. A directory that cannot be made is a test failure (path() then empty).
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "krpls_");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // path/name.
  [[nodiscard]] std::string Path(std::string_view name) const;
  // The directory with a trailing '/'.
  [[nodiscard]] std::string Dir() const;
  // Writes name (replacing it) and returns its path; a failed write is a test failure.
  std::string WriteFile(std::string_view name, const Bytes& bytes) const;
  [[nodiscard]] size_t FileCount() const { return CountDirectoryEntries(path_); }

 private:
  std::filesystem::path path_;
};

// --- The environment of a filter ---

// For one scope: virtual memory (initialised unless it already was, its swap file in
// the temp directory), the system's temp path set to the temp directory, an empty
// settings list and "DAD.RES" opened (resourcePath; "" means the program's directory,
// where the build puts test programs beside "DAD.RES"). Everything is put back at the
// end. Use one at a time.
class FilterTestEnv {
 public:
  explicit FilterTestEnv(const std::string& resourcePath = "");
  ~FilterTestEnv();
  FilterTestEnv(const FilterTestEnv&) = delete;
  FilterTestEnv& operator=(const FilterTestEnv&) = delete;

  // The settings every run's headers get.
  [[nodiscard]] core::TagList* tags() const { return tags_; }
  // Stores a setting (NULL or "" removes it); a failure is a test failure.
  void Set(const char* key, const char* value);
  // "DAD.RES", or NULL when it could not be opened.
  [[nodiscard]] core::IFile* resourceFile() const { return resourceFile_; }
  [[nodiscard]] const TempDir& temp() const { return temp_; }
  [[nodiscard]] std::string Path(std::string_view name) const { return temp_.Path(name); }

 private:
  TempDir temp_{"krpls_filter_"};
  core::TagList* tags_ = nullptr;
  core::IFile* resourceFile_ = nullptr;
  std::string savedTempPath_;
  bool hadTempPath_ = false;
  bool startedVm_ = false;
};

// --- Environment variables and fonts ---

// Sets (value NULL: removes) an environment variable for one scope; the old value comes
// back at the end.
class ScopedEnvVar {
 public:
  ScopedEnvVar(const char* name, const char* value);
  ~ScopedEnvVar();
  ScopedEnvVar(const ScopedEnvVar&) = delete;
  ScopedEnvVar& operator=(const ScopedEnvVar&) = delete;

 private:
  std::string name_;
  std::string saved_;
  bool had_ = false;
};

// For one scope, the Windows directory (KRPLS_HOME) and the program's directory (the
// first entry of the search path) are two new temporary directories; the search path
// is the running program's again at the end.
class ScopedFontDirectories {
 public:
  ScopedFontDirectories();
  ~ScopedFontDirectories();
  ScopedFontDirectories(const ScopedFontDirectories&) = delete;
  ScopedFontDirectories& operator=(const ScopedFontDirectories&) = delete;

  [[nodiscard]] const std::filesystem::path& windows() const { return windows_; }
  [[nodiscard]] const std::filesystem::path& program() const { return program_; }
  [[nodiscard]] std::string InWindows(std::string_view name) const;
  [[nodiscard]] std::string InProgram(std::string_view name) const;

 private:
  TempDir temp_{"krpls_fontdirs_"};
  std::filesystem::path windows_ = temp_.path() / "home";
  std::filesystem::path program_ = temp_.path() / "prog";
  std::unique_ptr<ScopedEnvVar> home_;
};

// The directory of the DejaVu faces (Debian's fonts-dejavu-core).
inline constexpr char kDejaVuDirectory[] = "/usr/share/fonts/truetype/dejavu";

// Every program linking the kit starts with only the DejaVu faces visible (its own
// FONTCONFIG_FILE, set before main unless the caller's environment sets one).
// For one scope, the font provider sees only the DejaVu faces and the faces in
// extraDirs: a fontconfig configuration of its own (FONTCONFIG_FILE), its cache in a
// temporary directory, with the configuration files `includes` (the machine's alias
// rules, say). Never the machine's fonts.
class PrivateFontConfig {
 public:
  explicit PrivateFontConfig(const std::vector<std::string>& extraDirs = {},
                             const std::vector<std::string>& includes = {});
  ~PrivateFontConfig();
  PrivateFontConfig(const PrivateFontConfig&) = delete;
  PrivateFontConfig& operator=(const PrivateFontConfig&) = delete;

  [[nodiscard]] const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_{"krpls_fonts_"};
  std::unique_ptr<ScopedEnvVar> file_;
};

// Writes a bitmap face (BDF, 8 x 8 cells, the letter A only) of that family to dir/name.
std::string WriteTinyBdfFont(const TempDir& dir, std::string_view name, std::string_view family);

// --- Images ---

// A picture in memory: top row first, one value per pixel. Indexed pictures (1 to 8
// bits) hold palette indices; direct-colour pictures hold 0xRRGGBB with 8-bit channels
// (channels of fewer bits are scaled to 8 when read and back when written).
struct Image {
  int32_t width = 0;
  int32_t height = 0;
  uint8_t bitsPerPixel = 0;
  std::vector<engine::Rgb> palette;  // indexed pictures; may be shorter than 2^depth
  std::vector<uint32_t> pixels;      // width x height

  [[nodiscard]] bool indexed() const { return bitsPerPixel <= 8; }
  [[nodiscard]] uint32_t At(int32_t x, int32_t y) const {
    return pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  }
  void Set(int32_t x, int32_t y, uint32_t value) {
    pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = value;
  }
  // The colour shown: the palette entry (black beyond the palette) or the direct value.
  [[nodiscard]] engine::Rgb ColorAt(int32_t x, int32_t y) const;
};

// A zero-filled picture; an indexed one gets GreyPalette(bitsPerPixel).
[[nodiscard]] Image MakeImage(int32_t width, int32_t height, uint8_t bitsPerPixel);
// A 1-bit picture with the palette {white, black}: pixel (x, y) is 1 where black(x, y).
[[nodiscard]] Image BilevelImage(int32_t width, int32_t height,
                                 const std::function<bool(int32_t x, int32_t y)>& black);
// 2^bits evenly spaced greys from black to white.
[[nodiscard]] std::vector<engine::Rgb> GreyPalette(uint8_t bits);
// The picture TestRasterReader delivers for a file from MakeTestRasterFile.
[[nodiscard]] Image TestRasterImage(uint16_t width, uint16_t height, uint8_t depth);

enum class Compare {
  kColors,  // the colours shown, through the palettes
  kValues,  // depth and raw values (indices or 0xRRGGBB) as stored
};

// Same size and pixels; the failure message names the first differing pixel. With
// kColors a channel may differ by up to tolerance (for lossy formats).
[[nodiscard]] ::testing::AssertionResult SamePixels(const Image& expected, const Image& actual,
                                                    Compare mode = Compare::kColors,
                                                    int tolerance = 0);

enum class PnmFormat {
  kPbm,  // P4: 1 where the colour is darker than mid-grey
  kPgm,  // P5: grey = (299 red + 587 green + 114 blue) / 1000
  kPpm,  // P6
  kPam,  // P7, TUPLTYPE RGB
};

// Writes the picture's colours, 8 bits per sample.
[[nodiscard]] ::testing::AssertionResult WritePnm(const std::string& path, const Image& image,
                                                  PnmFormat format);
// Reads P1 to P7 (plain and raw; PAM BLACKANDWHITE, GRAYSCALE and RGB, alpha dropped; any
// maxval up to 65535, scaled to 8 bits). Bitmaps become 1-bit pictures with the palette
// white, black; grey maps 8-bit pictures with GreyPalette(8); colour maps 24-bit ones.
[[nodiscard]] ::testing::AssertionResult ReadPnm(const std::string& path, Image* image);

// --- Readers ---

struct Item {
  uint16_t op = 0;  // operator word
  Bytes payload;
  friend bool operator==(const Item&, const Item&) = default;
};

// Where a reader's bytes come from. fileName is what the header's fileName holds.
// Every item of the OpFile from its start to its end item (the OpFile is rewound first
// and left at its end); a read error is a test failure.
[[nodiscard]] std::vector<Item> ReadOpFileItems(core::OpFile* op);

struct ReaderInput {
  std::string path;  // a file stream on this file, unless fromBytes
  Bytes bytes;       // a memory stream holding these
  bool fromBytes = false;
  std::string fileName;
};
[[nodiscard]] ReaderInput FileInput(const std::string& path);
[[nodiscard]] ReaderInput BytesInput(Bytes bytes, std::string fileName = "input.bin");

struct ReadOptions {
  const char* tag = nullptr;     // the header's tag; NULL: the driver's tag
  int abortAfterPolls = -1;      // progress answers "stop" from this poll on (0: the first)
  uint64_t maxPixels = 1 << 24;  // larger pictures are read but their pixels not kept
  bool keepBandRows = false;     // fill ReadResult::bandRows
  // A vector picture's bands are painted into ReadResult::image as a raster picture's
  // are, and must lie inside the picture.
  bool keepVectorBands = false;
  int32_t bufferSize = -1;  // the header's buffer size; -1: "BUFFERSIZE" as the engine takes it
};

struct ReadResult {
  // The header as the reader left it before close.
  uint16_t flags = 0;
  int16_t originX = 0;
  int16_t originY = 0;
  uint16_t pitchX = 0;
  uint16_t pitchY = 0;
  uint8_t paletteFlags = 0;
  uint16_t whiteIndex = 0;
  uint16_t blackIndex = 0;
  Image image;  // size, depth, palette and the pixels of the bands before the first EndPage
  std::vector<uint16_t> ops;  // every item's operator word, in order
  std::vector<Item> items;    // every item that is not a band, in order
  size_t bands = 0;
  Bytes bandRows;  // with keepBandRows: the rows of every band as delivered, one after another
  int processCalls = 0;
  int polls = 0;                 // progress callback calls
  std::vector<int16_t> notices;  // warning codes posted on the status
  // Read and due counts of each damaged page the status keeps for warning 15.
  std::vector<std::pair<uint32_t, uint32_t>> damaged;
  std::vector<std::pair<int16_t, std::string>> fonts;  // the font dictionary: id, name
  std::string fault;             // first breach of the contract; "" when none
};

// Opens the input as a document open does (a file stream with a 4096-byte buffer or a
// memory stream; a memory-mode OpFile; the environment's settings and "DAD.RES"; buffer
// size from "BUFFERSIZE"; the file name; the tag), calls open, then process while done
// is 0, then close, and collects what the reader produced. The result is the first
// non-zero code of open, process and close. A breach of the driver contract (a band
// that disagrees with the header or lies outside the picture, an item whose payload does
// not hold its operator, rows missing after success, a reader that never finishes,
// memory left allocated) is recorded in out->fault and reported as a test failure.
[[nodiscard]] Result RunReader(FilterTestEnv& env, const engine::FilterDriver& driver,
                               const ReaderInput& input, ReadResult* out,
                               const ReadOptions& options = {});
// The same with the reader the table finds for tag (with the environment's settings);
// -1002 when there is none.
[[nodiscard]] Result RunReader(FilterTestEnv& env, const char* tag, const ReaderInput& input,
                               ReadResult* out, const ReadOptions& options = {});
// The driver on a memory stream holding bytes, in an environment of its own.
[[nodiscard]] Result RunReaderOnBytes(const engine::FilterDriver& driver, const Bytes& bytes,
                                      ReadResult* out);

// --- Writers ---

struct WriteOptions {
  const char* tag = nullptr;  // the destination's tag; NULL: the driver's tag
  uint16_t pitchX = engine::kDefaultPitch;
  uint16_t pitchY = engine::kDefaultPitch;
  uint16_t bandRows = 0;  // rows per band; 0: as many as the buffer size holds
  int abortAfterPolls = -1;
};

struct WriteResult {
  uint16_t flags = 0;        // the destination header after the writer's open
  uint8_t bitsPerPixel = 0;  // the depth the bands carry
  size_t bands = 0;          // bands handed over
  int processCalls = 0;
  int polls = 0;
  std::vector<int16_t> notices;
  std::string fault;
};

// Writes the picture to path as an export does: a source header describing it, a
// destination header (file stream on path, memory-mode OpFile, tag, settings, size,
// depth, palette and pitch of the picture), open, close, rewind, open; then the picture
// as bands in the layout the writer's flags ask for (packed unless only planar bands
// are asked for), top row first, process after each band; close; the stream closed. The
// result is the first non-zero code of those steps.
//
// The bands carry the picture at the depth the writer settled on: for an indexed
// destination each pixel's colour becomes the nearest entry of the writer's palette (an
// index whose entry already shows that colour stays; without a palette the indices
// pass as they are), for a direct-colour one the colour itself. The kit does no
// dithering or scaling: pick pictures the writer's palette holds exactly.
[[nodiscard]] Result RunWriter(FilterTestEnv& env, const engine::FilterDriver& driver,
                               const Image& image, const std::string& path,
                               WriteResult* out = nullptr, const WriteOptions& options = {});
// The same with the writer the table finds for tag; -1004 when there is none.
[[nodiscard]] Result RunWriter(FilterTestEnv& env, const char* tag, const Image& image,
                               const std::string& path, WriteResult* out = nullptr,
                               const WriteOptions& options = {});

// RunWriter for tag into a file of the environment's temp directory named after the tag;
// the file's bytes. A writer's failure is a test failure (the bytes are then what it left).
[[nodiscard]] Bytes WriteToBytes(FilterTestEnv& env, const char* tag, const Image& image,
                                 const WriteOptions& options = {});

// --- A writer driven by hand ---

using PixelFn = std::function<bool(int32_t x, int32_t y)>;  // true: black

// A writer driven item by item as the engine drives it across pages: source and
// destination headers (raster, y down, the given pitch, the environment's settings, a
// conversion status and a geometry request), a memory stream whose writes fail once
// writeLimit bytes have gone out in all, a memory OpFile. Each Push writes one item and
// calls process. The writer is closed at the end if the test has not closed it.
class HandExport {
 public:
  HandExport(FilterTestEnv& env, const engine::FilterDriver& driver, const char* srcTag,
             const char* dstTag, uint16_t pitch = engine::kDefaultPitch,
             size_t writeLimit = SIZE_MAX);
  ~HandExport();
  HandExport(const HandExport&) = delete;
  HandExport& operator=(const HandExport&) = delete;

  // Size and depth on both headers, then open.
  Result Open(int32_t width, int32_t height, uint8_t depth = 1);
  // `rows` 1-bit rows from `first` on in one band (packed, or planar), black and white
  // as the destination's indices.
  Result Rows(int32_t first, int32_t rows, const PixelFn& black, bool planar = false);
  // The reader has moved on to the next page, and the engine has set the destination's
  // size for it.
  Result EndPage(int32_t width, int32_t height);
  Result Push(uint16_t op, const std::vector<uint8_t>& payload);
  // Writes every item, then calls process once.
  Result PushItems(const std::vector<Item>& items);
  Result Close();
  [[nodiscard]] size_t written() const { return limits_.written; }
  [[nodiscard]] Bytes bytes() const;
  engine::ImageHeader* src() { return src_; }
  engine::ImageHeader* dst() { return dst_; }

  struct WriteLimit {
    size_t (*write)(core::Stream*, const void*, size_t) = nullptr;
    size_t written = 0;
    size_t limit = SIZE_MAX;
  };

 private:
  WriteLimit limits_;
  core::Stream* stream_ = nullptr;
  core::OpFile* opFile_ = nullptr;
  engine::ConversionStatus* status_ = nullptr;
  engine::ImageHeader* src_ = nullptr;
  engine::ImageHeader* dst_ = nullptr;
  engine::FilterDriver driver_{};
};

// --- Byte fixtures ---

// File bytes built field by field: ByteFixture().Text("BM").U32Le(size).U16Le(0)...
class ByteFixture {
 public:
  ByteFixture& U8(uint8_t v);
  ByteFixture& U16Le(uint16_t v);
  ByteFixture& U16Be(uint16_t v);
  ByteFixture& U32Le(uint32_t v);
  ByteFixture& U32Be(uint32_t v);
  ByteFixture& I16Le(int16_t v) { return U16Le(static_cast<uint16_t>(v)); }
  ByteFixture& I16Be(int16_t v) { return U16Be(static_cast<uint16_t>(v)); }
  ByteFixture& I32Le(int32_t v) { return U32Le(static_cast<uint32_t>(v)); }
  ByteFixture& I32Be(int32_t v) { return U32Be(static_cast<uint32_t>(v)); }
  // The characters, without a NUL.
  ByteFixture& Text(std::string_view text);
  ByteFixture& Fill(uint8_t v, size_t n);
  ByteFixture& Append(std::span<const uint8_t> bytes);
  // Overwrite bytes already written (a length known only later); writing past the end
  // is a test failure.
  ByteFixture& PatchU16Le(size_t offset, uint16_t v);
  ByteFixture& PatchU16Be(size_t offset, uint16_t v);
  ByteFixture& PatchU32Le(size_t offset, uint32_t v);
  ByteFixture& PatchU32Be(size_t offset, uint32_t v);

  [[nodiscard]] size_t size() const { return bytes_.size(); }
  [[nodiscard]] const Bytes& bytes() const { return bytes_; }

 private:
  bool CanPatch(size_t offset, size_t n) const;
  Bytes bytes_;
};

// Bytes from..from + n of bytes, cut at its end.
[[nodiscard]] Bytes Slice(const Bytes& bytes, size_t from, size_t n);
// a followed by b.
[[nodiscard]] Bytes Concat(Bytes a, const Bytes& b);
// The parts one after another.
[[nodiscard]] Bytes Concat(std::initializer_list<Bytes> parts);

// The first value of a tag in a TIFF file's first directory (SHORT or LONG, either byte
// order), or 0 when the file or the entry is not there.
[[nodiscard]] uint32_t TiffFirstDirectoryValue(const Bytes& file, uint16_t tag);

// --- Outside tools ---

// Whether an executable of that name is on PATH (or, with a '/', at that path).
[[nodiscard]] bool ToolAvailable(const std::string& name);
// The first of the names that ToolAvailable finds; the first name when it finds none, so
// that KRPLS_REQUIRE_TOOL names what is missing.
[[nodiscard]] std::string FirstAvailableTool(std::initializer_list<const char*> names);
// ImageMagick 6's convert on PATH: "convert-im6.q16", as Debian names it, else "convert".
[[nodiscard]] std::string ImageMagickConvert();
// Runs argv[0], found through PATH, with the other elements as its arguments, each
// passed as it is (no shell). Its standard output and error go to *output when given,
// else nowhere; standard input is empty. The exit status, or -1 when it could not be
// started or did not exit normally.
[[nodiscard]] int RunTool(const std::vector<std::string>& argv, std::string* output = nullptr);
// Runs a command line through sh -c (for tools that write to standard output): success,
// or a failure naming the command, its status and what it printed.
[[nodiscard]] ::testing::AssertionResult RunShell(const std::string& command);
// Starts argv[0] (found through PATH, or a path) in the background with the process's
// environment changed by environment: "NAME=VALUE" sets, "NAME" alone removes. Its
// input and output are /dev/null. The process id, or -1 when it could not start.
[[nodiscard]] int StartTool(const std::vector<std::string>& argv,
                            const std::vector<std::string>& environment = {});
// Asks done() every stepMs until it holds or timeoutMs (by the clock) have passed: the
// wait for a state of another process, a server or a queue, in place of a sleep that
// guesses how long it takes. Whether done() held; the caller fails with what it awaited.
[[nodiscard]] bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10000, int stepMs = 20);
// Waits at most timeoutMs for a StartTool process: its exit status, 128 + the signal
// that ended it, or -1 when it did not end in time (it is then killed and reaped).
int WaitTool(int pid, int timeoutMs);

// The resolution of an image file in dots per inch, x and y, as Debian's Pillow reads it
// (/usr/bin/python3); empty when it finds none. A failure to run is a test failure.
[[nodiscard]] std::vector<double> PillowDpi(const std::string& path);

// Whether this process is a test program started by another (a death test's child): it
// uses its parent's runtime, settings and program folders, which the parent removes.
[[nodiscard]] bool InheritsTestFolders();

// The program the build made (build/bin/krpls).
[[nodiscard]] std::string ProgramPath();
// Runs the program with args as RunTool runs a tool, its settings directory (KRPLS_HOME)
// in home for that run and without DISPLAY and KRPLS_BACKEND (always the batch). The exit
// status, or -1.
[[nodiscard]] int RunProgram(const TempDir& home, std::vector<std::string> args,
                             std::string* output = nullptr);

}  // namespace krpls::testkit

// Ends the test as skipped when the tool is not installed.
#define KRPLS_REQUIRE_TOOL(name)                                        \
  do {                                                                  \
    if (!::krpls::testkit::ToolAvailable(name)) {                       \
      GTEST_SKIP() << "needs " << (name) << ", which is not installed"; \
    }                                                                   \
  } while (0)
