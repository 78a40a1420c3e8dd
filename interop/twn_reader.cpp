/*
 * Reads one image from the open TWAIN source and stores it as packed bands in the operator file.
 * OpenTwainSource does the whole job: it turns the source's image description into header fields
 * and a palette, then calls ReadTwainStrip until the source is finished, so that the height is
 * known when it returns. ReadTwainStrip alternates TwainTransferBuffer, which fills a global
 * memory block, with CopyTwainRows, which moves whole rows into the band being built. Progress
 * lives in the TwnSourceState at header->filterState, released by CloseTwainSource. The source
 * must already be negotiated, since the buffer size comes from there.
 */
#include "interop/twn_reader.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/operators.h"
#include "engine/twain_driver.h"
#include "formats/filter_helpers.h"
#include "interop/twain.h"
#include "platform/twain.h"
#include "platform/twain_containers.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"

namespace krpls::interop {

using namespace platform;
using engine::ImageHeader;

namespace {

constexpr char kTransferKey[] = "TWAINXFER";
// Rows come from the top of the page down.
constexpr uint16_t kTwnHeaderFlags =
    engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
constexpr engine::DeclaredOp kDeclaredOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0}, {0, 0}};
// Band headers give the first row 15 bits.
constexpr uint32_t kMostRows = 0x7FFF;
// A source that answers transfer after transfer without a whole row is stuck.
constexpr uint16_t kMostEmptyTransfers = 16;

TwnSourceState* StateOf(ImageHeader* header) {
  return static_cast<TwnSourceState*>(header->filterState);
}

// False while height is -1, the value TwainGetImageInfo stores for a length the source cannot tell
// yet.
bool HeightKnown(const ImageHeader* header) {
  return header->height > 0;
}

uint16_t Send(uint32_t group, uint16_t dat, uint16_t msg, void* data) {
  return SendTwainTriplet(TwainSourceIdentity(), group, dat, msg, data);
}

// 254000 / dpi rounded up; a resolution below 1 dpi keeps the default.
uint16_t PitchOf(const TW_FIX32& resolution) {
  // Only the whole part counts: 72.9 dpi is treated as 72.
  if (resolution.Whole < 1) return 0;
  return engine::DensityToHeaderPitch(static_cast<uint64_t>(resolution.Whole), 1,
                                      engine::kPitchUnitsPerInch);
}

void SetEntry(uint8_t* palette, uint32_t index, uint8_t r, uint8_t g, uint8_t b) {
  palette[3 * index] = r;
  palette[3 * index + 1] = g;
  palette[3 * index + 2] = b;
}

uint32_t PaletteEntries(const ImageHeader* header) {
  // 4 bits give 16 entries; meant for depths up to 8, where the palette block has this many.
  return uint32_t{1} << header->bitsPerPixel;
}

// The grey ramp between entry 0 and the last entry.
void FillRamp(ImageHeader* header, bool askFlavour) {
  uint8_t* palette = header->palette;
  const uint32_t last = PaletteEntries(header) - 1;
  if (askFlavour && TwainBlackWhiteFromFlavor(header) == kOk) {
    // The flavour call wrote its second colour to entry 1, but the ramp needs it at the far end.
    // At 4 bits a white entry 1 is copied to entry 15, and the interpolation then replaces entry
    // 1.
    const uint8_t grey = palette[3];
    SetEntry(palette, last, grey, grey, grey);
  } else {
    SetEntry(palette, 0, 0, 0, 0);
    SetEntry(palette, last, 255, 255, 255);
  }
  raster::InterpolatePaletteRange({palette, 3 * size_t{last + 1}}, 0, static_cast<uint16_t>(last));
}

// The band being filled goes to the operator file with the rows it holds.
Result WritePendingBand(ImageHeader* header, uint16_t rows) {
  TwnSourceState* s = StateOf(header);
  raster::PackedBandHeader band;
  band.x0 = 0;
  // rowsDone already counts the rows of this band: 100 rows done with 40 in the band make row 60
  // the first. The cast fits because StartBand stops at 32767 rows.
  band.firstRow = static_cast<int16_t>(s->rowsDone - s->rowsInBand);
  band.width = static_cast<uint16_t>(header->width);
  band.rows = rows;
  band.bitsPerPixel = header->bitsPerPixel;
  // A last band short of its rows is written without the rows it did not get.
  const size_t payload = raster::kBandHeaderBytes + size_t{s->outputRowBytes} * rows;
  Result r = raster::WritePackedBandHeader(band, {s->pendingBand, payload});
  if (r == kOk)
    r = formats::WriteOpItem(header, engine::GraphicalOp::PackedBand, s->pendingBand, payload);
  (void)core::OpFileFreeItem(s->pendingBand);
  s->pendingBand = nullptr;
  return r;
}

Result StartBand(ImageHeader* header) {
  TwnSourceState* s = StateOf(header);
  // Keeps the subtraction below from reaching 0 or wrapping; an image longer than 32767 rows fails
  // here.
  if (s->rowsDone >= kMostRows) return kErrValueOutOfBounds;
  // A band buffer that holds no whole row still gets bands of one row (open made sure
  // a row fits an item).
  uint16_t fit = 1;
  if (raster::MaxPackedBandRows(static_cast<uint16_t>(header->width), header->bitsPerPixel,
                                header->bufferSize, &fit) != kOk)
    fit = 1;
  // The band gets the smallest of what fits, what the row limit leaves and what the height leaves:
  // with room for 50 rows, height 120 and 100 rows done it gets 20. The last band of a known
  // height is therefore full exactly at the final row.
  uint32_t rows = std::min<uint32_t>(fit, kMostRows - s->rowsDone);
  if (HeightKnown(header))
    rows = std::min<uint32_t>(rows, static_cast<uint32_t>(header->height) - s->rowsDone);
  s->bandRows = static_cast<uint16_t>(rows);
  s->rowsInBand = 0;
  s->pendingBand = static_cast<uint8_t*>(
      core::OpFileAllocItem(engine::MakeOpWord(engine::GraphicalOp::PackedBand),
                            raster::kBandHeaderBytes + size_t{s->outputRowBytes} * rows));
  return s->pendingBand ? kOk : kErrInsufficientMemory;
}

// One row of the transfer buffer into the band: the shorter of the two rows is copied
// and the rest of the band row stays zero.
void CopyRow(const ImageHeader* header, const TwnSourceState* s, const uint8_t* from, uint8_t* to) {
  // Clears the padding, the pixels a short source row lacks and, at 24 bits, the fourth byte of
  // each pixel.
  std::memset(to, 0, s->outputRowBytes);
  if (header->bitsPerPixel != 24) {
    std::memcpy(to, from, std::min(s->outputRowBytes, s->transferRowBytes));
    return;
  }
  // Limited by the source row too, so that the loop does not read past it.
  const uint32_t pixels = std::min(static_cast<uint32_t>(header->width), s->transferRowBytes / 3);
  for (uint32_t x = 0; x < pixels; ++x, from += 3, to += 4) {
    // Red, green, blue becomes blue, green, red, zero: 10 20 30 turns into 30 20 10 0.
    to[0] = from[2];
    to[1] = from[1];
    to[2] = from[0];
  }
}

}  // namespace

// Refuses whatever the row copy cannot handle: planar samples, compressed data and odd depths.
// filterState must be set beforehand, because the palette built at the end is stored there.
Result TwainGetImageInfo(ImageHeader* header) {
  TW_IMAGEINFO info{};
  if (Result r = TwainStepResult(Send(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info))) return r;
  if ((info.SamplesPerPixel != 1 && info.Planar) || info.Compression != TWCP_NONE) return kErrTwain;
  // Later code casts the width to uint16_t, so 65535 is the upper limit.
  if (info.ImageWidth < 1 || info.ImageWidth > 0xFFFF) return kErrTwain;
  header->width = info.ImageWidth;
  // A length below 1 is not known before the transfer ends.
  header->height = info.ImageLength >= 1 ? info.ImageLength : -1;
  header->pitchX = PitchOf(info.XResolution);
  header->pitchY = PitchOf(info.YResolution);
  header->paletteBits = 8;
  header->firstIndex = 0;
  switch (info.PixelType) {
    case TWPT_BW:
    case TWPT_GRAY:
    case TWPT_PALETTE: {
      const int16_t bits = info.BitsPerPixel;
      if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return kErrTwain;
      header->bitsPerPixel = static_cast<uint8_t>(bits);
      header->paletteFlags = engine::kPalettePresent;
      // Black and white uses indices 0 and 1 whatever the depth; a 4-bit grey image gets 15.
      header->lastIndex = info.PixelType == TWPT_BW ? 1 : static_cast<uint16_t>((1u << bits) - 1);
      break;
    }
    case TWPT_RGB:
      // Three bytes a pixel are what the row copy reads.
      if (info.BitsPerPixel != 24) return kErrTwain;
      header->bitsPerPixel = 24;
      header->paletteFlags = 0;
      header->lastIndex = 0;
      header->blackIndex = header->whiteIndex = 0;
      break;
    default:
      return kErrTwain;
  }
  return TwainBuildPalette(header, info.PixelType);
}

// Tries what the source can tell in an order that depends on the pixel type, each attempt running
// only if the one before failed, and ends with a built-in black-to-white palette or ramp. The
// state owns the block and header->palette merely points to it.
Result TwainBuildPalette(ImageHeader* header, int16_t pixelType) {
  if (header->bitsPerPixel > 8) return kOk;
  TwnSourceState* s = StateOf(header);
  // A second call replaces the earlier palette.
  formats::FreeBlock(s->palette);
  s->palette = static_cast<uint8_t*>(core::MemAlloc(3 * size_t{PaletteEntries(header)}));
  if (!s->palette) return kErrOutOfMemory;
  header->palette = s->palette;
  switch (pixelType) {
    case TWPT_BW:
      // Flavour comes first for two colours, since it directly says which index is black; the
      // source's palette is the second choice.
      if (TwainBlackWhiteFromFlavor(header) != kOk && TwainPaletteFromSource(header) != kOk) {
        SetEntry(s->palette, 0, 0, 0, 0);
        SetEntry(s->palette, 1, 255, 255, 255);
      }
      break;
    case TWPT_GRAY:
      if (TwainGreyFromResponse(header) != kOk && TwainPaletteFromSource(header) != kOk)
        FillRamp(header, true);
      break;
    case TWPT_PALETTE:
      if (TwainPaletteFromSource(header) != kOk && TwainGreyFromResponse(header) != kOk)
        FillRamp(header, false);
      break;
    default:
      return kErrTwain;
  }
  // Searched for and not assumed, since the source sets the order: with a vanilla 1-bit palette
  // black is index 1 and white index 0.
  header->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *header);
  header->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *header);
  return kOk;
}

// Writes entries 0 and 1 only, so deeper palettes need FillRamp around it. Chocolate, where 0 is
// black, is assumed when the source answers without a readable value.
Result TwainBlackWhiteFromFlavor(ImageHeader* header) {
  TW_CAPABILITY cap{ICAP_PIXELFLAVOR, TWON_ONEVALUE, kNoGlobal};
  const uint16_t result = Send(DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap);
  int32_t flavour = TWPF_CHOCOLATE;
  if (result == TWRC_SUCCESS && !TwainReadOneValue(cap, &flavour)) flavour = TWPF_CHOCOLATE;
  // Freed before the result is examined, so that the error return below does not lose the
  // container.
  if (cap.hContainer != kNoGlobal) GlobalFree(cap.hContainer);
  // A failure whose condition code is 0 counts as flavour 0.
  if (Result r = TwainStepResult(result)) return r;
  uint8_t* palette = header->palette;
  if (flavour == TWPF_VANILLA) {
    SetEntry(palette, 0, 255, 255, 255);
    SetEntry(palette, 1, 0, 0, 0);
  } else {
    SetEntry(palette, 0, 0, 0, 0);
    SetEntry(palette, 1, 255, 255, 255);
  }
  return kOk;
}

Result TwainGreyFromResponse(ImageHeader* header) {
  // The curve offered is the identity, so what a source accepts without writing back
  // reads as the plain black-to-white ramp, not as black everywhere.
  TW_GRAYRESPONSE response{};
  const uint32_t entries = std::min<uint32_t>(PaletteEntries(header), 256);
  for (uint32_t i = 0; i < entries; ++i) {
    TW_ELEMENT8& e = response.Response[i];
    e.Index = static_cast<uint8_t>(i);
    // Spreads the indices over 0 to 255: at 2 bits they become 0, 85, 170 and 255, at 4 bits entry
    // 5 becomes 85.
    e.Channel1 = e.Channel2 = e.Channel3 = static_cast<uint8_t>(entries > 1 ? i * 255 / (entries - 1) : 0);
  }
  // Compared directly instead of through TwainStepResult, so a refusal opens no box and the caller
  // moves on to its next choice.
  if (Send(DG_IMAGE, DAT_GRAYRESPONSE, MSG_SET, &response) != TWRC_SUCCESS) return kErrTwain;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t grey = response.Response[i].Channel1;
    SetEntry(header->palette, i, grey, grey, grey);
  }
  return kOk;
}

Result TwainPaletteFromSource(ImageHeader* header) {
  TW_PALETTE8 palette{};
  if (Send(DG_IMAGE, DAT_PALETTE8, MSG_GET, &palette) == TWRC_FAILURE) return kErrTwain;
  // A source may report more colours than the depth has: 256 colours for a 4-bit image write 16
  // entries, which is all the block holds.
  const uint32_t n = std::min<uint32_t>({palette.NumColors, PaletteEntries(header), uint32_t{256}});
  for (uint32_t i = 0; i < n; ++i) {
    const TW_ELEMENT8& c = palette.Colors[i];
    SetEntry(header->palette, i, c.Channel1, c.Channel2, c.Channel3);
  }
  return kOk;
}

// Requests one buffer of data and records in the state how much came and how long a source row is.
// It copies no pixels; header->done is set when the source says this was the last buffer, whose
// rows CopyTwainRows still has to take.
Result TwainTransferBuffer(ImageHeader* header, HGLOBAL buffer) {
  TwnSourceState* s = StateOf(header);
  TW_IMAGEMEMXFER xfer{};
  const char* mode = header->tags ? core::GetTag(header->tags, kTransferKey) : nullptr;
  const bool byHandle = mode && core::StrCmpNoCase(mode, "HANDLE") == 0;
  if (byHandle) {
    // TWAINXFER "HANDLE" passes the block's handle and leaves locking to the source; otherwise the
    // block stays locked during the call.
    xfer.Memory.Flags = TWMF_APPOWNS | TWMF_HANDLE;
    xfer.Memory.TheMem = GlobalHandleAsPointer(buffer);
  } else {
    void* locked = GlobalLock(buffer);
    if (!locked) return kErrTwain;
    xfer.Memory.Flags = TWMF_APPOWNS | TWMF_POINTER;
    xfer.Memory.TheMem = locked;
  }
  xfer.Memory.Length = s->bufferBytes;
  xfer.Compression = TWCP_NONE;
  xfer.BytesPerRow = s->transferRowBytes;
  xfer.Columns = static_cast<uint32_t>(header->width);
  xfer.Rows = HeightKnown(header) ? static_cast<uint32_t>(header->height) : 0xFFFFFFFFu;
  xfer.BytesWritten = s->bufferBytes;
  const uint16_t result = Send(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &xfer);
  if (!byHandle) GlobalUnlock(buffer);
  // Capped at the size of the block, because CopyTwainRows derives the number of rows to read from
  // it.
  s->bytesWritten = std::min(xfer.BytesWritten, s->bufferBytes);
  // The source may pad its rows differently, so its figure wins. A 0 keeps the old length, which
  // is also the divisor in CopyTwainRows.
  if (xfer.BytesPerRow != 0) s->transferRowBytes = xfer.BytesPerRow;
  // Rows are taken as whole rows following the last ones: a source that sends tiles,
  // parts of rows or rows out of order is refused rather than drawn in the wrong place.
  const bool whole = s->bytesWritten < s->transferRowBytes ||
                     (xfer.XOffset == 0 && xfer.Columns == static_cast<uint32_t>(header->width) &&
                      xfer.YOffset == s->rowsDone);
  if ((result == TWRC_SUCCESS || result == TWRC_XFERDONE) && !whole) return kErrTwain;
  switch (result) {
    case TWRC_SUCCESS:
      return kOk;
    case TWRC_XFERDONE:
      header->done = 1;
      return kOk;
    case TWRC_CANCEL:
      return kErrUserAbort;
    case TWRC_FAILURE: {
      // The source filled nothing the copy could trust.
      s->bytesWritten = 0;
      TW_PENDINGXFERS pending{};
      (void)Send(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
      // Condition code 0 gives kOk here; with no bytes written, CopyTwainRows then counts an empty
      // transfer and the loop tries again.
      return TwainStepResult(result);
    }
    default:
      return kErrTwain;
  }
}

// Band and transfer sizes are independent: one buffer may finish several bands, or leave one half
// full in pendingBand for the next transfer to continue.
Result CopyTwainRows(ImageHeader* header) {
  TwnSourceState* s = StateOf(header);
  const auto* from = static_cast<const uint8_t*>(GlobalLock(s->buffer));
  if (!from) return kErrInsufficientMemory;
  // Bytes after the last whole row are ignored: 65000 bytes at 2552 a row are 25 rows.
  const uint32_t rows = s->bytesWritten / s->transferRowBytes;
  Result result = kOk;
  // Counts consecutive transfers without a whole row; one that brings a row, or the final one,
  // resets it.
  s->emptyTransfers = rows == 0 && !header->done ? s->emptyTransfers + 1 : 0;
  if (s->emptyTransfers >= kMostEmptyTransfers) result = kErrTwain;
  for (uint32_t row = 0; row < rows && result == kOk; ++row, from += s->transferRowBytes) {
    // Rows past the height the source announced are dropped.
    if (HeightKnown(header) && s->rowsDone >= static_cast<uint32_t>(header->height)) break;
    if (!s->pendingBand && (result = StartBand(header)) != kOk) break;
    CopyRow(header, s, from,
            s->pendingBand + raster::kBandHeaderBytes + size_t{s->rowsInBand} * s->outputRowBytes);
    ++s->rowsInBand;
    ++s->rowsDone;
    if (s->rowsInBand == s->bandRows) {
      result = WritePendingBand(header, s->bandRows);
      s->bandComplete = 1;
    }
  }
  GlobalUnlock(s->buffer);
  return result;
}

// Transfers until at least one band has been written or the source is done. A row begun for the
// next band stays in the state for the following call.
Result ReadTwainStrip(ImageHeader* header) {
  TwnSourceState* s = StateOf(header);
  if (!s) return kErrInternal;
  // Ends the image when the announced rows are all in, even if the source has not reported
  // TWRC_XFERDONE. No band is pending then, as the last one was cut to end at the height.
  if (HeightKnown(header) && s->rowsDone >= static_cast<uint32_t>(header->height)) {
    header->done = 1;
    return kOk;
  }
  do {
    if (formats::Aborted(header)) return kErrUserAbort;
    if (Result r = TwainTransferBuffer(header, s->buffer)) return r;
    if (Result r = CopyTwainRows(header)) return r;
  } while (!header->done && !s->bandComplete);
  s->bandComplete = 0;
  // The final band may be short when the height was unknown or the source stopped early, so it is
  // written with the rows it has.
  if (header->done && s->pendingBand) return WritePendingBand(header, s->rowsInBand);
  return kOk;
}

// Error returns release nothing here; the state is attached to the header first, so
// CloseTwainSource can free whatever was set up by then.
Result OpenTwainSource(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  if (!src) return kErrInternal;
  src->done = 0;
  auto* s = formats::NewFilterState<TwnSourceState>();
  src->filterState = s;
  if (!s) return kErrOutOfMemory;
  if (Result r = TwainGetImageInfo(src)) return r;
  src->flags = kTwnHeaderFlags;
  if (Result r = formats::InstallDeclaredOps(src, kDeclaredOps)) return r;
  s->declaredOps = src->declaredOps;
  const auto width = static_cast<uint16_t>(src->width);
  // The row count is not used; the call only makes sure that a single row fits into a band.
  uint16_t fit = 0;
  if (Result r =
          raster::MaxPackedBandRows(width, src->bitsPerPixel, raster::kMaxBandPayloadBytes, &fit))
    return r;
  s->outputRowBytes = raster::PackedRowBytes(width, src->bitsPerPixel);
  // Source rows are expected to be padded to four bytes until the source says otherwise: 100
  // pixels at 1 bit need 13 bytes and take 16.
  s->transferRowBytes = static_cast<uint32_t>((uint64_t{src->bitsPerPixel} * width + 31) / 32 * 4);
  s->bufferBytes = GetTwainBufferSize();
  if (s->bufferBytes == 0) return kErrTwain;
  // Movable memory, because the HANDLE mode gives the handle itself to the source.
  s->buffer = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, s->bufferBytes);
  if (s->buffer == kNoGlobal) return kErrInsufficientMemory;
  while (!src->done) {
    if (Result r = ReadTwainStrip(src)) return r;
  }
  // The rows are stored already. With done back at 0 and height set to the rows received, a later
  // ReadTwainStrip only sets done again and asks the source for nothing.
  src->done = 0;
  if (s->rowsDone == 0) return kErrTwain;
  src->height = static_cast<int32_t>(s->rowsDone);
  return kOk;
}

// Accepts a header whose open failed half way or that was closed before; filterState is cleared at
// the end, so a second call returns at once.
Result CloseTwainSource(ImageHeader* header) {
  TwnSourceState* s = header ? StateOf(header) : nullptr;
  if (!s) return kOk;
  if (s->buffer != kNoGlobal) GlobalFree(s->buffer);
  s->buffer = kNoGlobal;
  (void)core::OpFileFreeItem(s->pendingBand);
  s->pendingBand = nullptr;
  // The header points to the same palette and operator list, so it lets go of them before the
  // blocks are freed.
  formats::DetachFromState(header, s->palette, s->declaredOps);
  formats::FreeBlock(s->palette);
  formats::FreeBlock(s->declaredOps);
  formats::FreeFilterState(s);
  header->filterState = nullptr;
  return kOk;
}

void InstallTwainSource() {
  engine::twainSourceDriver = {OpenTwainSource, ReadTwainStrip, CloseTwainSource, ""};
}

}  // namespace krpls::interop
