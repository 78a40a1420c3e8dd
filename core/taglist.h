// TagList: the settings store. An ordered collection of KEY/VALUE text entries with
// case-insensitive keys (ASCII a-z folding only). A '?' in a key stands for any one
// character, in a stored key as well as in the key asked for; a lookup picks the entry
// that matches with the fewest substitutions. Lists form chains: a list inherits the
// entries of its parent, and an active override child is consulted before the list
// itself, so tentative changes can be committed or dropped as a whole. The value
// "DELETEME" (any case) hides a key, also one a parent holds.
//
// Every list and entry block comes from MemAlloc. Pointers to values and keys point
// into entry blocks: they stay valid until that key is set again or the list is
// changed or destroyed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "core/list.h"
#include "core/result_codes.h"

namespace krpls::core {

inline constexpr uint16_t kTagListTypeTag = 6;
// The value that marks a key as absent; an empty value is stored as this.
inline constexpr char kTagDeleteMarker[] = "DELETEME";

struct TagList {
  TagList* parent;         // inherited entries; NULL for a root
  TagList* overrideChild;  // consulted first while childActive is 1
  List* entries;           // payload: key, NUL, value, NUL
  List* auxList;           // created and destroyed with the list
  uint16_t auxCount;
  uint16_t typeTag;  // kTagListTypeTag
  uint16_t childActive;
};

// State of one enumeration by key prefix.
struct TagEnum {
  const TagList* start;
  const TagList* current;  // list being scanned, NULL when done
  int levels;              // levels between start and current
  const char* next;        // next entry to examine, NULL at the end of current
  const char* prefix;      // the caller's text, not a copy
  size_t prefixLength;
};

// --- Lists and chains ---

// New empty root list, or NULL when memory runs out (nothing left allocated).
[[nodiscard]] TagList* CreateTagList();
// Frees the list, its entries, its auxiliary list and its active override child
// (recursively). Unhooks it from a parent whose override child it is, and detaches an
// inactive override child so that child keeps no pointer to freed memory. NULL gives 0.
Result DestroyTagList(TagList* list);
// Exchanges the own entries of two lists; parents and override children stay where they
// are. A list filled on the side can so replace another's entries in one step.
void SwapTagEntries(TagList* a, TagList* b);
// New empty list made the active override child of list; NULL on no memory or a NULL
// list.
[[nodiscard]] TagList* PushTagOverrideList(TagList* list);
// A NULL child clears the override child; otherwise child becomes the active override
// child and its parent becomes list. A child that is list itself or one of its
// ancestors would make the chain circular and is refused (nothing changes).
void SetTagOverrideList(TagList* list, TagList* child);
[[nodiscard]] TagList* GetTagOverrideList(const TagList* list);
// Copies every entry of child whose key holds no '?' into child's parent (its own
// entries, not its override child), in entry order, "DELETEME" values included.
// 0, -607 when child has no parent, or the first failing SetTag result.
[[nodiscard]] Result CommitTagOverrides(TagList* child);

// --- Reading ---

// Value of the best match through the chain (innermost active override child first,
// then up through the parents), or NULL when none matches or the match is deleted.
[[nodiscard]] const char* GetTag(const TagList* list, const char* key);
// The same search without the "DELETEME" test.
[[nodiscard]] const char* FindTagBestMatch(const TagList* list, const char* key);
// The same search accepting only matches without any substitution.
[[nodiscard]] const char* FindTagExact(const TagList* list, const char* key);

// How a number text was read.
enum class NumberParse {
  kWhole,         // a number, nothing after it but blanks
  kTrailingText,  // a number followed by other text, which was ignored
  kNoNumber,      // no number at the start (value 0)
  kOutOfRange,    // the number does not fit (value 0)
};
struct ParsedInt {
  int32_t value;
  NumberParse status;
};
struct ParsedReal {
  double value;
  NumberParse status;
};
// Decimal integer after optional leading white space and sign. NULL reads as kNoNumber.
[[nodiscard]] ParsedInt ParseIntText(const char* text);
// Real number (digits, point, exponent) after optional white space and sign; texts
// that name an infinity or NaN, and values beyond the double range, are kOutOfRange.
// Independent of the locale.
[[nodiscard]] ParsedReal ParseRealText(const char* text);

// The value read as a decimal integer from its leading digits; 0 when absent, when no
// digits lead, or when the number does not fit 32 bits.
[[nodiscard]] int32_t GetTagInt(const TagList* list, const char* key);
// The value read as a real number; 0.0 when absent, not a number or out of range.
[[nodiscard]] double GetTagDouble(const TagList* list, const char* key);

// --- Writing ---

// Stores value under key: in the active override child when it has one and that
// succeeds, else in the list itself, replacing an entry of the same key (case aside)
// and appending the new entry at the tail. NULL or empty value stores "DELETEME".
// 0, -604 when the entry cannot be allocated (the old entry then stays), -605 when it
// cannot be linked or list or key is NULL. key and value may point into the list.
[[nodiscard]] Result SetTag(TagList* list, const char* key, const char* value);
// One KEY=VALUE for SetTags.
struct TagAssignment {
  std::string key;
  std::string value;
};
// Stores the assignments as SetTag on each in turn would (the last one for a key wins and
// goes to the tail in its order; an empty value stores "DELETEME"), in the innermost
// active override child, in time linear in their number and the list's length. A key
// whose entry cannot be allocated keeps its old entry. 0, or the first failing result
// (-604 no memory, -605 a NULL list).
[[nodiscard]] Result SetTags(TagList* list, std::span<const TagAssignment> assignments);
// SetTag on the list itself, ignoring its override child.
[[nodiscard]] Result SetTagLocal(TagList* list, const char* key, const char* value);
// Decimal text of value.
[[nodiscard]] Result SetTagInt(TagList* list, const char* key, int16_t value);
// value with `digits` significant digits (clamped to 1..40), in %g style without a trailing
// point; a value that formats as 0 stores "DELETEME".
[[nodiscard]] Result SetTagDouble(TagList* list, const char* key, double value, int digits);
// Sets empty every key of the chain that begins with prefix (case aside) and still
// reads present through GetTag. Returns the first non-zero SetTag result, else 0.
[[nodiscard]] Result DeleteTagsWithPrefix(TagList* list, const char* prefix);
// For every key of the chain beginning with oldPrefix, sets newPrefix + rest to what
// GetTag gives for oldPrefix + rest ("DELETEME" for NULL). Stops at and returns the
// first non-zero SetTag result, else 0.
[[nodiscard]] Result CopyTagsToPrefix(TagList* list, const char* newPrefix, const char* oldPrefix);
// Replaces the entries by an empty list: 0, or -105 on no memory (entries kept).
[[nodiscard]] Result ClearTagList(TagList* list);

// --- Copies ---

// New root list holding every entry of list and its ancestors, the innermost value
// winning ("DELETEME" values included); NULL on no memory.
[[nodiscard]] TagList* CopyTagList(const TagList* list);
// Copy of the list's own entries whose parent is list's parent; NULL on no memory.
[[nodiscard]] TagList* CopyTagListOwnEntries(const TagList* list);
// Copies option settings from prefix to newPrefix into dst, in four passes over the
// keys of src and its ancestors, each value found by the best-match search of src
// without its override child and without the "DELETEME" test:
//   keys fmt + prefix + rest      -> fmt + newPrefix + rest
//   keys prefix + rest            -> newPrefix + rest   (rest without '~' or '?')
//   keys fmt + rest               -> the same key       (rest without '~' or '?')
//   keys "RGB" + rest             -> the same key with the entry's own value
// 0, -105 when an enumeration cannot be started, or the first failing SetTag result.
[[nodiscard]] Result CopyTagsForFormat(const TagList* src, TagList* dst, const char* fmt,
                                       const char* newPrefix, const char* prefix);
// Rewrites keys of the list's own entries in place (length and order kept), in three
// passes: old -> new, fmt + old -> fmt + new, "???" + old -> "???" + new, matching
// without case. old and new must have the same length (else nothing changes). 0.
Result RenameTagPrefixInPlace(TagList* list, const char* fmt, const char* oldPrefix,
                              const char* newPrefix);

// --- Enumeration ---

// Enumerates the keys beginning with prefix (case aside; "" matches all) of list and
// its ancestors, outermost ancestor first, each list from head to tail; a key held by
// several lists comes once per list, "DELETEME" entries included. Override children
// are not visited. The prefix text must outlive the enumeration. NULL on no memory.
[[nodiscard]] TagEnum* BeginTagEnum(const TagList* list, const char* prefix);
// The key text after the prefix (the value follows the key's NUL), or NULL at the end.
// Apart from setting the key just returned (after which its pointer is stale), the
// lists must not change while an enumeration runs.
[[nodiscard]] const char* TagEnumNext(TagEnum* tagEnum);
// Frees the state: MemFree's result; NULL gives 0.
Result EndTagEnum(TagEnum* tagEnum);

// --- Diagnostics ---

// 1 when the entry blocks of the list and of every active override child below it pass
// ValidateListBlocks, else 0 (also for a NULL list).
[[nodiscard]] int ValidateTagListMemory(const TagList* list);

}  // namespace krpls::core
