// PCL soft-font downloads: a font header (ESC ) s # W) starts a font file of our own
// stroke-font format for the font ID of ESC * c # D, each character (ESC ( s # W, code
// of ESC * c # E) adds a bitmap glyph to it, and the finished font is recorded in the
// soft-font cache, where later text and later conversions find it.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/byte_cursor.h"
#include "core/files.h"
#include "core/ifile.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "engine/page_files.h"
#include "formats/page/pcl_reader_state.h"
#include "raster/band.h"
#include "vector/fonts/font_paths.h"

namespace krpls::formats::pcl {

namespace {

constexpr size_t kDescriptorBytes = 64;
constexpr size_t kCharacterDescriptorBytes = 16;
constexpr size_t kFontNameOffset = 48;
constexpr size_t kFontNameBytes = 16;
constexpr size_t kHeaderItemBytes = 70;
constexpr size_t kWidthEntryBytes = 4;
constexpr uint16_t kFixedKind = 1;
constexpr uint16_t kProportionalKind = 3;
constexpr uint16_t kNewFontFlags = core::kStreamWrite | core::kStreamCreate;
constexpr uint16_t kUpdateFontFlags = core::kStreamWrite;
constexpr int kFirstPrintableCode = 32;

// The font file in the Windows directory under the record's base name.
std::string WindowsFontPath(const vector::SoftFontRecord& record) {
  std::string directory;
  if (core::GetWindowsDir(directory) != kOk || directory.empty()) return {};
  if (directory.back() != '/' && directory.back() != '\\') directory += '/';
  return directory + PclRecordFileName(record) + ".TPF";
}

// A copy of path (a new, empty file when it does not exist) written beside it, opened
// as the download's font file; ClosePclDownloadFile puts it in path's place.
Result OpenFontCopy(PclReaderState* s, const std::string& path, bool update) {
  core::Stream* reserved = nullptr;
  std::string temp;
  Result r = engine::CreateTempFileBeside(path, &reserved, &temp);
  if (r != kOk) return r;
  (void)reserved->close(reserved);
  if (update) r = core::CopyFileByName(temp.c_str(), path.c_str());
  if (r == kOk) {
    r = core::OpenIndexedFileByName(&s->glyphFile, temp.c_str(), update ? kUpdateFontFlags : kNewFontFlags,
                                    core::kIFileTypeFont);
  }
  if (r != kOk) {
    s->glyphFile = nullptr;
    (void)::unlink(temp.c_str());
    return r;
  }
  s->glyphPath = path;
  s->glyphTemp = temp;
  return kOk;
}

// A download's font file: made where the map path says (else in the Windows directory)
// when the search does not find it, else updated (else copied to the Windows directory
// and updated there). None when neither works; the download then has no file.
void OpenDownloadFile(PclReaderState* s, const vector::SoftFontRecord& record,
                      const std::string& mapPath) {
  ClosePclDownloadFile(s);
  std::string found;
  const bool exists = vector::SearchFontFile(&found, PclRecordFileName(record).c_str()) == kOk;
  const std::string& path = exists || mapPath.empty() ? found : mapPath;
  if (OpenFontCopy(s, path, exists) == kOk) return;
  const std::string windows = WindowsFontPath(record);
  if (windows.empty()) return;
  if (exists && core::CopyFileByName(windows.c_str(), found.c_str()) != kOk) return;
  (void)OpenFontCopy(s, windows, exists);
}

int16_t CacheFontCount(vector::SoftFontCache* cache) {
  if (cache->flags & vector::kSoftFontNewAndEmpty) return 0;
  return static_cast<int16_t>(cache->lastIndex + 1);
}

// The header item and the width table of the font file open for the download.
void ReadDownloadTables(PclReaderState* s) {
  uint8_t header[kHeaderItemBytes] = {};
  const size_t read =
      core::ReadIndexedItem(s->glyphFile, header, sizeof header, vector::kFontHeaderItem);
  core::ByteCursor in(header, read);
  (void)in.U16Le();
  s->glyphWidest = in.U16Le();
  s->glyphTallest = in.U16Le();
  (void)in.U16Le();
  (void)in.U16Le();
  const size_t entries = std::min<size_t>(in.ok() ? in.U16Le() : 0, kPclWidthEntries);
  s->widthTable.assign(kPclWidthEntries * kWidthEntryBytes, 0);
  const size_t bytes = core::ReadIndexedItem(s->glyphFile, s->widthTable.data(),
                                             entries * kWidthEntryBytes, vector::kFontWidthItem);
  s->widthEntries = static_cast<int16_t>(bytes / kWidthEntryBytes);
}

void PutWidthEntry(PclReaderState* s, uint16_t code, uint16_t width) {
  size_t at = 0;
  while (at < static_cast<size_t>(s->widthEntries) &&
         (s->widthTable[at * kWidthEntryBytes] | (s->widthTable[at * kWidthEntryBytes + 1] << 8)) !=
             code) {
    ++at;
  }
  if (at == kPclWidthEntries) return;  // the table is full: the character has no width
  if (at == static_cast<size_t>(s->widthEntries)) ++s->widthEntries;
  core::ByteWriter out(
      std::span<uint8_t>(s->widthTable.data() + at * kWidthEntryBytes, kWidthEntryBytes));
  out.PutU16Le(code);
  out.PutU16Le(width);
}

// The glyph item: the character's bitmap as one band, then the end record.
Result WriteGlyph(PclReaderState* s, int code, const core::ByteCursor& descriptor,
                  std::span<const uint8_t> bitmap) {
  core::ByteCursor in = descriptor;
  in.Skip(6);
  raster::PlanarBandHeader band;
  band.x0 = in.I16Be();
  band.firstRow = in.I16Be();
  band.width = in.U16Be();
  band.rows = in.U16Be();
  band.planes = 1;
  std::vector<uint8_t> payload;
  // A glyph too large for one band is left out.
  if (raster::BuildPlanarBand(band, &payload) != kOk) return kOk;
  s->glyphWidest = std::max(s->glyphWidest, band.width);
  s->glyphTallest = std::max(s->glyphTallest, band.rows);
  s->header->flags |= engine::kHeaderVectorWithBands;
  const size_t rowBytes = (size_t{band.width} + 7) / 8;
  const size_t pitch = raster::PlanarRowBytes(band.width);
  for (size_t y = 0; y < band.rows && (y + 1) * rowBytes <= bitmap.size(); ++y) {
    std::memcpy(payload.data() + raster::kBandHeaderBytes + y * pitch, bitmap.data() + y * rowBytes,
                rowBytes);
  }
  std::vector<uint8_t> item;
  core::ByteWriter out(item);
  out.PutU16Le(static_cast<uint16_t>(engine::GraphicalOp::PlanarBand));
  out.PutU16Le(static_cast<uint16_t>(payload.size()));
  out.PutBytes(payload.data(), payload.size());
  out.PutU16Le(0);
  out.PutU16Le(0);
  if (!s->glyphFile) return kOk;
  (void)core::WriteIndexedItem(s->glyphFile, item.data(), item.size(),
                               vector::GlyphItemId(static_cast<uint8_t>(code)));
  return kOk;
}

// A character download addressed to a font other than the one open: its record and file.
Result OpenFontOfId(PclReaderState* s) {
  (void)FlushPclGlyphRun(s);
  vector::SoftFontRecord record{};
  if (!FindPclFontById(s, s->fontId, &record)) {
    return kErrSoftFontHeader;
  }
  s->currentFont = record;
  OpenDownloadFile(s, record, {});
  s->glyphWidest = s->glyphTallest = 0;
  s->widthEntries = 0;
  s->widthTable.assign(kPclWidthEntries * kWidthEntryBytes, 0);
  if (s->glyphFile) ReadDownloadTables(s);
  s->Set(kGlyphFileOpen);
  return kOk;
}

}  // namespace

Result PclDownloadFontHeader(PclReaderState* s, int64_t count) {
  uint8_t descriptor[kDescriptorBytes] = {};
  // The descriptor's own size says how much of it there is; what the buffer does not
  // hold is skipped with the rest of the data.
  const size_t sizeBytes =
      ReadPclBytes(s, descriptor, static_cast<size_t>(std::min<int64_t>(count, 2)));
  const size_t size = sizeBytes == 2 ? size_t{descriptor[0]} << 8 | descriptor[1] : 0;
  const size_t wanted = std::min<size_t>({size, kDescriptorBytes, static_cast<size_t>(count)});
  const size_t held = wanted > 2 ? 2 + ReadPclBytes(s, descriptor + 2, wanted - 2) : sizeBytes;
  SkipPclBytes(s, count - static_cast<int64_t>(held));
  core::ByteCursor in(descriptor, kDescriptorBytes);
  vector::SoftFontRecord record{};
  in.Skip(8);
  record.cellWidth = in.U16Be();
  in.Skip(2);
  record.orientation = in.U8();
  record.spacing = in.U8();
  record.symbolSet = in.U16Be();
  record.pitch = in.U16Be();
  record.height = in.U16Be();
  in.Skip(3);
  record.style = in.U8();
  record.strokeWeight = in.U8();
  record.typeface = in.U8();
  if (vector::IsResidentFontId(s->fontId)) s->fontId = CacheFontCount(&s->cache);
  record.fontId = s->fontId;
  record.pageHeight = static_cast<uint32_t>(s->header->height);
  record.pageWidth = static_cast<uint32_t>(s->header->width);
  std::strncpy(record.sourceName, PclSourceName(s), sizeof record.sourceName - 1);
  char name[kFontNameBytes + 1] = {};
  std::memcpy(name, descriptor + kFontNameOffset, kFontNameBytes);
  std::string path;
  (void)vector::BuildFontMapPath(name, &path);
  std::string base = path;
  vector::StripPathToBaseName(base);
  std::strncpy(record.fileName, base.c_str(), sizeof record.fileName - 1);
  if (vector::SoftFontRecordExists(&s->cache, record) == 0) {
    // A font the cache holds is made again only after a reset that followed a page.
    if (s->Has(kResetAfterPageEnd)) {
      s->Set(kDownloadsAccepted);
    } else {
      s->Clear(kDownloadsAccepted);
    }
    return kOk;
  }
  if (Result r = FlushPclGlyphRun(s); r != kOk) return r;
  s->Set(kDownloadsAccepted | kGlyphFileOpen);
  s->widthTable.assign(kPclWidthEntries * kWidthEntryBytes, 0);
  s->widthEntries = 0;
  s->glyphWidest = s->glyphTallest = 0;
  s->currentFont = record;
  s->cache.flags |= vector::kSoftFontDownloadPending;
  OpenDownloadFile(s, record, path);
  return kOk;
}

Result PclDownloadCharacter(PclReaderState* s, int64_t count) {
  const int code = s->characterCode;
  if (!s->Has(kDownloadsAccepted) || code < kFirstPrintableCode || code > 255) {
    SkipPclBytes(s, count);
    return kOk;
  }
  if (!s->Has(kGlyphFileOpen) || s->currentFont.fontId != s->fontId) {
    if (Result r = OpenFontOfId(s); r != kOk) {
      SkipPclBytes(s, count);
      return r;
    }
  }
  uint8_t descriptorBytes[kCharacterDescriptorBytes] = {};
  const size_t held = ReadPclBytes(
      s, descriptorBytes, static_cast<size_t>(std::min<int64_t>(count, sizeof descriptorBytes)));
  core::ByteCursor descriptor(descriptorBytes, kCharacterDescriptorBytes);
  core::ByteCursor in = descriptor;
  in.Skip(10);
  const uint16_t width = in.U16Be();
  const uint16_t height = in.U16Be();
  const int16_t deltaX = in.I16Be();
  // Only the rows the data holds are read; the rest of the bitmap stays white. A glyph of
  // more bytes than one band holds is left out, so no more than that is kept.
  const int64_t bitmapBytes =
      std::min({count - static_cast<int64_t>(held), int64_t{(width + 7) / 8} * height,
                static_cast<int64_t>(engine::kMaxPayloadBytes) + 1});
  std::vector<uint8_t> bitmap;
  try {
    bitmap.resize(static_cast<size_t>(std::max<int64_t>(0, bitmapBytes)));
  } catch (const std::bad_alloc&) {
    return kErrInsufficientMemory;
  }
  const size_t read = ReadPclBytes(s, bitmap.data(), bitmap.size());
  bitmap.resize(read);
  SkipPclBytes(s, count - static_cast<int64_t>(held) - static_cast<int64_t>(read));
  PutWidthEntry(s, static_cast<uint16_t>(code), width);
  s->currentFont.charBytes[code] = static_cast<uint8_t>(std::clamp(deltaX / 4, 0, 255));
  if (width == 0 || height == 0) return kOk;
  return WriteGlyph(s, code, descriptor, bitmap);
}

Result FlushPclGlyphRun(PclReaderState* s) {
  if (!s->Has(kGlyphFileOpen)) return kOk;
  Result r = vector::StoreSoftFontRecord(&s->cache, s->currentFont);
  if (s->glyphFile) {
    uint8_t header[kHeaderItemBytes] = {};
    core::ByteWriter out(std::span<uint8_t>(header, sizeof header));
    out.PutU16Le(s->currentFont.spacing == 1 ? kProportionalKind : kFixedKind);
    // A cell of no size would not load; a font without characters then loads as empty.
    const uint16_t widest = std::max<uint16_t>(s->glyphWidest, 1);
    out.PutU16Le(widest);
    out.PutU16Le(std::max<uint16_t>(s->glyphTallest, 1));
    out.PutU16Le(0);
    out.PutU16Le(widest);
    out.PutU16Le(static_cast<uint16_t>(s->widthEntries));
    out.PutI32Le(s->header->width);
    out.PutI32Le(s->header->height);
    (void)core::WriteIndexedItem(s->glyphFile, header, sizeof header, vector::kFontHeaderItem);
    if (s->widthEntries > 0) {
      (void)core::WriteIndexedItem(s->glyphFile, s->widthTable.data(),
                                   static_cast<size_t>(s->widthEntries) * kWidthEntryBytes,
                                   vector::kFontWidthItem);
    }
  }
  ClosePclDownloadFile(s);
  s->widthTable.clear();
  s->widthEntries = 0;
  s->Clear(kGlyphFileOpen);
  return r;
}

void ClosePclDownloadFile(PclReaderState* s) {
  if (!s->glyphFile) return;
  Result r = core::CloseIndexedFileAndStream(s->glyphFile);
  s->glyphFile = nullptr;
  if (r == kOk) r = core::ReplaceWithTempFile(s->glyphTemp.c_str(), s->glyphPath.c_str());
  if (r != kOk) (void)::unlink(s->glyphTemp.c_str());
  s->glyphTemp.clear();
  s->glyphPath.clear();
}

}  // namespace krpls::formats::pcl
