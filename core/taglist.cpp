/*
 * Stores settings as text entries in chained lists and serves lookups, edits, copies and prefix
 * enumeration over them. A lookup starts at the innermost active override child and climbs the
 * parent links, scoring entries until one matches without substitution or the chain ends. A write
 * goes down to that same child, and the new entry block is built before the old one is freed.
 * Operations that write while working through a prefix first take a snapshot with
 * CollectWithPrefix, because a write frees and appends entries. Returned values point into entry
 * blocks, so a write to the same key makes them stale.
 */
#include "core/taglist.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/strings.h"

namespace krpls::core {

namespace {

// No key scores this high; the best-match search starts from it.
constexpr int kNoScore = 9999;

// --- Entry blocks: key, NUL, value, NUL ---

char* EntryKey(void* entry) {
  return static_cast<char*>(entry);
}
const char* EntryKey(const void* entry) {
  return static_cast<const char*>(entry);
}
// The value has no stored offset; it is found by stepping over the key's NUL, so the argument must
// be the start of an entry, not a point inside its key.
const char* EntryValue(const void* entry) {
  const char* key = EntryKey(entry);
  return key + std::strlen(key) + 1;
}

void* FirstEntry(const TagList* list) {
  return list ? ListHead(list->entries) : nullptr;
}

// Copies both texts with their NULs into one list node. Key "AB" with value "xyz" takes 2 + 3 + 2
// = 7 bytes, and the value starts at offset 3. The node is not linked yet: the caller must append
// it or free it.
void* NewEntry(const char* key, const char* value) {
  size_t keyLength = std::strlen(key);
  size_t valueLength = std::strlen(value);
  auto* entry = static_cast<char*>(ListNewNode(keyLength + valueLength + 2));
  if (!entry) return nullptr;
  std::memcpy(entry, key, keyLength + 1);
  std::memcpy(entry + keyLength + 1, value, valueLength + 1);
  return entry;
}

void UnlinkAndFree(TagList* list, void* entry) {
  (void)ListUnlink(list->entries, entry);
  (void)ListFreeNode(entry);
}

bool IsDeleteMarker(const char* value) {
  return StrCmpNoCase(value, kTagDeleteMarker) == 0;
}

// '?' has no special meaning here: it is compared as an ordinary character, unlike in MatchScore.
bool BeginsWith(const char* key, const char* prefix, size_t prefixLength) {
  return StrNCmpNoCase(key, prefix, prefixLength) == 0;
}

const char* OrEmpty(const char* text) {
  return text ? text : "";
}

// --- Best match ---

// Differing positions between a stored key and the asked key, or -1 when they do not
// match. '?' on either side matches one character, never the end of the other key;
// '?' facing '?' is no difference.
int MatchScore(const char* stored, const char* asked) {
  // Asked "ABC", a stored "A?C" scores 1 and "abc" scores 0. Asked "A?C", a stored "A?C" also
  // scores 0.
  int score = 0;
  for (size_t i = 0;; ++i) {
    char a = stored[i];
    char b = asked[i];
    // Must stay ahead of the '?' test: it stops the scan at the shorter key, so neither text is
    // read past its NUL, and "AB?" does not match "AB".
    if (a == '\0' || b == '\0') return (a == b) ? score : -1;
    if (a == '?' || b == '?') {
      if (a != b) ++score;
      continue;
    }
    if (FoldAscii(a) != FoldAscii(b)) return -1;
  }
}

// Follows active links only; an inactive child ends the walk even if it has an active child of its
// own. list must not be NULL.
const TagList* InnermostActive(const TagList* list) {
  while (list->overrideChild && list->childActive == 1) list = list->overrideChild;
  return list;
}

// Entry of the best match from `from` up through its parents; limit 0 accepts only
// matches without substitution. Among equal scores the entry met first wins.
const void* FindBestEntry(const TagList* from, const char* key, int limit) {
  if (!key) return nullptr;
  const void* best = nullptr;
  int bestScore = kNoScore;
  // The whole chain competes on score, so an exact entry in a distant parent beats a '?' entry in
  // the list itself. Distance decides only between equal scores, because nearer lists are scanned
  // first.
  for (const TagList* list = from; list; list = list->parent) {
    for (const void* entry = FirstEntry(list); entry; entry = ListNext(entry)) {
      int score = MatchScore(EntryKey(entry), key);
      if (score < 0 || score > bestScore) continue;
      if (score <= limit) {
        best = entry;
        limit = score - 1;
      }
      bestScore = score;
      // Nothing can beat 0, so the search ends here. This is also how a nearer list's entry hides
      // an equal key in its parents.
      if (score == 0) return best;
    }
  }
  return best;
}

const char* ValueOrNull(const void* entry) {
  return entry ? EntryValue(entry) : nullptr;
}

// --- Chain helpers ---

// True when linking child as list's override would make the chain circular.
bool WouldCycle(const TagList* list, const TagList* child) {
  // Both directions matter: a loop in the parent links would keep FindBestEntry from ending, and a
  // loop in the override links would do the same to InnermostActive.
  for (const TagList* up = list; up; up = up->parent) {
    if (up == child) return true;
  }
  for (const TagList* down = child; down; down = down->overrideChild) {
    if (down == list) return true;
  }
  return false;
}

// The lists from the outermost ancestor down to list.
std::vector<const TagList*> ChainFromRoot(const TagList* list) {
  // Collected from list upwards, then reversed through the reverse iterators.
  std::vector<const TagList*> chain;
  for (const TagList* up = list; up; up = up->parent) chain.push_back(up);
  return {chain.rbegin(), chain.rend()};
}

Result SetTagIn(TagList* list, const char* key, const char* value, bool useChild) {
  if (!list || !key) return kErrTagListArgument;
  // The key is stored with the marker rather than removed, since with no entry here a parent's
  // value would show through again.
  if (!value || *value == '\0') value = kTagDeleteMarker;
  // The recursion reaches the innermost active child first; if the write fails there, it is tried
  // one level further out.
  if (useChild && list->childActive == 1 && list->overrideChild &&
      SetTagIn(list->overrideChild, key, value, true) == kOk) {
    return kOk;
  }
  // The new entry is built before the old one goes, so key and value may point into
  // the old entry, and a failed allocation leaves the old value in place.
  void* entry = NewEntry(key, value);
  if (!entry) return kErrTagListMemory;
  for (void* old = FirstEntry(list); old; old = ListNext(old)) {
    // Keys are compared literally, so "A?" and "AB" are different keys here and can stand side by
    // side, though a lookup for "AB" matches both.
    if (StrCmpNoCase(EntryKey(old), EntryKey(entry)) == 0) {
      UnlinkAndFree(list, old);
      break;
    }
  }
  if (ListAppend(list->entries, entry) != kOk) {
    (void)ListFreeNode(entry);
    return kErrTagListArgument;
  }
  return kOk;
}

// Folds with the same ASCII rule as the list's key comparison, so keys that differ only in case
// share one hash slot in SetTags.
std::string FoldedKey(const char* key) {
  std::string folded(key);
  for (char& c : folded) c = FoldAscii(c);
  return folded;
}

// Snapshot of the matching entries of an enumeration, so that callers may change the
// lists while they work through it. False when the enumeration cannot start.
struct TagPair {
  std::string key;
  std::string value;
};
bool CollectWithPrefix(const TagList* list, const char* prefix, std::vector<TagPair>* out) {
  TagEnum* tagEnum = BeginTagEnum(list, prefix);
  if (!tagEnum) return false;
  while (const char* rest = TagEnumNext(tagEnum)) {
    // TagEnumNext returns the text after the prefix; stepping back by the prefix length gives the
    // entry start that EntryValue needs.
    const char* key = rest - tagEnum->prefixLength;
    out->push_back({key, EntryValue(key)});
  }
  (void)EndTagEnum(tagEnum);
  return true;
}

bool HasNoTildeOrWildcard(const std::string& text) {
  return text.find_first_of("~?") == std::string::npos;
}

// Replaces the first `from.size()` characters of every own key that begins with from.
// A renamed key that now equals another key of the list replaces that entry, so each
// key stays unique and lookups, SetTag and commits agree on its value.
void RenamePass(TagList* list, const std::string& from, const std::string& to) {
  // from and to must have equal length, because the key is overwritten inside its block.
  // ListNext(entry) is read only after the inner loop, so removing the entry that followed does no
  // harm.
  for (void* entry = FirstEntry(list); entry; entry = ListNext(entry)) {
    char* key = EntryKey(entry);
    if (!BeginsWith(key, from.c_str(), from.size())) continue;
    std::memcpy(key, to.data(), to.size());
    void* other = FirstEntry(list);
    while (other) {
      // Fetched before the comparison, since other may be freed on the next line.
      void* following = ListNext(other);
      if (other != entry && StrCmpNoCase(EntryKey(other), key) == 0) UnlinkAndFree(list, other);
      other = following;
    }
  }
}

bool IsBlankForNumber(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Trailing blanks still count as a whole number: "12 " gives kWhole, "12px" gives kTrailingText.
NumberParse StatusAfter(const char* end) {
  while (IsBlankForNumber(*end)) ++end;
  return *end == '\0' ? NumberParse::kWhole : NumberParse::kTrailingText;
}

}  // namespace

// --- Lists and chains ---

TagList* CreateTagList() {
  auto* list = static_cast<TagList*>(MemAlloc(sizeof(TagList)));
  if (!list) return nullptr;
  list->entries = ListCreate();
  // Left NULL when the first list failed, so the single test below catches either failure.
  list->auxList = list->entries ? ListCreate() : nullptr;
  if (!list->auxList) {
    (void)ListDestroy(list->entries);
    (void)MemFree(list);
    return nullptr;
  }
  // parent, overrideChild, auxCount and childActive are not assigned here, so a new root list
  // depends on MemAlloc handing out zeroed memory.
  list->typeTag = kTagListTypeTag;
  return list;
}

void SwapTagEntries(TagList* a, TagList* b) {
  if (!a || !b) return;
  // The entry blocks themselves do not move, so a value pointer taken from a stays usable but now
  // belongs to b.
  std::swap(a->entries, b->entries);
  std::swap(a->auxList, b->auxList);
  std::swap(a->auxCount, b->auxCount);
}

Result DestroyTagList(TagList* list) {
  if (!list) return kOk;
  // The second test matters for lists from CopyTagListOwnEntries: they name a parent without being
  // its override child, and destroying one must leave the parent's link alone.
  if (list->parent && list->parent->overrideChild == list) {
    list->parent->overrideChild = nullptr;
    list->parent->childActive = 0;
  }
  if (TagList* child = list->overrideChild) {
    // An active child is owned and freed along with the list. An inactive one survives and only
    // loses its parent pointer.
    if (list->childActive == 1) {
      (void)DestroyTagList(child);
    } else if (child->parent == list) {
      child->parent = nullptr;
    }
  }
  (void)ListDestroy(list->entries);
  (void)ListDestroy(list->auxList);
  (void)MemFree(list);
  return kOk;
}

TagList* PushTagOverrideList(TagList* list) {
  if (!list) return nullptr;
  TagList* child = CreateTagList();
  if (!child) return nullptr;
  SetTagOverrideList(list, child);
  return child;
}

void SetTagOverrideList(TagList* list, TagList* child) {
  if (!list) return;
  if (!child) {
    // Only the link is dropped. The former child is not freed and keeps its parent pointer, so
    // whoever holds it still has to destroy it.
    list->overrideChild = nullptr;
    list->childActive = 0;
    return;
  }
  if (WouldCycle(list, child)) return;
  list->overrideChild = child;
  list->childActive = 1;
  child->parent = list;
}

TagList* GetTagOverrideList(const TagList* list) {
  return list ? list->overrideChild : nullptr;
}

Result CommitTagOverrides(TagList* child) {
  if (!child) return kErrTagListArgument;
  TagList* parent = child->parent;
  if (!parent) return kErrTagListNoParent;
  // With the child switched off, SetTag writes into the parent itself. Left active, the writes
  // would go back into child and replace entries of the list being walked.
  uint16_t savedActive = parent->childActive;
  parent->childActive = 0;
  Result first = kOk;
  for (const void* entry = FirstEntry(child); entry; entry = ListNext(entry)) {
    const char* key = EntryKey(entry);
    if (std::strchr(key, '?')) continue;
    Result r = SetTag(parent, key, EntryValue(entry));
    // A failure does not stop the commit; later entries are still tried and the first error is
    // returned.
    if (r != kOk && first == kOk) first = r;
  }
  parent->childActive = savedActive;
  return first;
}

// --- Reading ---

const char* FindTagBestMatch(const TagList* list, const char* key) {
  if (!list) return nullptr;
  return ValueOrNull(FindBestEntry(InnermostActive(list), key, kNoScore));
}

const char* FindTagExact(const TagList* list, const char* key) {
  if (!list) return nullptr;
  return ValueOrNull(FindBestEntry(InnermostActive(list), key, 0));
}

const char* GetTag(const TagList* list, const char* key) {
  const char* value = FindTagBestMatch(list, key);
  // A marker ends the lookup as absent; the search does not go on to a parent's value or to a
  // weaker match.
  return (value && !IsDeleteMarker(value)) ? value : nullptr;
}

ParsedInt ParseIntText(const char* text) {
  if (!text) return {0, NumberParse::kNoNumber};
  const char* p = text;
  while (IsBlankForNumber(*p)) ++p;
  bool negative = (*p == '-');
  if (*p == '-' || *p == '+') ++p;
  // No blank may stand between sign and digits: "- 5" has no number.
  if (!IsDigit(*p)) return {0, NumberParse::kNoNumber};
  int64_t magnitude = 0;
  bool tooLarge = false;
  for (; IsDigit(*p); ++p) {
    // Adding stops once the limit is passed, so the 64-bit sum cannot overflow however many digits
    // follow.
    if (!tooLarge) magnitude = magnitude * 10 + (*p - '0');
    // One past INT32_MAX is the magnitude of INT32_MIN.
    if (magnitude > int64_t{INT32_MAX} + 1) tooLarge = true;
  }
  // 2147483648 gets through the loop because it is valid after a minus sign; without one it is
  // rejected here.
  if (!negative && magnitude > INT32_MAX) tooLarge = true;
  if (tooLarge) return {0, NumberParse::kOutOfRange};
  return {static_cast<int32_t>(negative ? -magnitude : magnitude), StatusAfter(p)};
}

ParsedReal ParseRealText(const char* text) {
  if (!text) return {0.0, NumberParse::kNoNumber};
  const char* p = text;
  while (IsBlankForNumber(*p)) ++p;
  bool negative = (*p == '-');
  if (*p == '-' || *p == '+') ++p;
  // Only digits or a point before a digit start a number here; from_chars would also
  // take a second sign, "inf" and "nan".
  bool startsNumber = IsDigit(*p) || (*p == '.' && IsDigit(p[1]));
  if (!startsNumber) {
    // Only the first three letters are tested, so "infinity" and any other text starting with
    // "inf" count as out of range.
    bool namesSpecial = StrNCmpNoCase(p, "INF", 3) == 0 || StrNCmpNoCase(p, "NAN", 3) == 0;
    return {0.0, namesSpecial ? NumberParse::kOutOfRange : NumberParse::kNoNumber};
  }
  double value = 0.0;
  // The sign was consumed above because from_chars does not accept a leading '+'. It takes the
  // longest valid number, so "1.5e" gives 1.5 with "e" left as trailing text.
  auto [end, error] = std::from_chars(p, p + std::strlen(p), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range || !std::isfinite(value)) {
    return {0.0, NumberParse::kOutOfRange};
  }
  if (error != std::errc()) return {0.0, NumberParse::kNoNumber};
  return {negative ? -value : value, StatusAfter(end)};
}

int32_t GetTagInt(const TagList* list, const char* key) {
  ParsedInt parsed = ParseIntText(GetTag(list, key));
  return parsed.status == NumberParse::kOutOfRange ? 0 : parsed.value;
}

double GetTagDouble(const TagList* list, const char* key) {
  return ParseRealText(GetTag(list, key)).value;
}

// --- Writing ---

Result SetTag(TagList* list, const char* key, const char* value) {
  return SetTagIn(list, key, value, true);
}

Result SetTags(TagList* list, std::span<const TagAssignment> assignments) {
  if (!list) return kErrTagListArgument;
  TagList* target = list;
  while (target->childActive == 1 && target->overrideChild) target = target->overrideChild;

  // The last assignment of each key, and the new entry made from it.
  struct Winner {
    size_t assignment = 0;
    void* entry = nullptr;
    bool oldRemoved = false;
  };
  std::unordered_map<std::string, Winner> winners;
  winners.reserve(assignments.size());
  std::vector<Winner*> winnerOf(assignments.size());
  // Each key records the index of its last assignment. For A=1, B=2, a=3, key "A" ends at index 2
  // and "B" at 1, so B=2 is appended first and a=3 after it.
  for (size_t i = 0; i < assignments.size(); ++i) {
    Winner& winner = winners.try_emplace(FoldedKey(assignments[i].key.c_str())).first->second;
    winner.assignment = i;
    // Pointers to unordered_map elements stay valid when more are inserted, so they can be kept
    // across the loop.
    winnerOf[i] = &winner;
  }
  Result first = kOk;
  std::vector<void*> appended;
  appended.reserve(winners.size());
  for (size_t i = 0; i < assignments.size(); ++i) {
    const TagAssignment& a = assignments[i];
    Winner* found = winnerOf[i];
    if (found->assignment != i) continue;
    const char* value = a.value.empty() ? kTagDeleteMarker : a.value.c_str();
    // All new entries are built before any old one goes. Where this fails, entry stays NULL and
    // the removal loop below keeps the old entry.
    found->entry = NewEntry(a.key.c_str(), value);
    if (!found->entry) {
      if (first == kOk) first = kErrTagListMemory;
      continue;
    }
    appended.push_back(found->entry);
  }
  // As SetTag does, only the first old entry of a key goes.
  void* old = FirstEntry(target);
  // The new entries are not linked until this scan is over, so it cannot mistake one of them for
  // an old entry.
  while (old) {
    void* following = ListNext(old);
    auto found = winners.find(FoldedKey(EntryKey(old)));
    if (found != winners.end() && found->second.entry && !found->second.oldRemoved) {
      found->second.oldRemoved = true;
      UnlinkAndFree(target, old);
    }
    old = following;
  }
  for (void* entry : appended) {
    if (ListAppend(target->entries, entry) != kOk) {
      (void)ListFreeNode(entry);
      if (first == kOk) first = kErrTagListArgument;
    }
  }
  return first;
}

Result SetTagLocal(TagList* list, const char* key, const char* value) {
  return SetTagIn(list, key, value, false);
}

Result SetTagInt(TagList* list, const char* key, int16_t value) {
  // The longest text, "-32768", has 6 characters, so to_chars cannot fail here and the NUL always
  // fits.
  char text[8];
  auto [end, error] = std::to_chars(text, text + sizeof text - 1, value);
  *end = '\0';
  return SetTag(list, key, text);
}

Result SetTagDouble(TagList* list, const char* key, double value, int digits) {
  // A value that formats as 0, or that is no number at all, reads as absent anyway.
  if (value == 0.0 || !std::isfinite(value)) return SetTag(list, key, "");
  constexpr int kMaxDigits = 40;
  digits = digits < 1 ? 1 : (digits > kMaxDigits ? kMaxDigits : digits);
  // Besides the digits there must be room for a sign, a point, leading zeros or an exponent, and
  // the NUL. With 3 digits, 1234567 becomes "1.23e+06".
  char text[kMaxDigits + 32];
  auto [end, error] =
      std::to_chars(text, text + sizeof text - 1, value, std::chars_format::general, digits);
  if (error != std::errc()) return kErrTagListArgument;
  if (end > text && end[-1] == '.') --end;
  *end = '\0';
  return SetTag(list, key, text);
}

Result DeleteTagsWithPrefix(TagList* list, const char* prefix) {
  if (!list) return kErrTagListArgument;
  std::vector<TagPair> found;
  if (!CollectWithPrefix(list, prefix, &found)) return kErrNoMemoryBlock;
  Result first = kOk;
  for (const TagPair& pair : found) {
    // A key held by several lists appears several times in the snapshot; once it has been deleted,
    // the later ones are skipped here.
    if (!GetTag(list, pair.key.c_str())) continue;
    Result r = SetTag(list, pair.key.c_str(), "");
    if (r != kOk && first == kOk) first = r;
  }
  return first;
}

Result CopyTagsToPrefix(TagList* list, const char* newPrefix, const char* oldPrefix) {
  if (!list) return kErrTagListArgument;
  std::string from = OrEmpty(oldPrefix);
  std::string to = OrEmpty(newPrefix);
  std::vector<TagPair> found;
  // The snapshot also bounds the loop. Copying "A" to "AA" turns "A1" into "AA1", which begins
  // with "A" too; a live enumeration would meet it at the tail and go on to "AAA1" without end.
  if (!CollectWithPrefix(list, from.c_str(), &found)) return kErrNoMemoryBlock;
  for (const TagPair& pair : found) {
    std::string rest = pair.key.substr(from.size());
    // Looked up afresh, so a key found in several lists gets the value in force, not that of the
    // list it was met in. The pointer may lead into an entry SetTag replaces, which SetTag allows.
    const char* value = GetTag(list, (from + rest).c_str());
    Result r = SetTag(list, (to + rest).c_str(), value);
    if (r != kOk) return r;
  }
  return kOk;
}

Result ClearTagList(TagList* list) {
  if (!list) return kErrTagListArgument;
  List* fresh = ListCreate();
  if (!fresh) return kErrNoMemoryBlock;
  (void)ListDestroy(list->entries);
  // Only the own entries go; parent, override child and auxiliary list stay, and pointers to the
  // old values become stale.
  list->entries = fresh;
  return kOk;
}

// --- Copies ---

TagList* CopyTagList(const TagList* list) {
  if (!list) return nullptr;
  TagList* copy = CreateTagList();
  if (!copy) return nullptr;
  // Outermost first, so SetTag lets each inner list overwrite what it inherits. A replaced key
  // moves to the tail, so the order can differ from the source.
  for (const TagList* level : ChainFromRoot(list)) {
    for (const void* entry = FirstEntry(level); entry; entry = ListNext(entry)) {
      if (SetTag(copy, EntryKey(entry), EntryValue(entry)) != kOk) {
        (void)DestroyTagList(copy);
        return nullptr;
      }
    }
  }
  return copy;
}

TagList* CopyTagListOwnEntries(const TagList* list) {
  if (!list) return nullptr;
  TagList* copy = CreateTagList();
  if (!copy) return nullptr;
  for (const void* entry = FirstEntry(list); entry; entry = ListNext(entry)) {
    // Entries are duplicated one by one without SetTag, which keeps their order.
    void* duplicate = NewEntry(EntryKey(entry), EntryValue(entry));
    if (!duplicate) {
      (void)DestroyTagList(copy);
      return nullptr;
    }
    (void)ListAppend(copy->entries, duplicate);
  }
  // The link is one-way: the copy inherits from the parent, but the parent's override child is
  // unchanged.
  copy->parent = list->parent;
  return copy;
}

Result CopyTagsForFormat(const TagList* src, TagList* dst, const char* fmt, const char* newPrefix,
                         const char* prefix) {
  if (!src || !dst) return kErrTagListArgument;
  const std::string format = OrEmpty(fmt);
  const std::string from = OrEmpty(prefix);
  const std::string to = OrEmpty(newPrefix);

  // Copies the best match of src (without its override child) for key to newKey.
  auto copyValue = [&](const std::string& key, const std::string& newKey) -> Result {
    // Starts at src itself rather than its innermost active child, so pending overrides are not
    // copied.
    const void* entry = FindBestEntry(src, key.c_str(), kNoScore);
    if (!entry) return kOk;
    return SetTag(dst, newKey.c_str(), EntryValue(entry));
  };

  std::vector<TagPair> found;
  // The temporary string lives until the call returns, and the enumeration ends inside it, so the
  // borrowed prefix stays valid. With fmt "PNG", prefix "OLD" and newPrefix "NEW", "PNGOLDQ" is
  // written as "PNGNEWQ".
  if (!CollectWithPrefix(src, (format + from).c_str(), &found)) return kErrNoMemoryBlock;
  for (const TagPair& pair : found) {
    std::string rest = pair.key.substr(format.size() + from.size());
    if (Result r = copyValue(pair.key, format + to + rest); r != kOk) return r;
  }

  found.clear();
  if (!CollectWithPrefix(src, from.c_str(), &found)) return kErrNoMemoryBlock;
  for (const TagPair& pair : found) {
    std::string rest = pair.key.substr(from.size());
    if (!HasNoTildeOrWildcard(rest)) continue;
    if (Result r = copyValue(pair.key, to + rest); r != kOk) return r;
  }

  found.clear();
  // Runs after the renaming passes, so where src already holds a key under the new name, its value
  // replaces the one copied there.
  if (!CollectWithPrefix(src, format.c_str(), &found)) return kErrNoMemoryBlock;
  for (const TagPair& pair : found) {
    if (!HasNoTildeOrWildcard(pair.key.substr(format.size()))) continue;
    if (Result r = copyValue(pair.key, pair.key); r != kOk) return r;
  }

  // Colour remapping pairs travel with every format.
  found.clear();
  if (!CollectWithPrefix(src, "RGB", &found)) return kErrNoMemoryBlock;
  for (const TagPair& pair : found) {
    // Uses the snapshot's value without a lookup. The outermost list comes first, so the innermost
    // value is written last and wins.
    if (Result r = SetTag(dst, pair.key.c_str(), pair.value.c_str()); r != kOk) return r;
  }
  return kOk;
}

Result RenameTagPrefixInPlace(TagList* list, const char* fmt, const char* oldPrefix,
                              const char* newPrefix) {
  if (!list) return kOk;
  const std::string from = OrEmpty(oldPrefix);
  const std::string to = OrEmpty(newPrefix);
  // Unequal lengths would not fit the fixed key blocks, and an empty prefix would match every key
  // without changing it.
  if (from.size() != to.size() || from.empty()) return kOk;
  const std::string format = OrEmpty(fmt);
  RenamePass(list, from, to);
  RenamePass(list, format + from, format + to);
  // These are literal question marks, so only keys stored with three leading '?' are renamed.
  RenamePass(list, "???" + from, "???" + to);
  return kOk;
}

// --- Enumeration ---

TagEnum* BeginTagEnum(const TagList* list, const char* prefix) {
  auto* tagEnum = static_cast<TagEnum*>(MemAlloc(sizeof(TagEnum)));
  if (!tagEnum) return nullptr;
  tagEnum->start = list;
  tagEnum->prefix = OrEmpty(prefix);
  tagEnum->prefixLength = std::strlen(tagEnum->prefix);
  // levels counts the parent steps from start to the list being scanned. With a parent and a
  // grandparent it begins at 2 on the grandparent, then goes to 1 and 0, where 0 is start itself.
  int levels = 0;
  const TagList* outermost = list;
  while (outermost && outermost->parent) {
    outermost = outermost->parent;
    ++levels;
  }
  tagEnum->current = outermost;
  tagEnum->levels = levels;
  tagEnum->next = static_cast<const char*>(FirstEntry(outermost));
  return tagEnum;
}

const char* TagEnumNext(TagEnum* tagEnum) {
  if (!tagEnum) return nullptr;
  while (tagEnum->current) {
    while (const char* entry = tagEnum->next) {
      // Advanced before returning, so the caller may set the key just handed out, which frees its
      // entry.
      tagEnum->next = static_cast<const char*>(ListNext(entry));
      if (BeginsWith(entry, tagEnum->prefix, tagEnum->prefixLength)) {
        return entry + tagEnum->prefixLength;
      }
    }
    if (tagEnum->levels == 0) {
      tagEnum->current = nullptr;
      break;
    }
    // One level further down towards the starting list.
    --tagEnum->levels;
    const TagList* level = tagEnum->start;
    // Lists have no dependable link downwards, as a parent's override child may be another list,
    // so the next level is found by climbing again from start.
    for (int i = 0; i < tagEnum->levels; ++i) level = level->parent;
    tagEnum->current = level;
    tagEnum->next = static_cast<const char*>(FirstEntry(level));
  }
  return nullptr;
}

Result EndTagEnum(TagEnum* tagEnum) {
  return tagEnum ? MemFree(tagEnum) : kOk;
}

// --- Diagnostics ---

int ValidateTagListMemory(const TagList* list) {
  if (!list) return 0;
  for (const TagList* level = list; level; level = level->overrideChild) {
    if (!ValidateListBlocks(level->entries)) return 0;
    // Tested after the level's own blocks, so an inactive child is not checked. Parents are not
    // visited either.
    if (level->childActive != 1) break;
  }
  return 1;
}

}  // namespace krpls::core
