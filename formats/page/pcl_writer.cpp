// PCL writer: a LaserJet raster file at 300, 150 or 75 dpi. The picture arrives as 1-bit
// PlanarBand records and leaves as raster rows (ESC * b # W, uncompressed), one printed
// page per EndPage. Options: PCLFF (reset first and form feed last, on unless not "ON"),
// PCLMPAGE (all pages in one file, on unless not "ON"), PCLCOMP ("ON": rows are cut into
// segments of ink and the white between them is skipped with cursor moves).
#include "formats/page/pcl_writer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "raster/band.h"

namespace krpls::formats {
namespace {

using engine::GraphicalOp;
using engine::ImageHeader;

constexpr char kOptionCompress[] = "PCLCOMP";
constexpr char kOptionFormFeed[] = "PCLFF";
constexpr char kOptionMultiPage[] = "PCLMPAGE";
constexpr uint16_t kWriterFlags =
    engine::kHeaderRaster | engine::kHeaderPlanarBands | engine::kHeaderYDown;
// Index 0 is white and index 1 black, so a set bit is ink and a zero byte is eight white pixels;
// WriteRowSegments relies on this when it looks for zero bytes.
constexpr uint8_t kPaletteBytes[6] = {255, 255, 255, 0, 0, 0};  // white, black
constexpr uint8_t kPaletteFlags = 0xE0;
constexpr char kEsc = 27;
constexpr char kFormFeed = 12;
// A run of this many white bytes or more ends a segment.
constexpr size_t kSkippedWhiteBytes = 27;

// The pitch is 254000 / dpi rounded up (254000 / 150 = 1693.3, so 1694). dotsPerPixel is 300 /
// dpi, the factor from raster pixels to the 300 dpi dots used for cursor moves.
struct Resolution {
  int32_t dpi;
  uint16_t pitch;
  int32_t dotsPerPixel;
};
// OpenWriter picks an entry by its index, so the order must stay 300, 150, 75.
constexpr Resolution kResolutions[] = {{300, 847, 1}, {150, 1694, 2}, {75, 3387, 4}};

struct PclWriterState {
  bool compress = false;
  bool formFeed = true;
  int code = 0;  // index in kResolutions
  uint8_t palette[6] = {};
  // Two entries at most are filled; the zero entry after them ends the list.
  engine::DeclaredOp declaredOps[3] = {};
  std::string text;  // escape sequences before they are written
};

PclWriterState* State(ImageHeader* header) {
  return static_cast<PclWriterState*>(header->filterState);
}

// Absent counts as on; any value but "ON" as off.
bool OnUnlessOff(const ImageHeader* h, const char* key) {
  // The comparison is case-sensitive, so "on" counts as off.
  const char* value = core::GetTag(h->tags, key);
  return !value || std::strcmp(value, "ON") == 0;
}

void FreeWriterState(ImageHeader* dst) {
  PclWriterState* s = State(dst);
  if (!s) return;
  // The header's declaredOps points into the state, so it is detached before the state is freed.
  DetachFromState(dst, s->palette, s->declaredOps);
  FreeFilterState(s);
  dst->filterState = nullptr;
}

// ESC, the two letters, the number (with sign when asked) and the final letter.
void Sequence(std::string* out, const char* letters, int64_t value, char final, bool sign = false) {
  *out += kEsc;
  *out += letters;
  // A plus sign makes the move relative to the cursor; a negative number brings its own minus from
  // to_string.
  if (sign && value >= 0) *out += '+';
  *out += std::to_string(value);
  *out += final;
}

// The text is dropped whether or not the write succeeds, so a failed piece is not sent again by a
// later call. A short write without a stream error becomes kErrWrite.
Result Flush(ImageHeader* dst, PclWriterState* s) {
  if (s->text.empty()) return kOk;
  const size_t n = s->text.size();
  const size_t written = dst->stream->write(dst->stream, s->text.data(), n);
  s->text.clear();
  if (written == n) return dst->stream->writeError;
  return dst->stream->writeError ? dst->stream->writeError : kErrWrite;
}

Result WriteRowData(ImageHeader* dst, PclWriterState* s, const uint8_t* bytes, size_t n) {
  Sequence(&s->text, "*b", static_cast<int64_t>(n), 'W');
  // Appended by length because the row is binary and may hold zero bytes.
  s->text.append(reinterpret_cast<const char*>(bytes), n);
  return Flush(dst, s);
}

// One row cut into segments of ink (see kSkippedWhiteBytes), each placed by its offset.
Result WriteRowSegments(ImageHeader* dst, PclWriterState* s, const uint8_t* row, size_t n) {
  const int32_t step = kResolutions[s->code].dotsPerPixel;
  // The cursor goes down one row first, and a blank row needs nothing more. A segment then steps
  // back up, and its raster transfer moves the cursor down again, so any number of segments leaves
  // it one row lower.
  Sequence(&s->text, "*p", step, 'Y', true);
  size_t at = 0;
  for (;;) {
    while (at < n && row[at] == 0) ++at;
    if (at == n) break;
    size_t end = at, zeros = 0;
    // end stays just past the last ink byte, so trailing white is not sent. Ink, 26 zero bytes and
    // ink make one segment; with 27 zero bytes the scan stops and the second ink starts a new one.
    for (size_t i = at; i < n && zeros < kSkippedWhiteBytes; ++i) {
      zeros = row[i] == 0 ? zeros + 1 : 0;
      if (row[i] != 0) end = i + 1;
    }
    // The column is absolute and in 300 dpi dots: byte 10 at 150 dpi gives 10 * 8 * 2 = 160.
    Sequence(&s->text, "*p", static_cast<int64_t>(at) * 8 * step, 'X');
    Sequence(&s->text, "*p", -step, 'Y', true);
    s->text += "\x1b*r1A";
    if (Result r = WriteRowData(dst, s, row + at, end - at); r != kOk) return r;
    s->text += "\x1b*rB";
    at = end;
  }
  return Flush(dst, s);
}

Result WriteBand(ImageHeader* dst, PclWriterState* s, std::span<const uint8_t> payload) {
  raster::PlanarBandHeader band;
  if (raster::ReadPlanarBandHeader(payload, &band) != kOk) return kErrInvalidOp;
  // A band with more than one plane is passed over without an error.
  if (band.planes != 1) return kOk;
  const size_t stride = raster::PlanarRowBytes(band.width);
  const size_t n = (size_t{band.width} + 7) / 8;
  std::string row;
  if (!s->compress) s->text += "\x1b*r0A";
  for (uint16_t y = 0; y < band.rows; ++y) {
    // Rows lie stride bytes apart but n bytes are sent. The copy lets the last byte be masked, as
    // the payload is const.
    row.assign(
        reinterpret_cast<const char*>(payload.data() + raster::kBandHeaderBytes + y * stride), n);
    // Clears the bits past the width, which would print as ink: a width of 2550 leaves 6 pixels in
    // the last byte, so the mask is 0xFC. A width of zero skips this, so row[n - 1] is not touched
    // when n is 0.
    if (band.width % 8 != 0)
      row[n - 1] = static_cast<char>(row[n - 1] & (0xFF << (8 - band.width % 8)));
    const auto* bytes = reinterpret_cast<const uint8_t*>(row.data());
    const Result r =
        s->compress ? WriteRowSegments(dst, s, bytes, n) : WriteRowData(dst, s, bytes, n);
    if (r != kOk) return r;
  }
  if (!s->compress) s->text += "\x1b*rB";
  return Flush(dst, s);
}

Result OpenWriter(ImageHeader* src, ImageHeader* dst, PclWriterState* s) {
  s->compress = core::GetTag(dst->tags, kOptionCompress) &&
                std::strcmp(core::GetTag(dst->tags, kOptionCompress), "ON") == 0;
  s->formFeed = OnUnlessOff(dst, kOptionFormFeed);
  s->declaredOps[0] = {engine::MakeOpWord(GraphicalOp::PlanarBand), 0};
  if (OnUnlessOff(dst, kOptionMultiPage))
    s->declaredOps[1] = {engine::MakeOpWord(GraphicalOp::EndPage), 0};
  dst->declaredOps = s->declaredOps;
  std::memcpy(s->palette, kPaletteBytes, sizeof kPaletteBytes);
  SetIndexedPalette(dst, s->palette, 1, kPaletteFlags);
  dst->blackIndex = 1;
  dst->whiteIndex = 0;
  (void)engine::SetHeaderFlags(dst, kWriterFlags);
  // The reset comes before the resolution, which it would otherwise undo. The literal is split
  // because E is a hex digit and would be read as part of the escape.
  if (s->formFeed)
    s->text +=
        "\x1b"
        "E";
  // The finer axis decides, and the division rounds up, so the table's own pitches map back to
  // themselves: 1694 gives 150. A pitch between two entries takes the finer one: 1270 gives 200
  // dpi and so 300. A pitch of zero or less counts as 300 dpi.
  const int32_t p = std::min(dst->pitchX, dst->pitchY);
  const int32_t dpi = p > 0 ? (p + 253999) / p : 300;
  s->code = dpi >= 151 ? 0 : dpi < 76 ? 2 : 1;
  const Resolution& chosen = kResolutions[s->code];
  Sequence(&s->text, "*t", chosen.dpi, 'R');
  dst->pitchX = dst->pitchY = chosen.pitch;
  engine::RequestPitchX(dst, chosen.pitch);
  engine::RequestPitchY(dst, chosen.pitch);
  if (Result r = engine::ComputeOutputPixelSize(src, dst); r != kOk) return r;
  return Flush(dst, s);
}

}  // namespace

Result OpenPclWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver* /*self*/) {
  if (!src || !dst || !dst->stream) return kErrOpenDestination;
  // Cleared first so that ClosePclWriter finds no state and does nothing if the allocation fails.
  dst->filterState = nullptr;
  auto* s = NewFilterState<PclWriterState>();
  if (!s) return kErrOutOfMemory;
  dst->filterState = s;
  const Result r = OpenWriter(src, dst, s);
  if (r != kOk) FreeWriterState(dst);
  return r;
}

Result WritePclRaster(ImageHeader* dst) {
  PclWriterState* s = State(dst);
  if (!s) return kErrInternal;
  // The item is freed before the result is looked at, so an error or abort does not leak it. An
  // error from writing takes precedence over an abort, and operators other than these two are
  // ignored.
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    const uint16_t op = engine::OpNumber(core::OpFileItemOperator(item));
    Result r = kOk;
    if (op == engine::OpNumber(engine::MakeOpWord(GraphicalOp::PlanarBand))) {
      r = WriteBand(dst, s, {static_cast<const uint8_t*>(item), core::OpFileItemLength(item)});
    } else if (op == engine::OpNumber(engine::MakeOpWord(GraphicalOp::EndPage))) {
      s->text += kFormFeed;
      s->text += "\x1b*l0H";
      r = Flush(dst, s);
    }
    (void)core::OpFileFreeItem(item);
    if (r == kOk && Aborted(dst)) r = kErrUserAbort;
    if (r != kOk) return r;
  }
  // A null item may mean the end or a read failure; the OpFile's error tells which.
  return core::OpFileGetError(dst->opFile);
}

Result ClosePclWriter(ImageHeader* dst) {
  PclWriterState* s = State(dst);
  if (!s) return kOk;
  Result r = kOk;
  if (s->formFeed && dst->stream) {
    s->text += kFormFeed;
    r = Flush(dst, s);
  }
  // The state is freed even when the last write fails, and that error is still returned.
  FreeWriterState(dst);
  return r;
}

engine::FilterDriver pclWriterDriver = {OpenPclWriter, WritePclRaster, ClosePclWriter, ""};

}  // namespace krpls::formats
