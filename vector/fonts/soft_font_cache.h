// The soft-font cache: the fonts that PCL files download, kept as stroke-font files and
// remembered in the index "SOFTFNT.HDR" from one conversion to the next, so that a
// later page finds a font by its PCL id, by its characteristics or by its file name.
//
// The index is a count word L (i16: the file holds L + 1 records) followed by 404-byte
// records. Up to 76 records are held in memory and written back at close; beyond that,
// or when memory runs short, the cache works on the file ("file mode") for the rest of
// the conversion. A record is never removed from the middle: deleting marks it. The
// index is found by the font-file search (the Windows directory, then the program's
// directory); an index that cannot be written where it is moves to the Windows
// directory, where later conversions find it. A conversion works on a copy of the index
// beside it, which close puts in its place with rename(2): no conversion ever sees
// another's index half written. Close and compaction hold an advisory lock on the
// index's directory while they put the index in place; when another conversion stored
// since the open, close makes its own stores again on the index as it is then, so no
// conversion's fonts are lost. The lock is held inside those calls only, so caches open
// one inside another in one program never wait for each other.
//
// One cache belongs to one conversion: OpenSoftFontCache, any finds, scans, stores and
// selects, then CloseSoftFontCache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/result_codes.h"

namespace krpls::core {
struct Stream;
}
namespace krpls::engine {
struct ImageHeader;
}

namespace krpls::vector {

inline constexpr size_t kSoftFontRecordBytes = 404;
inline constexpr char kSoftFontIndexName[] = "SOFTFNT.HDR";
inline constexpr char kSoftFontCompactName[] = "SOFTFNTD.HDR";
inline constexpr int16_t kSoftFontMemoryLastIndex = 75;  // 76 records in memory
// Resident fonts: matched by id alone, never marked, kept by compaction.
inline constexpr int16_t kFirstResidentFontId = -124;
inline constexpr int16_t kLastResidentFontId = -100;
inline constexpr uint8_t kSoftFontInUse = 0;
inline constexpr uint8_t kSoftFontDeleted = 11;

[[nodiscard]] constexpr bool IsResidentFontId(int16_t id) {
  return id >= kFirstResidentFontId && id <= kLastResidentFontId;
}

// One index record; the fields in file order (little-endian on file).
struct SoftFontRecord {
  int16_t fontId;
  uint8_t state;  // kSoftFontInUse or kSoftFontDeleted
  uint8_t reserved0;
  uint16_t cellWidth;
  uint8_t orientation;
  uint8_t spacing;  // 0 fixed, 1 proportional
  uint16_t symbolSet;
  uint16_t pitch;
  uint16_t height;
  uint8_t style;
  uint8_t strokeWeight;
  uint8_t typeface;
  uint8_t reserved1;
  char fileName[9];  // base name of the font file, NUL-terminated
  uint8_t charBytes[256];
  char sourceName[81];  // the PCL file the font came from, NUL-terminated
  uint32_t pageHeight;  // pixels of the page raster the glyphs were made for
  uint32_t pageWidth;
  uint32_t charMap[8];  // bit c % 32 of word c / 32: character c downloaded
};
static_assert(sizeof(SoftFontRecord) == kSoftFontRecordBytes);

void EncodeSoftFontRecord(const SoftFontRecord& record, uint8_t* bytes);
void DecodeSoftFontRecord(const uint8_t* bytes, SoftFontRecord* record);

// Cache flags.
inline constexpr uint8_t kSoftFontDownloadPending = 0x01;  // the PCL reader's
inline constexpr uint8_t kSoftFontNewAndEmpty = 0x10;
inline constexpr uint8_t kSoftFontFileMode = 0x20;
inline constexpr uint8_t kSoftFontSelected = 0x40;  // a downloaded font is selected

struct SoftFontCache {
  uint8_t flags = 0;
  int16_t currentIndex = 0;
  int16_t lastIndex = 0;               // L
  core::Stream* index = nullptr;       // open on workPath while the cache is open
  std::string indexPath;
  std::string workPath;                // a copy of the index beside it, put in its place at close
  bool changed = false;                // a record or the count was written since the open
  bool moved = false;                  // the copy moved to the Windows directory
  std::vector<uint8_t> base;           // the index's bytes as the open found them
  std::vector<std::pair<int16_t, int16_t>> ids;  // font id, index of its last record
  std::vector<SoftFontRecord> records;           // memory mode: records 0..L
  SoftFontRecord currentFont{};                  // the PCL reader's current font
};

// Opens the index (created when there is none; see the header comment). 0, -1007 when
// memory is short or the index holds fewer records than its count word says, -1022 for
// a count word below 0, or the stream's error when the index can be created neither in
// the program's directory nor in the Windows directory. The option PCLCLEANHDR of
// header's settings (header may be NULL) drops the records whose font file is gone.
[[nodiscard]] Result OpenSoftFontCache(const engine::ImageHeader* header, SoftFontCache* cache);
// Writes the records back (memory mode) and closes the index; an index that stayed new
// and empty with no download pending is removed. 0 or the write's error.
Result CloseSoftFontCache(SoftFontCache* cache);

// Replaces an equal record made for the same page size, else appends. 0, -1007, or the
// index's error after a failed write.
[[nodiscard]] Result StoreSoftFontRecord(SoftFontCache* cache, const SoftFontRecord& record);
// 1 with *out and currentIndex set, or 0. sourceName (may be NULL) must also match,
// ignoring case, unless the id is resident.
[[nodiscard]] int FindSoftFontById(SoftFontCache* cache, int16_t id, const char* sourceName,
                                   SoftFontRecord* out);
// True when the record came from the file of that name (ignoring case, as far as the
// record's field holds it).
[[nodiscard]] bool IsSoftFontFromSource(const SoftFontRecord& record, const char* sourceName);
// The first record whose file name is the path's base name (ignoring case): 1 or 0.
[[nodiscard]] int FindSoftFontByFile(SoftFontCache* cache, const char* path, SoftFontRecord* out);
// Records not marked deleted, in index order: 1 with *out, or 0 when none is left.
[[nodiscard]] int FirstSoftFontRecord(SoftFontCache* cache, SoftFontRecord* out);
[[nodiscard]] int NextSoftFontRecord(SoftFontCache* cache, SoftFontRecord* out);
// The first record equal to font (CompareSoftFontRecords) made for a page of that width
// and height: 1 with *out, or 0.
[[nodiscard]] int FindSoftFontForPage(SoftFontCache* cache, const SoftFontRecord& font,
                                      uint32_t width, uint32_t height, SoftFontRecord* out);
// Record n - 1 (n counts from 1). 0, -1009 for n outside the index, or the read's error.
[[nodiscard]] Result ReadSoftFontRecordAt(SoftFontCache* cache, int16_t n, SoftFontRecord* out);
// Marks character code downloaded in *record and stores it; resident fonts and codes
// outside 0..255 are left alone (0).
[[nodiscard]] Result MarkSoftFontGlyph(SoftFontCache* cache, SoftFontRecord* record, int16_t code);
// 0 when an equal record is in the cache, 1 when none is.
[[nodiscard]] int SoftFontRecordExists(SoftFontCache* cache, const SoftFontRecord& record);
// Marks the first equal record deleted, in place. 0, or -1009 after a short write.
[[nodiscard]] Result DeleteSoftFontRecord(SoftFontCache* cache, const SoftFontRecord& record);
// Deletes every record whose font file the font-file search cannot find.
[[nodiscard]] Result DropMissingSoftFonts(SoftFontCache* cache);
// The id's node takes the index (a new node for a new id).
[[nodiscard]] Result IndexSoftFontId(SoftFontCache* cache, int16_t id, int16_t index);
// 1 when the ids and the fields from state to the reserved byte after typeface agree.
[[nodiscard]] int CompareSoftFontRecords(const SoftFontRecord& a, const SoftFontRecord& b);

// Selects the font of that id for the PCL reader: writes SelectFont with its record
// index into the header's OpFile, names the current font's file in the header's font
// dictionary (once per index and name, ignoring case) and sets the option "PCLSF" + name to the name.
// -1009 when the id is not in the cache, -1006 when the dictionary cannot grow.
[[nodiscard]] Result SelectSoftFont(engine::ImageHeader* header, SoftFontCache* cache, int16_t id);

// Writes n bytes at the stream's position; when fewer go, the index file (named
// fileName: SOFTFNT.HDR, or SOFTFNTD.HDR for compaction's) moves to the Windows
// directory once (the program directory's file copied there unless one is there
// already; *stream and *path then name the file there) and the write is made again.
// The count written; after a failed seek there, -257 is left in the stream's error.
[[nodiscard]] size_t WriteSoftFontIndexChecked(core::Stream** stream, std::string* path,
                                               const void* data, size_t n,
                                               const char* fileName = kSoftFontIndexName);

// Rewrites the index without the downloaded fonts (ids above -100), whose font files
// are deleted. 0, -1022 when the index has no whole first record (a missing index is
// created empty first) or a count word below 0, or the error of the index's files.
[[nodiscard]] Result CompactSoftFontIndex();

}  // namespace krpls::vector
