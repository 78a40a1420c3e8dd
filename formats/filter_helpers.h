// What every format filter needs around its own parsing: a private state in one MemAlloc
// block, the abort poll, and stream reads, writes and seeks whose failures come back as
// the stream's own code. A new filter starts from these instead of its own copies.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/result_codes.h"
#include "core/stream.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "engine/operators.h"

namespace krpls::formats {

// Strings of a table LoadResourceStringTable made (NULL counts none).
[[nodiscard]] inline size_t StringTableSize(char** table) {
  size_t n = 0;
  while (table && table[n]) ++n;
  return n;
}

// The conversion letters of a printf format taken from a resource ("%%" aside), for a
// check that its arguments fit before the format is used: "?" for any conversion other
// than s, f, d, x and X or one with more than two digits of width or precision.
[[nodiscard]] inline std::string PrintfConversions(const char* format) {
  std::string letters;
  for (const char* p = format; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    ++p;
    while (*p && std::strchr("-+ #0", *p)) ++p;
    for (int digits = 0; *p >= '0' && *p <= '9'; ++p) {
      if (++digits > 2) return "?";
    }
    if (*p == '.') {
      ++p;
      for (int digits = 0; *p >= '0' && *p <= '9'; ++p) {
        if (++digits > 2) return "?";
      }
    }
    if (!*p || !std::strchr("sfdxX", *p)) return "?";
    letters.push_back(*p);
  }
  return letters;
}

// A value-initialised State in a MemAlloc block, or NULL when memory is short.
template <typename State>
[[nodiscard]] State* NewFilterState() {
  void* block = core::MemAlloc(sizeof(State));
  return block ? new (block) State{} : nullptr;
}

// Destroys and frees a state from NewFilterState; NULL is ignored.
template <typename State>
void FreeFilterState(State* state) {
  if (!state) return;
  state->~State();
  (void)core::MemFree(state);
}

// Frees a MemAlloc block and clears the pointer. NULL is ignored: MemFree answers it with
// the bad-free alarm.
template <typename T>
void FreeBlock(T*& block) {
  if (block) (void)core::MemFree(block);
  block = nullptr;
}

// Whether the conversion's progress callback asks to stop.
[[nodiscard]] inline bool Aborted(engine::ImageHeader* header) {
  return header->progress && header->progress(header->status) != 0;
}

// The code of a read that came up short: the end of the data (whatever kind of stream
// said so) as -256, any other stream error as it is.
[[nodiscard]] inline Result EndOfDataCode(Result streamError) {
  return streamError == kOk || streamError == kErrShortRead ? kErrEndOfFile : streamError;
}

// A page whose data ended or broke after rowsRead of its rowsDue rows. With no row read
// the page is refused with damaged (the reader's damaged-data code). Otherwise the rows
// left (the bytes of `rest`, often the band's remainder) become background, the status
// keeps the page's counts for warning 15, and the answer is 0.
[[nodiscard]] inline Result DataEndedEarly(engine::ImageHeader* header, uint32_t rowsRead,
                                           uint32_t rowsDue, Result damaged,
                                           std::span<uint8_t> rest = {}, uint8_t background = 0) {
  if (rowsRead == 0) return damaged;
  if (!rest.empty()) std::memset(rest.data(), background, rest.size());
  (void)engine::NoteDamagedPage(header->status, rowsRead, rowsDue);
  return kOk;
}

// A drawing whose records ended or broke after bytesRead of the bytesDue the file holds
// or states: what was drawn stands and the status keeps the counts for warning 15.
inline void VectorDataEndedEarly(engine::ImageHeader* header, size_t bytesRead, size_t bytesDue) {
  const auto clamp = [](size_t n) {
    return static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
  };
  (void)engine::NoteDamagedPage(header->status, clamp(bytesRead), clamp(bytesDue), true);
}

// Exactly n bytes: 0, or EndOfDataCode of the stream's error.
[[nodiscard]] inline Result ReadExact(core::Stream* stream, void* destination, size_t n) {
  if (n == 0 || stream->read(stream, destination, n) == n) return kOk;
  return EndOfDataCode(stream->error);
}

// The next byte (0 to 255), or EndOfDataCode of the stream's error.
[[nodiscard]] inline int ReadByte(core::Stream* stream) {
  const int byte = stream->getByte(stream);
  return byte >= 0 ? byte : EndOfDataCode(byte);
}

// All n bytes: 0, or the stream's error (-254 when it gave none).
[[nodiscard]] inline Result WriteAll(core::Stream* stream, const void* data, size_t n) {
  if (n == 0 || stream->write(stream, data, n) == n) return kOk;
  return stream->error != kOk ? stream->error : kErrShortWrite;
}

// To offset from the start of the stream's data (its base offset added): 0, -257 for an
// offset no stream position holds, or the stream's error.
[[nodiscard]] inline Result SeekFromStart(core::Stream* stream, uint64_t offset) {
  if (offset > static_cast<uint64_t>(core::kStreamMaxOffset)) return kErrSeek;
  return stream->seek(stream, static_cast<core::StreamOffset>(offset), core::kSeekStart);
}

// To an absolute stream position, as `position` counts it. The seek is relative, because
// memory streams take seeks from the start without the base offset that file streams add.
[[nodiscard]] inline Result SeekToPosition(core::Stream* stream, core::StreamOffset position) {
  return stream->seek(stream, position - stream->position, core::kSeekCurrent);
}

// Appends one item to the header's OpFile: 0, or the OpFile's error (-1007 when it
// names none). A page end is counted in the status, which numbers the pages its warnings
// name.
[[nodiscard]] inline Result WriteOpItem(engine::ImageHeader* header, engine::GraphicalOp op,
                                        const void* data, size_t n) {
  if (core::OpFileWriteItem(header->opFile, engine::MakeOpWord(op), data, n) >= 0) {
    if (op == engine::GraphicalOp::EndPage && header->status) ++header->status->pagesEnded;
    return kOk;
  }
  const Result r = core::OpFileGetError(header->opFile);
  return r ? r : kErrInsufficientMemory;
}

// The item a builder made (built is the builder's answer): 0, the builder's error, or
// the OpFile's.
[[nodiscard]] inline Result WriteBuiltItem(engine::ImageHeader* header, engine::GraphicalOp op,
                                           Result built, const engine::Payload& payload) {
  if (built != kOk) return built;
  return WriteOpItem(header, op, payload.data(), payload.size());
}

// One-word, colour and 16-bit point items.
[[nodiscard]] inline Result WriteWordItem(engine::ImageHeader* header, engine::GraphicalOp op,
                                          uint16_t value) {
  engine::Payload p;
  return WriteBuiltItem(header, op, engine::BuildWord(op, value, &p), p);
}
[[nodiscard]] inline Result WriteColorItem(engine::ImageHeader* header, engine::GraphicalOp op,
                                           engine::Rgb colour) {
  engine::Payload p;
  return WriteBuiltItem(header, op, engine::BuildColor(op, colour, &p), p);
}
[[nodiscard]] inline Result WritePointItem(engine::ImageHeader* header, engine::GraphicalOp op,
                                           int16_t x, int16_t y) {
  engine::Payload p;
  return WriteBuiltItem(header, op,
                        engine::BuildPointOp(op, engine::kFormatI16, {double(x), double(y)}, &p), p);
}

// Takes the header's OpFile items one by one, hands the payload of each item of operator
// opNumber to writeBand and frees every item; the others are dropped. The first error
// of writeBand (or -1011 on abort) ends the call; else the OpFile's error.
template <typename WriteBandFn>
[[nodiscard]] Result WriteBandItems(engine::ImageHeader* header, uint16_t opNumber,
                                    WriteBandFn&& writeBand) {
  while (void* item = core::OpFileReadItem(header->opFile)) {
    Result r = kOk;
    if (engine::OpNumber(core::OpFileItemOperator(item)) == opNumber) {
      r = writeBand(std::span<const uint8_t>(static_cast<const uint8_t*>(item),
                                             core::OpFileItemLength(item)));
    }
    (void)core::OpFileFreeItem(item);
    if (r == kOk && Aborted(header)) r = kErrUserAbort;
    if (r != kOk) return r;
  }
  return core::OpFileGetError(header->opFile);
}

// A writer's process step over its bands: nothing after an earlier failure, which is
// answered again; a new failure is kept in the state.
template <typename State, typename WriteBandFn>
[[nodiscard]] Result WriteBandsKeepingFailure(engine::ImageHeader* header, State* state,
                                              uint16_t opNumber, WriteBandFn&& writeBand) {
  if (!state) return kErrInternal;
  if (state->failure) return state->failure;
  const Result r = WriteBandItems(header, opNumber, std::forward<WriteBandFn>(writeBand));
  if (r != kOk) state->failure = r;
  return r;
}

// An indexed picture's palette fields: the palette (3 << depth bytes, red first), the
// depth, 8 bits per component, the flags, indices 0 to 2^depth - 1. The black and white
// indices are the caller's.
inline void SetIndexedPalette(engine::ImageHeader* header, uint8_t* palette, uint8_t depth,
                              uint8_t flags = engine::kPalettePresent) {
  header->palette = palette;
  header->bitsPerPixel = depth;
  header->paletteBits = 8;
  header->paletteFlags = flags;
  header->firstIndex = 0;
  header->lastIndex = static_cast<uint16_t>((1u << depth) - 1);
}

// A copy of a declared-operator list, its terminator included, in a MemAlloc block that
// becomes header->declaredOps (the filter's close frees it), so DisableDeclaredOp never
// touches the filter's constant list. 0, or -100 when memory is short.
[[nodiscard]] inline Result InstallDeclaredOps(engine::ImageHeader* header,
                                               std::span<const engine::DeclaredOp> list) {
  auto* ops = static_cast<engine::DeclaredOp*>(core::MemAlloc(list.size_bytes()));
  if (!ops) return kErrOutOfMemory;
  std::copy(list.begin(), list.end(), ops);
  header->declaredOps = ops;
  return kOk;
}

// Clears the header's palette and declared operators where they still point into a
// filter state that close is about to free.
inline void DetachFromState(engine::ImageHeader* header, const void* palette,
                            const void* declaredOps) {
  if (header->palette == palette) header->palette = nullptr;
  if (header->declaredOps == declaredOps) header->declaredOps = nullptr;
}

// The process call of a reader that delivers one band per call: a kept failure answers
// again, a picture already delivered only sets done, then the abort poll and readBand.
// A failure is kept in *failure and ends the picture.
template <typename ReadBandFn>
[[nodiscard]] Result ReadNextBand(engine::ImageHeader* header, Result* failure, bool delivered,
                                  ReadBandFn&& readBand) {
  if (*failure) return *failure;
  if (delivered) {
    header->done = 1;
    return kOk;
  }
  const Result r = Aborted(header) ? kErrUserAbort : readBand();
  if (r != kOk) {
    *failure = r;
    header->done = 1;
  }
  return r;
}

// The open call of a reader whose State keeps its failure: clears the header's state and
// done flag, makes the State, and keeps open(state)'s answer as the failure. -1006 when
// memory is short; close is needed after a failed open.
template <typename State, typename OpenFn>
[[nodiscard]] Result StartReader(engine::ImageHeader* header, OpenFn&& open) {
  if (!header || !header->stream) return kErrInternal;
  header->filterState = nullptr;
  header->done = 0;
  auto* state = NewFilterState<State>();
  if (!state) return kErrOutOfMemory;
  header->filterState = state;
  return state->failure = open(*state);
}

// Whether a destination's width and height both lie in 1..65535, as the 16-bit size
// fields of most bitmap files need.
[[nodiscard]] inline bool SidesFitSixteenBits(const engine::ImageHeader* header) {
  return header->width >= 1 && header->width <= 0xFFFF && header->height >= 1 &&
         header->height <= 0xFFFF;
}

// Whether bands of the picture, placed at its origin, keep their 16-bit edges: origin
// plus side, taken as 16-bit words, must not pass 65535 on either axis.
[[nodiscard]] inline bool PictureFitsBandEdges(const engine::ImageHeader* header) {
  return uint32_t{static_cast<uint16_t>(header->originX)} + uint32_t(header->width) <= 0xFFFF &&
         uint32_t{static_cast<uint16_t>(header->originY)} + uint32_t(header->height) <= 0xFFFF;
}

}  // namespace krpls::formats
