// TIFF writer: open, flavour strings, the tag table, the file layout, pages and close.
//
// A page is written through its tag table: the directory goes out once at the page's
// set-up with placeholder strip values (so the strips can follow it), the strips come
// as bands arrive (tiff_writer_rows.cpp), and the page end writes the directory again
// in the same place with the final values. File layout: the 8-byte header, then per
// page the entry count, the entries in tag order, the next-IFD field, the out-of-line
// values (each at an even offset) and the page's strips; a further page starts at the
// end of the file. All 16- and 32-bit fields follow the flavour's byte order.
//
// The PaintShow flavour has a fixed little-endian layout of its own: one 12-entry
// directory and up to four 1-bit planes stored one after the other. JPEG flavours go
// to the JPEG writer, which writes its own JPEG-in-TIFF file.
//
// Not written: two-dimensional Group 3 lines, the uncompressed modes of Group 3 and 4,
// CCITT lines wider than 32,767 pixels, and images wider or taller than 65,535 pixels.
#include "formats/tiff_fax/tiff_writer.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_cursor.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/flavour_lists.h"
#include "engine/image_header.h"
#include "engine/operators.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/ccitt.h"
#include "formats/tiff_fax/jpeg.h"
#include "formats/tiff_fax/tiff_writer_state.h"
#include "raster/band.h"
#include "raster/color_match.h"
#include "raster/output_palette.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;
using namespace tiff_writer;

// --- File layout ---

constexpr uint16_t kTiffMagic = 42;
// The 8-byte header fills offsets 0 to 7, so the first directory starts right after it.
// OpenTiffWriter seeks here before the page set-up, which takes its directory position from the
// stream.
constexpr uint32_t kFirstDirectoryOffset = 8;
// Tag (2 bytes), type (2), count (4) and the value field (4). BuildDirectory and the PaintShow
// offsets below both count on this size.
constexpr uint32_t kEntryBytes = 12;
// Values of up to this many bytes in total stand in the entry itself; larger ones go out of line
// and the field holds their offset. Two SHORTs still fit, one RATIONAL does not.
constexpr uint32_t kInlineValueBytes = 4;
constexpr char kTiffTag[4] = "TIF";
// Width and length are written as SHORT values and the page keeps its width in 16 bits, so a
// longer side would be cut short without notice. CheckSide enforces the limit.
constexpr int32_t kMaxSide = 65535;
constexpr int32_t kMaxCcittWidth = 32767;

// Header flags of the tagged layout: raster, packed bands, top row first.
constexpr uint16_t kTaggedFlags =
    engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;

constexpr char kFlavourSeparator = ';';
constexpr char kAddTag = '+';
constexpr char kRemoveTag = '-';
constexpr char kValueSeparator = ',';
constexpr char kBigEndianMark = 'M';
constexpr char kJpegPrefix[] = "JPEG";
constexpr char kJpegTiffFlavour[] = "JTIF";
constexpr char kMultiPageOn[] = "ON";
constexpr char kColourModeDefault[] = "C";
constexpr char kColourModeGrey[] = "G";
constexpr char kColourModeBilevel[] = "B";
constexpr char kColourModeSuffix[] = "COG";
constexpr size_t kTagLetters = 3;

constexpr uint16_t kPhotometricPalette = 3;
constexpr uint16_t kPlanarContiguous = 1;
constexpr uint16_t kResolutionUnitInch = 2;
constexpr uint16_t kFillOrderLsbFirst = 2;
constexpr uint32_t kClassFT4Options = 4;  // fill bits before each end-of-line code
constexpr uint16_t kFaxPitchX = 1246;     // 204 dpi
constexpr uint16_t kFineFaxPitchY = 1296;    // 196 dpi
constexpr uint16_t kCoarseFaxPitchY = 2592;  // 98 dpi
constexpr int32_t kStandardMaxDpi = 150;
// Spreads an 8-bit level over the full 16-bit ColorMap range: 255 * 257 = 65535, and 170 * 257 =
// 43690, which is the byte repeated in both halves.
constexpr uint16_t kColorMapScale = 257;

// The fixed PaintShow layout.
constexpr char kPaintShowName[] = "PaintShow";
constexpr size_t kPaintShowNameLength = 9;
// The fixed places follow from the directory: 8 bytes of header, 2 of entry count, 12 entries of
// 12 bytes and 4 of next-IFD field end at 158. Each resolution takes 8 bytes, which gives 166 for
// the second and 174 for the image data. Adding or dropping an entry moves all three.
constexpr uint32_t kPaintShowXResolution = 158;
constexpr uint32_t kPaintShowYResolution = 166;
constexpr uint32_t kPaintShowData = 174;
// The count field of the StripOffsets entry. It is the eighth entry, so it starts at 8 + 2 + 7 *
// 12 = 94, and its count lies 4 bytes further on. The position holds only while the entry table in
// WritePaintShowTiff keeps its order.
constexpr uint32_t kPaintShowStripCountField = 98;
constexpr uint16_t kPaintShowEntries = 12;
constexpr uint32_t kPaintShowDpi = 65;
constexpr uint8_t kPaintShowPaletteFlags = 0xE0;
constexpr uint16_t kPaintShowFlags =
    engine::kHeaderRaster | engine::kHeaderPlanarBands | engine::kHeaderYDown;
constexpr uint8_t kPaintShowPlanes = 4;
// clang-format off
constexpr uint8_t kPaintShowPalette[16 * 3] = {
    0, 0, 0,      0, 0, 170,    0, 170, 0,    0, 170, 170,
    170, 0, 0,    170, 0, 170,  170, 170, 0,  170, 170, 170,
    85, 85, 85,   0, 0, 255,    0, 255, 0,    0, 255, 255,
    255, 0, 0,    255, 0, 255,  255, 255, 0,  255, 255, 255};
// clang-format on

// --- Small helpers ---

std::string HeaderTag(const ImageHeader* header) {
  // Reads at most three characters, so the tag need not end in a zero within them.
  return std::string(header->tag, strnlen(header->tag, kTagLetters));
}

// TIFTYPE; without it the string of the flavour TIFFLAV names, as the options dialog
// would have stored it (-1018 for a name it does not know); else the default.
Result FlavourString(const ImageHeader* dst, std::string* flavour) {
  // A stored flavour string wins over the flavour's name, and is taken as it stands: what it holds
  // is interpreted only in ParseTiffFlavor, or by the JPEG prefix test of the open.
  if (const char* type = core::GetTag(dst->tags, kTiffFlavourKey)) {
    *flavour = type;
    return kOk;
  }
  const char* name = core::GetTag(dst->tags, kTiffFlavourNameKey);
  if (!name) {
    *flavour = kTiffDefaultFlavour;
    return kOk;
  }
  // A missing list and a name the list does not hold end the same way, in an error rather than in
  // the default flavour, so a mistyped name does not quietly produce another kind of file.
  const engine::FlavourList* list = engine::FindFlavourListByKey(kTiffFlavourNameKey);
  std::optional<std::string> named = list ? engine::FlavourOfName(*list, dst->tags, name)
                                          : std::nullopt;
  if (!named) return kErrBadTagCombination;
  *flavour = std::move(*named);
  return kOk;
}

TiffWriterState* WriterState(ImageHeader* dst) {
  // Null also stands for a header whose open failed before the state was made, or which has been
  // closed already. WriteTiffStrips reports that as an error, CloseTiffWriter as success.
  return dst ? static_cast<TiffWriterState*>(dst->filterState) : nullptr;
}

// --- Tag table ---

TiffTagEntry* Slot(const TiffTagTable& table, uint16_t tag) {
  // The table is indexed by tag number: slot 0 is kFirstTableTag and each further slot the next
  // number. Walking the slots therefore gives the entries in ascending tag order, which
  // BuildDirectory needs, without sorting. A tag outside the current slots gives null;
  // GrowTiffTagTable makes room for higher ones.
  if (tag < kFirstTableTag || uint32_t{tag} - kFirstTableTag >= table.slotCount) return nullptr;
  return &table.slots[tag - kFirstTableTag];
}

// The capacity counts values, not bytes, and at least doubles: 4, 8, 16 and so on. A 256-entry
// ColorMap adds its 768 values one at a time and so reallocates nine times, up to 1024. The sizes
// are worked out in 64 bits before they are compared with the allocator's limit, and on failure
// the entry keeps its old block and capacity.
Result GrowEntryValues(TiffTagEntry& entry, uint32_t needed) {
  if (needed <= entry.capacity) return kOk;
  const uint32_t size = TiffTypeSize(entry.type);
  const uint64_t capacity = std::max<uint64_t>({needed, uint64_t{entry.capacity} * 2, 4});
  if (capacity * size > core::kMemAllocMax) return kErrInsufficientMemory;
  void* grown = core::MemReallocKeep(entry.values, static_cast<size_t>(capacity * size));
  if (!grown) return kErrInsufficientMemory;
  entry.values = static_cast<uint8_t*>(grown);
  entry.capacity = static_cast<uint32_t>(capacity);
  return kOk;
}

// The entry of tag, created with `type` on first use; NULL outside the table.
TiffTagEntry* EntryFor(TiffTagTable& table, uint16_t tag, uint16_t type) {
  // The type counts only when the entry is created; a later call for a used entry leaves its type
  // alone. Adders must therefore pass the same type for further values of a tag, or remove the tag
  // first, as ApplyAddModifier does.
  TiffTagEntry* entry = Slot(table, tag);
  if (!entry || TiffTypeSize(type) == 0) return nullptr;
  if (!entry->used) *entry = TiffTagEntry{true, tag, type, 0, 0, nullptr};
  return entry;
}

// --- Flavour strings ---

// Reads a decimal number at `at` (stopping at the first non-digit); 0 when none.
uint32_t ReadNumber(std::string_view text, size_t& at) {
  // The value is held at 0xFFFFFFFF after each digit, so a long run of digits can't overflow the
  // 64-bit product. All digits are still consumed, which leaves `at` on the first character that
  // isn't one.
  uint64_t value = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(text[at] - '0'), 0xFFFFFFFFu);
    ++at;
  }
  return static_cast<uint32_t>(value);
}

void SkipSeparator(std::string_view text, size_t& at) {
  if (at < text.size() && text[at] == kValueSeparator) ++at;
}

// Moves to the next '+', '-' or the entry's end.
void SkipToNextModifier(std::string_view text, size_t& at) {
  while (at < text.size() && text[at] != kAddTag && text[at] != kRemoveTag) ++at;
}

// The values of a "+" modifier; at stands after the count's separator. Values are taken
// only from what the entry holds (an ASCII value may end in the entry's terminator).
Result AddModifierValues(TiffTagTable& table, uint16_t tag, uint16_t type, uint32_t count,
                         std::string_view text, size_t& at) {
  // The count, not a delimiter, ends the values, so a '+' or '-' inside ASCII text is data. For
  // "+305,2,4,abc" the loop adds 'a', 'b', 'c' and then, with `at` at the end of the entry, the
  // terminating 0. A higher count ends there too, since `at` then lies past the end.
  for (uint32_t k = 0; k < count; ++k) {
    Result r = kOk;
    if (type == kTypeAscii) {
      if (at > text.size()) break;
      const auto ch = static_cast<uint8_t>(at < text.size() ? text[at] : '\0');
      ++at;
      r = AddTiffTag(table, tag, type, &ch);
    } else {
      if (at >= text.size()) break;
      if (type == kTypeByte) {
        // Byte values are raw characters, not numbers: "A,B" with a count of 2 gives 65 and 66.
        // Whatever character follows a value is passed over, so the separator isn't taken for the
        // next one.
        const auto ch = static_cast<uint8_t>(text[at++]);
        if (at < text.size()) ++at;  // the separator after each character
        r = AddTiffTag(table, tag, type, &ch);
      } else if (type == kTypeRational) {
        // Each RATIONAL uses up two numbers of the text: "300,1" is one value with numerator 300
        // and denominator 1. The count therefore counts pairs.
        uint32_t pair[2];
        pair[0] = ReadNumber(text, at);
        SkipSeparator(text, at);
        pair[1] = ReadNumber(text, at);
        SkipSeparator(text, at);
        r = AddTiffTag(table, tag, type, pair);
      } else {
        const uint32_t number = ReadNumber(text, at);
        SkipSeparator(text, at);
        const auto shortValue = static_cast<uint16_t>(number);
        r = type == kTypeShort ? AddTiffTag(table, tag, type, &shortValue)
                               : AddTiffTag(table, tag, type, &number);
      }
    }
    if (r != kOk) return r;
  }
  // Adding the terminating 0 moves `at` one past the end of the entry; it is brought back so that
  // the caller gets a position within the text.
  if (at > text.size()) at = text.size();
  return kOk;
}

// "+tag,type,count,values": the tag's earlier entry goes first.
Result ApplyAddModifier(TiffTagTable& table, std::string_view text, size_t& at) {
  const uint32_t tag = ReadNumber(text, at);
  if (tag < kFirstTableTag || tag > 0xFFFF) {
    SkipToNextModifier(text, at);
    return kOk;
  }
  // The table grows first because Slot gives null for a tag beyond it, and adding a value would
  // then fail. Removing the earlier entry matters as well: AddTiffTag appends, so the new values
  // would otherwise follow the old ones and keep the old type.
  if (Result r = GrowTiffTagTable(table, static_cast<uint16_t>(tag))) return r;
  RemoveTiffTag(table, static_cast<uint16_t>(tag));
  SkipSeparator(text, at);
  const uint32_t type = ReadNumber(text, at);
  SkipSeparator(text, at);
  if (type < kTypeByte || type > kTypeRational) {
    SkipToNextModifier(text, at);
    return kOk;
  }
  const uint32_t count = ReadNumber(text, at);
  SkipSeparator(text, at);
  return AddModifierValues(table, static_cast<uint16_t>(tag), static_cast<uint16_t>(type), count,
                           text, at);
}

// Runs through what follows the compression number. A '+' hands over to ApplyAddModifier, which
// moves `at` past its values; a '-' reads the tag to drop, so "-296" removes ResolutionUnit. Other
// characters are stepped over one by one.
Result ApplyTiffModifiers(TiffTagTable& table, std::string_view text, size_t at) {
  while (at < text.size()) {
    const char c = text[at++];
    if (c == kAddTag) {
      if (Result r = ApplyAddModifier(table, text, at)) return r;
      continue;
    }
    if (c == kRemoveTag) {
      const uint32_t tag = ReadNumber(text, at);
      if (tag <= 0xFFFF) RemoveTiffTag(table, static_cast<uint16_t>(tag));
    }
  }
  return kOk;
}

// --- Tag sets ---

Result AddShort(TiffTagTable& table, uint16_t tag, uint32_t value) {
  // Only the low 16 bits are kept. The value is appended to what the tag already holds, so
  // repeated calls build the lists of BitsPerSample, PageNumber and ColorMap.
  const auto v = static_cast<uint16_t>(value);
  return AddTiffTag(table, tag, kTypeShort, &v);
}

Result AddLong(TiffTagTable& table, uint16_t tag, uint32_t value) {
  return AddTiffTag(table, tag, kTypeLong, &value);
}

Result AddRational(TiffTagTable& table, uint16_t tag, uint32_t numerator, uint32_t denominator) {
  const uint32_t pair[2] = {numerator, denominator};
  return AddTiffTag(table, tag, kTypeRational, pair);
}

// Both sides must have passed CheckSide, since they are stored as SHORT. Class F later removes the
// sizes and resolutions set here and adds its own; the flavour's modifiers can replace them too.
Result SetTiffBaseTags(TiffTagTable& t, const ImageHeader* dst) {
  if (Result r = AddLong(t, kTagNewSubfileType, 0)) return r;
  if (Result r = AddShort(t, kTagImageWidth, static_cast<uint32_t>(dst->width))) return r;
  if (Result r = AddShort(t, kTagImageLength, static_cast<uint32_t>(dst->height))) return r;
  const auto dpiX = static_cast<uint32_t>(engine::PitchToDpi(dst->pitchX));
  const auto dpiY = static_cast<uint32_t>(engine::PitchToDpi(dst->pitchY));
  if (Result r = AddRational(t, kTagXResolution, dpiX, 1)) return r;
  if (Result r = AddRational(t, kTagYResolution, dpiY, 1)) return r;
  return AddShort(t, kTagResolutionUnit, kResolutionUnitInch);
}

// SamplesPerPixel, BitsPerSample (one value per sample) and PhotometricInterpretation.
Result AddSampleTags(TiffTagTable& t, uint32_t samples, uint32_t bits, uint32_t photometric) {
  if (Result r = AddShort(t, kTagSamplesPerPixel, samples)) return r;
  // Three samples of 8 bits give the list 8, 8, 8. That is 6 bytes, so it goes out of line, while
  // the single value of a one-sample page stays in its entry.
  for (uint32_t i = 0; i < samples; ++i) {
    if (Result r = AddShort(t, kTagBitsPerSample, bits)) return r;
  }
  return AddShort(t, kTagPhotometric, photometric);
}

Result SetTiffBilevelTags(TiffTagTable& t) {
  return AddSampleTags(t, 1, 1, kPhotometricBlackIsZero);
}

Result SetTiffClassFTags(TiffWriterState& s, const ImageHeader* dst) {
  TiffTagTable& t = s.page.tags;
  if (Result r = AddSampleTags(t, 1, 1, kPhotometricBlackIsZero)) return r;
  if (Result r = AddShort(t, kTagFillOrder, kFillOrderLsbFirst)) return r;
  // PageNumber holds two values: the page counted from 0 and the total. Page 3 of the document
  // gets 2 here. The total isn't known until the close, so 1 is written in its place; it is
  // already right for a single page, and PatchTiffPageNumbers replaces it in longer documents.
  const uint16_t page = dst->pageNumber > 0 ? static_cast<uint16_t>(dst->pageNumber - 1) : 0;
  if (Result r = AddShort(t, kTagPageNumber, page)) return r;
  if (Result r = AddShort(t, kTagPageNumber, 1)) return r;
  if (Result r = AddLong(t, kTagT4Options, kClassFT4Options)) return r;
  // The fax options hang on the page, not on the writer, so a further class F page gets fresh
  // ones. SetUpClassF fills them and relies on their being there, so it must run after this.
  auto* options = NewFilterState<FaxWriterState>();
  if (!options) return kErrOutOfMemory;
  options->lineWidth = kFaxLineWidth;
  s.page.faxOptions = options;
  return kOk;
}

Result SetTiffGrayTags(TiffTagTable& t, uint8_t depth) {
  return AddSampleTags(t, 1, depth, kPhotometricBlackIsZero);
}

Result SetTiffPaletteTags(TiffTagTable& t, uint8_t depth) {
  return AddSampleTags(t, 1, depth, kPhotometricPalette);
}

Result SetTiffRgbTags(TiffTagTable& t) {
  // Three 8-bit samples with photometric 2, which is RGB. The samples of a pixel are stored
  // together.
  if (Result r = AddSampleTags(t, 3, 8, 2)) return r;
  return AddShort(t, kTagPlanarConfiguration, kPlanarContiguous);
}

Result SetTiffCmykTags(TiffTagTable& t) {
  // Four 8-bit samples with photometric 5, which stands for separated inks, again stored pixel by
  // pixel.
  if (Result r = AddSampleTags(t, 4, 8, 5)) return r;
  return AddShort(t, kTagPlanarConfiguration, kPlanarContiguous);
}

Result SetClassTags(TiffWriterState& s, const ImageHeader* dst) {
  TiffTagTable& t = s.page.tags;
  // The letter arrives already case-folded. One that isn't listed, or a flavour entry that ends
  // before its letter, is treated as a grey class; SetUpTiffPalette draws the same line.
  switch (s.page.classLetter) {
    case 'B':
      return SetTiffBilevelTags(t);
    case 'C':
      return SetTiffCmykTags(t);
    case 'F':
      return SetTiffClassFTags(s, dst);
    case 'P':
      return SetTiffPaletteTags(t, s.page.depth);
    case 'R':
      return SetTiffRgbTags(t);
    default:
      return SetTiffGrayTags(t, s.page.depth);
  }
}

// The byte order, the entry for the image's depth and its modifiers. The first entry
// whose depth reaches the image's is taken, else the last one.
Result ParseTiffFlavor(ImageHeader* dst, TiffWriterState& s, const char* flavour) {
  const std::string_view text(flavour);
  // The first character gives the byte order and is skipped whatever it is: 'M' in either case
  // means big-endian, anything else little-endian.
  s.bigEndian = !text.empty() && core::FoldAscii(text[0]) == kBigEndianMark;
  size_t start = text.empty() ? 0 : 1;
  size_t at = start;
  uint32_t bits = ReadNumber(text, at);
  // With "I1B4;8P5;24R5" a 4-bit picture passes over the 1-bit entry, since 4 > 1, and stops at
  // "8P5": depth 8, class P, compression 5. A 32-bit picture passes 8 as well and ends at "24R5",
  // because no separator follows it. An entry without a depth number ends the search, and the one
  // before it is used.
  while (dst->bitsPerPixel > bits) {
    const size_t separator = text.find(kFlavourSeparator, start);
    if (separator == std::string_view::npos) break;
    size_t next = separator + 1;
    at = next;
    const uint32_t nextBits = ReadNumber(text, at);
    if (nextBits == 0) break;
    start = next;
    bits = nextBits;
  }
  // Without a further separator `find` gives npos, which the minimum turns into the end of the
  // text. Cutting the entry out here keeps its modifiers from running into the next entry.
  const size_t end = std::min(text.find(kFlavourSeparator, start), text.size());
  const std::string_view entry = text.substr(start, end - start);

  at = 0;
  bits = ReadNumber(entry, at);
  s.page.depth = static_cast<uint8_t>(std::min<uint32_t>(bits, 255));
  // The header takes the depth of the chosen entry, not the one asked for. The palette size, the
  // colour matching and the bands that WriteTiffBand accepts all go by this depth.
  dst->bitsPerPixel = s.page.depth;
  s.page.classLetter = at < entry.size() ? core::FoldAscii(entry[at++]) : '\0';
  const uint32_t compression = ReadNumber(entry, at);
  s.page.compression = static_cast<uint16_t>(std::min<uint32_t>(compression, 0xFFFF));
  if (Result r = SetClassTags(s, dst)) return r;
  if (Result r = AddShort(s.page.tags, kTagCompression, s.page.compression)) return r;
  // The modifiers come last so that they can replace or remove the tags set up to here,
  // Compression included.
  return ApplyTiffModifiers(s.page.tags, entry, at);
}

// --- Palette and colour mode ---

void FillGreyRamp(uint8_t* palette, uint8_t depth, bool blackFirst) {
  // Only the two ends are set, and the interpolation fills the entries between them. At depth 4
  // `last` is 15: entry 0 and entry 15 become black and white, or the reverse. The palette must
  // hold 3 * 2^depth bytes.
  const uint16_t last = static_cast<uint16_t>((1u << depth) - 1);
  std::memset(palette, blackFirst ? 0 : 255, 3);
  std::memset(palette + 3 * size_t{last}, blackFirst ? 255 : 0, 3);
  raster::InterpolatePaletteRange({palette, 3 * (size_t{last} + 1)}, 0, last);
}

// The grey and bilevel classes reduce the picture to grey levels rather than colours:
// the conversion's colour mode reads "G" (unless it is "B") until the close restores it.
Result SetGreyColourMode(TiffWriterState& s, const ImageHeader* src, ImageHeader* dst) {
  // The tag that holds the mode is named after both formats: for a source tagged BMP it is
  // "BMPTIFCOG". The old mode is kept behind the source's three letters, as "BMPC" for mode "C",
  // so that RestoreColourMode can rebuild the name without having the source header.
  if (!src) return kOk;
  const std::string srcTag = HeaderTag(src);
  const std::string modeKey = srcTag + HeaderTag(dst) + kColourModeSuffix;
  const char* mode = core::GetTag(dst->tags, modeKey.c_str());
  const std::string value = mode ? mode : kColourModeDefault;
  // A later page of the same file finds the mode already changed; the saved one stays.
  if (!s.colourModeSaved) {
    const std::string saved = srcTag + value;
    if (Result r = core::SetTag(dst->tags, kTiffColourModeKey, saved.c_str())) return r;
    s.colourModeSaved = true;
  }
  if (core::StrCmpNoCase(value.c_str(), kColourModeBilevel) == 0) return kOk;
  return core::SetTag(dst->tags, modeKey.c_str(), kColourModeGrey);
}

void RestoreColourMode(ImageHeader* dst) {
  // Undoes SetGreyColourMode: of a saved "BMPC" the first three letters rebuild the tag's name and
  // the rest is its old value. Clearing the saved tag afterwards keeps a later export from
  // restoring it again. The length test keeps both halves within the string.
  const char* saved = core::GetTag(dst->tags, kTiffColourModeKey);
  if (!saved) return;
  const std::string value(saved);
  if (value.size() >= kTagLetters) {
    const std::string modeKey = value.substr(0, kTagLetters) + HeaderTag(dst) + kColourModeSuffix;
    (void)core::SetTag(dst->tags, modeKey.c_str(), value.c_str() + kTagLetters);
  }
  (void)core::SetTag(dst->tags, kTiffColourModeKey, "");
}

bool IsCcitt(uint16_t compression) {
  return compression == kCompressionMh || compression == kCompressionG3 ||
         compression == kCompressionG4;
}

// The page's palette (grey ramps for the grey classes), the colour mode, the header's
// band layout and palette fields, and the ColorMap of the palette class.
Result SetUpTiffPalette(TiffWriterState& s, const ImageHeader* src, ImageHeader* dst) {
  TiffPageState& p = s.page;
  const uint8_t depth = p.depth;
  // The fields are reset first, so a depth above 8, which gets no palette, doesn't keep the
  // pointer of an earlier page.
  dst->palette = nullptr;
  dst->paletteBits = 8;
  dst->paletteFlags = 0;
  if (depth <= 8) {
    // Three bytes for each of the 2^depth colours: 6 at depth 1, 768 at depth 8. The page owns the
    // block and the header only points to it, until FreeTiffPage clears the one and frees the
    // other.
    p.palette = static_cast<uint8_t*>(core::MemAlloc(size_t{3} << depth));
    if (!p.palette) return kErrOutOfMemory;
    dst->palette = p.palette;
  }
  int32_t photometric = FindTiffTag(p.tags, kTagPhotometric);
  // The CCITT codings write white as 0 bits, which a black-is-zero directory would
  // show black: such pages say white-is-zero.
  if (depth == 1 && IsCcitt(p.compression) && photometric == kPhotometricBlackIsZero) {
    // The value is changed in place, which keeps the entry's type and count. This must happen
    // before the first directory is written and before the ramps below are filled, as they follow
    // `photometric`.
    if (TiffTagEntry* entry = FindTiffTagEntry(p.tags, kTagPhotometric)) {
      SetTiffTagValue(*entry, 0, kPhotometricWhiteIsZero);
    }
    photometric = kPhotometricWhiteIsZero;
  }
  const char cls = p.classLetter;
  const bool greyClass = cls != 'C' && cls != 'P' && cls != 'R';
  if (greyClass) {
    if (Result r = SetGreyColourMode(s, src, dst)) return r;
    if (p.palette) FillGreyRamp(p.palette, depth, photometric == kPhotometricBlackIsZero);
  } else if (p.palette && src) {
    (void)raster::BuildOutputPalette(*src, *dst);
  }
  // A 1-bit page gets a plain black and white palette whatever its class, in place of what was
  // filled in above. The order follows the file: with a black-is-zero directory entry 0 is black,
  // otherwise white.
  if (depth == 1) {
    const bool blackFirst = photometric == kPhotometricBlackIsZero && !IsCcitt(p.compression);
    FillGreyRamp(p.palette, 1, blackFirst);
  }

  const bool multiPage = [&] {
    const char* value = core::GetTag(dst->tags, kTiffMultiPageKey);
    return value && core::StrCmpNoCase(value, kMultiPageOn) == 0;
  }();
  // The list ends at the first zero operator. Operator 22 is declared only when the multi-page tag
  // reads ON; otherwise its slot is zero and ends the list. The header points into the writer's
  // state, so ReleaseTiffWriterState must clear that pointer before the state is freed.
  s.declaredOps[0] = {engine::MakeOpWord(engine::GraphicalOp::PackedBand), 0};
  s.declaredOps[1] = {multiPage ? engine::MakeOpWord(engine::GraphicalOp::EndPage) : uint16_t{0},
                      0};
  s.declaredOps[2] = {0, 0};
  dst->declaredOps = s.declaredOps;
  dst->flags = kTaggedFlags;
  if (p.palette) {
    const auto last = static_cast<uint16_t>((1u << depth) - 1);
    dst->paletteFlags = engine::kPalettePresent;
    // Both searches go through the palette in the header, so they come after it has been filled
    // for good.
    dst->whiteIndex = raster::FindNearestPaletteIndex({255, 255, 255}, *dst);
    dst->blackIndex = raster::FindNearestPaletteIndex({0, 0, 0}, *dst);
    dst->firstIndex = 0;
    dst->lastIndex = last;
    if (cls == 'P') {
      const size_t entries = size_t{1} << depth;
      // A ColorMap isn't stored as triples: all values of the first component come first, then
      // those of the second and the third. At depth 8 the second component of entry 10 is value
      // 256 + 10 = 266 of 768. The tag must be complete here, as the layout of the first directory
      // depends on its count.
      for (size_t component = 0; component < 3; ++component) {
        for (size_t i = 0; i < entries; ++i) {
          const uint32_t value = uint32_t{p.palette[3 * i + component]} * kColorMapScale;
          if (Result r = AddShort(p.tags, kTagColorMap, value)) return r;
        }
      }
    }
  }
  return kOk;
}

// --- Directory ---

void PutU16(std::vector<uint8_t>& out, uint16_t v, bool bigEndian) {
  core::ByteWriter w(out);
  bigEndian ? w.PutU16Be(v) : w.PutU16Le(v);
}

void PutU32(std::vector<uint8_t>& out, uint32_t v, bool bigEndian) {
  core::ByteWriter w(out);
  bigEndian ? w.PutU32Be(v) : w.PutU32Le(v);
}

// The values lie in a plain byte block, so they are copied out rather than read through a cast
// pointer. For a RATIONAL `i` counts halves: value n has its numerator at 2n and its denominator
// at 2n + 1.
uint32_t ValueU32(const TiffTagEntry& e, uint32_t i) {
  uint32_t v;
  std::memcpy(&v, e.values + 4 * size_t{i}, 4);
  return v;
}

// The entry's values as the file holds them. Out of line, the last ASCII character is
// the terminating 0.
void PutEntryValues(std::vector<uint8_t>& out, const TiffTagEntry& e, bool bigEndian,
                    bool outOfLine) {
  switch (e.type) {
    case kTypeByte:
    case kTypeAscii:
      out.insert(out.end(), e.values, e.values + e.count);
      // This replaces the last character rather than adding one, so the size stays what the
      // entry's count says. Out of line there are more than 4 characters, so `back` has something
      // to refer to.
      if (outOfLine && e.type == kTypeAscii) out.back() = 0;
      break;
    case kTypeShort:
      for (uint32_t i = 0; i < e.count; ++i) {
        PutU16(out, static_cast<uint16_t>(TiffTagValue(e, i)), bigEndian);
      }
      break;
    case kTypeLong:
      for (uint32_t i = 0; i < e.count; ++i) PutU32(out, ValueU32(e, i), bigEndian);
      break;
    default:
      // What is left is RATIONAL, written as two 32-bit numbers per value, each in the file's byte
      // order.
      for (uint32_t i = 0; i < 2 * e.count; ++i) PutU32(out, ValueU32(e, i), bigEndian);
      break;
  }
}

// A directory in memory, cut in two around the 4-byte next-IFD field. P is the page's directory
// position and k the number of entries. With P = 8 and 12 entries the values start at 8 + 6 + 144
// = 158. Keeping the parts separate lets WriteFinalDirectory step over the field between them.
struct DirectoryBytes {
  std::vector<uint8_t> entries;  // the count and the entries, at P
  std::vector<uint8_t> values;   // the out-of-line values, at P + 6 + 12k
  uint32_t valuesEnd = 0;        // where the page's strips start
  // File positions of the second PageNumber value, for the total to be written at the close.
  std::vector<uint32_t> pageNumberFields;
};

// Runs twice for a page, and the second result must fit exactly over the first. The layout depends
// only on which slots are used and on their types and counts, so between the two runs values may
// change but tags must not come, go or grow.
DirectoryBytes BuildDirectory(const TiffWriterState& s) {
  const TiffPageState& p = s.page;
  DirectoryBytes d;
  uint16_t count = 0;
  for (uint32_t i = 0; i < p.tags.slotCount; ++i) {
    count = static_cast<uint16_t>(count + p.tags.slots[i].used);
  }
  // The 6 bytes are the entry count (2) and the next-IFD field (4). The entries must be counted
  // before the first one is written, because their number decides where the out-of-line values go.
  const uint32_t valuesStart = p.directoryStart + 6 + kEntryBytes * count;
  uint32_t outOfLine = valuesStart;
  PutU16(d.entries, count, s.bigEndian);
  for (uint32_t i = 0; i < p.tags.slotCount; ++i) {
    const TiffTagEntry& e = p.tags.slots[i];
    if (!e.used) continue;
    const uint32_t entryPos = p.directoryStart + static_cast<uint32_t>(d.entries.size());
    PutU16(d.entries, e.tag, s.bigEndian);
    PutU16(d.entries, e.type, s.bigEndian);
    PutU32(d.entries, e.count, s.bigEndian);
    const uint64_t size = uint64_t{e.count} * TiffTypeSize(e.type);
    uint32_t valuePos = entryPos + 8;
    if (size > kInlineValueBytes) {
      // The padding byte goes into `values` as well, so the buffer and `outOfLine` stay in step.
      // After a 5-byte text at 158 the next free place is 163; a zero fills it and the next value
      // starts at 164.
      if (outOfLine & 1) {
        d.values.push_back(0);
        ++outOfLine;
      }
      PutU32(d.entries, outOfLine, s.bigEndian);
      valuePos = outOfLine;
      PutEntryValues(d.values, e, s.bigEndian, true);
      outOfLine += static_cast<uint32_t>(size);
    } else {
      // Short values stand at the start of the field and zeros fill the rest, in both byte orders:
      // a big-endian SHORT 1 becomes 00 01 00 00.
      const size_t before = d.entries.size();
      PutEntryValues(d.entries, e, s.bigEndian, false);
      d.entries.resize(before + kInlineValueBytes, 0);
    }
    // The second SHORT lies 2 bytes after the first. Two SHORTs fit in the entry, so this is
    // normally 10 bytes into it; with more than two values it is an out-of-line position. A
    // PageNumber of another type or with one value isn't noted.
    if (e.tag == kTagPageNumber && e.type == kTypeShort && e.count >= 2) {
      d.pageNumberFields.push_back(valuePos + 2);
    }
  }
  d.valuesEnd = outOfLine;
  return d;
}

// The page's first directory, with placeholder strip values and a next-IFD field of 0;
// the strips start after its values.
Result WriteFirstDirectory(TiffWriterState& s) {
  TiffPageState& p = s.page;
  DirectoryBytes d = BuildDirectory(s);
  const size_t entryBytes = d.entries.size();
  // Four zero bytes for the next-IFD field, which marks this as the last directory until
  // StartNextTiffPage writes a link there. With the values appended the whole directory goes out
  // in one write.
  d.entries.resize(entryBytes + 4, 0);
  d.entries.insert(d.entries.end(), d.values.begin(), d.values.end());
  p.entryCount = static_cast<uint16_t>((entryBytes - 2) / kEntryBytes);
  p.nextEntryPos = p.directoryStart;
  p.outOfLinePos = static_cast<uint32_t>(p.directoryStart + entryBytes + 4);
  p.stripStart = d.valuesEnd;
  if (Result r = TiffSeek(s, p.directoryStart)) return r;
  return TiffWrite(s, d.entries.data(), d.entries.size());
}

// The same directory with the final values, in the same place; the next-IFD field is
// left as it is. The page-number fields are noted for the close.
Result WriteFinalDirectory(TiffWriterState& s) {
  TiffPageState& p = s.page;
  const DirectoryBytes d = BuildDirectory(s);
  if (Result r = TiffSeek(s, p.directoryStart)) return r;
  if (Result r = TiffWrite(s, d.entries.data(), d.entries.size())) return r;
  // The seek steps over the 4 bytes between the entries and the values, the next-IFD field.
  if (Result r = TiffSeek(s, p.outOfLinePos)) return r;
  if (Result r = TiffWrite(s, d.values.data(), d.values.size())) return r;
  // From here on the position is that of the next-IFD field, right behind the last entry.
  // StartNextTiffPage writes its link there, so it may read this only after the page has been
  // finished.
  p.nextEntryPos = static_cast<uint32_t>(p.directoryStart + d.entries.size());
  for (uint32_t field : d.pageNumberFields) {
    // The list belongs to the writer, not to the page, as it has to last until the close. The old
    // pointer is replaced only after the reallocation has worked, so on failure the earlier
    // positions are still there to be freed.
    void* grown =
        core::MemReallocKeep(s.pageNumberFields, sizeof(uint32_t) * (s.pageNumberFieldCount + 1));
    if (!grown) return kErrOutOfMemory;
    s.pageNumberFields = static_cast<uint32_t*>(grown);
    s.pageNumberFields[s.pageNumberFieldCount++] = field;
  }
  return kOk;
}

Result WriteTiffHeader(TiffWriterState& s) {
  std::vector<uint8_t> header;
  // The byte-order mark is the same letter twice, so it reads the same in either order. Everything
  // after it depends on it.
  const uint8_t order = s.bigEndian ? 'M' : 'I';
  header.push_back(order);
  header.push_back(order);
  PutU16(header, kTiffMagic, s.bigEndian);
  PutU32(header, kFirstDirectoryOffset, s.bigEndian);
  if (Result r = TiffSeek(s, 0)) return r;
  if (Result r = TiffWrite(s, header.data(), header.size())) return r;
  return TiffSeek(s, s.page.stripStart);
}

// --- Page set-up and end ---

Result CheckSide(int32_t side) {
  // Zero and negative sides are refused with the same code as sides that are too long.
  return side >= 1 && side <= kMaxSide ? kOk : kErrImageTooWide;
}

// Class F: the page at fax resolution and the fax options, then the page's height grows
// by the blank lines and the lines are 1728 pixels wide.
Result SetUpClassF(TiffWriterState& s, ImageHeader* src, ImageHeader* dst) {
  TiffPageState& p = s.page;
  // The resolution is set before its tags are made again, since they are worked out from the
  // pitches. The old tags have to go first: adding to them would leave two values in each.
  SetFaxResolution(dst);
  if (Result r = ReadCcittOptions(src, dst, p.faxOptions)) return r;
  RemoveTiffTag(p.tags, kTagXResolution);
  RemoveTiffTag(p.tags, kTagYResolution);
  const auto dpiX = static_cast<uint32_t>(engine::PitchToDpi(dst->pitchX));
  const auto dpiY = static_cast<uint32_t>(engine::PitchToDpi(dst->pitchY));
  if (Result r = AddRational(p.tags, kTagXResolution, dpiX, 1)) return r;
  if (Result r = AddRational(p.tags, kTagYResolution, dpiY, 1)) return r;
  if (Result r = CheckSide(dst->width)) return r;
  p.width = static_cast<uint16_t>(std::clamp<int32_t>(dst->width, 0, kMaxSide));
  // Blank lines count as rows of the page: 1100 rows and 20 blank lines give a length of 1120. A
  // negative number of them counts as none. The sum is taken in 64 bits and cut to 65536 for the
  // check, so that it can't wrap around into the allowed range.
  const int64_t height = int64_t{dst->height} + std::max<int16_t>(p.faxOptions->blankLines, 0);
  if (Result r = CheckSide(static_cast<int32_t>(std::min<int64_t>(height, kMaxSide + 1)))) return r;
  p.rowLimit = static_cast<uint32_t>(height);
  RemoveTiffTag(p.tags, kTagImageLength);
  RemoveTiffTag(p.tags, kTagImageWidth);
  if (Result r = AddShort(p.tags, kTagImageLength, p.rowLimit)) return r;
  // The tag gives the fax line's width, while `p.width` keeps the picture's own.
  return AddShort(p.tags, kTagImageWidth, kFaxLineWidth);
}

}  // namespace

void SetFaxResolution(ImageHeader* dst) {
  dst->pitchX = kFaxPitchX;
  // The vertical pitch must be read before it is overwritten. A picture of 100 dpi gets the coarse
  // 98 dpi, one of 300 dpi the fine 196; the horizontal resolution is 204 dpi in both cases.
  const bool coarse = engine::PitchToDpi(dst->pitchY) <= kStandardMaxDpi;
  dst->pitchY = coarse ? kCoarseFaxPitchY : kFineFaxPitchY;
}

namespace {

Result SetUpTiffWriter(ImageHeader* src, ImageHeader* dst, TiffWriterState& s) {
  TiffPageState& p = s.page;
  if (Result r = CheckSide(dst->width)) return r;
  if (Result r = CheckSide(dst->height)) return r;
  // The stream must stand where the page's directory is to go: at 8 for the first page, at the end
  // of the written data for a further one. Both callers seek there first.
  p.directoryStart = static_cast<uint32_t>(TiffStreamTell(s.stream));
  p.width = static_cast<uint16_t>(dst->width);
  p.rowLimit = static_cast<uint32_t>(dst->height);
  // The order of the steps counts. The base tags come before the flavour so that its modifiers can
  // change them, class F then replaces some, and the palette step adds the ColorMap. The directory
  // may be written only when the set of tags is complete, because its size fixes where the strips
  // start.
  if (Result r = CreateTiffTagTable(p.tags, kInitialTagSlots)) return r;
  if (Result r = SetTiffBaseTags(p.tags, dst)) return r;
  std::string flavour;
  if (Result r = FlavourString(dst, &flavour)) return r;
  if (Result r = ParseTiffFlavor(dst, s, flavour.c_str())) return r;
  if (p.classLetter == 'F') {
    // Reading the fax options takes the source header, so class F can't be set up without one. The
    // other classes can.
    if (!src) return kErrInternal;
    if (Result r = SetUpClassF(s, src, dst)) return r;
  }
  if (Result r = SetUpTiffPalette(s, src, dst)) return r;
  if (Result r = ComputeTiffRowsPerStrip(s, dst)) return r;
  if (Result r = WriteFirstDirectory(s)) return r;
  const bool ccitt = IsCcitt(p.compression) || p.classLetter == 'F';
  if (ccitt && p.width > kMaxCcittWidth) return kErrBadTagCombination;
  if (Result r = SelectTiffCompression(s, dst)) return r;
  // Set only once everything before it has worked. FinishTiffPage writes nothing for a page that
  // isn't ready, so the close after a failed set-up frees the page without touching the file.
  p.ready = true;
  return TiffSeek(s, p.stripStart);
}

void FreeTiffPage(TiffWriterState& s, ImageHeader* dst) {
  TiffPageState& p = s.page;
  FreeTiffTagTable(p.tags);
  FreeTiffPageCodecs(p);
  // The header's pointer is cleared before the block goes, and only if it points to this page's
  // palette; another one is left alone.
  if (dst->palette == p.palette) dst->palette = nullptr;
  FreeBlock(p.palette);
  p.ready = false;
}

// Codes what the strip buffers hold (a one-strip page gets its offset and byte count
// here), writes the final directory and frees the page's resources.
Result FinishTiffPage(TiffWriterState& s, ImageHeader* dst) {
  TiffPageState& p = s.page;
  Result result = kOk;
  if (p.ready) {
    // Strips that are already coded go out first, then the buffers still holding rows are coded
    // plane by plane. The directory comes last because the strip offsets and byte counts are final
    // only then.
    result = FlushPendingTiffStrips(s);
    if (result == kOk && p.stripsWritten < p.totalStrips) {
      p.singleStrip = false;
      for (uint16_t plane = 0; plane < p.planes && result == kOk; ++plane) {
        p.currentPlane = plane;
        result = p.stripEncoder(s, p.stripBuffers[plane]);
      }
      if (result == kOk) result = FlushPendingTiffStrips(s);
    }
    if (result == kOk) result = FlushTiffOutput(s);
    if (result == kOk) result = WriteFinalDirectory(s);
  }
  // Runs after a failure too, so the page's memory is freed in either case and the first error is
  // what the caller gets.
  FreeTiffPage(s, dst);
  return result;
}

// Operator 22: the page just finished links to a directory at the end of the file, where
// the next page begins.
Result StartNextTiffPage(TiffWriterState& s, ImageHeader* dst) {
  // Finishing comes first: it moves `nextEntryPos` to the next-IFD field and gives `fileEnd` its
  // value after the last strip. The link position is copied out because the page state is replaced
  // below.
  if (Result r = FinishTiffPage(s, dst)) return r;
  const uint32_t linkField = s.page.nextEntryPos;
  // The end of what this export wrote, whatever an earlier open left beyond it.
  const auto end = static_cast<uint32_t>(s.fileEnd);
  std::vector<uint8_t> link;
  PutU32(link, end, s.bigEndian);
  if (Result r = TiffSeek(s, linkField)) return r;
  if (Result r = TiffWrite(s, link.data(), link.size())) return r;
  if (Result r = TiffSeek(s, end)) return r;
  // The page number goes up before the set-up, since class F derives its PageNumber value from it.
  // The old page state can simply be overwritten, because FinishTiffPage has already freed what it
  // held.
  ++dst->pageNumber;
  s.page = TiffPageState{};
  ImageHeader* src = dst->status ? dst->status->source : nullptr;
  return SetUpTiffWriter(src, dst, s);
}

// Every directory's second PageNumber value becomes the page total.
Result PatchTiffPageNumbers(TiffWriterState& s, const ImageHeader* dst) {
  std::vector<uint8_t> total;
  // At the close the current page number is the number of pages. In a document of three pages each
  // noted field gets 3, next to the 0, 1 and 2 written with the pages.
  PutU16(total, dst->pageNumber, s.bigEndian);
  for (uint32_t i = 0; i < s.pageNumberFieldCount; ++i) {
    if (Result r = TiffSeek(s, s.pageNumberFields[i])) return r;
    if (Result r = TiffWrite(s, total.data(), total.size())) return r;
  }
  return s.streamFailure;
}

Result WriteTiffBand(TiffWriterState& s, std::span<const uint8_t> payload) {
  raster::PackedBandHeader header;
  if (Result r = raster::ReadPackedBandHeader(payload, &header)) return r;
  // The depths are compared by the bits a pixel takes up in storage, not by their nominal values.
  // A band that is stored differently from the page can't be read by the row handler and is
  // refused.
  if (raster::StorageBits(header.bitsPerPixel) != raster::StorageBits(s.page.depth)) {
    return kErrInvalidOp;
  }
  // The band description points into the operator's payload and copies nothing, so it is valid
  // only until the item is freed after this call.
  const TiffBand band{header.width, header.rows, header.bitsPerPixel,
                      payload.data() + raster::kBandHeaderBytes,
                      raster::PackedRowBytes(header.width, header.bitsPerPixel)};
  return s.page.rowHandler(s, band);
}

// --- PaintShow layout ---

Result WritePaintShowTiff(ImageHeader* dst, TiffWriterState& s) {
  if (Result r = CheckSide(dst->width)) return r;
  if (Result r = CheckSide(dst->height)) return r;
  // The layout knows two forms: one plane for a 1-bit picture, four planes for anything deeper.
  // The close uses the stored value to tell whether a strip table is needed.
  const uint8_t depth = dst->bitsPerPixel == 1 ? 1 : kPaintShowPlanes;
  s.paintShowDepth = depth;
  const uint16_t last = static_cast<uint16_t>((1u << depth) - 1);
  s.paintShowPalette = static_cast<uint8_t*>(core::MemAlloc(size_t{3} << depth));
  if (!s.paintShowPalette) return kErrOutOfMemory;
  // A single 1-bit plane of an RGB page reads white where its bits are 0.
  if (depth == 1) {
    // Only entry 0 is set, to white; entry 1 stays black because the allocator hands out zeroed
    // memory. The black and white indexes below match that order.
    std::memset(s.paintShowPalette, 255, 3);
  } else {
    std::memcpy(s.paintShowPalette, kPaintShowPalette, sizeof kPaintShowPalette);
  }
  dst->bitsPerPixel = depth;
  dst->flags = kPaintShowFlags;
  s.declaredOps[0] = {engine::MakeOpWord(engine::GraphicalOp::PlanarBand), 0};
  s.declaredOps[1] = {0, 0};
  dst->declaredOps = s.declaredOps;
  dst->palette = s.paintShowPalette;
  dst->paletteBits = 8;
  dst->paletteFlags = kPaintShowPaletteFlags;
  dst->blackIndex = depth == 1 ? 1 : 0;
  dst->whiteIndex = depth == 1 ? 0 : last;
  dst->firstIndex = 0;
  dst->lastIndex = last;

  // The directory and both resolutions in one block: the values lie at fixed places
  // whatever an earlier open of the same stream left beyond them.
  const auto width = static_cast<uint32_t>(dst->width);
  const auto height = static_cast<uint32_t>(dst->height);
  // Each entry has a count of 1, and its value is either a number or an offset. The order is
  // fixed: the tags ascend, and kPaintShowStripCountField relies on StripOffsets being the eighth.
  // For four planes ClosePaintShowTiff later changes that entry.
  const struct {
    uint16_t tag, type;
    uint32_t value;
  } entries[kPaintShowEntries] = {
      {255, kTypeShort, 1},
      {kTagImageWidth, kTypeShort, width},
      {kTagImageLength, kTypeShort, height},
      {kTagBitsPerSample, kTypeShort, 1},
      {kTagCompression, kTypeShort, 1},
      {kTagPhotometric, kTypeShort, 2},
      {263, kTypeShort, 1},
      {kTagStripOffsets, kTypeLong, kPaintShowData},
      {kTagSamplesPerPixel, kTypeShort, depth},
      {kTagXResolution, kTypeRational, kPaintShowXResolution},
      {kTagYResolution, kTypeRational, kPaintShowYResolution},
      {kTagPlanarConfiguration, kTypeShort, 2},
  };
  std::vector<uint8_t> block = {'I', 'I'};
  PutU16(block, kTiffMagic, false);
  PutU32(block, kFirstDirectoryOffset, false);
  PutU16(block, kPaintShowEntries, false);
  for (const auto& e : entries) {
    PutU16(block, e.tag, false);
    PutU16(block, e.type, false);
    PutU32(block, 1, false);
    if (e.type == kTypeShort) {
      PutU16(block, static_cast<uint16_t>(e.value), false);
      PutU16(block, 0, false);
    } else {
      PutU32(block, e.value, false);
    }
  }
  // The next-IFD field, always zero as this layout holds one page. The two resolutions of 65/1
  // that follow land at 158 and 166, and the block ends at 174, where the image data start.
  PutU32(block, 0, false);
  for (int i = 0; i < 2; ++i) {
    PutU32(block, kPaintShowDpi, false);
    PutU32(block, 1, false);
  }
  if (Result r = TiffSeek(s, 0)) return r;
  return TiffWrite(s, block.data(), block.size());
}

uint32_t PaintShowRowBytes(const ImageHeader* dst) {
  return (static_cast<uint32_t>(dst->width) + 7) / 8;
}

// Each plane of a band goes to its place in the plane it belongs to.
Result WritePaintShowBand(TiffWriterState& s, ImageHeader* dst, std::span<const uint8_t> payload) {
  raster::PlanarBandHeader band;
  if (Result r = raster::ReadPlanarBandHeader(payload, &band)) return r;
  const uint32_t r = PaintShowRowBytes(dst);
  const auto height = static_cast<uint32_t>(dst->height);
  // A band that starts outside the picture is passed over without an error, and one that reaches
  // beyond the last row is cut there, so it can't write into the next plane.
  if (band.firstRow < 0 || static_cast<uint32_t>(band.firstRow) >= height) return kOk;
  const auto first = static_cast<uint32_t>(band.firstRow);
  const uint32_t rows = std::min<uint32_t>(band.rows, height - first);
  const uint32_t bandRow = raster::PlanarRowBytes(band.width);
  // Rows in the band and in the file may differ in length. The shorter length is copied, and what
  // is left of a longer file row stays zero from the buffer's creation.
  const size_t copy = std::min<size_t>(bandRow, r);
  std::vector<uint8_t> plane(size_t{rows} * r, 0);
  const uint8_t* data = payload.data() + raster::kBandHeaderBytes;
  for (uint16_t i = 0; i < s.paintShowDepth && i < band.planes; ++i) {
    const uint8_t* in = data + size_t{i} * band.bytesPerPlane;
    for (uint32_t y = 0; y < rows; ++y) {
      std::memcpy(&plane[size_t{y} * r], in + size_t{y} * bandRow, copy);
    }
    // Planes follow each other at full height. For a picture 100 pixels wide and 50 high a row
    // takes 13 bytes, so row 10 of plane 2 lies at 174 + 13 * (2 * 50 + 10) = 1604. Bands can
    // therefore arrive in any order.
    const uint64_t at = kPaintShowData + uint64_t{r} * (uint64_t{i} * height + first);
    if (Result res = TiffSeek(s, static_cast<int64_t>(at))) return res;
    if (Result res = TiffWrite(s, plane.data(), plane.size())) return res;
  }
  return kOk;
}

Result WritePaintShowStrips(TiffWriterState& s, ImageHeader* dst) {
  while (true) {
    // Asked before an item is taken, so an abort leaves none to be freed.
    if (Aborted(dst)) return kErrUserAbort;
    void* item = core::OpFileReadItem(dst->opFile);
    if (!item) break;
    Result r = kOk;
    if (engine::OpNumber(core::OpFileItemOperator(item)) == core::kOpPlanarBand) {
      r = WritePaintShowBand(s, dst,
                             {static_cast<const uint8_t*>(item), core::OpFileItemLength(item)});
    }
    (void)core::OpFileFreeItem(item);
    if (r != kOk) return r;
  }
  // A null item means either the end of the queue or a read error; the error code tells which.
  return core::OpFileGetError(dst->opFile);
}

// Four planes: their offsets go after the image data and StripOffsets points at them.
Result ClosePaintShowTiff(TiffWriterState& s, const ImageHeader* dst) {
  // A file with one plane is complete as it stands: its entry already holds a count of 1 and the
  // offset 174.
  if (s.streamFailure || s.paintShowDepth != kPaintShowPlanes) return s.streamFailure;
  const uint32_t planeBytes = PaintShowRowBytes(dst) * static_cast<uint32_t>(dst->height);
  // With planes of 650 bytes the offsets are 174, 824, 1474 and 2124, and the table goes to 2774.
  // Even at 65535 by 65535 four planes take 2,147,450,880 bytes, so the sums fit in 32 bits.
  const uint32_t table = kPaintShowData + kPaintShowPlanes * planeBytes;
  std::vector<uint8_t> offsets;
  for (uint32_t i = 0; i < kPaintShowPlanes; ++i) {
    PutU32(offsets, kPaintShowData + i * planeBytes, false);
  }
  std::vector<uint8_t> field;
  // The count and the value field of the entry lie next to each other, so 8 bytes written at the
  // count's position change both.
  PutU32(field, kPaintShowPlanes, false);
  PutU32(field, table, false);
  if (Result r = TiffSeek(s, table)) return r;
  if (Result r = TiffWrite(s, offsets.data(), offsets.size())) return r;
  if (Result r = TiffSeek(s, kPaintShowStripCountField)) return r;
  return TiffWrite(s, field.data(), field.size());
}

// --- Open helpers ---

// The JPEG writer takes over: it writes a JPEG-in-TIFF file at the quality the flavour
// names, and its entries replace this open's process and close.
Result OpenJpegFlavour(ImageHeader* src, ImageHeader* dst, engine::FilterDriver* self,
                       const char* quality) {
  // The hand-over works by replacing the entries of this record; without it the later calls would
  // still reach the TIFF writer. `quality` is what follows the prefix, so "JPEG75" passes on "75".
  if (!self) return kErrInternal;
  if (Result r = core::SetTag(dst->tags, kJpegFlavourKey, kJpegTiffFlavour)) return r;
  if (Result r = core::SetTag(dst->tags, kJpegQualityKey, quality)) return r;
  return OpenJpegWriter(src, dst, self);
}

void ReleaseTiffWriterState(ImageHeader* dst, TiffWriterState* s) {
  // Pointers in the header are compared with the state's own blocks, so this has to happen while
  // the state still exists. Setting `filterState` to null last makes a second close find nothing
  // to do.
  FreeTiffPage(*s, dst);
  if (dst->palette == s->paintShowPalette) dst->palette = nullptr;
  FreeBlock(s->paintShowPalette);
  if (dst->declaredOps == s->declaredOps) dst->declaredOps = nullptr;
  FreeBlock(s->output);
  FreeBlock(s->pageNumberFields);
  FreeFilterState(s);
  dst->filterState = nullptr;
}

}  // namespace

// --- Tag table ---

namespace tiff_writer {

Result CreateTiffTagTable(TiffTagTable& table, uint32_t slots) {
  // The allocator returns zeroed memory, so the slots start out unused, with no values and a
  // capacity of 0.
  table.slots = static_cast<TiffTagEntry*>(core::MemAlloc(sizeof(TiffTagEntry) * slots));
  if (!table.slots) return kErrInsufficientMemory;
  table.slotCount = slots;
  return kOk;
}

void FreeTiffTagTable(TiffTagTable& table) {
  for (uint32_t i = 0; i < table.slotCount; ++i) FreeBlock(table.slots[i].values);
  FreeBlock(table.slots);
  table.slotCount = 0;
}

Result GrowTiffTagTable(TiffTagTable& table, uint16_t tag) {
  if (tag < kFirstTableTag) return kOk;
  const uint32_t needed = uint32_t{tag} - kFirstTableTag + 1;
  if (needed <= table.slotCount) return kOk;
  // The slots may move, so a TiffTagEntry pointer taken before this call must not be used after
  // it.
  void* grown = core::MemReallocKeep(table.slots, sizeof(TiffTagEntry) * needed);
  if (!grown) return kErrInsufficientMemory;
  table.slots = static_cast<TiffTagEntry*>(grown);
  table.slotCount = needed;
  return kOk;
}

Result AddTiffTag(TiffTagTable& table, uint16_t tag, uint16_t type, const void* value) {
  // `value` points to one value in the machine's own byte order; the file's order is applied only
  // when the directory is built. A RATIONAL takes two 32-bit numbers. A tag outside the table
  // gives the same code as a lack of memory.
  TiffTagEntry* entry = EntryFor(table, tag, type);
  if (!entry) return kErrInsufficientMemory;
  if (Result r = GrowEntryValues(*entry, entry->count + 1)) return r;
  const uint32_t size = TiffTypeSize(entry->type);
  std::memcpy(entry->values + size_t{entry->count} * size, value, size);
  ++entry->count;
  return kOk;
}

Result AddTiffTagZeros(TiffTagTable& table, uint16_t tag, uint16_t type, uint32_t count) {
  TiffTagEntry* entry = EntryFor(table, tag, type);
  if (!entry) return kErrInsufficientMemory;
  // The sum is taken in 64 bits, because a 32-bit one could wrap around and pass for a small
  // request. The zeros fix the entry's size in advance; SetTiffTagValue can fill them in later
  // without moving anything in the directory.
  const uint64_t needed = uint64_t{entry->count} + count;
  if (needed > 0xFFFFFFFFu) return kErrInsufficientMemory;
  if (Result r = GrowEntryValues(*entry, static_cast<uint32_t>(needed))) return r;
  const uint32_t size = TiffTypeSize(entry->type);
  std::memset(entry->values + size_t{entry->count} * size, 0, size_t{count} * size);
  entry->count = static_cast<uint32_t>(needed);
  return kOk;
}

void RemoveTiffTag(TiffTagTable& table, uint16_t tag) {
  TiffTagEntry* entry = Slot(table, tag);
  if (!entry) return;
  FreeBlock(entry->values);
  *entry = TiffTagEntry{};
}

TiffTagEntry* FindTiffTagEntry(const TiffTagTable& table, uint16_t tag) {
  TiffTagEntry* entry = Slot(table, tag);
  // An entry that was created but never got a value counts as absent, so callers may read its
  // first value without a further check.
  return entry && entry->used && entry->count > 0 ? entry : nullptr;
}

int32_t FindTiffTag(const TiffTagTable& table, uint16_t tag) {
  const TiffTagEntry* entry = FindTiffTagEntry(table, tag);
  if (!entry) return 0;
  if (entry->type == kTypeShort) {
    // The SHORT is read as signed: a stored 40000 comes back as -25536. TiffTagValue reads the
    // same bytes as unsigned. The result 0 also stands for a missing tag and for the types not
    // handled here.
    int16_t v;
    std::memcpy(&v, entry->values, 2);
    return v;
  }
  if (entry->type == kTypeLong) {
    int32_t v;
    std::memcpy(&v, entry->values, 4);
    return v;
  }
  return 0;
}

uint32_t TiffTagValue(const TiffTagEntry& entry, uint32_t i) {
  if (i >= entry.count) return 0;
  if (entry.type == kTypeShort) {
    uint16_t v;
    std::memcpy(&v, entry.values + 2 * size_t{i}, 2);
    return v;
  }
  if (entry.type == kTypeLong) return ValueU32(entry, i);
  return 0;
}

void SetTiffTagValue(TiffTagEntry& entry, uint32_t i, uint32_t value) {
  // An index past the end is ignored rather than added, so this call never changes the size of a
  // directory already laid out.
  if (i >= entry.count) return;
  if (entry.type == kTypeShort) {
    const auto v = static_cast<uint16_t>(value);
    std::memcpy(entry.values + 2 * size_t{i}, &v, 2);
  } else if (entry.type == kTypeLong) {
    std::memcpy(entry.values + 4 * size_t{i}, &value, 4);
  }
}

}  // namespace tiff_writer

// --- Entry points ---

Result OpenTiffWriter(ImageHeader* src, ImageHeader* dst, engine::FilterDriver* self) {
  if (!dst || !dst->stream) return kErrDestinationTypeUnsupported;
  // Cleared before anything can fail, so a close after an early error finds no state and returns
  // at once instead of using a pointer left by another filter.
  dst->filterState = nullptr;
  std::memcpy(dst->tag, kTiffTag, sizeof kTiffTag);
  std::string flavour;
  if (Result r = FlavourString(dst, &flavour)) return r;
  // Tested before the state is allocated: a JPEG flavour leaves through the JPEG writer, and no
  // TIFF state is left behind for its close to find.
  if (core::StrNCmpNoCase(flavour.c_str(), kJpegPrefix, std::strlen(kJpegPrefix)) == 0) {
    return OpenJpegFlavour(src, dst, self, flavour.c_str() + std::strlen(kJpegPrefix));
  }
  // An earlier JPEG export may have rebound this record. A writer that runs this open
  // for a format of its own (EF3) keeps its entries.
  if (self && self->open == OpenTiffWriter) {
    self->process = WriteTiffStrips;
    self->close = CloseTiffWriter;
  }
  auto* s = NewFilterState<TiffWriterState>();
  if (!s) return kErrOutOfMemory;
  dst->filterState = s;
  s->stream = dst->stream;

  // This layout is chosen by the flavour's name alone; the flavour string has been looked up but
  // isn't used for it.
  const char* name = core::GetTag(dst->tags, kTiffFlavourNameKey);
  if (name && core::StrNCmpNoCase(name, kPaintShowName, kPaintShowNameLength) == 0) {
    s->layout = TiffLayout::kPaintShow;
    const Result r = WritePaintShowTiff(dst, *s);
    if (r != kOk) s->failure = r;
    return r;
  }
  // Room is left for the header, which is written last: its byte order is known only after the
  // flavour has been parsed. WriteTiffHeader then returns the stream to the start of the strips.
  // On failure the state stays in place, and the close frees it.
  Result r = TiffSeek(*s, kFirstDirectoryOffset);
  if (r == kOk) r = SetUpTiffWriter(src, dst, *s);
  if (r == kOk) r = WriteTiffHeader(*s);
  if (r != kOk) s->failure = r;
  return r;
}

Result WriteTiffStrips(ImageHeader* dst) {
  TiffWriterState* s = WriterState(dst);
  if (!s) return kErrInternal;
  // After a failure each further call gives the same code and takes no more items from the queue.
  if (s->failure) return s->failure;
  Result r = kOk;
  if (s->layout == TiffLayout::kPaintShow) {
    r = WritePaintShowStrips(*s, dst);
    if (r != kOk) s->failure = r;
    return r;
  }
  while (void* item = core::OpFileReadItem(dst->opFile)) {
    const std::span<const uint8_t> payload(static_cast<const uint8_t*>(item),
                                           core::OpFileItemLength(item));
    switch (engine::OpNumber(core::OpFileItemOperator(item))) {
      case core::kOpPackedBand:
        // Operators other than bands and page ends are dropped without an error. The handlers read
        // the payload in place, so the item is freed only after they return, and that happens
        // before the result is looked at.
        r = s->page.ready ? WriteTiffBand(*s, payload) : kErrInternal;
        break;
      case static_cast<uint16_t>(engine::GraphicalOp::EndPage):
        r = StartNextTiffPage(*s, dst);
        break;
      default:
        break;
    }
    (void)core::OpFileFreeItem(item);
    // The abort is asked for only after a success, so it doesn't hide an error that has already
    // occurred.
    if (r == kOk && Aborted(dst)) r = kErrUserAbort;
    if (r != kOk) {
      s->failure = r;
      return r;
    }
  }
  r = core::OpFileGetError(dst->opFile);
  if (r != kOk) s->failure = r;
  return r;
}

Result CloseTiffWriter(ImageHeader* dst) {
  TiffWriterState* s = WriterState(dst);
  if (!s) return kOk;
  // After a failed write nothing more is written, but the state goes and the colour
  // mode comes back all the same.
  Result result = s->streamFailure;
  if (s->layout == TiffLayout::kPaintShow) {
    if (result == kOk) result = ClosePaintShowTiff(*s, dst);
  } else {
    // The last page has to be finished first, since that notes its page-number field; only then
    // can the totals be filled in. A document of one page skips that step because its total was
    // written as 1.
    if (result == kOk) result = FinishTiffPage(*s, dst);
    if (result == kOk && dst->pageNumber > 1) result = PatchTiffPageNumbers(*s, dst);
    RestoreColourMode(dst);
  }
  if (result == kOk) result = s->streamFailure;
  ReleaseTiffWriterState(dst, s);
  return result;
}

// Writes one little-endian entry at the stream's position, independent of the writer's state, and
// leaves the stream behind the entry so that the next one can follow.
Result WriteTiffDirEntry(core::Stream* stream, uint16_t tag, uint16_t type, uint32_t count,
                         uint32_t first, uint32_t second) {
  const auto write = [stream](const std::vector<uint8_t>& bytes) {
    return WriteAll(stream, bytes.data(), bytes.size());
  };
  std::vector<uint8_t> head;
  PutU16(head, tag, false);
  PutU16(head, type, false);
  PutU32(head, count, false);
  if (Result r = write(head)) return r;
  const uint64_t size = uint64_t{count} * TiffTypeSize(type);
  std::vector<uint8_t> field;
  if (size > kInlineValueBytes) {
    // The value field isn't written yet, so its position is kept while the values go to the end of
    // the stream. For a RATIONAL `first` is the numerator and `second` the denominator; the two
    // numbers are 8 bytes however large the count is.
    const int64_t entryField = TiffStreamTell(stream);
    if (Result r = stream->seek(stream, 0, core::kSeekEnd)) return r;
    const auto end = static_cast<uint32_t>(TiffStreamTell(stream));
    std::vector<uint8_t> values;
    PutU32(values, first, false);
    PutU32(values, second, false);
    if (Result r = write(values)) return r;
    if (Result r = stream->seek(stream, entryField, core::kSeekStart)) return r;
    PutU32(field, end, false);
    return write(field);
  }
  switch (type) {
    case kTypeByte:
      field = {static_cast<uint8_t>(first), 0, 0, 0};
      break;
    case kTypeShort:
      PutU16(field, static_cast<uint16_t>(first), false);
      // Both halves of the field are written, so a single SHORT needs `second` to be 0 for a zero
      // padding.
      PutU16(field, static_cast<uint16_t>(second), false);
      break;
    case kTypeLong:
      PutU32(field, first, false);
      break;
    default:
      return kOk;
  }
  return write(field);
}

engine::FilterDriver tiffWriterDriver = {OpenTiffWriter, WriteTiffStrips, CloseTiffWriter, ""};

}  // namespace krpls::formats
