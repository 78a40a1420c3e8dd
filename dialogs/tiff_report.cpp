// The TIFF tag scanner. Directories are read entry by entry through the bounded cursor;
// every offset and count is checked against the file's length before it is read, a
// chain of directories that comes back to one already read ends the scan, and an
// entry holds at most kMaxEntryValues values (the report shows kMaxShownValues).
#include "dialogs/tiff_report.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <new>
#include <unordered_set>

#include "core/byte_cursor.h"
#include "core/stream.h"
#include "formats/tiff_fax/tiff_types.h"
#include "resources/string_table.h"

namespace krpls::dialogs {
namespace {

// --- File layout ---

constexpr size_t kEntryBytes = 12;
// Values that fit into four bytes sit in the entry itself: two SHORTs do, three (6 bytes) are
// reached through an offset.
constexpr size_t kFieldBytes = 4;
constexpr uint32_t kTypeByte = 1;
constexpr uint32_t kTypeAscii = 2;
constexpr uint32_t kTypeShort = 3;
constexpr uint32_t kTypeLong = 4;
constexpr uint32_t kTypeRational = 5;

constexpr uint32_t kTagNewSubFileType = 254;
constexpr uint32_t kTagSubFileType = 255;
constexpr uint32_t kTagWidth = 256;
constexpr uint32_t kTagHeight = 257;
constexpr uint32_t kTagBitsPerSample = 258;
constexpr uint32_t kTagCompression = 259;
constexpr uint32_t kTagPhotoInterp = 262;
constexpr uint32_t kTagFillOrder = 266;
constexpr uint32_t kTagStripOffsets = 273;
constexpr uint32_t kTagSamplesPerPixel = 277;
constexpr uint32_t kTagRowsPerStrip = 278;
constexpr uint32_t kTagStripByteCounts = 279;
constexpr uint32_t kTagMinSampleValue = 280;
constexpr uint32_t kTagMaxSampleValue = 281;
constexpr uint32_t kTagXResolution = 282;
constexpr uint32_t kTagYResolution = 283;
constexpr uint32_t kTagPlanarConfig = 284;
constexpr uint32_t kTagGroup3Options = 292;
constexpr uint32_t kTagGroup4Options = 293;
constexpr uint32_t kTagResolutionUnit = 296;
constexpr uint32_t kTagPageNumber = 297;
constexpr uint32_t kTagColorMap = 320;

// The tags the report names, in its order; their names are strings 11118 on.
constexpr std::array<uint16_t, 45> kKnownTags = {
    254, 255, 256, 257, 258, 259, 262, 263, 264, 265, 266, 269, 270, 271, 272,
    273, 274, 277, 278, 279, 280, 281, 282, 283, 284, 285, 286, 287, 288, 289,
    290, 291, 292, 293, 296, 297, 301, 305, 306, 315, 316, 317, 318, 319, 320};

// --- Texts ---

constexpr uint16_t kScanTitle = 11113;
constexpr uint16_t kMotorolaLine = 11114;
constexpr uint16_t kIntelLine = 11115;
constexpr uint16_t kOffsetLine = 11116;
constexpr uint16_t kCountLine = 11117;
// The ids run in step with kKnownTags: its first tag, 254, has string 11118 and its 45th, 320, has
// 11162, right before kPrivateTagName. A tag added to the array needs its text at the same place.
constexpr uint16_t kFirstTagName = 11118;
constexpr uint16_t kPrivateTagName = 11163;
constexpr uint16_t kEntryHead = 11164;
constexpr uint16_t kDataHead = 11165;
constexpr uint16_t kGenericError = 11184;
constexpr uint16_t kChainCorrupted = 11185;
constexpr uint16_t kValuesNotShown = 11230;

// A hostile count would otherwise ask for gigabytes of values or of report text: an
// entry keeps at most kMaxEntryValues values (the report reads only those it shows),
// a scan reads at most kMaxValueBytes of values and writes at most kMaxReportChars.
constexpr uint32_t kMaxEntryValues = 1u << 18;
constexpr uint32_t kMaxShownValues = 1024;
// ReportInput::ReadAt does the counting, so the header and the directories themselves use up this
// budget along with the values.
constexpr uint64_t kMaxValueBytes = uint64_t{64} << 20;
constexpr size_t kMaxReportChars = size_t{4} << 20;
constexpr uint16_t kReportCut = 11232;

// Measures the text with a first snprintf, then prints it into a buffer with one extra byte for
// the NUL and drops that byte. The format comes from the string table, where the compiler cannot
// check it, so the argument types must match its conversions; this is why callers cast to unsigned
// long or int. The table's text is used as a C string and must end in NUL. An empty text appends
// nothing.
template <typename... Args>
void AppendFormat(std::string* text, uint16_t id, Args... args) {
  const std::string_view format = resources::LoadString(id);
  if (format.empty()) return;
  const int n = std::snprintf(nullptr, 0, format.data(), args...);
  if (n <= 0) return;
  std::string piece(static_cast<size_t>(n) + 1, '\0');
  std::snprintf(piece.data(), piece.size(), format.data(), args...);
  piece.pop_back();
  text->append(piece);
}

void AppendNumber(std::string* text, uint32_t value) { text->append(std::to_string(value)); }

// --- Reading ---

class ReportInput {
 public:
  // Closes the stream on each way out of Scan, also when bad_alloc passes through it.
  ~ReportInput() {
    if (stream_) (void)stream_->close(stream_);
  }
  [[nodiscard]] Result Open(const char* path) {
    if (Result r = core::OpenStream(&stream_, path, core::kStreamRegularOnly)) return r;
    // The length is found by seeking to the end, and ReadAt measures each range against it. A
    // nonzero Result is an error and goes straight back to the caller.
    if (Result r = stream_->seek(stream_, 0, core::kSeekEnd)) return r;
    size_ = static_cast<uint64_t>(stream_->position);
    return stream_->seek(stream_, 0, core::kSeekStart);
  }
  [[nodiscard]] uint64_t size() const { return size_; }
  // Exactly n bytes at offset; a range past the file's end is an end of file.
  [[nodiscard]] Result ReadAt(uint64_t offset, void* destination, size_t n) {
    if (offset > size_) return kErrSeek;
    // Written as a subtraction because offset + n could wrap; the line before makes sure that
    // size_ - offset does not. In a file of 100 bytes, 4 bytes at 98 fail, since 4 > 2.
    if (n > size_ - offset) return kErrEndOfFile;
    // Charged before the read and summed over the whole scan, so many entries that point at the
    // same bytes also use up the budget.
    valueBytes_ += n;
    if (valueBytes_ > kMaxValueBytes) return kErrSourceCorrupt;
    if (Result r = stream_->seek(stream_, static_cast<core::StreamOffset>(offset), core::kSeekStart)) return r;
    const size_t got = stream_->read(stream_, destination, n);
    if (got == n) return kOk;
    // The stream's own error goes first. Without one, no bytes at all counts as end of file and
    // some bytes as a short read.
    if (stream_->error != kOk) return stream_->error;
    return got == 0 ? kErrEndOfFile : kErrShortRead;
  }

 private:
  core::Stream* stream_ = nullptr;
  uint64_t size_ = 0;
  uint64_t valueBytes_ = 0;
};

// slots runs parallel to kKnownTags and holds null for a tag the directory lacks; when a known tag
// comes twice, the later entry replaces the earlier. Other tags go to privateEntries in file
// order, duplicates included.
struct Directory {
  std::array<TiffReportSlot, kKnownTags.size()> slots;
  std::vector<TiffReportSlot> privateEntries;
  uint16_t entryCount = 0;
};

// A binary search, so kKnownTags must stay in ascending order. Tag 256 gives 2; 260 is not listed
// and gives -1.
int KnownIndex(uint32_t tag) {
  const auto* it = std::lower_bound(kKnownTags.begin(), kKnownTags.end(), tag);
  return it != kKnownTags.end() && *it == tag ? static_cast<int>(it - kKnownTags.begin()) : -1;
}

// The number of uint32_t places one value takes in TiffReportEntry::values. 0 marks a type whose
// values are not kept.
uint32_t ValueSlots(uint32_t type) {
  return type == kTypeRational ? 2 : (type >= kTypeByte && type <= kTypeLong ? 1 : 0);
}

uint32_t Read32(core::ByteCursor& in, bool motorola) { return motorola ? in.U32Be() : in.U32Le(); }
uint16_t Read16(core::ByteCursor& in, bool motorola) { return motorola ? in.U16Be() : in.U16Le(); }

// The entry's values, from its field or from the offset the field holds.
Result ReadTiffTagValuesForReport(ReportInput& input, const uint8_t* entryBytes, bool motorola, int mode,
                                  TiffReportSlot* out) {
  // An entry is tag (2 bytes), type (2), count (4) and field (4). The cursor reads them in this
  // order, so the Read32 further down that fetches the offset starts at byte 8.
  core::ByteCursor in(entryBytes, kEntryBytes);
  auto entry = std::make_unique<TiffReportEntry>();
  entry->tag = Read16(in, motorola);
  entry->type = Read16(in, motorola);
  entry->count = Read32(in, motorola);
  // A flavour is made of the known tags only; the report reads what it shows.
  const bool known = KnownIndex(entry->tag) >= 0;
  // Too many values are an error for a known tag in flavour mode only: there an unknown tag reads
  // nothing, and the report shortens its read instead.
  if (mode == kTiffFlavorMode && known && entry->count > kMaxEntryValues) return kErrSourceCorrupt;
  // How many values are read, while entry->count keeps the number the file gives.
  // AppendTiffEntryText needs that difference to say how many values are not shown.
  const uint32_t read = mode == kTiffReportMode ? std::min(entry->count, kMaxShownValues)
                        : known                ? entry->count
                                               : 0;
  const uint32_t element = read == 0 ? 0 : formats::TiffTypeSize(entry->type);
  // The full count, not the shortened one, decides between field and offset. The product is made
  // in 64 bits because count may be as large as 2^32 - 1.
  const uint64_t size = uint64_t{element} * entry->count;
  std::vector<uint8_t> bytes;
  if (element != 0) {
    // read is held to 1024 or kMaxEntryValues by now, so the size asked for here is bounded
    // whatever count the file claims.
    bytes.resize(size_t{element} * read);
    if (size > kFieldBytes) {
      const uint32_t offset = Read32(in, motorola);
      if (Result r = input.ReadAt(offset, bytes.data(), bytes.size())) return r;
    } else {
      // Short values are packed from the field's first byte in either byte order, so a single
      // SHORT takes bytes 8 and 9 of the entry.
      std::copy_n(entryBytes + 8, bytes.size(), bytes.begin());
    }
  }
  core::ByteCursor values(bytes.data(), bytes.size());
  // Stays empty for a type without value slots, even if its bytes were read.
  entry->values.resize(size_t{ValueSlots(entry->type)} * read);
  for (uint32_t& v : entry->values) {
    // A RATIONAL's element size is neither 1 nor 2, so it takes the 32-bit branch, once for the
    // numerator and once for the denominator, which fills its two slots in order.
    v = element == 2 ? Read16(values, motorola) : element == 1 ? values.U8() : Read32(values, motorola);
  }
  *out = std::move(entry);
  return kOk;
}

Result ReadDirectory(ReportInput& input, uint32_t offset, bool motorola, int mode, Directory* dir,
                     uint32_t* next) {
  uint8_t head[2];
  if (Result r = input.ReadAt(offset, head, sizeof head)) return r;
  core::ByteCursor countIn(head, sizeof head);
  // The count has to be read by itself first, because the size of the rest depends on it.
  dir->entryCount = Read16(countIn, motorola);
  // The entries and the four-byte offset of the next directory are read in one go: 3 entries make
  // 3 * 12 + 4 = 40 bytes. The 16-bit count limits this to 786424 bytes.
  std::vector<uint8_t> entries(size_t{dir->entryCount} * kEntryBytes + 4);
  // Widened first, so that an offset close to 2^32 does not wrap when 2 is added.
  if (Result r = input.ReadAt(uint64_t{offset} + 2, entries.data(), entries.size())) return r;
  for (uint16_t i = 0; i < dir->entryCount; ++i) {
    TiffReportSlot entry;
    if (Result r = ReadTiffTagValuesForReport(input, &entries[i * kEntryBytes], motorola, mode, &entry)) return r;
    // Looked up before the moves below, which leave entry empty.
    const int known = KnownIndex(entry->tag);
    if (known >= 0) {
      dir->slots[static_cast<size_t>(known)] = std::move(entry);
    } else {
      dir->privateEntries.push_back(std::move(entry));
    }
  }
  core::ByteCursor nextIn(&entries[size_t{dir->entryCount} * kEntryBytes], 4);
  *next = Read32(nextIn, motorola);
  return kOk;
}

// --- The report ---

void AppendDirectoryReport(const char* path, bool motorola, uint32_t offset, const Directory& dir,
                           std::string* text) {
  AppendFormat(text, kScanTitle, path, '\r', '\n');
  AppendFormat(text, motorola ? kMotorolaLine : kIntelLine, '\r', '\n');
  AppendFormat(text, kOffsetLine, '\r', '\n', static_cast<unsigned long>(offset));
  AppendFormat(text, kCountLine, '\r', '\n', static_cast<int>(dir.entryCount));
  // Known tags appear in the order of kKnownTags, not in that of the file, and their names follow
  // from the index.
  for (size_t i = 0; i < kKnownTags.size(); ++i) {
    if (!dir.slots[i]) continue;
    AppendFormat(text, static_cast<uint16_t>(kFirstTagName + i), '\r', '\n');
    AppendTiffEntryText(dir.slots[i].get(), text);
  }
  for (const TiffReportSlot& entry : dir.privateEntries) {
    // A directory may hold up to 65535 private entries, so the size is tested before each one.
    // Scan then finds the text too long and adds the line that says it was cut.
    if (text->size() > kMaxReportChars) break;
    AppendFormat(text, kPrivateTagName, '\r', '\n');
    AppendTiffEntryText(entry.get(), text);
  }
}

// --- The flavour ---

const TiffReportEntry* Slot(const Directory& dir, uint32_t tag) { return dir.slots[static_cast<size_t>(KnownIndex(tag))].get(); }

// Present in the file (a default made here has tag 0).
bool InFile(const Directory& dir, uint32_t tag) {
  const TiffReportEntry* e = Slot(dir, tag);
  return e && e->tag != 0;
}

// Gives 0 for a missing tag and for an entry without values, so a caller that must tell these from
// a stored 0 has to ask InFile.
uint32_t FirstValue(const Directory& dir, uint32_t tag) {
  const TiffReportEntry* e = Slot(dir, tag);
  return e && !e->values.empty() ? e->values[0] : 0;
}

// Gives the bits per pixel as 1, 2, 4, 8 or 24. MakeFlavorDefaults must have run before, since the
// BitsPerSample slot is used here without a null test.
uint32_t FlavorBits(const Directory& dir) {
  const TiffReportEntry* bitsPerSample = Slot(dir, kTagBitsPerSample);
  const uint32_t samples = FirstValue(dir, kTagSamplesPerPixel);
  uint64_t bits = 0;
  // With one depth per sample the depths are summed: 8, 8, 8 gives 24. Otherwise the first depth
  // counts for each sample: a single 8 with 3 samples gives 24 as well.
  if (bitsPerSample->count == samples) {
    for (uint32_t v : bitsPerSample->values) bits += v;
  } else {
    bits = uint64_t{samples} * FirstValue(dir, kTagBitsPerSample);
  }
  if (InFile(dir, kTagMaxSampleValue)) {
    // Signed and 64 bits wide, so a maximum below the minimum gives a negative range and leaves k
    // at 1 instead of wrapping to a huge number. For 0 to 255 the loop ends at k = 8, as 128 < 255
    // but 256 is not.
    const int64_t range = int64_t{FirstValue(dir, kTagMaxSampleValue)} -
                          (InFile(dir, kTagMinSampleValue) ? int64_t{FirstValue(dir, kTagMinSampleValue)} : 0);
    uint64_t k = 1;
    while (k < 32 && (int64_t{1} << k) < range) ++k;
    // The sample range can raise the depth but not lower it.
    bits = std::max(bits, k);
  }
  if (bits > 8) return 24;
  uint32_t power = 1;
  while (power < bits) power *= 2;
  // Rounded up to a power of two: 6 bits become 8, and 0 becomes 1.
  return power;
}

// Fills empty slots so that the code after it finds a value for these tags; entries from the file
// stay as they are. The defaults get tag 0, by which InFile still reports them missing and
// BuildFlavor keeps them out of the string.
Result MakeFlavorDefaults(Directory& dir) {
  auto ensure = [&](uint32_t tag, uint32_t value, uint32_t type) {
    return EnsureTiffDefaultEntry(dir.slots[static_cast<size_t>(KnownIndex(tag))], value, type, 0);
  };
  for (const auto& [tag, value] : {std::pair{kTagBitsPerSample, 1u}, {kTagCompression, 1u}, {kTagPlanarConfig, 1u},
                                   {kTagResolutionUnit, 2u}, {kTagSamplesPerPixel, 1u}}) {
    if (Result r = ensure(tag, value, kTypeShort)) return r;
  }
  // Read after the loop, so a file without a compression tag counts as 1, uncompressed.
  const uint32_t compression = FirstValue(dir, kTagCompression);
  if (compression == 3) {
    if (Result r = ensure(kTagGroup3Options, 4, kTypeLong)) return r;
  }
  if (compression == 4) {
    if (Result r = ensure(kTagGroup4Options, 0, kTypeLong)) return r;
  }
  // 2, 3 and 4 are the fax-style compressions of TIFF; with the others a missing FillOrder stays
  // missing.
  if (compression >= 2 && compression <= 4) return ensure(kTagFillOrder, 1, kTypeShort);
  return kOk;
}

// Writes a head (byte order, bits, kind, compression), then "-tag" marks for what is left out,
// then a "+" entry for each tag carried over. An Intel file with 8-bit grey, compression 1 and
// just NewSubFileType missing starts with "I8G1-254", and its entries follow in ascending tag
// order.
Result BuildFlavor(Directory& dir, bool motorola, std::string* flavor) {
  // What the file leaves out, before defaults fill the slots.
  const bool absent[] = {!InFile(dir, kTagBitsPerSample), !InFile(dir, kTagCompression),
                         !InFile(dir, kTagPhotoInterp),   !InFile(dir, kTagSamplesPerPixel),
                         !InFile(dir, kTagXResolution),   !InFile(dir, kTagYResolution),
                         !InFile(dir, kTagPlanarConfig),  !InFile(dir, kTagResolutionUnit)};
  // Runs parallel to absent: the same tags in the same order.
  constexpr uint32_t kAbsentMarks[] = {258, 259, 262, 277, 282, 283, 284, 296};
  if (Result r = MakeFlavorDefaults(dir)) return r;
  const uint32_t bits = FlavorBits(dir);
  const uint32_t compression = FirstValue(dir, kTagCompression);
  char kind = 'R';
  // A colour map decides before the depth does. Without one, 1 bit gives 'F' for compression 3 and
  // 'B' for others, 2 to 8 bits give 'G', and 24 keeps the 'R' set above.
  if (InFile(dir, kTagColorMap)) {
    kind = 'P';
  } else if (bits == 1) {
    kind = compression == 3 ? 'F' : 'B';
  } else if (bits <= 8) {
    kind = 'G';
  }
  flavor->assign(1, motorola ? 'M' : 'I');
  AppendNumber(flavor, bits);
  flavor->push_back(kind);
  AppendNumber(flavor, compression);
  // The older SubFileType also brings this mark, even when NewSubFileType stands beside it.
  if (InFile(dir, kTagSubFileType) || !InFile(dir, kTagNewSubFileType)) flavor->append("-254");
  for (size_t i = 0; i < std::size(kAbsentMarks); ++i) {
    if (absent[i]) flavor->append("-").append(std::to_string(kAbsentMarks[i]));
  }
  // FillOrder and Group3Options have a slot by now in any case, but a default's tag 0 makes InFile
  // say no, so the marks still tell what the file lacked.
  if (kind == 'F') {
    for (uint32_t tag : {kTagFillOrder, kTagGroup3Options, kTagPageNumber}) {
      if (!InFile(dir, tag)) flavor->append("-").append(std::to_string(tag));
    }
  }
  // A text the flavour string cannot carry (its entries end at ';', a settings line at
  // CR or LF) stays out of it.
  auto carriable = [](const TiffReportEntry& e) {
    if (e.type != kTypeAscii) return true;
    return std::none_of(e.values.begin(), e.values.end(), [](uint32_t c) { return c == ';' || c == '\r' || c == '\n'; });
  };
  // Width, height and strip sizes describe the sample picture, and would be wrong for the next one
  // written with this flavour.
  constexpr uint32_t kTakenOut[] = {kTagWidth,       kTagHeight,      kTagStripByteCounts, kTagRowsPerStrip,
                                    kTagPhotoInterp, kTagXResolution, kTagYResolution};
  for (const TiffReportSlot& slot : dir.slots) {
    // Tag 0 is a default from MakeFlavorDefaults, not something the file holds.
    if (!slot || slot->tag == 0) continue;
    if (std::find(std::begin(kTakenOut), std::end(kTakenOut), slot->tag) != std::end(kTakenOut)) continue;
    // The 'P' in the head already stands for the map; its values, 768 of them at 8 bits, stay out
    // of the string.
    if (kind == 'P' && slot->tag == kTagColorMap) continue;
    if (!carriable(*slot)) continue;
    if (Result r = AppendFlavorEntry(flavor, *slot)) return r;
  }
  return kOk;
}

Result Scan(const char* path, int mode, std::string* text, std::string* flavor) {
  ReportInput input;
  if (Result r = input.Open(path)) return r;
  uint8_t head[8];
  // One byte comes first, so that a file shorter than the header that begins with another letter
  // is reported as the wrong kind and not as an end of file.
  if (Result r = input.ReadAt(0, head, 1)) return r;
  if (head[0] != 'I' && head[0] != 'M') return kErrSourceFlavor;
  const bool motorola = head[0] == 'M';
  if (Result r = input.ReadAt(0, head, sizeof head)) return r;
  core::ByteCursor in(head, sizeof head);
  in.Skip(2);
  // Just the first order letter was compared; reading 42 in that byte order confirms the file is a
  // TIFF.
  if (Read16(in, motorola) != 42) return kErrSourceFlavor;
  uint32_t offset = Read32(in, motorola);
  std::unordered_set<uint32_t> visited;
  while (offset != 0) {
    // A directory outside the file, or one read before (a chain that loops), ends it.
    const bool seen = !visited.insert(offset).second;
    if (seen || offset >= input.size()) {
      if (mode == kTiffReportMode) AppendFormat(text, kChainCorrupted, '\r', '\n');
      // A loop ends with kOk, since by then each directory on it has been reported; an offset
      // outside the file is an error.
      return seen ? kOk : kErrSeek;
    }
    Directory dir;
    uint32_t next = 0;
    if (Result r = ReadDirectory(input, offset, motorola, mode, &dir, &next)) return r;
    // Leaves in the first round, so a flavour never depends on later directories or on a broken
    // chain behind the first.
    if (mode == kTiffFlavorMode) return BuildFlavor(dir, motorola, flavor);
    AppendDirectoryReport(path, motorola, offset, dir, text);
    // Measures all of *text, including what the caller had in it before the scan.
    if (text->size() > kMaxReportChars) {
      AppendFormat(text, kReportCut, '\r', '\n');
      return kOk;
    }
    offset = next;
  }
  // A header whose first offset is 0 comes here at once: kOk with nothing written. In flavour mode
  // the string is then empty without an error, which CreateTiffCustomFlavor tests for separately.
  return kOk;
}

}  // namespace

// Turns a bad_alloc from anywhere in the scan into a result code. After an error the flavour is
// cleared, as BuildFlavor may have stopped halfway, while report text already appended stays.
std::string DumpTiffTags(const char* path, Result* error, int mode, std::string* text) {
  std::string flavor;
  std::string scratch;
  Result r = kErrOutOfMemory;
  try {
    r = Scan(path, mode, text ? text : &scratch, &flavor);
  } catch (const std::bad_alloc&) {
    r = kErrOutOfMemory;
  }
  if (error) *error = r;
  if (r != kOk) flavor.clear();
  return flavor;
}

void AppendTiffEntryText(const TiffReportEntry* entry, std::string* text) {
  if (!entry) return;
  AppendFormat(text, kEntryHead, static_cast<unsigned long>(entry->tag), static_cast<unsigned long>(entry->type),
               static_cast<unsigned long>(entry->count));
  text->append(resources::LoadString(kDataHead));
  const size_t slots = ValueSlots(entry->type);
  // Counts whole values, not places: two RATIONALs fill four places. All reads of entry->values
  // below are bounded by what was kept, not by the count in the file.
  const size_t values = slots ? entry->values.size() / slots : 0;
  const size_t shown = std::min<size_t>(values, kMaxShownValues);
  if (entry->type == kTypeAscii) {
    for (size_t i = 0; i < shown; ++i) {
      // NULs, which end the text or part several strings in one entry, are left out.
      if (entry->values[i] != 0) text->push_back(static_cast<char>(entry->values[i]));
    }
  } else if (entry->type == kTypeRational) {
    // A single fraction stays on the heading's line; several get a line each.
    if (entry->count == 1 && values == 1) {
      text->append(std::to_string(entry->values[0])).append(" ").append(std::to_string(entry->values[1]));
    } else {
      for (size_t i = 0; i < shown; ++i) {
        text->append("\r\n").append(std::to_string(entry->values[2 * i])).append(" ");
        text->append(std::to_string(entry->values[2 * i + 1])).append(" ");
      }
    }
  } else if (entry->count == 1) {
    AppendNumber(text, entry->values.empty() ? 0 : entry->values[0]);
  } else {
    // For a type whose values are not kept the list shows a 0 for each value, up to the same
    // limit.
    const size_t listed = slots ? shown : std::min<size_t>(entry->count, kMaxShownValues);
    for (size_t i = 0; i < listed; ++i) {
      // Breaks the line before values 0, 8, 16 and so on, which makes rows of eight.
      if (i % 8 == 0) text->append("\r\n");
      AppendNumber(text, slots ? entry->values[i] : 0);
      text->push_back('\t');
    }
  }
  // Uses the count from the file: 1500 values are reported as 476 not shown.
  if (entry->count > kMaxShownValues) {
    AppendFormat(text, kValuesNotShown, '\r', '\n', static_cast<unsigned long>(entry->count - kMaxShownValues));
  }
}

// Several codes may share a text, as -1007 and -107 do; a code outside the table gets the general
// text with its number.
void GetErrorText(Result code, std::string* text) {
  static constexpr struct {
    Result code;
    uint16_t id;
  } kErrorTexts[] = {
      {-1007, 11183}, {-107, 11183}, {-1006, 11182}, {-106, 11182}, {-258, 11181}, {-257, 11180},
      {-256, 11179},  {-255, 11178}, {-254, 11177},  {-253, 11176}, {-252, 11175}, {-251, 11174},
      {-250, 11173},  {-228, 11172}, {-223, 11171},  {-222, 11170}, {-217, 11169}, {-213, 11168},
      {-209, 11167},  {-202, 11166},
  };
  for (const auto& e : kErrorTexts) {
    if (e.code == code) {
      AppendFormat(text, e.id, '\r', '\n');
      return;
    }
  }
  AppendFormat(text, kGenericError, '\r', '\n', static_cast<int>(code));
}

// A filled slot is left alone and counts as success. If memory runs out after the entry was made,
// the slot is emptied again, so a half-made entry never looks present.
Result EnsureTiffDefaultEntry(TiffReportSlot& slot, uint32_t value, uint32_t type, uint32_t tag) {
  if (slot) return kOk;
  try {
    slot = std::make_unique<TiffReportEntry>();
    slot->tag = tag;
    slot->type = type;
    slot->count = 1;
    // At least one place is made, so that the next line has a target even for a type ValueSlots
    // answers with 0.
    slot->values.assign(ValueSlots(type) ? ValueSlots(type) : 1, 0);
    slot->values[0] = value;
  } catch (const std::bad_alloc&) {
    slot.reset();
    return kErrOutOfMemory;
  }
  return kOk;
}

// Writes "+tag,type,count,values": BitsPerSample 8, 8, 8 becomes "+258,3,3,8,8,8". After a memory
// error the string may end in the middle of an entry; DumpTiffTags drops it then.
Result AppendFlavorEntry(std::string* flavor, const TiffReportEntry& entry) {
  try {
    if (entry.tag == kTagStripOffsets) {
      // Offsets of several strips describe how the sample was laid out, so they add nothing; one
      // strip gives, for example, "+273,4,1,8".
      if (entry.count != 1) return kOk;
      flavor->append("+273,").append(std::to_string(entry.type)).append(",1,");
      AppendNumber(flavor, entry.values.empty() ? 0 : entry.values[0]);
      return kOk;
    }
    flavor->append("+").append(std::to_string(entry.tag)).append(",").append(std::to_string(entry.type));
    flavor->append(",").append(std::to_string(entry.count));
    if (entry.type == kTypeAscii) {
      flavor->push_back(',');
      // The writer reads the string as it stands; a NUL would end it early.
      for (uint32_t c : entry.values) flavor->push_back(c == 0 ? '\xFF' : static_cast<char>(c));
    } else {
      const size_t slots = ValueSlots(entry.type);
      if (slots == 0) {
        // The values of such a type were not kept, so zeros make their number match the count.
        // BuildFlavor passes known tags only, whose count the reader has held to kMaxEntryValues.
        for (uint32_t i = 0; i < entry.count; ++i) flavor->append(",0");
      } else {
        for (uint32_t v : entry.values) flavor->append(",").append(std::to_string(v));
      }
    }
  } catch (const std::bad_alloc&) {
    return kErrOutOfMemory;
  }
  return kOk;
}

}  // namespace krpls::dialogs
