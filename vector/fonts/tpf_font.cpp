/*
 * Finds font files, loads their header and width table, and serves character widths and glyph
 * records from the result. LoadFontFile tries the installed faces first, unless the name looks
 * like a stroke font file, then falls back to LoadStrokeFontFile, which searches, opens and reads.
 * A successful load hands the caller an open file and a header that owns its glyph table; both go
 * back through FreeFontRecord. Widths come from the loaded table alone, while glyph records are
 * read from the file on each request, so the file must still be open then.
 */
#include "vector/fonts/tpf_font.h"

#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "core/byte_cursor.h"
#include "core/files.h"
#include "core/ifile.h"
#include "core/memory.h"
#include "core/stream.h"
#include "core/strings.h"
#include "platform/dirs.h"

namespace krpls::vector {
namespace {

constexpr size_t kShortHeaderBytes = 12;
constexpr size_t kLongHeaderBytes = 20;
constexpr size_t kGlyphEntryBytes = 4;

bool IsDirectorySeparator(char c) {
  return c == '/' || c == '\\' || c == ':';
}

// The last path component has an extension.
bool HasExtension(const std::string& path) {
  // Scanning from the end stops at the first separator, so a dot in a directory name does not
  // count: "fonts.d/ROMAN" has no extension and gets ".TPF".
  for (size_t i = path.size(); i-- > 0;) {
    if (IsDirectorySeparator(path[i])) return false;
    if (path[i] == '.') return true;
  }
  return false;
}

std::string WithFontExtension(std::string name) {
  if (!HasExtension(name)) name += ".TPF";
  return name;
}

// Exists as written or, in its directory, without case (path then takes that name).
bool Exists(std::string& path) {
  return core::FindFileNoCase(path);
}

Result ReadHeader(TpfFontFile* file, FontHeader* header) {
  uint8_t bytes[kLongHeaderBytes] = {};
  if (core::ReadIndexedItem(file, bytes, kShortHeaderBytes, kFontHeaderItem) < kShortHeaderBytes) {
    return kErrBadFontFile;
  }
  // The cursor spans all 20 bytes although only 12 are read so far. A longer second read refills
  // the same buffer from its start, and the cursor goes on after the flags word.
  core::ByteCursor cursor(bytes, sizeof bytes);
  header->flags = cursor.U16Le();
  const size_t wanted = (header->flags & kFontHasPageSize) ? kLongHeaderBytes : kShortHeaderBytes;
  if (wanted > kShortHeaderBytes &&
      core::ReadIndexedItem(file, bytes, wanted, kFontHeaderItem) < wanted) {
    return kErrBadFontFile;
  }
  header->designWidth = static_cast<int16_t>(cursor.U16Le());
  header->designHeight = static_cast<int16_t>(cursor.U16Le());
  header->ascent = cursor.U16Le();
  header->capTop = cursor.U16Le();
  header->glyphCount = cursor.U16Le();
  if (wanted == kLongHeaderBytes) {
    header->pageWidth = static_cast<int32_t>(cursor.U32Le());
    header->pageHeight = static_cast<int32_t>(cursor.U32Le());
  }
  // Text is scaled by these: a cell of no size would divide by 0.
  if (header->designWidth <= 0 || header->designHeight <= 0) return kErrBadFontFile;
  // Tested after the cell size, with a code of its own, so that LoadSoftFontFile can tell a font
  // without characters from a damaged one.
  if (header->glyphCount == 0) return kErrSoftFontsEmpty;
  return kOk;
}

// Needs the glyphCount that ReadHeader set. On failure the table stays with the header, and the
// caller's FreeHeader releases it.
Result ReadWidthTable(TpfFontFile* file, FontHeader* header) {
  const size_t bytes = size_t{header->glyphCount} * kGlyphEntryBytes;
  auto* raw = static_cast<uint8_t*>(core::MemAlloc(bytes));
  header->glyphs = static_cast<GlyphEntry*>(core::MemAlloc(header->glyphCount * sizeof(GlyphEntry)));
  if (!raw || !header->glyphs) {
    if (raw) (void)core::MemFree(raw);
    return kErrInsufficientMemory;
  }
  const size_t read = core::ReadIndexedItem(file, raw, bytes, kFontWidthItem);
  core::ByteCursor cursor(raw, read);
  for (uint16_t i = 0; i < header->glyphCount; ++i) {
    header->glyphs[i].code = cursor.U16Le();
    header->glyphs[i].advance = static_cast<int16_t>(cursor.U16Le());
  }
  (void)core::MemFree(raw);
  // A table cut short is refused even though the entries were filled in.
  return read < bytes ? kErrBadFontFile : kOk;
}

void FreeHeader(FontHeader* header) {
  if (!header) return;
  if (header->glyphs) (void)core::MemFree(header->glyphs);
  (void)core::MemFree(header);
}

}  // namespace

std::string FontProgramDirectory() {
  const char* list = core::GetSearchPath();
  if (!list || !*list) return platform::ProgramDirectory();
  std::string first;
  (void)core::NextSearchCandidate(first, list, "");
  return first;
}

// Cuts at the first dot after the last separator, so "dir/a.b.tpf" becomes "a". A path that ends
// in a separator leaves an empty name.
void GetPathBaseName(std::string& path) {
  size_t start = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (IsDirectorySeparator(path[i])) start = i + 1;
  }
  path.erase(0, start);
  const size_t dot = path.find('.');
  if (dot != std::string::npos) path.erase(dot);
}

// Tries the path as written, then the Windows directory, then the program's. A name without a
// separator keeps its extension, but a path that is not found is reduced to its base name:
// "x/ROMAN.FNT" is then sought as "ROMAN.TPF". After a failure *path may hold the last candidate,
// so it counts only with kOk.
Result SearchFontFile(std::string* path, const char* name) {
  std::string bare = name ? name : "";
  if (bare.find_first_of("/\\:") != std::string::npos) {
    std::string asWritten = WithFontExtension(bare);
    if (Exists(asWritten)) {
      *path = asWritten;
      return kOk;
    }
    GetPathBaseName(bare);
  }
  if (bare.empty()) return kErrFontFileNotFound;
  bare = WithFontExtension(bare);
  std::string windows;
  if (core::GetWindowsDir(windows) == kOk && !windows.empty()) {
    if (!IsDirectorySeparator(windows.back())) windows += '/';
    std::string inWindows = windows + bare;
    if (Exists(inWindows)) {
      *path = inWindows;
      return kOk;
    }
  }
  // No separator is added here, unlike above, so this directory must bring its own.
  const std::string program = FontProgramDirectory();
  *path = program + bare;
  return !program.empty() && Exists(*path) ? kOk : kErrFontFileNotFound;
}

namespace {

// A name with the stroke fonts' extension, or a path, names a stroke font file: no
// installed face has such a family name, so the face list (fontconfig's whole
// configuration) is not read for it.
bool NamesStrokeFontFile(const char* name) {
  const std::string_view text = name ? name : "";
  constexpr std::string_view kExtension = ".TPF";
  if (text.find_first_of("/\\") != std::string_view::npos) return true;
  // The length test comes first because the subtraction would wrap for a name shorter than the
  // extension.
  return text.size() >= kExtension.size() &&
         core::StrCmpNoCase(std::string(text.substr(text.size() - kExtension.size())).c_str(),
                            kExtension.data()) == 0;
}

}  // namespace

Result LoadFontFile(const char* name, TpfFontFile** file, FontHeader** header) {
  *file = nullptr;
  *header = nullptr;
  if (!NamesStrokeFontFile(name)) {
    const Result r = LookupWindowsFont(name, file, header);
    // Only "not found" leads on to the stroke fonts; another lookup error goes to the caller as it
    // is.
    if (r != kErrWindowsFontNotFound) return r;
  }
  return LoadStrokeFontFile(name, file, header);
}

Result LoadStrokeFontFile(const char* name, TpfFontFile** file, FontHeader** header) {
  *file = nullptr;
  *header = nullptr;
  std::string path;
  // A failed search is not final: the name as given still goes to the opener, whose result
  // decides.
  if (SearchFontFile(&path, name) != kOk) path = name ? name : "";
  path = WithFontExtension(path);
  TpfFontFile* opened = nullptr;
  Result r = core::OpenResourceFile(&opened, path.c_str(), core::kIFileTypeFont);
  if (r == kErrFileNotFound || r == kErrPathNotFound) return kErrFontFileNotFound;
  if (r != kOk) return r;
  auto* loaded = static_cast<FontHeader*>(core::MemAlloc(sizeof(FontHeader)));
  r = loaded ? ReadHeader(opened, loaded) : kErrOutOfMemory;
  if (r == kOk) r = ReadWidthTable(opened, loaded);
  // Past this point both the header and the open file are released on failure, and the caller's
  // pointers stay null.
  if (r != kOk) {
    FreeHeader(loaded);
    (void)core::CloseResourceFile(opened);
    return r;
  }
  *file = opened;
  *header = loaded;
  return kOk;
}

// For a stroke font without characters this returns kOk with *file and *header null, so callers
// must test the pointers as well as the result.
Result LoadSoftFontFile(const char* name, TpfFontFile** file, FontHeader** header) {
  const Result r = LoadFontFile(name, file, header);
  return r == kErrSoftFontsEmpty ? kOk : r;
}

int16_t GetCharAdvance(uint16_t code, const FontHeader& header) {
  if (!header.glyphs || header.glyphCount == 0) return 0;
  // Tables that run in code order from 32 are indexed directly: code 65 looks at entry 33, which
  // needs at least 34 glyphs. The stored code is compared too, so a table in another order falls
  // through to the search below.
  if (code >= 32 && code < uint32_t{header.glyphCount} + 32 &&
      header.glyphs[code - 32].code == code) {
    return header.glyphs[code - 32].advance;
  }
  for (uint16_t i = 0; i < header.glyphCount; ++i) {
    if (header.glyphs[i].code == code) return header.glyphs[i].advance;
  }
  // A font without a space borrows the width of its first entry; other missing codes have width 0.
  return code == 32 ? header.glyphs[0].advance : 0;
}

Result ForEachGlyphRecord(
    TpfFontFile* file, uint8_t code,
    const std::function<Result(uint16_t opWord, std::span<const uint8_t> payload)>& visit) {
  constexpr uint16_t kGlyphEndOp = 0;
  const int64_t size = core::GetIndexedItemSize(file, GlyphItemId(code));
  // A character with no item, or an empty one, is no error: visit is not called.
  if (size <= 0) return kOk;
  std::vector<uint8_t> glyph;
  try {
    glyph.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    return kErrInsufficientMemory;
  }
  if (core::ReadIndexedItem(file, glyph.data(), glyph.size(), GlyphItemId(code)) != glyph.size())
    return kErrBadFontFile;
  core::ByteCursor in(glyph.data(), glyph.size());
  while (in.remaining() >= 4) {
    const uint16_t word = in.U16Le();
    const uint16_t length = in.U16Le();
    // The payload points into the local buffer, so visit must copy what it wants to keep.
    const std::span<const uint8_t> payload = in.Take(length);
    if (!in.ok()) return kErrBadFontFile;
    // Only the low 12 bits decide: 0x3000 ends the glyph, 0x3001 does not. The end record's length
    // was checked before this, and data may also stop without an end record.
    if ((word & 0x0FFF) == kGlyphEndOp) break;
    // The first result other than 0 from visit stops the walk and is returned.
    if (Result r = visit(word, payload)) return r;
  }
  return kOk;
}

Result FreeFontRecord(TpfFontFile* file, FontHeader* header) {
  Result r = kOk;
  // Read before the header is freed. The file of a Windows font is not closed here; a null file or
  // header is accepted.
  const bool windowsFont = header && (header->flags & kFontWindows);
  if (file && !windowsFont) r = core::CloseResourceFile(file);
  FreeHeader(header);
  return r;
}

}  // namespace krpls::vector
