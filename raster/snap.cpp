#include "raster/snap.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>

#include "core/opfile.h"
#include "raster/color_match.h"

namespace krpls::raster {

namespace {

using engine::ImageHeader;
using engine::Rgb;

// Offsets inside the 12-byte band header.
constexpr size_t kDepthOffset = 8;        // planes (u16) or bits per pixel (u8) and a pad
constexpr size_t kPlaneBytesOffset = 10;  // bytes per plane (planar) or 0 (packed)

// Pixels wider than this cannot be decoded or encoded.
constexpr unsigned kMaxPixelBits = 32;

std::span<uint8_t> ItemPayload(void* item) {
  return {static_cast<uint8_t*>(item), core::OpFileItemLength(item)};
}

uint16_t ItemOperator(const void* item) {
  return core::OpFileItemOperator(item) & core::kOpNumberMask;
}

void StoreU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

uint16_t U16(int16_t v) {
  return static_cast<uint16_t>(v);
}

struct HeaderCopyDeleter {
  void operator()(ImageHeader* copy) const { engine::FreeImageHeader(copy); }
};
using HeaderCopy = std::unique_ptr<ImageHeader, HeaderCopyDeleter>;

// The copy every band made here travels with: flags 0 marks it final.
HeaderCopy FinalHeaderCopy(const ImageHeader& srcHeader) {
  HeaderCopy copy(engine::CloneImageHeader(&srcHeader));
  if (copy) copy->flags = 0;
  return copy;
}

struct BandShape {
  int16_t x0 = 0;
  int16_t firstRow = 0;
  uint16_t width = 0;
  uint16_t rows = 0;
};

// --- Layouts ---

struct PlanarLayout {
  using Desc = PlanarBandDesc;
  static constexpr uint16_t kOperator = core::kOpPlanarBand;

  static Result Open(std::span<uint8_t> payload, Desc* desc, BandShape* shape) {
    PlanarBandHeader h;
    if (Result r = ReadPlanarBandHeader(payload, &h)) return r;
    if (Result r = InitPlanarBandDesc(payload, desc)) return r;
    *shape = {h.x0, h.firstRow, h.width, h.rows};
    return kOk;
  }
  static Result MaxRows(uint16_t width, uint16_t depth, uint16_t* rows) {
    return MaxPlanarBandRows(width, depth, kMaxBandPayloadBytes, rows);
  }
  static Result PayloadBytes(const BandShape& s, uint16_t depth, size_t* bytes) {
    return PlanarBandPayloadBytes(s.width, s.rows, depth, bytes);
  }
  static Result WriteHeader(const BandShape& s, uint16_t depth, std::span<uint8_t> payload) {
    return WritePlanarBandHeader({s.x0, s.firstRow, s.width, s.rows, depth, 0}, payload);
  }
  static uint32_t Extract(const Desc& d, RunList& runs, uint16_t x, uint16_t y) {
    return ExtractPlanarRowRuns(d, runs, x, y);
  }
  static void Write(const Desc& d, const RunList& runs, uint16_t x, uint16_t y) {
    (void)WritePlanarRowRuns(d, runs, x, y);
  }
  // Direct colour keeps red in the lowest planes.
  static constexpr bool kRedLow = true;
};

struct PackedLayout {
  using Desc = PackedBandDesc;
  static constexpr uint16_t kOperator = core::kOpPackedBand;

  static Result Open(std::span<uint8_t> payload, Desc* desc, BandShape* shape) {
    PackedBandHeader h;
    if (Result r = ReadPackedBandHeader(payload, &h)) return r;
    if (Result r = InitPackedBandDesc(payload, desc)) return r;
    *shape = {h.x0, h.firstRow, h.width, h.rows};
    return kOk;
  }
  static Result MaxRows(uint16_t width, uint16_t depth, uint16_t* rows) {
    return MaxPackedBandRows(width, depth, kMaxBandPayloadBytes, rows);
  }
  static Result PayloadBytes(const BandShape& s, uint16_t depth, size_t* bytes) {
    return PackedBandPayloadBytes(s.width, s.rows, depth, bytes);
  }
  static Result WriteHeader(const BandShape& s, uint16_t depth, std::span<uint8_t> payload) {
    return WritePackedBandHeader({s.x0, s.firstRow, s.width, s.rows, static_cast<uint8_t>(depth)},
                                 payload);
  }
  static uint32_t Extract(const Desc& d, RunList& runs, uint16_t x, uint16_t y) {
    return ExtractPackedRowRuns(d, runs, x, y);
  }
  static void Write(const Desc& d, const RunList& runs, uint16_t x, uint16_t y) {
    (void)WritePackedRowRuns(d, runs, x, y);
  }
  static constexpr bool kRedLow = false;
};

// --- Direct colour ---

// Channel layout of a direct-colour pixel: c bits per channel, red in the lowest c bits
// (planar) or blue there (packed).
struct ChannelCodec {
  unsigned bits = 0;
  uint32_t mask = 0;
  bool redLow = false;

  ChannelCodec(unsigned bitsPerPixel, bool redLowest)
      : bits(DirectChannelBits(bitsPerPixel)),
        mask(bits ? (1u << bits) - 1 : 0),
        redLow(redLowest) {}

  [[nodiscard]] Rgb Decode(uint32_t value) const {
    const uint8_t low = WidenChannel(value & mask, bits);
    const uint8_t mid = WidenChannel((value >> bits) & mask, bits);
    const uint8_t high = WidenChannel((value >> (2 * bits)) & mask, bits);
    return redLow ? Rgb{low, mid, high} : Rgb{high, mid, low};
  }
  // Each 8-bit channel shifted right by 8 - c.
  [[nodiscard]] uint32_t Encode(Rgb colour) const {
    const unsigned down = 8 - bits;
    const uint32_t red = uint32_t{colour.red} >> down;
    const uint32_t green = uint32_t{colour.green} >> down;
    const uint32_t blue = uint32_t{colour.blue} >> down;
    const uint32_t low = redLow ? red : blue;
    const uint32_t high = redLow ? blue : red;
    return low | (green << bits) | (high << (2 * bits));
  }
};

uint8_t GreyLevel(Rgb c) {
  return static_cast<uint8_t>((30 * c.red + 59 * c.green + 11 * c.blue) / 100);
}

// The adjustment to apply to direct colours, or NULL while adjustWord is 0.
const ColorAdjustment* ActiveAdjustment(const ColorConverter& converter) {
  return converter.adjust != nullptr && converter.adjust->adjustWord != 0 ? converter.adjust
                                                                          : nullptr;
}

size_t RunsInUse(const RunList& runs) {
  return std::min<size_t>(runs.count, runs.values.size());
}

// --- Row converters: each rewrites the values of one row's runs ---

template <typename Lookup>
void SnapDirectRow(RunList& runs, const ChannelCodec& codec, const ColorAdjustment* adjust,
                   uint8_t colourMode, const Lookup& lookup) {
  const size_t count = RunsInUse(runs);
  for (size_t i = 0; i < count; ++i) {
    Rgb colour = codec.Decode(static_cast<uint32_t>(runs.values[i]));
    if (adjust != nullptr) AdjustColor(*adjust, colourMode, colour);
    runs.values[i] = lookup(colour);
  }
}

void ExpandDirectRow(RunList& runs, const ChannelCodec& in, const ChannelCodec& out,
                     const ColorAdjustment* adjust, uint8_t colourMode) {
  const size_t count = RunsInUse(runs);
  for (size_t i = 0; i < count; ++i) {
    Rgb colour = in.Decode(static_cast<uint32_t>(runs.values[i]));
    if (adjust != nullptr) AdjustColor(*adjust, colourMode, colour);
    runs.values[i] = static_cast<int32_t>(out.Encode(colour));
  }
}

void ExpandIndexedRow(RunList& runs, const uint8_t* palette, uint32_t entries,
                      const ChannelCodec& out) {
  const size_t count = RunsInUse(runs);
  for (size_t i = 0; i < count; ++i) {
    uint32_t index = static_cast<uint32_t>(runs.values[i]);
    if (index >= entries) index = 0;
    runs.values[i] = static_cast<int32_t>(out.Encode(PaletteEntry(palette, index)));
  }
}

// --- Packed index rows through a table ---

// Pixel i of a packed row of s bits (1, 2, 4 or 8), filled from each byte's top.
uint32_t IndexAt(const uint8_t* row, uint32_t i, unsigned s) {
  const uint32_t bit = i * s;
  return (row[bit >> 3] >> ((8 - s) - (bit & 7))) & ((1u << s) - 1);
}

void SetIndexAt(uint8_t* row, uint32_t i, unsigned s, uint32_t value) {
  const uint32_t bit = i * s;
  const unsigned shift = (8 - s) - (bit & 7);
  const uint32_t mask = ((1u << s) - 1) << shift;
  uint8_t& byte = row[bit >> 3];
  byte = static_cast<uint8_t>((byte & ~mask) | ((value << shift) & mask));
}

// The index map as a table over every index a packed pixel of up to 8 bits holds, cut to
// the destination's bits as storing runs would; `bytes` maps a whole byte of pixels of
// the destination's depth at once.
struct IndexTable {
  unsigned outBits = 8;
  bool identity = true;
  uint8_t index[256] = {};
  uint8_t bytes[256] = {};
};

IndexTable BuildIndexTable(const IndexMap* map, unsigned outBits) {
  IndexTable t;
  t.outBits = outBits;
  const uint32_t mask = (1u << outBits) - 1;
  const bool remap = map != nullptr && map->entries != nullptr;
  for (uint32_t v = 0; v < 256; ++v) {
    uint32_t mapped = v;
    if (remap) mapped = v < map->count ? map->entries[v] : 0;
    t.index[v] = static_cast<uint8_t>(mapped & mask);
    if (v <= mask && t.index[v] != v) t.identity = false;
  }
  const unsigned perByte = 8 / outBits;
  for (uint32_t b = 0; b < 256; ++b) {
    const auto source = static_cast<uint8_t>(b);
    uint8_t mapped = 0;
    for (unsigned k = 0; k < perByte; ++k) {
      SetIndexAt(&mapped, k, outBits, t.index[IndexAt(&source, k, outBits)]);
    }
    t.bytes[b] = mapped;
  }
  return t;
}

// Maps the first `width` pixels of an s-bit row into the destination row; the bits past
// them stay as they are.
void MapIndexRow(const IndexTable& t, const uint8_t* in, unsigned s, uint8_t* out, uint32_t width) {
  uint32_t done = 0;
  if (s == t.outBits) {
    const uint32_t perByte = 8 / s;
    const uint32_t whole = width / perByte;
    if (t.identity) {
      std::memcpy(out, in, whole);
    } else {
      for (uint32_t k = 0; k < whole; ++k) out[k] = t.bytes[in[k]];
    }
    done = whole * perByte;
  }
  for (uint32_t i = done; i < width; ++i) SetIndexAt(out, i, t.outBits, t.index[IndexAt(in, i, s)]);
}

// --- Band splitting ---

// Storage depth of a SNAP worker's packed output.
unsigned SnapLadder(unsigned bits) {
  if (bits <= 2) return bits;
  if (bits <= 4) return 4;
  if (bits <= 8) return 8;
  return 16;
}

uint32_t CeilRatio(uint32_t d, uint32_t s) {
  return (d + s - 1) / s;
}

enum class SplitRule { kRemainderLast, kEqualBands };

// count bands of `rows` rows, the last of lastRows.
struct BandSplit {
  uint32_t count = 0;
  uint32_t rows = 0;
  uint32_t lastRows = 0;
};

// Remainder last: f bands of r / f rows and, when f does not divide r, one more of the rest.
// Equal bands: the smallest divisor of r not below f, in equal bands; r bands of one row when
// r is below f. Bands of 0 rows are left out: nothing would pass them on.
BandSplit SplitRows(uint32_t r, uint32_t f, SplitRule rule) {
  if (r == 0) return {};
  if (rule == SplitRule::kEqualBands) {
    if (r < f) return {r, 1, 1};
    uint32_t i = f;
    while (r % i != 0) ++i;
    return {i, r / i, r / i};
  }
  const uint32_t p = r / f;
  const uint32_t rest = r % f;
  if (p == 0) return {1, rest, rest};
  if (rest == 0) return {f, p, p};
  return {f + 1, p, rest};
}

// --- The frame of the format workers ---

struct OutputForm {
  uint16_t depth = 0;  // planes, or the packed bits-per-pixel byte
  uint32_t factor = 1;
  SplitRule rule = SplitRule::kRemainderLast;
};

bool DepthUsable(unsigned bits) {
  return bits >= 1 && bits <= kMaxPixelBits;
}

Result CheckCall(void** band, const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                 const ColorConverter& converter, const BandSink& sink) {
  if (band == nullptr || *band == nullptr || sink.pass == nullptr || converter.runs == nullptr) {
    return kErrInternal;
  }
  if (!DepthUsable(srcHeader.bitsPerPixel) || !DepthUsable(dstHeader.bitsPerPixel)) {
    return kErrValueOutOfBounds;
  }
  return kOk;
}

// Hands a band made here to the sink and frees it afterwards.
Result PassMade(const BandSink& sink, void* item, ImageHeader* header) {
  void* band = item;
  const Result r = sink.pass(sink.context, &band, header);
  (void)core::OpFileFreeItem(band);
  return r;
}

// The usual row step: the row as runs, their values rewritten, the runs stored.
template <typename In, typename Out, typename ConvertRow>
auto RunRowStep(RunList& runs, ConvertRow convertRow) {
  return [&runs, convertRow](const typename In::Desc& in, const typename Out::Desc& out, uint16_t x,
                             uint16_t width, uint16_t row) {
    runs.count = width;
    runs.count = In::Extract(in, runs, x, row);
    convertRow(runs);
    Out::Write(out, runs, x, row);
  };
}

template <typename In, typename Out, typename RowStep>
Result ConvertBands(void* band, const ColorConverter& converter, const BandSink& sink,
                    ImageHeader* copy, const OutputForm& form, RowStep rowStep) {
  typename In::Desc in{};
  BandShape shape;
  if (Result r = In::Open(ItemPayload(band), &in, &shape)) return r;
  RunList& runs = *converter.runs;
  if (runs.Capacity() <= shape.width) return kErrImageTooWide;
  uint16_t fitRows = 0;
  if (Result r = Out::MaxRows(shape.width, form.depth, &fitRows)) return r;

  const BandSplit split = SplitRows(shape.rows, form.factor, form.rule);
  uint32_t y = U16(shape.firstRow);
  for (uint32_t k = 0; k < split.count; ++k) {
    uint32_t bandRows = k + 1 == split.count ? split.lastRows : split.rows;
    // A band the rule makes too large for one item goes on as several.
    while (bandRows > 0) {
      const uint32_t pieceRows = std::min<uint32_t>(bandRows, fitRows);
      bandRows -= pieceRows;
      const BandShape outShape{shape.x0, static_cast<int16_t>(y), shape.width,
                               static_cast<uint16_t>(pieceRows)};
      size_t bytes = 0;
      if (Result r = Out::PayloadBytes(outShape, form.depth, &bytes)) return r;
      void* item = core::OpFileAllocItem(Out::kOperator, bytes);
      if (item == nullptr) return kErrInsufficientMemory;
      typename Out::Desc out{};
      BandShape unused;
      Result r = Out::WriteHeader(outShape, form.depth, ItemPayload(item));
      if (r == kOk) r = Out::Open(ItemPayload(item), &out, &unused);
      if (r != kOk) {
        (void)core::OpFileFreeItem(item);
        return r;
      }
      for (const uint32_t end = y + pieceRows; y < end; ++y) {
        rowStep(in, out, U16(shape.x0), shape.width, static_cast<uint16_t>(y));
      }
      if (Result passed = PassMade(sink, item, copy)) return passed;
    }
  }
  return kOk;
}

// Steps common to every format worker: checks, the header copy, the unchanged hand-on of
// the same-layout expansions, then the conversion.
template <typename In, typename Out, typename ConvertRow>
Result RunFormatWorker(void** band, const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                       const ColorConverter& converter, const BandSink& sink,
                       const OutputForm& form, bool passUnchanged, ConvertRow convertRow) {
  if (Result r = CheckCall(band, srcHeader, dstHeader, converter, sink)) return r;
  if (ItemOperator(*band) != In::kOperator) return kErrInvalidOp;
  HeaderCopy copy = FinalHeaderCopy(srcHeader);
  if (!copy) return kErrInsufficientMemory;
  if (passUnchanged) return sink.pass(sink.context, band, copy.get());
  return ConvertBands<In, Out>(*band, converter, sink, copy.get(), form,
                               RunRowStep<In, Out>(*converter.runs, convertRow));
}

// As RunFormatWorker, with a row step of its own instead of the run conversion.
template <typename In, typename Out, typename RowStep>
Result RunRowWorker(void** band, const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                    const ColorConverter& converter, const BandSink& sink, const OutputForm& form,
                    RowStep rowStep) {
  if (Result r = CheckCall(band, srcHeader, dstHeader, converter, sink)) return r;
  if (ItemOperator(*band) != In::kOperator) return kErrInvalidOp;
  HeaderCopy copy = FinalHeaderCopy(srcHeader);
  if (!copy) return kErrInsufficientMemory;
  return ConvertBands<In, Out>(*band, converter, sink, copy.get(), form, rowStep);
}

// Ratios need a source depth; CheckCall refuses 0 before any band is touched.
uint32_t SourceBits(const ImageHeader& srcHeader) {
  return std::max<uint32_t>(srcHeader.bitsPerPixel, 1);
}

// Packed indices of up to 8 bits go through a table row by row; wider source pixels,
// which no table covers, still go as runs.
Result SnapPackedIndexBand(void** band, const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                           const ColorConverter& converter, const BandSink& sink,
                           const OutputForm& form) {
  const IndexMap* map = converter.indexMap;
  const IndexTable table = BuildIndexTable(map, form.depth);
  const auto step = [&](const PackedBandDesc& in, const PackedBandDesc& out, uint16_t x,
                        uint16_t width, uint16_t row) {
    const unsigned inBits = 1u << in.storageCode;
    const uint8_t* from = PackedBandRow(in, row);
    uint8_t* to = PackedBandRow(out, row);
    if (inBits <= 8 && (1u << out.storageCode) == table.outBits && from && to) {
      MapIndexRow(table, from, inBits, to, width);
      return;
    }
    RunList& runs = *converter.runs;
    runs.count = width;
    runs.count = PackedLayout::Extract(in, runs, x, row);
    if (map != nullptr) RemapRunValues(runs, *map);
    PackedLayout::Write(out, runs, x, row);
  };
  return RunRowWorker<PackedLayout, PackedLayout>(band, srcHeader, dstHeader, converter, sink, form,
                                                  step);
}

// outBits is also the destination measure of the split factor; sourceMeasure the
// source's.
template <typename In, typename Out>
Result SnapBand(void** band, const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                const ColorConverter& converter, const BandSink& sink, uint32_t outBits,
                uint32_t sourceMeasure) {
  const OutputForm form{static_cast<uint16_t>(outBits), CeilRatio(outBits, sourceMeasure),
                        SplitRule::kRemainderLast};
  const auto run = [&](auto convertRow) {
    return RunFormatWorker<In, Out>(band, srcHeader, dstHeader, converter, sink, form, false,
                                    convertRow);
  };
  if (HeaderHasPalette(srcHeader)) {
    const IndexMap* map = converter.indexMap;
    if constexpr (std::is_same_v<In, PackedLayout> && std::is_same_v<Out, PackedLayout>) {
      if (outBits <= 8) {
        return SnapPackedIndexBand(band, srcHeader, dstHeader, converter, sink, form);
      }
    }
    if (map == nullptr) return run([](RunList&) {});
    return run([map](RunList& runs) { RemapRunValues(runs, *map); });
  }

  const ChannelCodec codec(srcHeader.bitsPerPixel, In::kRedLow);
  const ColorAdjustment* adjust = ActiveAdjustment(converter);
  const uint8_t mode = converter.colourMode;
  const uint8_t* table = converter.colourTable;
  // The grey map is indexed by grey level; colours that the adjustment has not turned
  // grey are reduced to theirs first.
  const bool grey = mode == kColourModeGrey;
  if (table != nullptr && grey) {
    return run([&](RunList& runs) {
      SnapDirectRow(runs, codec, adjust, mode, [table](Rgb c) {
        const auto level = static_cast<int16_t>(GreyLevel(c));
        return LookupGrayIndex(table, {level, level, level});
      });
    });
  }
  if (table != nullptr) {
    return run([&](RunList& runs) {
      SnapDirectRow(runs, codec, adjust, mode, [table](Rgb c) {
        return LookupInverseColor(table, {c.red, c.green, c.blue});
      });
    });
  }
  return run([&](RunList& runs) {
    SnapDirectRow(runs, codec, adjust, mode, [&dstHeader, grey](Rgb c) {
      if (grey) {
        const uint8_t level = GreyLevel(c);
        c = {level, level, level};
      }
      return FindNearestPaletteIndex(c, dstHeader);
    });
  });
}

template <typename In, typename Out>
Result ExpandBand(void** band, const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                  const ColorConverter& converter, const BandSink& sink, uint32_t outDepth,
                  bool sameLayout) {
  const OutputForm form{static_cast<uint16_t>(outDepth), CeilRatio(outDepth, SourceBits(srcHeader)),
                        SplitRule::kEqualBands};
  const bool paletted = HeaderHasPalette(srcHeader);
  // Indices are no colours: only a direct-colour band can go on as it is.
  const bool passUnchanged = sameLayout && !paletted &&
                             srcHeader.bitsPerPixel == dstHeader.bitsPerPixel &&
                             converter.brightness == 0 && converter.contrast == 0 &&
                             ActiveAdjustment(converter) == nullptr;
  const ChannelCodec out(dstHeader.bitsPerPixel, Out::kRedLow);
  const auto run = [&](auto convertRow) {
    return RunFormatWorker<In, Out>(band, srcHeader, dstHeader, converter, sink, form,
                                    passUnchanged, convertRow);
  };
  if (paletted) {
    const uint8_t* palette = srcHeader.palette;
    const uint32_t entries = PaletteEntryCount(srcHeader.bitsPerPixel);
    return run([&](RunList& runs) { ExpandIndexedRow(runs, palette, entries, out); });
  }
  const ChannelCodec in(srcHeader.bitsPerPixel, In::kRedLow);
  const ColorAdjustment* adjust = ActiveAdjustment(converter);
  const uint8_t mode = converter.colourMode;
  return run([&](RunList& runs) { ExpandDirectRow(runs, in, out, adjust, mode); });
}

// Packed direct colour is stored at 16 bits per pixel up to 16 destination bits, else 32.
uint32_t ExpandedPackedBits(const ImageHeader& dstHeader) {
  return dstHeader.bitsPerPixel <= 16 ? 16 : 32;
}

}  // namespace

// --- SNAP ---

Result SnapBandPlanarToPacked(void** band, const ImageHeader& srcHeader,
                              const ImageHeader& dstHeader, const ColorConverter& converter,
                              const BandSink& sink) {
  const uint32_t outBits = SnapLadder(dstHeader.bitsPerPixel);
  return SnapBand<PlanarLayout, PackedLayout>(band, srcHeader, dstHeader, converter, sink, outBits,
                                              SourceBits(srcHeader));
}

Result SnapBandPackedToPlanar(void** band, const ImageHeader& srcHeader,
                              const ImageHeader& dstHeader, const ColorConverter& converter,
                              const BandSink& sink) {
  const uint32_t outBits = dstHeader.bitsPerPixel;
  return SnapBand<PackedLayout, PlanarLayout>(band, srcHeader, dstHeader, converter, sink, outBits,
                                              SourceBits(srcHeader));
}

Result SnapBandPlanarToPlanar(void** band, const ImageHeader& srcHeader,
                              const ImageHeader& dstHeader, const ColorConverter& converter,
                              const BandSink& sink) {
  const uint32_t outBits = dstHeader.bitsPerPixel;
  return SnapBand<PlanarLayout, PlanarLayout>(band, srcHeader, dstHeader, converter, sink, outBits,
                                              SourceBits(srcHeader));
}

Result SnapBandPackedToPacked(void** band, const ImageHeader& srcHeader,
                              const ImageHeader& dstHeader, const ColorConverter& converter,
                              const BandSink& sink) {
  const uint32_t outBits = SnapLadder(dstHeader.bitsPerPixel);
  return SnapBand<PackedLayout, PackedLayout>(band, srcHeader, dstHeader, converter, sink, outBits,
                                              SnapLadder(SourceBits(srcHeader)));
}

// --- Expansion to direct colour ---

Result ExpandBandToRgbPlanarToPacked(void** band, const ImageHeader& srcHeader,
                                     const ImageHeader& dstHeader, const ColorConverter& converter,
                                     const BandSink& sink) {
  return ExpandBand<PlanarLayout, PackedLayout>(band, srcHeader, dstHeader, converter, sink,
                                                ExpandedPackedBits(dstHeader), false);
}

Result ExpandBandToRgbPackedToPacked(void** band, const ImageHeader& srcHeader,
                                     const ImageHeader& dstHeader, const ColorConverter& converter,
                                     const BandSink& sink) {
  return ExpandBand<PackedLayout, PackedLayout>(band, srcHeader, dstHeader, converter, sink,
                                                ExpandedPackedBits(dstHeader), true);
}

Result ExpandBandToRgbPlanarToPlanar(void** band, const ImageHeader& srcHeader,
                                     const ImageHeader& dstHeader, const ColorConverter& converter,
                                     const BandSink& sink) {
  return ExpandBand<PlanarLayout, PlanarLayout>(band, srcHeader, dstHeader, converter, sink,
                                                dstHeader.bitsPerPixel, true);
}

Result ExpandBandToRgbPackedToPlanar(void** band, const ImageHeader& srcHeader,
                                     const ImageHeader& dstHeader, const ColorConverter& converter,
                                     const BandSink& sink) {
  return ExpandBand<PackedLayout, PlanarLayout>(band, srcHeader, dstHeader, converter, sink,
                                                dstHeader.bitsPerPixel, false);
}

// --- 1-bit to 1-bit ---

Result ConvertMonoBand(void** band, const ImageHeader& srcHeader, const ImageHeader& dstHeader,
                       const ColorConverter& converter, const BandSink& sink) {
  if (band == nullptr || *band == nullptr || sink.pass == nullptr) return kErrInternal;
  const std::span<uint8_t> payload = ItemPayload(*band);
  const uint16_t op = ItemOperator(*band);
  uint16_t width = 0;
  uint16_t rows = 0;
  if (op == core::kOpPlanarBand) {
    PlanarBandHeader h;
    if (ReadPlanarBandHeader(payload, &h) != kOk || h.planes != 1) return kErrInvalidOp;
    width = h.width;
    rows = h.rows;
  } else if (op == core::kOpPackedBand) {
    PackedBandHeader h;
    if (ReadPackedBandHeader(payload, &h) != kOk || h.bitsPerPixel != 1) return kErrInvalidOp;
    width = h.width;
    rows = h.rows;
  } else {
    return kErrInvalidOp;
  }
  HeaderCopy copy = FinalHeaderCopy(srcHeader);
  if (!copy) return kErrInsufficientMemory;

  // A 1-bit row is the same bytes in both layouts; only the labels differ.
  const bool toPlanar = (dstHeader.flags & engine::kHeaderPlanarBands) != 0;
  const uint16_t newOp = toPlanar ? core::kOpPlanarBand : core::kOpPackedBand;
  StoreU16(payload.data() - core::kOpItemHeaderBytes, newOp);
  StoreU16(payload.data() + kDepthOffset, 1);
  // Rows of one 1-bit plane fit the item, so their bytes fit 16 bits.
  const auto planeBytes = static_cast<uint16_t>(toPlanar ? PlanarRowBytes(width) * rows : 0);
  StoreU16(payload.data() + kPlaneBytesOffset, planeBytes);

  // An inversion asked for and differing palettes cancel; either one alone inverts.
  if ((converter.invert != 0) == (converter.palettesMatch != 0)) InvertBandData(payload);
  return sink.pass(sink.context, band, copy.get());
}

}  // namespace krpls::raster
