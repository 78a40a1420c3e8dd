/*
 * Supplies synthetic raster and vector readers and a recording writer, each a triple of open,
 * process and close functions, and routes the engine's filter tables to them. Open allocates a
 * state block and hangs it on the header's filterState, process works from it, and close unhooks
 * and frees it. Binding a driver replaces the functions of a table record with dispatchers that
 * look up the newest binding for the header's tag. The bindings, the scoped overrides and the call
 * log are process-wide statics without locking, so the scopes that change them must not overlap
 * across threads.
 */
#include "tests/kit/test_filters.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "platform/dirs.h"
#include "raster/band.h"

namespace krpls::testkit {
namespace {

using engine::FilterDriver;
using engine::ImageHeader;

constexpr uint8_t kRasterMagic[4] = {'K', 'R', 'T', 'R'};
constexpr uint8_t kVectorMagic[4] = {'K', 'R', 'T', 'V'};
// Four magic bytes, two 16-bit sizes and one depth byte.
constexpr size_t kRasterHeaderBytes = 9;
constexpr size_t kVectorHeaderBytes = 8;

struct RasterState {
  uint16_t width;
  uint16_t height;
  uint8_t depth;
  // First row not yet delivered; RasterProcess moves it on by one band per call.
  uint16_t nextRow;
  // Rows in a full band. It is set only once the file header has been accepted, and RasterProcess
  // refuses to run while it is 0.
  uint16_t bandRows;
  uint8_t* palette;
  // One slot more than the single operator RasterOpen fills in, left as the list's terminator.
  engine::DeclaredOp ops[2];
};

struct VectorState {
  engine::DeclaredOp ops[4];
};

struct WriterState {
  engine::DeclaredOp ops[8];
};

// Test-only: what the scoped overrides hold while they are alive.
struct VectorPicture {
  // Tells an override with no records, which delivers only an end item, from no override at all.
  bool active = false;
  std::vector<engine::DeclaredOp> declared;
  std::vector<TestRecord> records;
  uint16_t flags = 0;
};
VectorPicture& TheVectorPicture() {
  static VectorPicture picture;
  return picture;
}
struct WriterOps {
  bool active = false;
  std::vector<engine::DeclaredOp> declared;
  // Kind bits to force on the writer's header; 0 leaves its flags alone.
  uint16_t headerFlags = 0;
};
WriterOps& TheWriterOps() {
  static WriterOps ops;
  return ops;
}

// Reads the file's leading bytes into a cursor-checked buffer.
bool ReadLeading(ImageHeader* header, uint8_t* bytes, size_t n) {
  // A missing stream and a short read both give false, which the readers report as an unexpected
  // end.
  core::Stream* stream = header->stream;
  if (!stream) return false;
  return stream->read(stream, bytes, n) == n;
}

// Relies on MemAlloc returning zeroed memory: nextRow, the palette pointer that close tests and
// the unused operator slots are not set anywhere before they are read. The state is attached to
// the header at once, so close can free it even when open fails later.
template <typename State>
State* NewState(ImageHeader* header) {
  auto* state = static_cast<State*>(core::MemAlloc(sizeof(State)));
  header->filterState = state;
  return state;
}

// --- Raster reader ---

bool ValidDepth(uint8_t depth) {
  return depth == 1 || depth == 4 || depth == 8 || depth == 24;
}

Result RasterOpen(ImageHeader* src, ImageHeader*, FilterDriver*) {
  ++GetFilterCalls().readerOpens;
  auto* state = NewState<RasterState>(src);
  if (!state) return kErrOutOfMemory;
  uint8_t bytes[kRasterHeaderBytes];
  if (!ReadLeading(src, bytes, sizeof bytes)) return kErrUnexpectedEnd;
  core::ByteCursor cursor(bytes, sizeof bytes);
  uint8_t magic[4];
  cursor.Bytes(magic, 4);
  state->width = cursor.U16Le();
  state->height = cursor.U16Le();
  state->depth = cursor.U8();
  if (!cursor.ok() || std::memcmp(magic, kRasterMagic, 4) != 0) return kErrSourceCorrupt;
  if (state->width == 0 || state->height == 0 || !ValidDepth(state->depth)) {
    return kErrSourceCorrupt;
  }
  // The payload limit can allow fewer rows than kTestBandRows when the picture is wide, so the
  // smaller of the two counts. With 8 rows per band, a picture 20 rows high arrives as bands of 8,
  // 8 and 4.
  uint16_t rows = 0;
  if (Result r = raster::MaxPackedBandRows(state->width, state->depth, raster::kMaxBandPayloadBytes,
                                           &rows)) {
    return r;
  }
  state->bandRows = std::min(rows, kTestBandRows);

  src->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  src->width = state->width;
  src->height = state->height;
  src->bitsPerPixel = state->depth;
  src->pitchX = engine::kDefaultPitch;
  src->pitchY = engine::kDefaultPitch;
  state->ops[0] = {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0};
  src->declaredOps = state->ops;
  if (state->depth <= 8) {
    size_t entries = size_t{1} << state->depth;
    state->palette = static_cast<uint8_t*>(core::MemAlloc(3 * entries));
    if (!state->palette) return kErrOutOfMemory;
    for (size_t i = 0; i < entries; ++i) {
      // Spreads the indexes evenly from black to white: at depth 4, index 5 gives 5 * 255 / 15 =
      // 85. The smallest depth has two entries, so the divisor is never 0.
      uint8_t grey = static_cast<uint8_t>(i * 255 / (entries - 1));
      std::memset(state->palette + 3 * i, grey, 3);
    }
    // The header only borrows the palette; the state owns it and RasterClose frees it.
    src->palette = state->palette;
    src->paletteBits = 8;
    src->paletteFlags = engine::kPalettePresent;
    src->firstIndex = 0;
    src->lastIndex = static_cast<uint16_t>(entries - 1);
    src->blackIndex = 0;
    src->whiteIndex = static_cast<uint16_t>(entries - 1);
  }
  return kOk;
}

// As the 1-bit and 4-bit cases only set bits, the payload has to start out zeroed. A 24-bit pixel
// takes four bytes here, so x = 2 starts at byte 8, and the fourth byte is left as it was.
void PutPixel(uint8_t* row, uint16_t x, uint8_t depth, uint32_t value) {
  switch (depth) {
    case 1:
      if (value) row[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
      break;
    case 4:
      row[x / 2] |= static_cast<uint8_t>((value & 15) << (x % 2 ? 0 : 4));
      break;
    case 8:
      row[x] = static_cast<uint8_t>(value);
      break;
    default:  // 24 bits stored in 32: blue, green, red, 0
      row[4 * x] = static_cast<uint8_t>(value);
      row[4 * x + 1] = static_cast<uint8_t>(value >> 8);
      row[4 * x + 2] = static_cast<uint8_t>(value >> 16);
      break;
  }
}

// Delivers one band per call and sets done together with the last one, so the caller has to call
// again until then. A call after that is still counted but writes nothing.
Result RasterProcess(ImageHeader* src) {
  ++GetFilterCalls().readerProcesses;
  auto* state = static_cast<RasterState*>(src->filterState);
  if (!state || state->bandRows == 0) return kErrSourceCorrupt;
  if (src->done) return kOk;
  // nextRow is below height as long as done is unset, so the difference is at least 1 and fits the
  // 16-bit type.
  uint16_t rows = std::min<uint16_t>(state->bandRows, state->height - state->nextRow);
  raster::PackedBandHeader band;
  band.firstRow = static_cast<int16_t>(state->nextRow);
  band.width = state->width;
  band.rows = rows;
  band.bitsPerPixel = state->depth;
  std::vector<uint8_t> payload;
  if (Result r = raster::BuildPackedBand(band, &payload)) return r;
  uint32_t rowBytes = raster::PackedRowBytes(state->width, state->depth);
  for (uint16_t r = 0; r < rows; ++r) {
    uint8_t* row = payload.data() + raster::kBandHeaderBytes + size_t{r} * rowBytes;
    uint16_t y = static_cast<uint16_t>(state->nextRow + r);
    for (uint16_t x = 0; x < state->width; ++x) {
      PutPixel(row, x, state->depth, TestRasterPixel(x, y, state->depth));
    }
  }
  if (core::OpFileWriteItem(src->opFile, core::kOpPackedBand, payload.data(), payload.size()) < 0) {
    return core::OpFileGetError(src->opFile);
  }
  // Moved on only after the band was written, so a failed write leaves the position unchanged.
  state->nextRow = static_cast<uint16_t>(state->nextRow + rows);
  if (state->nextRow >= state->height) src->done = 1;
  return kOk;
}

// Clears the header's pointers only where they still point into this state, so a list or palette
// put there by someone else survives. Both blocks are freed even if the first free fails, and the
// first error is the one returned. A second close finds no state and returns kOk.
Result RasterClose(ImageHeader* src) {
  ++GetFilterCalls().readerCloses;
  auto* state = static_cast<RasterState*>(src->filterState);
  if (!state) return kOk;
  if (src->palette == state->palette) src->palette = nullptr;
  if (src->declaredOps == state->ops) src->declaredOps = nullptr;
  Result result = state->palette ? core::MemFree(state->palette) : kOk;
  Result freed = core::MemFree(state);
  src->filterState = nullptr;
  return result ? result : freed;
}

// --- Vector reader ---

Result WritePoint(ImageHeader* src, engine::GraphicalOp op, double x, double y) {
  engine::Payload payload;
  if (Result r = engine::BuildPointOp(op, engine::kFormatI16, {x, y}, &payload)) return r;
  if (core::OpFileWriteItem(src->opFile, engine::MakeOpWord(op), payload.data(), payload.size()) <
      0) {
    return core::OpFileGetError(src->opFile);
  }
  return kOk;
}

// Does the whole decoding at open: all items and the end item are written here and done is set,
// which leaves VectorProcess nothing to do but count its calls.
Result VectorOpen(ImageHeader* src, ImageHeader*, FilterDriver*) {
  ++GetFilterCalls().readerOpens;
  auto* state = NewState<VectorState>(src);
  if (!state) return kErrOutOfMemory;
  uint8_t bytes[kVectorHeaderBytes];
  if (!ReadLeading(src, bytes, sizeof bytes)) return kErrUnexpectedEnd;
  core::ByteCursor cursor(bytes, sizeof bytes);
  uint8_t magic[4];
  cursor.Bytes(magic, 4);
  uint16_t width = cursor.U16Le();
  uint16_t height = cursor.U16Le();
  if (!cursor.ok() || std::memcmp(magic, kVectorMagic, 4) != 0) return kErrSourceCorrupt;
  // The points are written as signed 16-bit values, so a larger size could not be expressed as a
  // corner.
  if (width == 0 || height == 0 || width > 32767 || height > 32767) return kErrSourceCorrupt;

  src->flags = engine::kHeaderVector | engine::kHeaderYDown;
  src->width = width;
  src->height = height;
  src->pitchX = engine::kDefaultPitch;
  src->pitchY = engine::kDefaultPitch;
  // Even with an override the file must have passed the checks above, and its width and height
  // still give the picture's size; only the flags, operators and records are replaced.
  if (TheVectorPicture().active) {
    const VectorPicture& picture = TheVectorPicture();
    src->flags = picture.flags;
    // A picture of real-valued geometry has its size as reals too.
    if (picture.flags & engine::kHeaderFloatGeometry) {
      src->floatExtent.x = width;
      src->floatExtent.y = height;
    }
    // Points into the override's own vector, so the ScopedTestVectorRecords has to outlive the use
    // of this header. The cast only fits the field's type.
    src->declaredOps = const_cast<engine::DeclaredOp*>(picture.declared.data());
    for (const TestRecord& record : picture.records) {
      if (core::OpFileWriteItem(src->opFile, record.op, record.payload.data(),
                                record.payload.size()) < 0) {
        return core::OpFileGetError(src->opFile);
      }
    }
    if (core::OpFileWriteItem(src->opFile, core::kOpEndItem, nullptr, 0) < 0) {
      return core::OpFileGetError(src->opFile);
    }
    src->done = 1;
    return kOk;
  }
  state->ops[0] = {engine::MakeOpWord(engine::GraphicalOp::MoveTo), 0};
  state->ops[1] = {engine::MakeOpWord(engine::GraphicalOp::LineTo), 0};
  src->declaredOps = state->ops;
  using engine::GraphicalOp;
  const double w = width;
  const double h = height;
  if (Result r = WritePoint(src, GraphicalOp::MoveTo, 0, 0)) return r;
  // The last corner returns to the start to close the outline: a 100 by 50 picture gives MoveTo
  // (0,0), then LineTo (100,0), (100,50), (0,50) and (0,0).
  const double corners[][2] = {{w, 0}, {w, h}, {0, h}, {0, 0}};
  for (const auto& corner : corners) {
    if (Result r = WritePoint(src, GraphicalOp::LineTo, corner[0], corner[1])) return r;
  }
  if (core::OpFileWriteItem(src->opFile, core::kOpEndItem, nullptr, 0) < 0) {
    return core::OpFileGetError(src->opFile);
  }
  src->done = 1;
  return kOk;
}

Result VectorProcess(ImageHeader*) {
  ++GetFilterCalls().readerProcesses;
  return kOk;
}

Result VectorClose(ImageHeader* src) {
  ++GetFilterCalls().readerCloses;
  auto* state = static_cast<VectorState*>(src->filterState);
  if (!state) return kOk;
  // The list may be the state's or the override's. Either way the pointer is dropped, as the state
  // is freed below and the override ends with its scope.
  if (src->declaredOps == state->ops || src->declaredOps == TheVectorPicture().declared.data()) {
    src->declaredOps = nullptr;
  }
  src->filterState = nullptr;
  return core::MemFree(state);
}

// --- Recording writer ---

Result WriterOpen(ImageHeader*, ImageHeader* dst, FilterDriver*) {
  ++GetFilterCalls().writerOpens;
  auto* state = NewState<WriterState>(dst);
  if (!state) return kErrOutOfMemory;
  using engine::GraphicalOp;
  // Six operators in an array of eight, so at least one unused slot is left to end the list. An
  // operator added here must keep that spare slot.
  const GraphicalOp accepted[] = {GraphicalOp::PackedBand, GraphicalOp::MoveTo,
                                  GraphicalOp::LineTo,     GraphicalOp::Polygon,
                                  GraphicalOp::Polyline,   GraphicalOp::Palette};
  size_t i = 0;
  for (GraphicalOp op : accepted) state->ops[i++] = {engine::MakeOpWord(op), 0};
  dst->declaredOps = state->ops;
  if (TheWriterOps().active) dst->declaredOps = TheWriterOps().declared.data();
  // Replaces the raster and vector bits with the requested kind and keeps the other flags of the
  // header.
  if (const uint16_t kind = TheWriterOps().headerFlags) {
    dst->flags = static_cast<uint16_t>((dst->flags & ~(engine::kHeaderRaster | engine::kHeaderVector)) | kind);
  }
  return kOk;
}

// Drains everything waiting in the file on each call. Operator and payload are pushed in step, so
// writerOps[i] belongs to writerPayloads[i].
Result WriterProcess(ImageHeader* dst) {
  FilterCalls& calls = GetFilterCalls();
  ++calls.writerProcesses;
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    auto* bytes = static_cast<const uint8_t*>(item);
    calls.writerOps.push_back(core::OpFileItemOperator(item));
    // The payload is copied because the item is freed right after.
    calls.writerPayloads.emplace_back(bytes, bytes + core::OpFileItemLength(item));
    if (Result r = core::OpFileFreeItem(item)) return r;
  }
  // A null item means either the end of the items or a failed read; the file's error code tells
  // the two apart.
  return core::OpFileGetError(dst->opFile);
}

Result WriterClose(ImageHeader* dst) {
  ++GetFilterCalls().writerCloses;
  auto* state = static_cast<WriterState*>(dst->filterState);
  if (!state) return kOk;
  if (dst->declaredOps == state->ops || dst->declaredOps == TheWriterOps().declared.data()) {
    dst->declaredOps = nullptr;
  }
  dst->filterState = nullptr;
  return core::MemFree(state);
}

// --- Binding ---

struct Binding {
  FilterTable table;
  std::string tag;
  // A copy, so the driver passed to ScopedFilterBinding may be a temporary.
  FilterDriver driver;
};

// Test-only: the bindings in force, newest last.
std::vector<Binding>& Bindings() {
  static std::vector<Binding> bindings;
  return bindings;
}

// Searches from the newest binding back, so an inner scope hides an outer one for the same table
// and tag. The pointer leads into the vector and is good only until a binding is added or removed.
const FilterDriver* BoundDriver(FilterTable table, const char* tag) {
  auto& bindings = Bindings();
  for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
    if (it->table == table && it->tag == tag) return &it->driver;
  }
  return nullptr;
}

// A reader is picked by the source header's tag and a writer by the destination's, which lets one
// shared record serve several formats. A tag with no binding gets the unsupported-type error of
// its side.
template <FilterTable kTable>
Result DispatchOpen(ImageHeader* src, ImageHeader* dst, FilterDriver* self) {
  const ImageHeader* named = kTable == FilterTable::kReader ? src : dst;
  const FilterDriver* driver = named ? BoundDriver(kTable, named->tag) : nullptr;
  if (!driver)
    return kTable == FilterTable::kReader ? kErrSourceTypeUnsupported
                                          : kErrDestinationTypeUnsupported;
  // The engine's copy now calls the test driver directly.
  self->open = driver->open;
  self->process = driver->process;
  self->close = driver->close;
  return driver->open(src, dst, self);
}

// Reached when process is called through the table record itself; a driver copy that went through
// DispatchOpen already calls the test driver. With no matching binding the call succeeds without
// doing anything.
template <FilterTable kTable>
Result DispatchProcess(ImageHeader* header) {
  const FilterDriver* driver = header ? BoundDriver(kTable, header->tag) : nullptr;
  return driver ? driver->process(header) : kOk;
}

template <FilterTable kTable>
Result DispatchClose(ImageHeader* header) {
  const FilterDriver* driver = header ? BoundDriver(kTable, header->tag) : nullptr;
  return driver ? driver->close(header) : kOk;
}

}  // namespace

// Only the header is written, since the reader computes the pixels: 300 by 20 at depth 8 gives the
// magic and then 2C 01 14 00 08. Nothing is checked, so a test can also make a file that
// RasterOpen rejects.
std::vector<uint8_t> MakeTestRasterFile(uint16_t width, uint16_t height, uint8_t depth) {
  std::vector<uint8_t> bytes(kRasterMagic, kRasterMagic + 4);
  core::ByteWriter writer(bytes);
  writer.PutU16Le(width);
  writer.PutU16Le(height);
  writer.PutU8(depth);
  return bytes;
}

std::vector<uint8_t> MakeTestVectorFile(uint16_t width, uint16_t height) {
  std::vector<uint8_t> bytes(kVectorMagic, kVectorMagic + 4);
  core::ByteWriter writer(bytes);
  writer.PutU16Le(width);
  writer.PutU16Le(height);
  return bytes;
}

bool WriteTestFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  // An empty span counts as written. The file is closed before ok is looked at, so it is closed
  // after a short write too, and an error that shows up only at closing still gives false.
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

// Neighbouring pixels differ along both axes, which makes shifted rows or columns show up. At (3,
// 2) the values are 1 at depth 1, 7 at depth 4, 47 at depth 8 and 0x030205 at depth 24.
uint32_t TestRasterPixel(uint16_t x, uint16_t y, uint8_t depth) {
  switch (depth) {
    case 1:
      return (x + y) & 1u;
    case 4:
      return (x + 2u * y) & 15u;
    case 8:
      return (7u * x + 13u * y) & 255u;
    default:
      return (uint32_t{x} & 255u) << 16 | (uint32_t{y} & 255u) << 8 | ((x + y) & 255u);
  }
}

FilterDriver TestRasterReader() {
  return FilterDriver{RasterOpen, RasterProcess, RasterClose, {}};
}

FilterDriver TestVectorReader() {
  return FilterDriver{VectorOpen, VectorProcess, VectorClose, {}};
}

FilterDriver RecordingWriter() {
  return FilterDriver{WriterOpen, WriterProcess, WriterClose, {}};
}

ScopedTestVectorRecords::ScopedTestVectorRecords(std::vector<engine::DeclaredOp> declared,
                                                 std::vector<TestRecord> records,
                                                 uint16_t flags) {
  VectorPicture& picture = TheVectorPicture();
  picture.active = true;
  picture.declared = std::move(declared);
  // Added before any reader takes the vector's address, since growing it later could move the
  // list.
  picture.declared.push_back({0, 0});
  picture.records = std::move(records);
  picture.flags = flags;
}

// Resets to no override rather than to an earlier one, so these scopes are not meant to be nested.
ScopedTestVectorRecords::~ScopedTestVectorRecords() {
  TheVectorPicture() = VectorPicture{};
}

ScopedRecordingWriterOps::ScopedRecordingWriterOps(std::vector<engine::DeclaredOp> declared,
                                                   uint16_t headerKind) {
  WriterOps& ops = TheWriterOps();
  ops.active = true;
  ops.headerFlags = headerKind;
  ops.declared = std::move(declared);
  // Ends the list for whoever walks the header's declaredOps, as the vector's length is not passed
  // along.
  ops.declared.push_back({0, 0});
}

ScopedRecordingWriterOps::~ScopedRecordingWriterOps() {
  TheWriterOps() = WriterOps{};
}

TestRecord MakeTestRecord(uint16_t opWord, engine::Payload payload) {
  return {opWord, std::move(payload)};
}

FilterCalls& GetFilterCalls() {
  static FilterCalls calls;
  return calls;
}

void ResetFilterCalls() {
  // Assigns in place, so a reference obtained from GetFilterCalls earlier stays valid and sees the
  // cleared counts.
  GetFilterCalls() = FilterCalls{};
}

void UseProgramSearchPath() {
  const std::string program = platform::ProgramFilePath();
  core::SetSearchPath(program.empty() ? nullptr : program.c_str());
}

ScopedFilterBinding::ScopedFilterBinding(FilterTable table, const char* code,
                                         const engine::FilterDriver& driver) {
  char tag[4] = {};
  const engine::FilterTableEntry* entry = table == FilterTable::kReader
                                              ? engine::FindReaderEntry(code, nullptr, tag)
                                              : engine::FindWriterEntry(code, nullptr, tag);
  // Without a record nothing has been changed yet, and the null record_ makes the destructor do
  // nothing.
  if (!entry || !entry->driver) return;
  record_ = entry->driver;
  // If another binding already uses this record, the saved functions are its dispatchers. That is
  // why bindings must end in reverse order: ending the older one first would put the original
  // driver back under the newer one.
  saved_ = *record_;
  table_ = table;
  tag_ = tag;
  Bindings().push_back({table, tag_, driver});
  if (table == FilterTable::kReader) {
    record_->open = DispatchOpen<FilterTable::kReader>;
    record_->process = DispatchProcess<FilterTable::kReader>;
    record_->close = DispatchClose<FilterTable::kReader>;
  } else {
    record_->open = DispatchOpen<FilterTable::kWriter>;
    record_->process = DispatchProcess<FilterTable::kWriter>;
    record_->close = DispatchClose<FilterTable::kWriter>;
  }
}

ScopedFilterBinding::~ScopedFilterBinding() {
  if (!record_) return;
  *record_ = saved_;
  auto& bindings = Bindings();
  for (auto it = bindings.rbegin(); it != bindings.rend(); ++it) {
    if (it->table == table_ && it->tag == tag_) {
      // A reverse iterator's base() is one element further on, so the step with std::next makes it
      // name the matched element itself.
      bindings.erase(std::next(it).base());
      break;
    }
  }
}

}  // namespace krpls::testkit
