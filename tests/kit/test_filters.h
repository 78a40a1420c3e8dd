// Test-only filters and the means to bind them into the reader and writer tables.
//
// - TestRasterReader reads a tiny picture file made by MakeTestRasterFile ("KRTR",
//   width, height, depth) and delivers a synthetic image (TestRasterPixel) as packed
//   bands of at most kTestBandRows rows.
// - TestVectorReader reads a file made by MakeTestVectorFile ("KRTV", width, height)
//   and decodes it at open into a few vector items (a rectangle outline), or, while a
//   ScopedTestVectorRecords is alive, into the records and declared operators it holds.
// - RecordingWriter accepts any picture and records every item it is handed; it
//   declares a few operators, or those of a ScopedRecordingWriterOps while one is alive.
// Each counts its calls in FilterCalls(). A file with another magic fails the reader's
// open with -1017 (after the reader allocated its state, so close is still needed).
//
// ScopedFilterBinding binds a test driver to the table record a code finds, for one
// scope. Records that several entries share stay usable for several bindings at once:
// the record gets a dispatcher that picks the test driver by the header's tag. Bindings
// end in the reverse order of their start (scopes do that by themselves).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/filter_driver.h"
#include "engine/operators.h"

namespace krpls::testkit {

inline constexpr uint16_t kTestBandRows = 8;

// --- Files ---

[[nodiscard]] std::vector<uint8_t> MakeTestRasterFile(uint16_t width, uint16_t height,
                                                      uint8_t depth);
[[nodiscard]] std::vector<uint8_t> MakeTestVectorFile(uint16_t width, uint16_t height);
// Writes bytes to path (replacing it); false on failure.
[[nodiscard]] bool WriteTestFile(const std::string& path, std::span<const uint8_t> bytes);
// The pixel value the raster reader delivers at (x, y): depth 1, 4 and 8 give a palette
// index, 24 gives 0xRRGGBB.
[[nodiscard]] uint32_t TestRasterPixel(uint16_t x, uint16_t y, uint8_t depth);

// --- Drivers ---

[[nodiscard]] engine::FilterDriver TestRasterReader();
[[nodiscard]] engine::FilterDriver TestVectorReader();
[[nodiscard]] engine::FilterDriver RecordingWriter();

// --- What the vector reader delivers and the writer declares ---

struct TestRecord {
  uint16_t op = 0;  // operator word
  std::vector<uint8_t> payload;
};

// For one scope: the vector reader declares `declared` (terminator added) and delivers
// `records` (an end item added) with the header flags given.
class ScopedTestVectorRecords {
 public:
  ScopedTestVectorRecords(std::vector<engine::DeclaredOp> declared,
                          std::vector<TestRecord> records, uint16_t flags = 0x0002 | 0x0040);
  ~ScopedTestVectorRecords();
  ScopedTestVectorRecords(const ScopedTestVectorRecords&) = delete;
  ScopedTestVectorRecords& operator=(const ScopedTestVectorRecords&) = delete;
};

// For one scope: the recording writer declares `declared` (terminator added); a
// headerKind (kHeaderRaster or kHeaderVector) makes its header that kind at open.
class ScopedRecordingWriterOps {
 public:
  explicit ScopedRecordingWriterOps(std::vector<engine::DeclaredOp> declared,
                                    uint16_t headerKind = 0);
  ~ScopedRecordingWriterOps();
  ScopedRecordingWriterOps(const ScopedRecordingWriterOps&) = delete;
  ScopedRecordingWriterOps& operator=(const ScopedRecordingWriterOps&) = delete;
};

// A record of one operator built by a builder of engine/operators.h (its result checked
// by the caller through payload being filled).
[[nodiscard]] TestRecord MakeTestRecord(uint16_t opWord, engine::Payload payload);

// --- What the filters saw ---

struct FilterCalls {
  int readerOpens = 0;
  int readerProcesses = 0;
  int readerCloses = 0;
  int writerOpens = 0;
  int writerProcesses = 0;
  int writerCloses = 0;
  std::vector<uint16_t> writerOps;                   // operator words, in order received
  std::vector<std::vector<uint8_t>> writerPayloads;  // their payloads
};
// The process-wide record of the test filters' calls; ResetFilterCalls clears it.
[[nodiscard]] FilterCalls& GetFilterCalls();
void ResetFilterCalls();

// --- Finding DAD.RES ---

// Sets the search path from the running program, whose directory (or KRPLS_DATADIR)
// holds the generated "DAD.RES", as the program's start-up does.
void UseProgramSearchPath();

// --- Binding ---

enum class FilterTable { kReader, kWriter };

class ScopedFilterBinding {
 public:
  // Binds driver to the record that code finds in the table (without settings). bound()
  // is false when no entry has that code.
  ScopedFilterBinding(FilterTable table, const char* code, const engine::FilterDriver& driver);
  ~ScopedFilterBinding();
  ScopedFilterBinding(const ScopedFilterBinding&) = delete;
  ScopedFilterBinding& operator=(const ScopedFilterBinding&) = delete;

  [[nodiscard]] bool bound() const { return record_ != nullptr; }

 private:
  engine::FilterDriver* record_ = nullptr;
  engine::FilterDriver saved_{};
  FilterTable table_ = FilterTable::kReader;
  std::string tag_;
};

}  // namespace krpls::testkit
