// IBM IOCA reader.
//
// Big-endian numbers. A self-defining field is a code (one byte, or 0xFE and one more),
// a length (two bytes for Image Data 0xFE92, else one) and its content. Structured
// fields have an 8-byte introducer {length, identifier, flags, sequence}; the Image
// Data Descriptor (D3 A6 FB) and Image Picture Data (D3 EE FB) carry the field stream.
// GDDM files are the stream in 3600-byte records, each followed by CR LF. Image data
// continues across Image Data fields, picture data fields and records.
#include "formats/bitmap/ioca.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/ccitt.h"
#include "formats/tiff_fax/fax_common.h"
#include "raster/band.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

// Turns one-bit IOCA images into planar bands and back through two filter drivers. Opening a
// source has ScanFields collect size and coding, then sets up the coder and one band buffer;
// ReadBand lets DecodeRows fill that buffer, with coded bytes pulled from ReadIocaDataByte, and
// passes it on. For output, EncodeRows codes rows into WriteIocaFieldHeader, which cuts the bytes
// into pieces, and FinishFile fills in the last lengths. Each direction keeps its state in the
// header's filterState from open to close, and the header's operator list points into that state,
// so it must be detached before the state is freed.
constexpr uint64_t kGddmRecordBytes = 3600;
constexpr uint16_t kCodeImageData = 0xFE92;
constexpr uint8_t kCodeBeginSegment = 0x70;
constexpr uint8_t kCodeEndSegment = 0x71;
constexpr uint8_t kCodeBeginImageContent = 0x91;
constexpr uint8_t kCodeEndImageContent = 0x93;
constexpr uint8_t kCodeImageSize = 0x94;
constexpr uint8_t kCodeImageEncoding = 0x95;
constexpr uint8_t kCodeIdeSize = 0x96;
constexpr uint8_t kCodeLutId = 0x97;
constexpr uint8_t kCodeIdeStructure = 0x9B;
constexpr uint8_t kCompressionG3 = 0x01;
constexpr uint8_t kCompressionRaw = 0x03;
constexpr uint8_t kCompressionMmr = 0x82;
// The pitch of 300 pixels per inch: 254000 / 300 = 846.67, rounded up as in DensityPitch.
constexpr uint16_t kDefaultPitch = 847;
// The fax coder takes the width as int16_t, so wider rows can only be read uncoded.
constexpr int32_t kMaxCodedWidth = 32767;
constexpr uint8_t kIocaPaletteFlags = 0xA8;
constexpr char kIocaTag[4] = "ICA";

// The {0, 0} entry ends the list and is counted in kDeclaredOpCount, so it is copied into each
// state along with the operator.
constexpr engine::DeclaredOp kIocaDeclaredOps[] = {
    {engine::MakeOpWord(engine::GraphicalOp::PlanarBand), 0},
    {0, 0},
};
constexpr size_t kDeclaredOpCount = std::size(kIocaDeclaredOps);

// Takes the identifier bytes, so callers pass a pointer past the two length bytes. Both the
// descriptor (A6) and picture data (EE) match; a caller that wants only one of them must test
// id[1] itself.
bool IsPictureField(const uint8_t* id) {
  return id[0] == 0xD3 && (id[1] == 0xEE || id[1] == 0xA6) && id[2] == 0xFB;
}

struct IocaState {
  core::Stream* stream = nullptr;
  // Stream position just past the current Image Data field; it moves on with each field that
  // continues the data.
  core::StreamOffset dataEnd = 0;
  // Start of the first field's content, kept so that decoding can begin again after FindWidth.
  core::StreamOffset firstData = 0;
  bool gddm = false;
  // Once set, ReadIocaDataByte answers end of data without touching the stream.
  bool dataEnded = false;
  bool haveEncoding = false;
  uint8_t compression = 0;
  uint8_t bitOrder = 0;
  uint16_t width = 0;
  uint16_t height = 0;  // 0 until known
  bool heightKnown = false;
  // Tells DecodeRows that the one-dimensional first row of G3 data is still to come.
  bool firstBand = true;
  uint16_t rowsDelivered = 0;
  bool cut = false;  // the coded data ended before the height: the rows left are 0
  uint16_t rowsPerBand = 0;
  // Handed to ReadNextBand by address, so that a failed band is remembered between calls.
  Result failure = kOk;
  CcittCoder* coder = nullptr;
  FaxByteReader reader;
  uint8_t* band = nullptr;
  uint8_t palette[6] = {};
  engine::DeclaredOp declaredOps[kDeclaredOpCount] = {};
};

IocaState* StateOf(ImageHeader* header) {
  return header ? static_cast<IocaState*>(header->filterState) : nullptr;
}

// --- Image data bytes ---

// The next image data byte, continuing into the next Image Data field (past a record's
// CR LF and a picture data introducer); -256 once the data has ended.
int ReadIocaDataByte(void* ctx) {
  auto& s = *static_cast<IocaState*>(ctx);
  core::Stream* stream = s.stream;
  // The loop goes round again after each new field header, so an Image Data field of length 0 is
  // passed over instead of ending the data.
  while (!s.dataEnded) {
    if (stream->position < s.dataEnd) {
      const int byte = ReadByte(stream);
      if (byte >= 0) return byte;
      s.dataEnded = true;
      break;
    }
    // Bytes are taken singly, so the stream normally stands at dataEnd already and the seek is
    // skipped.
    if (stream->position != s.dataEnd && SeekToPosition(stream, s.dataEnd) != kOk) break;
    uint8_t bytes[5];
    if (s.gddm && ReadExact(stream, bytes, 2) != kOk) break;
    // Remembered because the next five bytes are only a probe: two of length and three of
    // identifier. If they are no picture data introducer, the field header itself starts here.
    const core::StreamOffset introducer = stream->position;
    if (ReadExact(stream, bytes, 5) == kOk && IsPictureField(bytes + 2) && bytes[3] == 0xEE) {
      if (ReadExact(stream, bytes, 3) != kOk) break;
    } else {
      // The probe may have run into the end of the file; that error must not stay on the stream
      // when a short last field follows.
      stream->error = kOk;
      if (SeekToPosition(stream, introducer) != kOk) break;
    }
    // Two bytes of code and two of length. Anything but FE 92, such as the End Image Content code,
    // ends the data.
    uint8_t code[4];
    if (ReadExact(stream, code, 4) != kOk || (code[0] << 8 | code[1]) != kCodeImageData) break;
    s.dataEnd = stream->position + (code[2] << 8 | code[3]);
  }
  s.dataEnded = true;
  return kErrEndOfFile;
}

// --- Parameters ---

uint16_t DensityPitch(uint8_t unitBase, uint16_t resolution) {
  // Gives the pitch, rounded up, from a resolution per ten units. Unit base 0 counts inches: 3000
  // is 300 dpi, and (300 + 253999) / 300 gives 847. Otherwise ten centimetres are 1000000 pitch
  // units: 1181 gives (1000000 + 1180) / 1181 = 847. A resolution of 0 gives 0, which
  // ReadImageSize replaces with the default.
  if (resolution == 0) return 0;
  if (unitBase == 0) {
    const uint32_t dpi = resolution / 10u;
    // Below 10 pixels in ten inches no dpi is left: the default.
    return dpi == 0 ? kDefaultPitch
                    : static_cast<uint16_t>(std::min<uint32_t>((dpi + 253999) / dpi, 0xFFFF));
  }
  return static_cast<uint16_t>(
      std::min<uint32_t>((1000000u + resolution - 1) / resolution, 0xFFFF));
}

// Expects the nine content bytes whose length ScanFields has checked: unit base, two resolutions,
// width and height, all words high byte first. A width or height of 0 is accepted here and means
// not stated; OpenReader then derives it from the coded rows where it can.
Result ReadImageSize(ImageHeader* src, IocaState& s, const uint8_t* v) {
  const uint8_t unitBase = v[0];
  const uint16_t h = static_cast<uint16_t>(v[1] << 8 | v[2]);
  const uint16_t vr = static_cast<uint16_t>(v[3] << 8 | v[4]);
  if (unitBase > 2) return kErrSourceFlavor;
  // Unit base 2 states a ratio only, so the horizontal pitch is the default and the vertical one
  // is scaled from it. Neither value may be 0, as h is the divisor.
  if (unitBase == 2) {
    if (h == 0 || vr == 0) return kErrSourceFlavor;
    src->pitchX = kDefaultPitch;
    src->pitchY =
        static_cast<uint16_t>(std::clamp<uint64_t>(uint64_t{kDefaultPitch} * vr / h, 1, 0xFFFF));
  } else {
    src->pitchX = DensityPitch(unitBase, h);
    src->pitchY = DensityPitch(unitBase, vr);
  }
  if (src->pitchX == 0) src->pitchX = kDefaultPitch;
  if (src->pitchY == 0) src->pitchY = kDefaultPitch;
  s.width = static_cast<uint16_t>(v[5] << 8 | v[6]);
  s.height = static_cast<uint16_t>(v[7] << 8 | v[8]);
  s.heightKnown = s.height != 0;
  return kOk;
}

// Fields up to the Image Data code; the stream then stands at its length.
Result ScanFields(ImageHeader* src, IocaState& s) {
  core::Stream* stream = s.stream;
  // A one-byte length cannot exceed 255, so any field's content fits without a further check.
  uint8_t v[255];
  for (;;) {
    int first = ReadByte(stream);
    if (first < 0) return first;
    uint16_t code = static_cast<uint16_t>(first);
    if (first == 0xFE) {
      const int second = ReadByte(stream);
      if (second < 0) return second;
      code = static_cast<uint16_t>(0xFE00 | second);
      first = second;
    }
    if (code == kCodeImageData) return kOk;
    const bool known = code == kCodeBeginSegment || code == kCodeEndSegment ||
                       code == kCodeBeginImageContent || code == kCodeEndImageContent ||
                       code == kCodeImageSize || code == kCodeImageEncoding ||
                       code == kCodeIdeSize || code == kCodeLutId || code == kCodeIdeStructure;
    if (!known) {
      // The first byte of a structured field's introducer.
      uint8_t rest[4];
      // The byte already read was the high half of the length. These four are its low half and the
      // identifier, and the three read after them are flags and sequence, which completes the
      // eight bytes; the fields inside are then scanned as if no wrapper were there.
      if (Result r = ReadExact(stream, rest, 4)) return r;
      if (!IsPictureField(rest + 1)) return kErrSourceFlavor;
      if (Result r = ReadExact(stream, rest, 3)) return r;
      continue;
    }
    const int length = ReadByte(stream);
    if (length < 0) return length;
    if (Result r = ReadExact(stream, v, size_t(length))) return r;
    switch (code) {
      case kCodeBeginSegment:
        if (length != 0 && length != 4) return kErrSourceFlavor;
        break;
      case kCodeEndSegment:
        if (length != 0) return kErrSourceFlavor;
        break;
      case kCodeBeginImageContent:
        // The length is tested first, so v[0] is looked at only when the field did supply it.
        if (length != 1 || v[0] != 0xFF) return kErrSourceFlavor;
        break;
      case kCodeEndImageContent:
        // An image that ends before any Image Data has nothing to decode.
        return kErrSourceFlavor;
      case kCodeImageSize:
        if (length != 9) return kErrSourceFlavor;
        if (Result r = ReadImageSize(src, s, v)) return r;
        break;
      case kCodeImageEncoding:
        if (length != 2 && length != 3) return kErrSourceFlavor;
        if (v[0] != kCompressionG3 && v[0] != kCompressionRaw && v[0] != kCompressionMmr) {
          return kErrSourceFlavor;
        }
        if ((v[1] != 0x01 && v[1] != 0x03) || (length == 3 && v[2] > 1)) return kErrSourceFlavor;
        s.compression = v[0];
        // The third byte is optional; without it the bit order is 0.
        s.bitOrder = length == 3 ? v[2] : 0;
        s.haveEncoding = true;
        break;
      case kCodeIdeSize:
        if (length != 1 || v[0] == 0) return kErrSourceFlavor;
        // Every decoder gives one bit per pixel.
        if (v[0] > 1) return kErrSourceCorrupt;
        break;
      case kCodeLutId:
        break;
      default:  // IDE structure
        if (length < 6 || length > 8 || (v[1] != 1 && v[1] != 2)) return kErrSourceFlavor;
        break;
    }
  }
}

// --- Rows ---

uint32_t Stride(const IocaState& s) {
  return raster::PlanarRowBytes(s.width);
}

// Turns the runs of the line just decoded into one packed row. It must run before the next line is
// decoded, since the coder's run list is reused.
void StoreRuns(IocaState& s, uint8_t* row) {
  (void)ShiftRuns(s.coder, s.width, 0);
  RunsToBits({row, Stride(s)}, s.coder->runs, s.coder->count);
}

// Decodes up to `rows` rows into `data`; *rowsOut the rows decoded, *ended when the data
// ended before them.
Result DecodeRows(IocaState& s, uint8_t* data, uint16_t rows, uint16_t* rowsOut, bool* ended) {
  const uint32_t stride = Stride(s);
  uint16_t y = 0;
  *ended = false;
  if (s.compression == kCompressionRaw) {
    // Uncoded rows are packed to whole bytes in the file, while rows in the band lie a stride
    // apart, so the two sizes must not be mixed: a width of 9 takes 2 bytes from the file.
    const uint32_t rowBytes = (uint32_t{s.width} + 7) / 8;
    for (; y < rows; ++y) {
      uint8_t* row = data + size_t{y} * stride;
      for (uint32_t i = 0; i < rowBytes; ++i) {
        const int byte = ReadIocaDataByte(&s);
        if (byte < 0) {
          // The data ends inside this row, which is left out.
          std::memset(row, 0, rowBytes);
          *ended = true;
          *rowsOut = y;
          return kOk;
        }
        row[i] = static_cast<uint8_t>(byte);
      }
    }
    *rowsOut = y;
    return kOk;
  }
  // G3 data here has only its first row coded one-dimensionally, with an EOL and a tag bit in
  // front, as EncodeRows writes it. Every later row is coded against the row above without an EOL
  // between. MMR data skips this branch and is two-dimensional from the first row.
  if (s.compression == kCompressionG3 && s.firstBand && rows > 0) {
    (void)DecodeRunLength(&s.reader, s.coder, 0);
    (void)ReadCodeBit(&s.reader, s.coder);
    if (Result r = DecodeCcitt1dLine(&s.reader, s.coder)) {
      if (r != kErrEndOfFile) return r;
      *ended = true;
      *rowsOut = 0;
      return kOk;
    }
    (void)ReadCodeBit(&s.reader, s.coder);
    StoreRuns(s, data);
    y = 1;
  }
  s.firstBand = false;
  for (; y < rows; ++y) {
    // The coder counts errors instead of failing, so a count that changed during the line is what
    // shows a damaged row.
    const uint16_t errors = s.coder->errors;
    const int count = DecodeCcitt2dLine(&s.reader, s.coder);
    // A line that yields no runs is taken as the end of the data, like a true end of file.
    if (count == kErrEndOfFile || count == 0) {
      *ended = true;
      break;
    }
    if (count < 0) return count;
    if (s.coder->errors != errors) return kErrSourceFlavor;
    StoreRuns(s, data + size_t{y} * stride);
  }
  *rowsOut = y;
  return kOk;
}

// Fills the band buffer, sends the decoded rows as one item and sets done after the last. With a
// stated height of 1000, bands of 300 and data for 700 rows, the third band decodes 100 rows, sets
// cut and still goes out with 300; the fourth sends the last 100 as zeros.
Result ReadBand(ImageHeader* src, IocaState& s) {
  const uint32_t stride = Stride(s);
  uint16_t rows = s.rowsPerBand;
  if (s.heightKnown) rows = std::min<uint16_t>(rows, s.height - s.rowsDelivered);
  uint8_t* data = s.band + raster::kBandHeaderBytes;
  // Rows that are never decoded must read as 0, and the buffer still holds the previous band.
  std::memset(data, 0, size_t{rows} * stride);
  uint16_t decoded = 0;
  bool ended = false;
  if (s.cut) {
    decoded = rows;
  } else {
    if (Result r = DecodeRows(s, data, rows, &decoded, &ended)) return r;
    // Running out of data matters only if rows are still owed; an end that coincides with the last
    // row is normal.
    if (s.heightKnown && (ended || decoded < rows) &&
        uint32_t{s.rowsDelivered} + decoded < s.height) {
      // The coded data ends before the stated height: the rows decoded stand, the rest
      // of the page is 0.
      if (Result r = DataEndedEarly(src, uint32_t{s.rowsDelivered} + decoded, s.height,
                                    kErrUnexpectedEnd)) {
        return r;
      }
      s.cut = true;
      decoded = rows;
      ended = false;
    }
  }
  // rowsDelivered has 16 bits, so without a stated height the total is checked before it could
  // wrap.
  if (!s.heightKnown && decoded + uint32_t{s.rowsDelivered} > 0xFFFF) return kErrSourceCorrupt;
  if (decoded > 0) {
    raster::PlanarBandHeader band;
    band.firstRow = static_cast<int16_t>(s.rowsDelivered);
    band.width = s.width;
    band.rows = decoded;
    band.planes = 1;
    // Only the decoded rows are sent, so a short last band does not carry the unused end of the
    // buffer.
    const size_t payload = raster::kBandHeaderBytes + size_t{decoded} * stride;
    if (Result r = raster::WritePlanarBandHeader(band, {s.band, payload})) return r;
    if (Result r = WriteOpItem(src, engine::GraphicalOp::PlanarBand, s.band, payload)) return r;
  }
  s.rowsDelivered = static_cast<uint16_t>(s.rowsDelivered + decoded);
  if (ended || decoded < rows || (s.heightKnown && s.rowsDelivered >= s.height)) src->done = 1;
  return kOk;
}

// Without a width, the first row's runs give it; decoding then starts again.
Result FindWidth(IocaState& s) {
  (void)DecodeRunLength(&s.reader, s.coder, 0);
  (void)ReadCodeBit(&s.reader, s.coder);
  if (Result r = DecodeCcitt1dLine(&s.reader, s.coder)) return r;
  uint32_t width = 0;
  // Black and white runs together span the row: 100 + 1500 + 128 gives a width of 1728.
  for (uint16_t i = 0; i < s.coder->count; ++i) width += s.coder->runs[i];
  if (width == 0 || width > kMaxCodedWidth) return kErrSourceFlavor;
  s.width = static_cast<uint16_t>(width);
  // Puts back only the stream position. The caller must also reset the field end, the reader and
  // the coder, which have all moved on.
  if (Result r = SeekToPosition(s.stream, s.firstData)) return r;
  return kOk;
}

// Order matters: the record check comes before the scan, the scan before the coder that needs its
// width and bit order, and the width before the stride and the band buffer.
Result OpenReader(ImageHeader* src, IocaState& s) {
  core::Stream* stream = src->stream;
  s.stream = stream;
  uint8_t head[5] = {};
  const bool headRead = ReadExact(stream, head, sizeof head) == kOk;
  uint8_t crlf[2] = {};
  // A CR LF right after the first 3600 bytes marks a GDDM file. A shorter file fails the seek or
  // the read, which is why the stream's error is cleared below.
  if (SeekFromStart(stream, kGddmRecordBytes) == kOk && ReadExact(stream, crlf, 2) == kOk) {
    s.gddm = crlf[0] == '\r' && crlf[1] == '\n';
  }
  stream->error = kOk;
  if (Result r = SeekFromStart(stream, 0)) return r;
  if (!s.gddm && headRead && IsPictureField(head + 2)) {
    // Skips the leading structured field and the introducer after it. With the descriptor that
    // OpenWriter writes, length 17, this lands at 17 + 8 = 25, the first byte of the field stream.
    if (Result r = SeekFromStart(stream, uint64_t(head[0] << 8 | head[1]) + 8)) return r;
  }
  src->pitchX = kDefaultPitch;
  src->pitchY = kDefaultPitch;
  if (Result r = ScanFields(src, s)) return r;
  if (!s.haveEncoding) return kErrSourceFlavor;
  uint8_t length[2];
  if (Result r = ReadExact(stream, length, 2)) return r;
  s.firstData = stream->position;
  s.dataEnd = s.firstData + (length[0] << 8 | length[1]);

  std::copy(std::begin(kIocaDeclaredOps), std::end(kIocaDeclaredOps), s.declaredOps);
  const uint8_t black[3] = {0, 0, 0};
  const uint8_t white[3] = {255, 255, 255};
  // GDDM data has 0 for black and the other forms 0 for white. Only the palette and the two
  // indexes differ; the decoded bits are left as they are.
  std::memcpy(s.palette, s.gddm ? black : white, 3);
  std::memcpy(s.palette + 3, s.gddm ? white : black, 3);
  SetIndexedPalette(src, s.palette, 1, kIocaPaletteFlags);
  src->blackIndex = s.gddm ? 0 : 1;
  src->whiteIndex = s.gddm ? 1 : 0;
  src->flags = engine::kHeaderRaster | engine::kHeaderPlanarBands | engine::kHeaderYDown;
  std::memcpy(src->tag, kIocaTag, sizeof kIocaTag);
  src->declaredOps = s.declaredOps;

  if (s.compression != kCompressionRaw) {
    if (s.width > kMaxCodedWidth) return kErrSourceFlavor;
    CcittParams params;
    // A width of -1 lets the first row be decoded before its length is known.
    params.width = s.width ? static_cast<int16_t>(s.width) : int16_t{-1};
    params.bitOrder = s.bitOrder == 1 ? 0 : kCcittReadMsbFirst;
    if (CreateCcittCoder(&s.coder, src->resourceFile, params) != kOk) return kErrInsufficientMemory;
    InitFaxFunctionReader(&s.reader, ReadIocaDataByte, &s);
  }
  if (s.width == 0) {
    // Only G3 starts with a row that stands by itself. MMR rows refer to a row above of known
    // width, and uncoded rows have no mark at their end.
    if (s.compression != kCompressionG3) return kErrSourceFlavor;
    if (Result r = FindWidth(s)) return r;
    // The width search may have crossed into a later field or met the end of the data, so the
    // first field's end is worked out again.
    s.dataEnd = s.firstData + (length[0] << 8 | length[1]);
    s.dataEnded = false;
    InitFaxFunctionReader(&s.reader, ReadIocaDataByte, &s);
    s.coder->bitCount = 8;
    s.coder->width = static_cast<int16_t>(s.width);
    if (GrowCcittRuns(s.coder, uint32_t{s.width} + 2) != kOk) return kErrInsufficientMemory;
  }
  if (s.coder) ResetCcittRuns(s.coder);
  src->width = s.width;
  src->height = s.height;
  if (Result r = BilevelBandRows(src, s.width, &s.rowsPerBand)) return r;
  s.band = static_cast<uint8_t*>(
      core::MemAlloc(raster::kBandHeaderBytes + size_t{s.rowsPerBand} * Stride(s)));
  if (!s.band) return kErrInsufficientMemory;
  if (s.heightKnown) return kOk;

  // No height: every row now.
  if (s.compression == kCompressionRaw) return kErrSourceFlavor;
  // The height must be in the header when open returns, so all bands are decoded and sent here.
  // Afterwards rowsDelivered equals height, and ReadIocaBand reports to ReadNextBand that no rows
  // are left.
  while (!src->done) {
    if (Aborted(src)) return kErrUserAbort;
    if (Result r = ReadBand(src, s)) return r;
  }
  s.height = s.rowsDelivered;
  s.heightKnown = true;
  src->height = s.height;
  src->done = 0;
  return s.height ? kOk : kErrSourceFlavor;
}

// --- Writer ---

constexpr char kFlavourKey[] = "ICAFLAV";
// This value selects GDDM records. With no tag, or with the value below, the stream is wrapped in
// structured fields; any other value gives the bare field stream.
constexpr char kFlavourGddm[] = "GDDM";
constexpr char kFlavourWrapped[] = "0101M";
constexpr uint16_t kMaxPieceBytes = 32767;
// The six bytes that follow the length word: identifier, flags and sequence.
constexpr uint8_t kPictureDataIntroducer[] = {0xD3, 0xEE, 0xFB, 0, 0, 0};

// A piece is the unit the output is cut into: a 3600-byte record, a picture data field or a bare
// Image Data field. The three positions below describe the current piece and are replaced together
// when a new one starts.
struct IocaWriterState {
  core::Stream* stream = nullptr;
  bool wrapped = false;
  bool gddm = false;
  uint16_t pieceSize = 0;
  // Position at which the piece is full; the next byte after it opens a new one.
  core::StreamOffset fieldEnd = 0;
  // Where the picture data introducer begins; used only when wrapped, to correct its length at the
  // end.
  core::StreamOffset fieldStart = 0;
  // Where the Image Data length stands; FinishFile returns here for the last piece.
  core::StreamOffset lengthPosition = 0;
  uint16_t width = 0;
  uint32_t rows = 0;
  // Result of open, and the sign for close whether the file may be finished.
  Result failure = kOk;
  Result streamFailure = kOk;
  bool opened = false;
  CcittCoder* coder = nullptr;
  uint8_t* row = nullptr;  // GDDM: the inverted row
  uint8_t palette[6] = {};
  engine::DeclaredOp declaredOps[kDeclaredOpCount] = {};
};

IocaWriterState* WriterStateOf(ImageHeader* header) {
  return header ? static_cast<IocaWriterState*>(header->filterState) : nullptr;
}

Result PutWord(core::Stream* stream, uint16_t value) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return WriteAll(stream, bytes, 2);
}

// An IPD introducer of `length` bytes in all.
Result PutPictureDataIntroducer(core::Stream* stream, uint16_t length) {
  if (Result r = PutWord(stream, length)) return r;
  return WriteAll(stream, kPictureDataIntroducer, sizeof kPictureDataIntroducer);
}

// The Image Data code and the length of the rest of the piece.
Result PutImageDataHeader(IocaWriterState& s) {
  if (Result r = PutWord(s.stream, kCodeImageData)) return r;
  s.lengthPosition = s.stream->position;
  return PutWord(s.stream, static_cast<uint16_t>(s.fieldEnd - s.lengthPosition - 2));
}

// The coder's byte sink: starts a new piece when the current one is full.
Result WriteIocaFieldHeader(void* ctx, uint8_t byte) {
  auto& s = *static_cast<IocaWriterState*>(ctx);
  core::Stream* stream = s.stream;
  // Tested before a byte is written, not after, so a piece that is exactly full does not leave an
  // empty one behind it.
  if (stream->position >= s.fieldEnd) {
    s.fieldEnd = stream->position + s.pieceSize;
    if (s.wrapped) {
      s.fieldStart = stream->position;
      if (Result r = PutPictureDataIntroducer(stream, s.pieceSize)) return r;
    } else if (s.gddm) {
      if (Result r = WriteAll(stream, "\r\n", 2)) return r;
      // The CR LF belongs to neither record. At position 3600 the new end becomes 7202: the record
      // starts at 3602, takes 4 header bytes and holds 3596 of data.
      s.fieldEnd += 2;
    }
    if (Result r = PutImageDataHeader(s)) return r;
  }
  return WriteAll(stream, &byte, 1);
}

FaxByteWriter Sink(IocaWriterState& s) {
  return FaxByteWriter{WriteIocaFieldHeader, &s};
}

// The Image Size values: unit base 0, resolutions in pixels per ten inches, size.
void PutSizeValues(std::vector<uint8_t>& out, const ImageHeader* dst) {
  auto dpi = [](uint16_t pitch) {
    const uint32_t p = static_cast<uint32_t>(engine::EffectivePitch(pitch));
    return static_cast<uint16_t>(std::min<uint32_t>((p + 253999) / p * 10, 0xFFFF));
  };
  const uint16_t values[] = {dpi(dst->pitchX), dpi(dst->pitchY), static_cast<uint16_t>(dst->width),
                             static_cast<uint16_t>(dst->height)};
  out.push_back(0);
  for (uint16_t v : values) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
}

// Writes everything up to the first coded byte and then creates the coder. The image size goes out
// here, so width and height must be final in the header by now.
Result OpenWriter(ImageHeader* dst, IocaWriterState& s) {
  s.stream = dst->stream;
  s.width = static_cast<uint16_t>(dst->width);
  std::copy(std::begin(kIocaDeclaredOps), std::end(kIocaDeclaredOps), s.declaredOps);
  std::memcpy(s.palette, "\xFF\xFF\xFF\0\0\0", 6);
  // The palette is fixed at white 0, black 1 for all three forms; EncodeRows inverts the rows for
  // GDDM.
  SetIndexedPalette(dst, s.palette, 1, kIocaPaletteFlags | engine::kPaletteFixed);
  dst->blackIndex = 1;
  dst->whiteIndex = 0;
  dst->flags = engine::kHeaderRaster | engine::kHeaderPlanarBands | engine::kHeaderYDown;
  std::memcpy(dst->tag, kIocaTag, sizeof kIocaTag);
  dst->declaredOps = s.declaredOps;

  const char* flavour = dst->tags ? core::GetTag(dst->tags, kFlavourKey) : nullptr;
  s.gddm = flavour && std::strcmp(flavour, kFlavourGddm) == 0;
  s.wrapped = !flavour || std::strcmp(flavour, kFlavourWrapped) == 0;
  const uint16_t buffer = dst->bufferSize ? dst->bufferSize : engine::kDefaultBufferSize;
  s.pieceSize = s.gddm ? uint16_t{kGddmRecordBytes} : std::min(buffer, kMaxPieceBytes);

  std::vector<uint8_t> sizes;
  PutSizeValues(sizes, dst);
  std::vector<uint8_t> bytes;
  if (s.wrapped) {
    // The descriptor's length, 0x11, is its 8-byte introducer plus the 9 size values.
    bytes = {0x00, 0x11, 0xD3, 0xA6, 0xFB, 0x00, 0x00, 0x00};
    bytes.insert(bytes.end(), sizes.begin(), sizes.end());
  }
  if (Result r = WriteAll(s.stream, bytes.data(), bytes.size())) return r;
  // Set after the descriptor, which is no part of the first piece, and before PutImageDataHeader,
  // which computes its length from it.
  s.fieldEnd = s.stream->position + s.pieceSize;
  if (s.wrapped) {
    s.fieldStart = s.stream->position;
    if (Result r = PutPictureDataIntroducer(s.stream, s.pieceSize)) return r;
  }
  bytes.clear();
  if (!s.gddm) bytes = {kCodeBeginSegment, 0x00};
  bytes.insert(bytes.end(), {kCodeBeginImageContent, 0x01, 0xFF, kCodeImageSize, 0x09});
  bytes.insert(bytes.end(), sizes.begin(), sizes.end());
  bytes.insert(bytes.end(), {kCodeImageEncoding, 0x02, kCompressionG3, 0x01});
  if (Result r = WriteAll(s.stream, bytes.data(), bytes.size())) return r;
  if (Result r = PutImageDataHeader(s)) return r;
  // From here on the headers are complete, which CloseIocaWriter requires before it calls
  // FinishFile.
  s.opened = true;

  CcittParams params;
  params.width = static_cast<int16_t>(s.width);
  params.bitOrder = 0;  // most significant bit first
  if (CreateCcittCoder(&s.coder, dst->resourceFile, params) != kOk) return kErrInsufficientMemory;
  if (GrowCcittRuns(s.coder, uint32_t{s.width} + 2) != kOk) return kErrInsufficientMemory;
  s.row = static_cast<uint8_t*>(core::MemAlloc(raster::PlanarRowBytes(s.width)));
  return s.row ? kOk : kErrOutOfMemory;
}

// The tag bit tells how the next line is coded: 1 for one-dimensional, 0 for two-dimensional.
Result WriteEol(const FaxByteWriter& sink, IocaWriterState& s, uint16_t tag) {
  if (Result r = WriteCodeBits(&sink, s.coder, kCcittEolCode, kCcittEolBits)) return r;
  return WriteCodeBits(&sink, s.coder, tag, 1);
}

// The row counter runs across bands, so only the first row of the whole image is coded by itself;
// the first row of a later band still refers to the last row of the band before.
Result EncodeRows(IocaWriterState& s, std::span<const uint8_t> payload) {
  raster::PlanarBandHeader band;
  if (Result r = raster::ReadPlanarBandHeader(payload, &band)) return r;
  const uint32_t stride = raster::PlanarRowBytes(band.width);
  const uint32_t rowBytes = raster::PlanarRowBytes(s.width);
  // rowBytes are read from every row, so a narrower band would be read past its rows. A wider one
  // is accepted, and its extra columns are ignored.
  if (band.width < s.width) return kErrInvalidOp;
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  const FaxByteWriter sink = Sink(s);
  for (uint16_t y = 0; y < band.rows; ++y) {
    const uint8_t* row = data + size_t{y} * stride;
    if (s.gddm) {
      // GDDM files are read with 0 black: their rows carry 1 for white.
      for (uint32_t i = 0; i < rowBytes; ++i) s.row[i] = static_cast<uint8_t>(~row[i]);
      row = s.row;
    }
    if (Result r = LoadCcittRow(s.coder, {row, rowBytes}, s.width)) return r;
    if (s.rows == 0) {
      if (Result r = WriteEol(sink, s, 1)) return r;
      if (Result r = EncodeCcitt1dLine(&sink, s.coder)) return r;
      // Makes the row just coded the reference for the two-dimensional row that follows.
      SwapCcittRuns(s.coder);
      if (Result r = WriteEol(sink, s, 0)) return r;
    } else if (Result r = EncodeCcitt2dLine(&sink, s.coder)) {
      return r;
    }
    ++s.rows;
  }
  return kOk;
}

// Ends the coded data, then goes back to correct the lengths of the last piece, which were written
// as if it would be full. The stream must return to the end before the closing bytes are written.
Result FinishFile(ImageHeader* dst, IocaWriterState& s) {
  if (s.rows != 0 && s.rows != static_cast<uint32_t>(dst->height))
    dst->height = static_cast<int32_t>(s.rows);
  const FaxByteWriter sink = Sink(s);
  // Six EOLs in a row, each with tag 1, are the fax end-of-data mark.
  for (int i = 0; i < 6; ++i) {
    if (Result r = WriteEol(sink, s, 1)) return r;
  }
  // Pushes out a byte that is only partly filled: with 3 bits waiting, 7 zeros make 10, so one
  // byte goes out and the 2 zeros left over are dropped.
  if (Result r = WriteCodeBits(&sink, s.coder, 0, 7)) return r;
  if (Result r = WriteIocaFieldHeader(&s, kCodeEndImageContent)) return r;
  if (Result r = WriteIocaFieldHeader(&s, 0x00)) return r;
  core::Stream* stream = s.stream;
  const core::StreamOffset end = stream->position;
  if (s.wrapped) {
    if (Result r = SeekToPosition(stream, s.fieldStart)) return r;
    if (Result r = PutWord(stream, static_cast<uint16_t>(end - s.fieldStart))) return r;
  }
  if (Result r = SeekToPosition(stream, s.lengthPosition)) return r;
  // Leaves out the two end code bytes and the length word itself: with the length at 100 and the
  // end at 604, the data is 604 - 2 - 100 - 2 = 500 bytes.
  if (Result r = PutWord(stream, static_cast<uint16_t>(end - 2 - s.lengthPosition - 2))) return r;
  if (Result r = SeekToPosition(stream, end)) return r;
  if (s.wrapped) {
    // A last field of its own for the End Segment code: 8 bytes of introducer and 2 of content.
    if (Result r = PutPictureDataIntroducer(stream, 10)) return r;
  }
  if (!s.gddm) return WriteAll(stream, "\x71\x00", 2);
  // Every GDDM record has its full 3600 bytes, so the last is filled with zeros before its CR LF.
  while (stream->position < s.fieldEnd) {
    const uint8_t zero = 0;
    if (Result r = WriteAll(stream, &zero, 1)) return r;
  }
  return WriteAll(stream, "\r\n", 2);
}

}  // namespace

Result OpenIocaReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return StartReader<IocaState>(src, [&](IocaState& s) { return OpenReader(src, s); });
}

Result ReadIocaBand(ImageHeader* src) {
  IocaState* s = StateOf(src);
  if (!s) return kErrInternal;
  return ReadNextBand(src, &s->failure, s->rowsDelivered >= s->height,
                      [&] { return ReadBand(src, *s); });
}

// Frees the coder, the band and the state after a complete or a broken-off read. Clearing
// filterState makes a second call return at once.
Result CloseIocaReader(ImageHeader* src) {
  IocaState* s = StateOf(src);
  if (!s) return kOk;
  DetachFromState(src, s->palette, s->declaredOps);
  if (s->coder) (void)DestroyCcittCoder(s->coder);
  FreeBlock(s->band);
  FreeFilterState(s);
  src->filterState = nullptr;
  return kOk;
}

Result OpenIocaWriter(ImageHeader*, ImageHeader* dst, engine::FilterDriver*) {
  if (!dst || !dst->stream) return kErrDestinationTypeUnsupported;
  // Cleared before the checks, so that close finds nothing to free after a refusal.
  dst->filterState = nullptr;
  if (dst->width < 1 || dst->width > kMaxCodedWidth || dst->height < 1 || dst->height > 0xFFFF) {
    return kErrSourceCorrupt;
  }
  auto* s = NewFilterState<IocaWriterState>();
  if (!s) return kErrOutOfMemory;
  // Attached before OpenWriter runs, so that close can free whatever a failed open had already
  // allocated.
  dst->filterState = s;
  return s->failure = OpenWriter(dst, *s);
}

Result WriteIocaBand(ImageHeader* dst) {
  IocaWriterState* s = WriterStateOf(dst);
  return WriteBandsKeepingFailure(dst, s, core::kOpPlanarBand, [&](std::span<const uint8_t> band) {
    return EncodeRows(*s, band);
  });
}

// The file is finished only if open and all bands succeeded; otherwise the stored stream failure
// is the answer. The stream's own error is consulted last, and all of this comes before the state
// that holds these results is freed.
Result CloseIocaWriter(ImageHeader* dst) {
  IocaWriterState* s = WriterStateOf(dst);
  if (!s) return kOk;
  Result result = s->streamFailure;
  if (s->opened && s->coder && s->failure == kOk) result = FinishFile(dst, *s);
  if (result == kOk && s->stream) result = s->stream->error;
  DetachFromState(dst, s->palette, s->declaredOps);
  if (s->coder) (void)DestroyCcittCoder(s->coder);
  FreeBlock(s->row);
  FreeFilterState(s);
  dst->filterState = nullptr;
  return result;
}

engine::FilterDriver iocaReaderDriver = {OpenIocaReader, ReadIocaBand, CloseIocaReader, ""};
engine::FilterDriver iocaWriterDriver = {OpenIocaWriter, WriteIocaBand, CloseIocaWriter, ""};

}  // namespace krpls::formats
