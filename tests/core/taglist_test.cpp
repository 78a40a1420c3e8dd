/*
 * Tests tag lists: ordered key and value stores whose lookups treat a stored '?' as a wildcard and
 * follow links to an override child and to parents. A read begins at the active override child, if
 * there is one, and goes on through the list to its parents; SetTag writes to that child. Tests
 * build lists with Make and compare stored order through Entries. The fixture destroys the lists
 * in owned_ and then compares allocated bytes with the starting value, so a list created another
 * way must be added there or destroyed by its test.
 */
#include "core/taglist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"

namespace krpls::core {
namespace {

using Pairs = std::vector<std::pair<const char*, const char*>>;

std::vector<std::pair<std::string, std::string>> Entries(const TagList* list) {
  std::vector<std::pair<std::string, std::string>> out;
  for (void* p = ListHead(list->entries); p; p = ListNext(p)) {
    const char* key = static_cast<const char*>(p);
    // An entry is one block holding the key, a zero, the value and a zero, and the list hands out
    // a pointer to the key. For KEY the value therefore starts 4 bytes in. Parents are not
    // visited, so the result shows this list alone.
    out.emplace_back(key, key + std::strlen(key) + 1);
  }
  return out;
}

std::string Text(const char* value) {
  return value ? value : "(null)";
}

// Every test must give back all memory it took from the allocator.
class TagListTest : public ::testing::Test {
 protected:
  void SetUp() override { baseline_ = MemAllocatedBytes(); }
  void TearDown() override {
    // Failures a test requested but did not use up must not hit the calls below.
    MemFailNextAllocations(0);
    for (TagList* list : owned_) EXPECT_EQ(DestroyTagList(list), kOk);
    EXPECT_EQ(MemAllocatedBytes(), baseline_);
  }

  TagList* Make(const Pairs& pairs, TagList* parent = nullptr) {
    TagList* list = CreateTagList();
    EXPECT_NE(list, nullptr);
    for (const auto& [key, value] : pairs) EXPECT_EQ(SetTag(list, key, value), kOk);
    list->parent = parent;
    owned_.insert(owned_.begin(), list);  // children first, before their parents
    return list;
  }

  // Destroyed from the front. A list takes its active override child with it, so a child that is
  // listed here must stand before its parent: destroyed first, it unhooks itself and is not freed
  // twice.
  std::vector<TagList*> owned_;
  uint32_t baseline_ = 0;
};

TEST_F(TagListTest, BestMatchThroughParents) {
  struct Case {
    const char* label;
    Pairs parent;
    Pairs child;
    const char* key;
    const char* fromChild;
    const char* fromParent;
  };
  const Case cases[] = {
      {"exact beats wildcard",
       {},
       {{"??????CPROC", "A"}, {"PCXTIFCPROC", "B"}},
       "PCXTIFCPROC",
       "B",
       nullptr},
      {"wildcard is the only candidate",
       {},
       {{"??????CPROC", "A"}, {"PCXTIFCPROC", "B"}},
       "PCXBMPCPROC",
       "A",
       nullptr},
      {"keys fold ASCII case", {}, {{"PcxTifCproc", "B"}}, "pcxTIFcproc", "B", nullptr},
      {"only a-z fold", {}, {{"\xE9", "x"}}, "\xC9", nullptr, nullptr},
      {"'?' is not the end of a key", {}, {{"KEY?", "1"}}, "KEY", nullptr, nullptr},
      {"stored key shorter than asked", {}, {{"KEY", "1"}}, "KEY?", nullptr, nullptr},
      {"'?' in the asked key", {}, {{"KEY", "1"}}, "K?Y", "1", nullptr},
      {"'?' facing '?' is no substitution",
       {},
       {{"AXC", "letter"}, {"A?C", "wild"}},
       "A?C",
       "wild",
       nullptr},
      {"fewest substitutions win", {}, {{"A??D", "two"}, {"AB?D", "one"}}, "ABCD", "one", nullptr},
      {"equal scores: set earlier wins",
       {},
       {{"A?C", "first"}, {"?BC", "second"}},
       "ABC",
       "first",
       nullptr},
      {"parent's better match beats child's wildcard",
       {{"???TIFCPROC", "parent"}},
       {{"??????CPROC", "child"}},
       "PCXTIFCPROC",
       "parent",
       "parent"},
      {"child's better match wins",
       {{"??????CPROC", "parent"}},
       {{"???TIFCPROC", "child"}},
       "PCXTIFCPROC",
       "child",
       "parent"},
      {"equal scores: the nearer list wins",
       {{"???TIFCPROC", "parent"}},
       {{"PCX???CPROC", "child"}},
       "PCXTIFCPROC",
       "child",
       "parent"},
      {"child's exact match beats everything",
       {{"PCXTIFCPROC", "parent"}},
       {{"??????CPROC", "wild"}, {"PCXTIFCPROC", "child"}},
       "PCXTIFCPROC",
       "child",
       "parent"},
      {"child's DELETEME hides the parent's key",
       {{"KEY", "parent"}},
       {{"KEY", "deleteme"}},
       "KEY",
       nullptr,
       "parent"},
      {"an equally good DELETEME in the child hides",
       {{"KE?", "parent"}},
       {{"K?Y", "DELETEME"}},
       "KEY",
       nullptr,
       "parent"},
      {"inherited from the parent", {{"ROT", "90"}}, {}, "ROT", "90", "90"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TagList* parent = Make(c.parent);
    TagList* child = Make(c.child, parent);
    EXPECT_EQ(Text(GetTag(child, c.key)), Text(c.fromChild));
    EXPECT_EQ(Text(GetTag(parent, c.key)), Text(c.fromParent));
  }
}

TEST_F(TagListTest, BestMatchAndExactSkipTheDeleteTest) {
  TagList* parent = Make({{"KEY", "parent"}, {"??????CPROC", "wild"}});
  TagList* child = Make({{"KEY", ""}}, parent);
  EXPECT_EQ(GetTag(child, "KEY"), nullptr);
  // The two Find functions return the marker as stored, while GetTag turns it into null. Code that
  // must tell a deleted key from an absent one needs these.
  EXPECT_STREQ(FindTagBestMatch(child, "KEY"), "DELETEME");
  EXPECT_STREQ(FindTagExact(child, "key"), "DELETEME");
  EXPECT_STREQ(FindTagBestMatch(child, "PCXTIFCPROC"), "wild");
  EXPECT_EQ(FindTagExact(child, "PCXTIFCPROC"), nullptr);
  // The exact search also reaches the parent and ignores case, but here '?' stands for itself.
  EXPECT_STREQ(FindTagExact(child, "??????cproc"), "wild");
  EXPECT_EQ(GetTag(nullptr, "KEY"), nullptr);
  EXPECT_EQ(GetTag(child, nullptr), nullptr);
}

// Callers pass headers' lists as they are; a missing list holds no key.
TEST_F(TagListTest, NullListAnswersNoSuchKey) {
  EXPECT_EQ(FindTagBestMatch(nullptr, "KEY"), nullptr);
  EXPECT_EQ(FindTagExact(nullptr, "KEY"), nullptr);
  EXPECT_EQ(GetTagInt(nullptr, "KEY"), 0);
  EXPECT_EQ(GetTagDouble(nullptr, "KEY"), 0.0);
  EXPECT_EQ(GetTagOverrideList(nullptr), nullptr);
  EXPECT_EQ(CopyTagList(nullptr), nullptr);
  EXPECT_EQ(ValidateTagListMemory(nullptr), 0);
  TagEnum* keys = BeginTagEnum(nullptr, "");
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(TagEnumNext(keys), nullptr);
  EXPECT_EQ(EndTagEnum(keys), kOk);
}

TEST_F(TagListTest, SettingMovesTheEntryToTheTail) {
  TagList* list = Make({{"A?C", "first"}, {"?BC", "second"}});
  EXPECT_STREQ(GetTag(list, "ABC"), "first");
  ASSERT_EQ(SetTag(list, "a?c", "again"), kOk);
  // Both keys match ABC with one substitution, so the order in the list decides. Setting A?C again
  // moved it behind ?BC, and the answer changes although neither key did.
  EXPECT_STREQ(GetTag(list, "ABC"), "second");
  // The key is replaced without regard to case and keeps the latest spelling.
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(Entries(list), (std::vector<Entry>{{"?BC", "second"}, {"a?c", "again"}}));
}

// Storing many assignments at once ends as storing them one by one: the last one of a
// key wins and takes its place at the tail, keys match without case, old entries of
// other keys keep their order, an empty value stores the marker, and the writes go to
// the active override child.
TEST_F(TagListTest, SetTagsEndsAsSetTagOneByOne) {
  // In the list itself this leaves KEEP, TAIL, new, B, last, a?c. NEW is stored and later replaced
  // by the marker under new; B and A?C leave their old places and end up where their last
  // assignment puts them.
  const std::vector<TagAssignment> assignments = {
      {"b", "1"}, {"NEW", "x"}, {"A?C", "w"}, {"new", ""}, {"B", "2"}, {"last", "z"}, {"a?c", "v"}};
  for (bool withChild : {false, true}) {
    SCOPED_TRACE(withChild ? "override child" : "list itself");
    TagList* one = Make({{"KEEP", "k"}, {"B", "old"}, {"A?C", "old"}, {"TAIL", "t"}});
    TagList* all = Make({{"KEEP", "k"}, {"B", "old"}, {"A?C", "old"}, {"TAIL", "t"}});
    if (withChild) {
      // From here on one and all name the override children, and their parents are reached through
      // parent. The last comparison in the loop shows that the lists underneath end up alike as
      // well.
      one = PushTagOverrideList(one);
      all = PushTagOverrideList(all);
      ASSERT_EQ(SetTag(one, "b", "child"), kOk);
      ASSERT_EQ(SetTag(all, "b", "child"), kOk);
      owned_.insert(owned_.begin(), {one, all});
    }
    for (const TagAssignment& a : assignments) {
      ASSERT_EQ(SetTag(one, a.key.c_str(), a.value.c_str()), kOk);
    }
    ASSERT_EQ(SetTags(all, assignments), kOk);
    EXPECT_EQ(Entries(all), Entries(one));
    EXPECT_EQ(Entries(all->parent ? all->parent : all), Entries(one->parent ? one->parent : one));
  }
  EXPECT_EQ(SetTags(nullptr, assignments), kErrTagListArgument);
}

// A key whose new entry cannot be made keeps its old value; the others are stored.
TEST_F(TagListTest, SetTagsKeepsTheOldValueWhenMemoryRunsOut) {
  TagList* list = Make({{"A", "old"}, {"B", "old"}});
  const std::vector<TagAssignment> assignments = {{"A", "new"}, {"B", "new"}};
  MemFailNextAllocations(1);
  // The error does not mean that nothing was stored: the failure hit A, and B was still replaced.
  EXPECT_EQ(SetTags(list, assignments), kErrTagListMemory);
  MemFailNextAllocations(0);
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(Entries(list), (std::vector<Entry>{{"A", "old"}, {"B", "new"}}));
}

TEST_F(TagListTest, EmptyValuesStoreTheDeleteMarker) {
  TagList* list = Make({{"KEY", "1"}});
  ASSERT_EQ(SetTag(list, "KEY", ""), kOk);
  // A key that was not there gets a marker too, so that it can hide the same key in a parent.
  ASSERT_EQ(SetTag(list, "NOBODY", nullptr), kOk);
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(Entries(list), (std::vector<Entry>{{"KEY", "DELETEME"}, {"NOBODY", "DELETEME"}}));
  EXPECT_EQ(GetTag(list, "KEY"), nullptr);
  ASSERT_EQ(SetTag(list, "OTHER", "deleteMe"), kOk);
  EXPECT_EQ(GetTag(list, "OTHER"), nullptr);
}

TEST_F(TagListTest, ValuesPointingIntoTheListCanBeStored) {
  TagList* list = Make({{"KEY", "value"}});
  // The value points into the very entry being replaced, so the new entry has to be complete
  // before the old one is freed. Below, the same holds for the key.
  ASSERT_EQ(SetTag(list, "KEY", GetTag(list, "KEY")), kOk);
  EXPECT_STREQ(GetTag(list, "KEY"), "value");
  const char* storedKey = static_cast<const char*>(ListHead(list->entries));
  ASSERT_EQ(SetTag(list, storedKey, ""), kOk);
  EXPECT_STREQ(FindTagExact(list, "KEY"), "DELETEME");
}

TEST_F(TagListTest, OverrideChildTakesWritesAndReadsFirst) {
  TagList* settings = Make({{"ROT", "0"}});
  TagList* child = PushTagOverrideList(settings);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetTagOverrideList(settings), child);
  EXPECT_EQ(child->parent, settings);
  ASSERT_EQ(SetTag(settings, "ROT", "90"), kOk);
  // SetTagLocal bypasses the active child, which is why the child still has one entry afterwards;
  // reading DEP through the child finds it in the parent.
  ASSERT_EQ(SetTagLocal(settings, "DEP", "8"), kOk);
  EXPECT_STREQ(GetTag(settings, "ROT"), "90");
  EXPECT_EQ(Entries(child).size(), 1u);
  EXPECT_STREQ(GetTag(child, "DEP"), "8");

  // Switching the flag off hides the child from reads but keeps the link, so it can be switched on
  // again.
  settings->childActive = 0;
  EXPECT_STREQ(GetTag(settings, "ROT"), "0");
  settings->childActive = 1;

  // A child that cannot take the value leaves it to the list itself.
  MemFailNextAllocations(1);
  // The call succeeds although the child got nothing. While the child lacks this key, reads still
  // find it in the list itself.
  ASSERT_EQ(SetTag(settings, "CPROC", "DIFF"), kOk);
  EXPECT_EQ(Entries(child).size(), 1u);
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(Entries(settings).back(), (Entry{"CPROC", "DIFF"}));

  // Destroying the list destroys its active child (the fixture checks the memory).
  owned_.erase(owned_.begin());
  EXPECT_EQ(DestroyTagList(settings), kOk);
}

TEST_F(TagListTest, DestroyingAChildUnhooksItFromItsParent) {
  TagList* settings = Make({});
  TagList* child = PushTagOverrideList(settings);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(DestroyTagList(child), kOk);
  EXPECT_EQ(settings->overrideChild, nullptr);
  EXPECT_EQ(settings->childActive, 0);

  // An inactive override child survives its parent without pointing at freed memory.
  TagList* parent = CreateTagList();
  TagList* inactive = Make({{"K", "v"}});
  SetTagOverrideList(parent, inactive);
  // Switched off first, because destroying a list destroys an active child with it, and the
  // fixture still owns this one.
  parent->childActive = 0;
  EXPECT_EQ(DestroyTagList(parent), kOk);
  EXPECT_EQ(inactive->parent, nullptr);
  EXPECT_STREQ(GetTag(inactive, "K"), "v");
}

TEST_F(TagListTest, OverrideLinksThatWouldLoopAreRefused) {
  TagList* root = Make({{"K", "root"}});
  TagList* child = PushTagOverrideList(root);
  ASSERT_NE(child, nullptr);
  owned_.insert(owned_.begin(), child);
  SetTagOverrideList(root, root);
  // This link would make root both the parent and the child of the same list, and a lookup could
  // go round without end. The refusal is silent, as nothing is returned, so the test looks at the
  // links.
  SetTagOverrideList(child, root);
  EXPECT_EQ(root->overrideChild, child);
  EXPECT_EQ(child->overrideChild, nullptr);
  EXPECT_STREQ(GetTag(root, "K"), "root");
  SetTagOverrideList(root, nullptr);
  EXPECT_EQ(root->overrideChild, nullptr);
  EXPECT_EQ(root->childActive, 0);
}

TEST_F(TagListTest, CommitCopiesPlainKeysIntoTheParentItself) {
  TagList* settings = Make({{"ROT", "0"}, {"DEP", "8"}});
  TagList* child = PushTagOverrideList(settings);
  ASSERT_NE(child, nullptr);
  owned_.insert(owned_.begin(), child);
  ASSERT_EQ(SetTag(settings, "ROT", "90"), kOk);
  ASSERT_EQ(SetTag(settings, "DEP", ""), kOk);
  ASSERT_EQ(SetTag(settings, "???CRV", "3"), kOk);
  ASSERT_EQ(CommitTagOverrides(child), kOk);
  EXPECT_EQ(settings->childActive, 1);
  EXPECT_EQ(settings->overrideChild, child);
  EXPECT_EQ(Entries(child).size(), 3u);
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(Entries(settings), (std::vector<Entry>{{"ROT", "90"}, {"DEP", "DELETEME"}}));

  TagList* orphan = Make({{"K", "v"}});
  EXPECT_EQ(CommitTagOverrides(orphan), kErrTagListNoParent);
  EXPECT_EQ(CommitTagOverrides(nullptr), kErrTagListArgument);
}

TEST_F(TagListTest, SetTagErrors) {
  TagList* list = Make({{"KEY", "old"}});
  MemFailNextAllocations(1);
  EXPECT_EQ(SetTag(list, "KEY", "new"), kErrTagListMemory);
  MemFailNextAllocations(1);
  // Storing the marker needs memory as well, and its failure leaves the old value.
  EXPECT_EQ(SetTag(list, "KEY", ""), kErrTagListMemory);
  EXPECT_STREQ(GetTag(list, "KEY"), "old");

  EXPECT_EQ(SetTag(nullptr, "KEY", "v"), kErrTagListArgument);
  EXPECT_EQ(SetTag(list, nullptr, "v"), kErrTagListArgument);
  List* entries = list->entries;
  list->entries = nullptr;
  EXPECT_EQ(SetTag(list, "KEY", "v"), kErrTagListArgument);
  // Put back so that TearDown can free the entries and the memory count comes out even.
  list->entries = entries;
}

TEST_F(TagListTest, CreateFailsCleanly) {
  MemFailNextAllocations(1);
  EXPECT_EQ(CreateTagList(), nullptr);
  MemFailNextAllocations(0);
  EXPECT_EQ(DestroyTagList(nullptr), kOk);
}

TEST_F(TagListTest, NumberTexts) {
  struct IntCase {
    const char* text;
    int32_t value;
    NumberParse status;
  };
  // Parsing takes the longest decimal number at the start, after blanks and a sign. 0x10 is
  // therefore 0 followed by text, and 3.7 stops at the point. A number outside int32_t yields 0
  // and is not clamped to the nearest limit.
  const IntCase ints[] = {
      {"42", 42, NumberParse::kWhole},
      {" \t-17 ", -17, NumberParse::kWhole},
      {"+5", 5, NumberParse::kWhole},
      {"12abc", 12, NumberParse::kTrailingText},
      {"0x10", 0, NumberParse::kTrailingText},
      {"3.7", 3, NumberParse::kTrailingText},
      {"abc", 0, NumberParse::kNoNumber},
      {"", 0, NumberParse::kNoNumber},
      {"-", 0, NumberParse::kNoNumber},
      {"- 5", 0, NumberParse::kNoNumber},
      {"2147483647", 2147483647, NumberParse::kWhole},
      {"-2147483648", INT32_MIN, NumberParse::kWhole},
      {"2147483648", 0, NumberParse::kOutOfRange},
      {"-2147483649", 0, NumberParse::kOutOfRange},
      {"99999999999999999999999999", 0, NumberParse::kOutOfRange},
  };
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.text);
    ParsedInt parsed = ParseIntText(c.text);
    EXPECT_EQ(parsed.value, c.value);
    EXPECT_EQ(parsed.status, c.status);
  }

  struct RealCase {
    const char* text;
    double value;
    NumberParse status;
  };
  // An exponent without digits is left as trailing text, so 1e is 1. Infinity and NaN count as out
  // of range, while NONE, which merely begins like a word, is no number.
  const RealCase reals[] = {
      {"2.5", 2.5, NumberParse::kWhole},           {" -0.25", -0.25, NumberParse::kWhole},
      {"+1e3", 1000.0, NumberParse::kWhole},       {".5", 0.5, NumberParse::kWhole},
      {"-.5in", -0.5, NumberParse::kTrailingText}, {"1e", 1.0, NumberParse::kTrailingText},
      {"3.5xyz", 3.5, NumberParse::kTrailingText}, {"1e400", 0.0, NumberParse::kOutOfRange},
      {"-1e400", 0.0, NumberParse::kOutOfRange},   {"inf", 0.0, NumberParse::kOutOfRange},
      {"NaN", 0.0, NumberParse::kOutOfRange},      {"--1", 0.0, NumberParse::kNoNumber},
      {".", 0.0, NumberParse::kNoNumber},          {"abc", 0.0, NumberParse::kNoNumber},
      {"NONE", 0.0, NumberParse::kNoNumber},
  };
  for (const RealCase& c : reals) {
    SCOPED_TRACE(c.text);
    ParsedReal parsed = ParseRealText(c.text);
    EXPECT_EQ(parsed.value, c.value);
    EXPECT_EQ(parsed.status, c.status);
  }
}

TEST_F(TagListTest, NumericAccessors) {
  TagList* list = Make({{"W", "640"},
                        {"JUNK", "12px"},
                        {"HUGE", "4294967296"},
                        {"WORD", "abc"},
                        {"R", "2.5"},
                        {"RHUGE", "1e999"}});
  // The accessors drop the parse status: leading digits count, and an absent key, a word and an
  // overflow all read as 0.
  EXPECT_EQ(GetTagInt(list, "W"), 640);
  EXPECT_EQ(GetTagInt(list, "JUNK"), 12);
  EXPECT_EQ(GetTagInt(list, "HUGE"), 0);
  EXPECT_EQ(GetTagInt(list, "WORD"), 0);
  EXPECT_EQ(GetTagInt(list, "ABSENT"), 0);
  EXPECT_EQ(GetTagDouble(list, "R"), 2.5);
  EXPECT_EQ(GetTagDouble(list, "W"), 640.0);
  EXPECT_EQ(GetTagDouble(list, "RHUGE"), 0.0);
  EXPECT_EQ(GetTagDouble(list, "ABSENT"), 0.0);

  struct IntStore {
    int16_t value;
    const char* text;
  };
  const IntStore intStores[] = {{0, "0"}, {-32768, "-32768"}, {32767, "32767"}};
  for (const IntStore& c : intStores) {
    ASSERT_EQ(SetTagInt(list, "I", c.value), kOk);
    EXPECT_STREQ(GetTag(list, "I"), c.text);
    EXPECT_EQ(GetTagInt(list, "I"), c.value);
  }

  struct RealStore {
    double value;
    int digits;
    const char* text;
  };
  // digits counts significant digits, not decimals: 1234.5678 at 4 gives 1235, and larger or
  // smaller magnitudes switch to an exponent. A count of 0 still yields one digit, so 2.7 becomes
  // 3. Zero of either sign is stored as the marker, hence the check with FindTagExact, as GetTag
  // would answer null.
  const RealStore stores[] = {
      {2.0, 4, "2"},
      {2.5, 4, "2.5"},
      {-1.5, 4, "-1.5"},
      {1234.5678, 4, "1235"},
      {12345678.0, 4, "1.235e+07"},
      {0.000012345, 3, "1.23e-05"},
      {2.7, 0, "3"},
      {0.1, 32, "0.10000000000000000555111512312578"},
      {0.0, 4, "DELETEME"},
      {-0.0, 4, "DELETEME"},
  };
  for (const RealStore& c : stores) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(SetTagDouble(list, "D", c.value, c.digits), kOk);
    EXPECT_STREQ(FindTagExact(list, "D"), c.text);
  }
}

std::vector<std::string> Enumerate(const TagList* list, const char* prefix) {
  std::vector<std::string> out;
  TagEnum* tagEnum = BeginTagEnum(list, prefix);
  EXPECT_NE(tagEnum, nullptr);
  // TagEnumNext returns a pointer into the stored key, just past the prefix, so the value still
  // follows after the next zero byte.
  while (const char* rest = TagEnumNext(tagEnum)) {
    out.push_back(std::string(rest) + "=" + (rest + std::strlen(rest) + 1));
  }
  EXPECT_EQ(TagEnumNext(tagEnum), nullptr);
  EXPECT_EQ(EndTagEnum(tagEnum), kOk);
  return out;
}

TEST_F(TagListTest, EnumerationWalksFromTheOutermostParent) {
  TagList* root = Make({{"ALIAS_FAX_G3", "r"}, {"OTHER", "x"}});
  TagList* parent = Make({{"alias_tif_tiff", "p"}, {"ALIAS", "short"}}, root);
  TagList* child = Make({{"ALIAS_TIF_TIFF", "c"}, {"ALIAS_GONE", ""}}, parent);
  TagList* over = PushTagOverrideList(child);
  ASSERT_NE(over, nullptr);
  owned_.insert(owned_.begin(), over);
  ASSERT_EQ(SetTag(child, "ALIAS_OVER", "o"), kOk);

  using Strings = std::vector<std::string>;
  // Entries come from the outermost list inwards, so a reader that lets later ones win ends with
  // the nearest value. Nothing is merged: tif_tiff appears twice, and the marker of GONE is
  // reported. ALIAS is shorter than the prefix and does not match, and ALIAS_OVER is missing
  // because the override child is not walked.
  EXPECT_EQ(Enumerate(child, "ALIAS_"),
            (Strings{"FAX_G3=r", "tif_tiff=p", "TIF_TIFF=c", "GONE=DELETEME"}));
  EXPECT_EQ(Enumerate(parent, "Alias_"), (Strings{"FAX_G3=r", "tif_tiff=p"}));
  EXPECT_EQ(Enumerate(root, ""), (Strings{"ALIAS_FAX_G3=r", "OTHER=x"}));
  EXPECT_EQ(Enumerate(child, "NONE"), Strings{});
}

TEST_F(TagListTest, DeleteTagsWithPrefixHidesParentKeys) {
  TagList* parent = Make({{"FOOA", "1"}, {"BAR", "2"}});
  TagList* child = Make({{"FOOB", "3"}, {"FOOC", "DELETEME"}}, parent);
  ASSERT_EQ(DeleteTagsWithPrefix(child, "foo"), kOk);
  EXPECT_EQ(GetTag(child, "FOOA"), nullptr);
  EXPECT_EQ(GetTag(child, "FOOB"), nullptr);
  EXPECT_STREQ(GetTag(child, "BAR"), "2");
  EXPECT_STREQ(GetTag(parent, "FOOA"), "1");
  using Entry = std::pair<std::string, std::string>;
  // FOOC already held the marker and keeps its place. FOOA gets one in the child to hide the
  // parent's value, FOOB has its value replaced, and both stand at the tail in enumeration order.
  // The parent is not touched.
  EXPECT_EQ(Entries(child),
            (std::vector<Entry>{{"FOOC", "DELETEME"}, {"FOOA", "DELETEME"}, {"FOOB", "DELETEME"}}));
  MemFailNextAllocations(1);
  EXPECT_EQ(DeleteTagsWithPrefix(child, "BAR"), kErrNoMemoryBlock);
}

TEST_F(TagListTest, CopyTagsToPrefix) {
  TagList* parent = Make({{"~~~ROT", "90"}});
  TagList* list = Make({{"~~~CPROC", "DIFF"}, {"~~~DEP", "DELETEME"}, {"PRNDEP", "8"}}, parent);
  // The new prefix comes before the old one in the arguments. Inherited keys are copied into the
  // list itself, and a marker is copied like a value, so PRNDEP loses its 8.
  ASSERT_EQ(CopyTagsToPrefix(list, "PRN", "~~~"), kOk);
  EXPECT_STREQ(GetTag(list, "PRNROT"), "90");
  EXPECT_STREQ(GetTag(list, "PRNCPROC"), "DIFF");
  EXPECT_EQ(GetTag(list, "PRNDEP"), nullptr);
  EXPECT_EQ(FindTagExact(parent, "PRNROT"), nullptr);

  // A new prefix that extends the old one copies each key once.
  TagList* grow = Make({{"A1", "x"}});
  // AB1 itself begins with A, so a walk that met its own results would go on to ABB1.
  ASSERT_EQ(CopyTagsToPrefix(grow, "AB", "A"), kOk);
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(Entries(grow), (std::vector<Entry>{{"A1", "x"}, {"AB1", "x"}}));
}

TEST_F(TagListTest, CopiesOfLists) {
  TagList* root = Make({{"A", "root"}, {"B", "root"}, {"C", "root"}});
  TagList* child = Make({{"B", "child"}, {"C", "DELETEME"}}, root);
  TagList* over = PushTagOverrideList(child);
  ASSERT_NE(over, nullptr);
  owned_.insert(owned_.begin(), over);
  ASSERT_EQ(SetTag(child, "D", "override"), kOk);

  // The full copy folds the parents into one list without a parent. The child's B replaces the
  // root's, and C keeps its marker. D is missing because it lives in the override child, which
  // neither kind of copy includes.
  TagList* full = CopyTagList(child);
  ASSERT_NE(full, nullptr);
  owned_.insert(owned_.begin(), full);
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(full->parent, nullptr);
  EXPECT_EQ(Entries(full), (std::vector<Entry>{{"A", "root"}, {"B", "child"}, {"C", "DELETEME"}}));

  TagList* own = CopyTagListOwnEntries(child);
  ASSERT_NE(own, nullptr);
  owned_.insert(owned_.begin(), own);
  EXPECT_EQ(own->parent, root);
  EXPECT_EQ(Entries(own), Entries(child));

  MemFailNextAllocations(1);
  EXPECT_EQ(CopyTagList(child), nullptr);
  MemFailNextAllocations(1);
  EXPECT_EQ(CopyTagListOwnEntries(child), nullptr);
}

TEST_F(TagListTest, CopyTagsForFormat) {
  TagList* parent = Make({{"~~~ROT", "90"}, {"~~~DEP", "4"}});
  TagList* src = Make({{"TIF~~~CPROC", "A"},
                       {"~~~DEP", "8"},
                       {"~~~BKGD", "DELETEME"},
                       {"~~~C?ROC", "wild"},
                       {"~~~~X", "tilde"},
                       {"TIFFLAV", "F"},
                       {"TIF???CRV", "3"},
                       {"RGB000000", "FFFFFF"},
                       {"OTHER", "o"}},
                      parent);
  TagList* over = PushTagOverrideList(src);
  ASSERT_NE(over, nullptr);
  owned_.insert(owned_.begin(), over);
  ASSERT_EQ(SetTag(src, "~~~DEP", "2"), kOk);
  TagList* dst = Make({});

  // Three groups come out in order: TIF~~~ and ~~~ keys with ~~~ turned into PRN, then TIFFLAV and
  // RGB000000 unchanged. PRNDEP is 8: the source beats its parent's 4, and the override child's 2
  // is not looked at. Left out are the keys with a '?', ~~~~X, whose remainder begins with another
  // tilde, and OTHER.
  ASSERT_EQ(CopyTagsForFormat(src, dst, "TIF", "PRN", "~~~"), kOk);
  using Entry = std::pair<std::string, std::string>;
  EXPECT_EQ(Entries(dst), (std::vector<Entry>{{"TIFPRNCPROC", "A"},
                                              {"PRNROT", "90"},
                                              {"PRNDEP", "8"},
                                              {"PRNBKGD", "DELETEME"},
                                              {"TIFFLAV", "F"},
                                              {"RGB000000", "FFFFFF"}}));

  MemFailNextAllocations(1);
  EXPECT_EQ(CopyTagsForFormat(src, dst, "TIF", "PRN", "~~~"), kErrNoMemoryBlock);
}

TEST_F(TagListTest, RenameTagPrefixInPlace) {
  TagList* list = Make({{"~~~CPROC", "c"},
                        {"TIF~~~ROT", "r"},
                        {"???~~~DEP", "d"},
                        {"X~~~", "x"},
                        {"PRNW", "stale"},
                        {"~~~W", "fresh"}});
  ASSERT_EQ(RenameTagPrefixInPlace(list, "TIF", "~~~", "PRN"), kOk);
  using Entry = std::pair<std::string, std::string>;
  // A renamed key replaces an entry already holding the new name.
  EXPECT_EQ(Entries(list), (std::vector<Entry>{{"PRNCPROC", "c"},
                                               {"TIFPRNROT", "r"},
                                               {"???PRNDEP", "d"},
                                               {"X~~~", "x"},
                                               {"PRNW", "fresh"}}));
  // The new prefix is longer than the old one, so a renamed key needs more room than it had.
  ASSERT_EQ(RenameTagPrefixInPlace(list, "TIF", "PRN", "LONGER"), kOk);
  EXPECT_STREQ(GetTag(list, "PRNCPROC"), "c");
}

TEST_F(TagListTest, ClearTagList) {
  TagList* list = Make({{"A", "1"}});
  MemFailNextAllocations(1);
  // Clearing needs memory itself. When that fails no entry has been dropped yet, so the list stays
  // whole.
  EXPECT_EQ(ClearTagList(list), kErrNoMemoryBlock);
  EXPECT_STREQ(GetTag(list, "A"), "1");
  EXPECT_EQ(ClearTagList(list), kOk);
  EXPECT_EQ(GetTag(list, "A"), nullptr);
  EXPECT_EQ(ListCount(list->entries), 0u);
}

TEST_F(TagListTest, ValidateTagListMemoryCoversActiveChildren) {
  TagList* settings = Make({{"A", "1"}});
  TagList* child = PushTagOverrideList(settings);
  ASSERT_NE(child, nullptr);
  owned_.insert(owned_.begin(), child);
  ASSERT_EQ(SetTag(settings, "B", "2"), kOk);
  EXPECT_EQ(ValidateTagListMemory(settings), 1);
  EXPECT_EQ(ValidateTagListMemory(nullptr), 0);

  // The guard word follows the node's usable bytes.
  auto* node = static_cast<uint8_t*>(ListHead(child->entries)) - sizeof(ListNode);
  uint8_t* guard = node + MemUsableSize(node);
  guard[0] ^= 0xFF;
  EXPECT_EQ(ValidateTagListMemory(settings), 0);
  // An inactive child is not checked, so its damaged guard goes unreported here.
  settings->childActive = 0;
  EXPECT_EQ(ValidateTagListMemory(settings), 1);
  settings->childActive = 1;
  // The second XOR restores the guard, which must be intact before the fixture frees the entry.
  guard[0] ^= 0xFF;
  EXPECT_EQ(ValidateTagListMemory(settings), 1);
}

}  // namespace
}  // namespace krpls::core
