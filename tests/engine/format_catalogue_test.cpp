/*
 * Pins down what the catalogue builder, the options-dialog lookup, the string-list readers, the
 * list filter and AllocPow2 return for known records and settings. Settings go into a tag list
 * owned by the fixture, the builder reads them, and the result usually lands in a Catalogue that
 * frees its block at scope exit. The dialog tests add a source catalogue built before each test.
 * The string-list tests read the same source records as one flat run of items. Where an allocation
 * failure is armed, the test sets the counter back to 0, because the setting could otherwise
 * outlive it.
 */
#include "engine/format_catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/list.h"
#include "core/memory.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "engine/string_list.h"

namespace krpls::engine {
namespace {

using Settings = std::vector<std::pair<const char*, const char*>>;

// Owns the block in entries. Pass it by pointer: a copy would hold the same pointer, and its
// destructor would free the block a second time.
struct Catalogue {
  FormatCatalogueEntry* entries = nullptr;
  int32_t count = 0;
  ~Catalogue() { FreeBlockReturnTrue(entries); }

  const FormatCatalogueEntry* Find(const char* tag) const {
    for (int32_t i = 0; i < count; ++i) {
      if (std::strcmp(entries[i].tag, tag) == 0) return &entries[i];
    }
    return nullptr;
  }
  int32_t IndexOf(const char* tag) const {
    const FormatCatalogueEntry* entry = Find(tag);
    return entry ? static_cast<int32_t>(entry - entries) : -1;
  }
};

class CatalogueFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(settings_ = core::CreateTagList()); }
  void TearDown() override { core::DestroyTagList(settings_); }

  // Adds to whatever the tag list already holds, so a loop over cases must clear it first. A
  // failed ASSERT returns from this helper only; the calling test carries on.
  void Set(const Settings& settings) {
    for (const auto& [key, value] : settings) ASSERT_EQ(core::SetTag(settings_, key, value), kOk);
  }
  // Call once per Catalogue: a second call would overwrite entries without freeing the first
  // block. An empty catalogue still has a non-null pointer, so null here means failure.
  void Build(Catalogue* catalogue, uint16_t firstId = kSourceCatalogueId) {
    catalogue->entries = BuildFormatCatalogue(settings_, firstId, &catalogue->count);
    ASSERT_NE(catalogue->entries, nullptr);
  }

  core::TagList* settings_ = nullptr;
};

TEST_F(CatalogueFixture, RecordsGiveSortedEntriesWithTheirFields) {
  Catalogue sources, destinations;
  Build(&sources);
  Build(&destinations, kDestinationCatalogueId);
  EXPECT_EQ(sources.count, 42);
  EXPECT_EQ(destinations.count, 38);
  for (const Catalogue* catalogue : {&sources, &destinations}) {
    for (int32_t i = 1; i < catalogue->count; ++i) {
      // Strictly less, ignoring case, proves both the order and that no tag occurs twice.
      EXPECT_LT(core::StrCmpNoCase(catalogue->entries[i - 1].tag, catalogue->entries[i].tag), 0)
          << catalogue->entries[i].tag;
    }
  }
  // The string table lists KMX before IMG; the catalogue does not.
  EXPECT_LT(sources.IndexOf("IMG"), sources.IndexOf("KMX"));

  struct Expected {
    const char* tag;
    const char* description;
    uint16_t kind;
    uint16_t number;
  };
  const Expected expected[] = {
      {"CUT", "Dr. Halo", kFormatKindRaster, 213},
      {"CGM", "CGM Metafile", kFormatKindVector, 0},
      {"CLP", "Windows Clipboard", kFormatKindMetafile, 0},
      {"RIR", "Vesko Systems RIR", kFormatKindMetafile, 216},
      {"RLE", "Windows Compressed Bitmap", kFormatKindRaster, 0},
      {"WPG", "WordPerfect", kFormatKindMetafile, 0},  // the last record, without '~'
  };
  for (const Expected& e : expected) {
    const FormatCatalogueEntry* entry = sources.Find(e.tag);
    ASSERT_NE(entry, nullptr) << e.tag;
    EXPECT_STREQ(entry->description, e.description) << e.tag;
    EXPECT_EQ(entry->kind, e.kind) << e.tag;
    EXPECT_EQ(entry->number, e.number) << e.tag;
  }
  ASSERT_NE(destinations.Find("EPS"), nullptr);
  EXPECT_STREQ(destinations.Find("EPS")->description, "Encapsulated PostScript");
}

TEST_F(CatalogueFixture, RemovalAndAliasSettings) {
  struct Case {
    const char* label;
    Settings settings;
    int32_t count;
    std::vector<std::pair<const char*, const char*>> present;  // tag, description
    std::vector<const char*> absent;
  };
  // Counts start from the 42 source records: a removal gives 42 - 1 = 41, one alias 42 + 1 = 43,
  // two aliases 44, and a removal with an alias of the same record 42 - 1 + 1 = 42. TIFFX has five
  // characters and is dropped whole; looking for TIFF shows that it is not cut to four.
  const Case cases[] = {
      {"remove", {{"REMOVE_TGA", "1"}}, 41, {}, {"TGA"}},
      {"alias", {{"ALIAS_TIF_TIFF", "1"}}, 43, {{"TIF", "TIFF"}, {"TIFF", "TIFF"}}, {}},
      {"alias of a removed record takes its place",
       {{"REMOVE_PCX", "1"}, {"ALIAS_PCX_PCC", "1"}},
       42,
       {{"PCC", "PC Paintbrush"}},
       {"PCX"}},
      {"two aliases",
       {{"ALIAS_JPG_JPEG", "1"}, {"ALIAS_JPG_JFIF", "ON"}},
       44,
       {{"JPEG", "JPEG"}, {"JFIF", "JPEG"}},
       {}},
      {"deleted settings count as absent",
       {{"REMOVE_BMP", ""}, {"ALIAS_BMP_DIB", "DELETEME"}},
       42,
       {{"BMP", "Windows/OS2 Bitmap"}},
       {"DIB"}},
      {"an alias too long for a tag is left out", {{"ALIAS_TIF_TIFFX", "1"}}, 42, {}, {"TIFF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The tag list lives for the whole test, so without this the removals and aliases of earlier
    // rows would add up.
    ASSERT_EQ(core::ClearTagList(settings_), kOk);
    Set(c.settings);
    Catalogue catalogue;
    Build(&catalogue);
    EXPECT_EQ(catalogue.count, c.count);
    for (const auto& [tag, description] : c.present) {
      ASSERT_NE(catalogue.Find(tag), nullptr) << tag;
      EXPECT_STREQ(catalogue.Find(tag)->description, description) << tag;
    }
    for (const char* tag : c.absent) EXPECT_EQ(catalogue.Find(tag), nullptr) << tag;
  }
}

TEST_F(CatalogueFixture, AliasSortsAfterItsRecord) {
  Set({{"ALIAS_TIF_TIFF", "1"}});
  Catalogue catalogue;
  Build(&catalogue);
  int32_t tif = catalogue.IndexOf("TIF");
  ASSERT_GE(tif, 0);
  // An alias is placed by its own tag, and TIFF follows TIF directly because no other tag sorts
  // between them. Its kind comes from the record it names.
  EXPECT_EQ(catalogue.IndexOf("TIFF"), tif + 1);
  EXPECT_EQ(catalogue.Find("TIFF")->kind, kFormatKindRaster);
}

// The key is set in both lists, but a build from the child must see it once: 42 + 1 = 43 entries,
// not 44.
TEST_F(CatalogueFixture, AliasHeldByParentAndChildIsAddedOnce) {
  core::TagList* child = core::CreateTagList();
  ASSERT_NE(child, nullptr);
  child->parent = settings_;
  Set({{"ALIAS_TIF_TIFF", "1"}});
  ASSERT_EQ(core::SetTag(child, "ALIAS_TIF_TIFF", "1"), kOk);
  int32_t count = 0;
  FormatCatalogueEntry* entries = BuildFormatCatalogue(child, kSourceCatalogueId, &count);
  EXPECT_EQ(count, 43);
  FreeBlockReturnTrue(entries);
  core::DestroyTagList(child);
}

TEST_F(CatalogueFixture, MissingRecordsGiveAnEmptyCatalogue) {
  Catalogue catalogue;
  // No records start at this id. Build also asserts a non-null pointer, which tells an empty
  // catalogue from a failed allocation.
  Build(&catalogue, 13299);
  EXPECT_EQ(catalogue.count, 0);
}

TEST_F(CatalogueFixture, NoMemoryGivesNull) {
  core::MemFailNextAllocations(1);
  // Starts at -1 so that the 0 expected below can only come from the call.
  int32_t count = -1;
  EXPECT_EQ(BuildFormatCatalogue(nullptr, kSourceCatalogueId, &count), nullptr);
  EXPECT_EQ(count, 0);
  core::MemFailNextAllocations(0);
}

// Adds a source catalogue for the lookups that take a FormatCatalogueState. The base SetUp must
// run first, since the build reads settings_, and teardown goes in reverse.
class OptionsDialogFixture : public CatalogueFixture {
 protected:
  void SetUp() override {
    CatalogueFixture::SetUp();
    app_.sourceFormats =
        BuildFormatCatalogue(settings_, kSourceCatalogueId, &app_.sourceFormatCount);
    ASSERT_NE(app_.sourceFormats, nullptr);
  }
  void TearDown() override {
    FreeBlockReturnTrue(app_.sourceFormats);
    CatalogueFixture::TearDown();
  }
  FormatCatalogueState app_{};
};

TEST_F(OptionsDialogFixture, FindSourceFormatIgnoresCase) {
  EXPECT_EQ(FindSourceFormat(app_, "pcx"), FindSourceFormat(app_, "PCX"));
  EXPECT_STREQ(app_.sourceFormats[FindSourceFormat(app_, "pcx")].tag, "PCX");
  EXPECT_EQ(FindSourceFormat(app_, "XYZ"), -1);
  EXPECT_EQ(FindSourceFormat(app_, nullptr), -1);
}

TEST_F(OptionsDialogFixture, SourceDialogs) {
  struct Case {
    const char* tag;
    bool clientDriven;
    uint16_t dialog;
  };
  // The lower-case pcl row checks that tags match without regard to case. An unknown tag gives 0,
  // and GIF drops from 235 to 0 once a client drives the options.
  const Case cases[] = {
      {"CGM", false, 232},
      {"CLP", false, 243},
      {"CUT", false, 1},
      {"KMX", false, 215},
      {"PCD", false, 240},
      {"pcl", false, 225},
      {"PGL", false, 214},
      {"PIC", false, 213},
      {"RIR", false, 215},
      {"GIF", false, 235},
      {"XYZ", false, 0},
      // A format with a dialog of its own keeps it while a client asks; the others get none.
      {"CGM", true, 232},
      {"GIF", true, 0},
      {"XYZ", true, 0},
  };
  for (const Case& c : cases) {
    app_.clientDrivenOptions = c.clientDriven;
    // Starts as a non-null value, so the check below shows that the call itself writes null.
    DialogProc proc = reinterpret_cast<DialogProc>(intptr_t{1});
    EXPECT_EQ(GetFormatOptionsDialog(app_, settings_, true, c.tag, &proc), c.dialog)
        << c.tag << (c.clientDriven ? " client driven" : "");
    EXPECT_EQ(proc, nullptr) << c.tag;
  }
}

TEST_F(OptionsDialogFixture, DestinationDialogs) {
  struct Case {
    const char* tag;
    uint16_t destKind;
    const char* faxType;
    uint16_t dialog;
  };
  // KFX appears twice: with FAXTYPE set to KFX it gets 220, without it the same 202 as BMP. CGM
  // and WMF, vector and metafile, share 203.
  const Case cases[] = {
      {"FAX", kFormatKindRaster, nullptr, 220},   {"KFX", kFormatKindRaster, "KFX", 220},
      {"EPS", kFormatKindVector, nullptr, 222},   {"ICO", kFormatKindRaster, nullptr, 238},
      {"JPG", kFormatKindRaster, nullptr, 239},   {"tif", kFormatKindRaster, nullptr, 221},
      {"BMP", kFormatKindRaster, nullptr, 202},   {"CGM", kFormatKindVector, nullptr, 203},
      {"WMF", kFormatKindMetafile, nullptr, 203}, {"KFX", kFormatKindRaster, nullptr, 202},
  };
  for (const Case& c : cases) {
    // A null value clears the setting, so the FAXTYPE of the second row does not reach later ones;
    // the last KFX row depends on that.
    ASSERT_EQ(core::SetTag(settings_, "FAXTYPE", c.faxType), kOk);
    app_.destKind = c.destKind;
    EXPECT_EQ(GetFormatOptionsDialog(app_, settings_, false, c.tag, nullptr), c.dialog) << c.tag;
  }
  EXPECT_EQ(IsClientDrivenOptions(app_), 0);
}

// --- String lists, read from the source catalogue records: the list from 13300 holds
// four items per record, and every record but the last ends with '~'.

TEST(StringList, ItemsCountAcrossEntries) {
  EXPECT_EQ(FindInStringList(kSourceCatalogueId, "ATT"), 0);
  // An index is record x 4 + field, both counted from 0: Dr. Halo is field 1 of record 6, so 6 x 4
  // + 1 = 25, and WordPerfect is field 1 of record 41, so 165.
  EXPECT_EQ(FindInStringList(kSourceCatalogueId, "dr. halo"), 25);
  // "213" stands last in its entry, right before the entry's final '~'.
  EXPECT_EQ(FindInStringList(kSourceCatalogueId, "213"), 27);
  EXPECT_EQ(FindInStringList(kSourceCatalogueId, "WordPerfect"), 165);
  EXPECT_EQ(FindInStringList(kSourceCatalogueId, "Dr."), -1);
  EXPECT_EQ(FindInStringList(kSourceCatalogueId, ""), -1);
  EXPECT_EQ(FindInStringList(13299, "ATT"), -1);

  struct Case {
    int32_t index;
    const char* item;  // nullptr: none
  };
  // The last valid index is 42 x 4 - 1 = 167; 168 and -1 lie just outside on either side.
  const Case cases[] = {{0, "ATT"}, {3, "0"},   {4, "BMP"},     {27, "213"},
                        {167, "0"}, {166, "M"}, {168, nullptr}, {-1, nullptr}};
  for (const Case& c : cases) {
    auto item = GetStringListItem(kSourceCatalogueId, c.index);
    ASSERT_EQ(item.has_value(), c.item != nullptr) << c.index;
    if (c.item) {
      EXPECT_EQ(*item, c.item) << c.index;
    }
  }
  EXPECT_FALSE(GetStringListItem(13299, 0).has_value());
  // A single entry without '~' is a list of one item.
  EXPECT_EQ(GetStringListItem(106, 0), "Error -106:  A block of memory has been corrupted.");
  EXPECT_FALSE(GetStringListItem(106, 1).has_value());
}

TEST(StringList, LoadStringListHasOnePointerPerItem) {
  int32_t pairs = -1;
  char** list = LoadStringList(kSourceCatalogueId, &pairs);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(pairs, 84);
  // 42 entries would give (42 + 1) x 2 = 86 slots; the list has 168 items.
  int32_t items = 0;
  while (list[items]) ++items;
  ASSERT_EQ(items, 168);
  EXPECT_GE(core::MemUsableSize(list), (168 + 1) * sizeof(char*));
  EXPECT_STREQ(list[0], "ATT");
  EXPECT_STREQ(list[1], "AT&T Group 4");
  EXPECT_STREQ(list[27], "213");
  EXPECT_STREQ(list[28], "DBX");
  EXPECT_STREQ(list[167], "0");
  // The strings lie back to back, each starting right after the terminator of the one before.
  for (int32_t i = 1; i < items; ++i)
    EXPECT_EQ(list[i], list[i - 1] + std::strlen(list[i - 1]) + 1);
  EXPECT_EQ(FreeStringArray(list), 1);

  char** single = LoadStringList(106, &pairs);
  ASSERT_NE(single, nullptr);
  // One item is half a pair and rounds down to 0, yet the array still holds it and its closing
  // null.
  EXPECT_EQ(pairs, 0);
  EXPECT_STREQ(single[0], "Error -106:  A block of memory has been corrupted.");
  EXPECT_EQ(single[1], nullptr);
  EXPECT_EQ(FreeStringArray(single), 1);

  EXPECT_EQ(LoadStringList(13299, &pairs), nullptr);
  EXPECT_EQ(pairs, 0);
  EXPECT_EQ(FreeStringArray(nullptr), 1);
}

TEST(StringList, LoadStringListWithoutMemoryLeavesNothingBehind) {
  uint32_t before = core::MemAllocatedBytes();
  int32_t pairs = -1;
  core::MemFailNextAllocations(1);  // the text block; the array is made and must go again
  EXPECT_EQ(LoadStringList(kSourceCatalogueId, &pairs), nullptr);
  core::MemFailNextAllocations(0);
  EXPECT_EQ(pairs, 0);
  EXPECT_EQ(core::MemAllocatedBytes(), before);
}

class FilterListFixture : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(core::ListDestroy(list_), kOk); }

  // Replaces list_, so an earlier list must be destroyed first. Each node gets size + 1 bytes so
  // that the copy includes the terminator.
  void Make(const std::vector<std::string>& items) {
    ASSERT_TRUE(list_ = core::ListCreate());
    for (const std::string& text : items) {
      auto* payload = static_cast<char*>(core::ListNewNode(text.size() + 1));
      ASSERT_NE(payload, nullptr);
      std::memcpy(payload, text.c_str(), text.size() + 1);
      ASSERT_EQ(core::ListAppend(list_, payload), kOk);
    }
  }
  std::vector<std::string> Items() const {
    std::vector<std::string> items;
    for (void* p = core::ListHead(list_); p; p = core::ListNext(p)) {
      items.emplace_back(static_cast<const char*>(p));
    }
    return items;
  }

  core::List* list_ = nullptr;
};

TEST_F(FilterListFixture, KeepsFirstItemAndNamedPowersOfTwo) {
  struct Case {
    const char* label;
    std::vector<std::string> items;
    const char* set;
    std::vector<std::string> kept;
  };
  // The set names bit depths, and an item stays if it equals 2 to the power of one of them. With
  // x1;4;8 these are 2, 16 and 256, so 32768 (2^15) goes. In the flavour code the number that
  // begins each part counts: 1, 4, 8 and 24. 2^32 needs more than 32 bits to compare. The first
  // item stays whatever it holds.
  const Case cases[] = {
      {"depths 1, 4, 8", {"2", "16", "256", "32768"}, "x1;4;8", {"2", "16", "256"}},
      {"flavour code",
       {"Same", "2", "16", "256", "32768", "16777216"},
       "I1B2;4P1;8P1;24R1;",
       {"Same", "2", "16", "256", "16777216"}},
      {"32 bits", {"Same", "16", "4294967296"}, "x32", {"Same", "4294967296"}},
      {"no depths", {"Same", "2", "16"}, "x", {"Same"}},
      {"empty set", {"Same", "2"}, "", {"Same"}},
      {"not numbers", {"Same", "abc", "0", "3"}, "x0;1;2", {"Same"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Make(c.items);
    // The filter works in place and hands back the list it was given.
    EXPECT_EQ(FilterListByIndexSet(list_, c.set), list_);
    EXPECT_EQ(Items(), c.kept);
    EXPECT_EQ(core::ListDestroy(list_), kOk);
    // TearDown destroys list_ as well; null keeps it from touching the list already gone.
    list_ = nullptr;
  }
}

TEST(AllocPow2, SizesAndFailures) {
  void* block = nullptr;
  // The second argument is the exponent: 2^8 = 256 bytes.
  ASSERT_EQ(AllocPow2(&block, 8), kOk);
  EXPECT_EQ(core::MemUsableSize(block), 256u);
  EXPECT_EQ(core::MemFree(block), kOk);

  // A non-null start shows that a failed call clears the pointer.
  block = reinterpret_cast<void*>(1);
  EXPECT_EQ(AllocPow2(&block, 63), kErrOutOfMemory);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(AllocPow2(&block, 40), kErrOutOfMemory);  // beyond what MemAlloc serves
  EXPECT_EQ(block, nullptr);
  core::MemFailNextAllocations(1);
  EXPECT_EQ(AllocPow2(&block, 4), kErrOutOfMemory);
  core::MemFailNextAllocations(0);
}

}  // namespace
}  // namespace krpls::engine
