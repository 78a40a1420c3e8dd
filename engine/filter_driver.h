// Filter drivers and the reader and writer tables. Every format reader and writer, the
// null writer and the internal sources and output drivers are reached only through a
// FilterDriver: three entry points and a tag buffer.
//
// The tables (format_tables.cpp) map each format's tag and aliases to its driver record.
// Those records are the defaults and stay unchanged while the program runs: the engine
// opens a filter through a copy of the record, kept with the header it opened, and a
// filter that hands its work to another format's entries rewrites that copy in its open
// entry (open receives it as `self`). Tests that bind test entry points into a table
// record restore it afterwards.
//
// Driver contract:
// - Reader open(src, NULL, self): once per document. Sets the header's flags, size,
//   origin, depth, palette, pitch, declaredOps and filterState; a vector or page reader
//   decodes the whole file into items and sets done. 0 or a negative code; on error the
//   engine closes the document (close is then called).
// - Reader process(src): called while done is 0; appends bands or items, sets done after
//   the last one. 0 or a negative code.
// - Reader close(src): once; frees filterState and what open allocated.
// - Writer open(src, dst, self): twice per output file (a probe, then, after its close
//   and a rewind of the stream, the real open). Sets declaredOps, flags, palette rules,
//   may adjust bitsPerPixel, allocates filterState, may write leading data.
// - Writer process(dst): reads and frees the items the plan appended, writes them; polls
//   the progress callback in long loops and answers -1011 when told to stop.
// - Writer close(dst): after the probe open and at the end; finishes the file, frees
//   filterState; 0 or the stream's error. Must be harmless after a failed open.
// An entry point's non-zero result is passed on unchanged.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/result_codes.h"

namespace krpls::core {
struct TagList;
}  // namespace krpls::core

namespace krpls::engine {

struct ImageHeader;
struct FilterDriver;

// dstHeader is NULL for a reader. self is the engine's copy of the driver record; the
// filter may rebind its process and close entries there (and a writer its open).
using FilterOpenFn = Result (*)(ImageHeader* srcHeader, ImageHeader* dstHeader, FilterDriver* self);
using FilterProcessFn = Result (*)(ImageHeader* header);
using FilterCloseFn = Result (*)(ImageHeader* header);

struct FilterDriver {
  FilterOpenFn open;
  FilterProcessFn process;
  FilterCloseFn close;
  // The upper-cased first three letters of the code a lookup found the driver by.
  char tag[4];
};

struct FilterTableEntry {
  const char* const* aliases;  // NULL-terminated; the first is the format's own tag
  FilterDriver* driver;        // the default record
};

inline constexpr size_t kReaderTableSize = 68;
inline constexpr size_t kWriterTableSize = 67;

// The two tables in their fixed order; lookups stop after the last entry.
[[nodiscard]] std::span<const FilterTableEntry, kReaderTableSize> ReaderTable();
[[nodiscard]] std::span<const FilterTableEntry, kWriterTableSize> WriterTable();

// The setting "FAXTYPE" names the fax format a code mapped to "FAX" stands for.
inline constexpr char kFaxTypeKey[] = "FAXTYPE";
inline constexpr char kFormatAliasPrefix[] = "ALIAS_";

// Lookups take codeOrKey first as a settings key of tags (NULL tags: no settings). A
// setting with the value "FAX" (any case) gives the value of "FAXTYPE", or codeOrKey
// itself when that is absent; any other value replaces codeOrKey; without such a
// setting codeOrKey is used. The result is the code looked up.
//
// The first entry of the table, in order and alias by alias, having an alias equal to
// the whole code (case aside), or NULL (also for a NULL codeOrKey). On a match, tag receives the
// first three letters of the code upper-cased and NUL-terminated; otherwise it is left alone.
[[nodiscard]] const FilterTableEntry* FindReaderEntry(const char* codeOrKey,
                                                      const core::TagList* tags, char (&tag)[4]);
[[nodiscard]] const FilterTableEntry* FindWriterEntry(const char* codeOrKey,
                                                      const core::TagList* tags, char (&tag)[4]);

// *driver = a copy of the found entry's record with its tag set: 0, or -1002 (reader)
// and -1004 (writer) when no entry matches, *driver then unchanged. The table record
// itself is not touched.
[[nodiscard]] Result FindReaderForTag(const char* codeOrKey, const core::TagList* tags,
                                      FilterDriver* driver);
[[nodiscard]] Result FindWriterForTag(const char* codeOrKey, const core::TagList* tags,
                                      FilterDriver* driver);

// The format tag a file's extension stands for on Linux: the extension upper-cased, with
// the longer forms users have ("TIFF", "JPEG") and the names Linux tools give ("RAS",
// "G3", "ILBM", "CALS", ...) as their tags. For a destination, an
// alias that only the reader table lists ("PCC") becomes its entry's own tag ("PCX"), so
// a file is written in the format it would be read as. Aliases the table itself holds
// stay (the lookup finds their entry).
[[nodiscard]] std::string FormatTagOfExtension(std::string_view extension, bool destination);

// Replaces *tag by the format it is an alias of, before a lookup. settings is the
// process-wide settings list; its active override child, when it has one, is searched
// instead. Every key "ALIAS_<base>_<alias>" with a value is visited (base and alias
// split at the first '_' of the rest, each cut to 5 characters; keys with an empty base
// are skipped, an empty alias matches an empty *tag); the first alias equal to *tag (case aside)
// makes *tag the base. Afterwards a tag "FAX" (any case) becomes the value of "FAXTYPE" when that
// is set. 1 when *tag was replaced, else 0.
[[nodiscard]] int ResolveFormatAlias(const core::TagList* settings, std::string* tag);

}  // namespace krpls::engine
