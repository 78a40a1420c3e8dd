/*
 * Checks how format codes are turned into filter drivers and how the null writer behaves once
 * opened. Both driver tables are compared with literal lists, because lookup takes the first
 * matching entry and so depends on their order. Lookups run through a settings list that can
 * redirect a code, then hand the caller a private driver copy carrying the matched tag. Further
 * tests turn file extensions and configured aliases into tags. The last group opens, runs and
 * closes the null writer on real headers over a memory stream, watching its declared state, its
 * memory and its behaviour when an allocation fails.
 */
#include "engine/filter_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "engine/not_built.h"
#include "engine/null_writer.h"

namespace krpls::engine {
namespace {

using Settings = std::vector<std::pair<const char*, const char*>>;
using AliasList = std::vector<std::string>;

// The fixed order of both tables, each entry's own tag first.
const std::vector<AliasList> kExpectedReaders = {
    {"MSP", "MP1", "MP2"},
    {"MAC"},
    {"PCT"},
    {"DXF"},
    {"PCX", "PCC", "FCX"},
    {"DCX"},
    {"PIC"},
    {"SBP"},
    {"PGL"},
    {"CGM", "GMF"},
    {"RIR"},
    {"CG3", "FAX"},
    {"JTF"},
    {"PRD"},
    {"P10"},
    {"GEM"},
    {"ICA"},
    {"CAL"},
    {"ATT", "CG4"},
    {"KFX"},
    {"TXT"},
    {"PCL"},
    {"IMG"},
    {"DXN"},
    {"RIC", "001"},
    {"ADT", "F01", "F02"},
    {"TGS", "TRI"},
    {"BRK", "301"},
    {"EZF", "001"},
    {"EFX"},
    {"EF3"},
    {"JET", "FFF"},
    {"SMF"},
    {"WPF"},
    {"OAZ", "XFX"},
    {"F96"},
    {"TBF"},
    {"GAM"},
    {"TEF"},
    {"CAN"},
    {"CPF"},
    {"CFP"},
    {"SCI"},
    {"EPS"},
    {"TIF"},
    {"FTF"},
    {"WMF"},
    {"BMP", "RLE"},
    {"WPG"},
    {"TGA", "WIN", "VDA", "ICB", "VST"},
    {"CUT"},
    {"GIF"},
    {"IFF", "LBM"},
    {"DBX"},
    {"MIF"},
    {"GED"},
    {"GCA"},
    {"KMX"},
    {"DRW"},
    {"ED5"},
    {"TWN"},
    {"PCD"},
    {"CPR"},
    {"JPG"},
    {"SUN"},
    {"ICO"},
    {"CLP"},
    {"CAP"},
};

// Not a mirror of the reader list: PCX and FCX, and BMP and RLE, are separate writers but share
// one reader each. The code 001 stands under both RIC and EZF, so swapping those two entries would
// change which driver a lookup of 001 finds.
const std::vector<AliasList> kExpectedWriters = {
    {"TXT"},
    {"MSP", "MP1", "MP2"},
    {"MAC"},
    {"PCT"},
    {"PCX"},
    {"DCX"},
    {"FCX"},
    {"PIC"},
    {"CGM"},
    {"RIR"},
    {"GEM"},
    {"GAM"},
    {"NUL"},
    {"MCS"},
    {"PCL"},
    {"PGL"},
    {"CG3", "FAX"},
    {"JTF"},
    {"PRD"},
    {"DXN"},
    {"TIF"},
    {"FTF"},
    {"CAL"},
    {"ICA"},
    {"GCA"},
    {"ATT", "CG4"},
    {"KFX"},
    {"IMG"},
    {"MET"},
    {"WMF"},
    {"GPI"},
    {"RIC", "001"},
    {"ADT", "F01", "F02"},
    {"CFP"},
    {"TGS", "TRI"},
    {"BRK", "301"},
    {"EZF", "001"},
    {"EFX"},
    {"EF3"},
    {"JET", "FFF"},
    {"SMF"},
    {"WPF"},
    {"OAZ", "XFX"},
    {"F96"},
    {"TBF"},
    {"TEF"},
    {"SCI"},
    {"CPF"},
    {"BMP"},
    {"RLE"},
    {"EPS", "AI"},
    {"WPG"},
    {"GIF"},
    {"IFF", "LBM"},
    {"DBX"},
    {"TGA"},
    {"CUT"},
    {"CAN"},
    {"DXF"},
    {"GED"},
    {"KMX"},
    {"DRW"},
    {"JPG"},
    {"SUN"},
    {"ICO"},
    {"DIB"},
    {"BLT"},
};

// Walks the alias array up to its null terminator. An entry with a null array gives an empty list,
// which then fails the comparison instead of crashing the test.
AliasList Aliases(const FilterTableEntry& entry) {
  AliasList out;
  for (const char* const* alias = entry.aliases; alias && *alias; ++alias) out.emplace_back(*alias);
  return out;
}

// A settings list filled from (key, value) pairs.
class TagListHolder {
 public:
  // A setting that can't be stored is reported but doesn't stop construction, so the test goes on
  // with the remaining pairs.
  explicit TagListHolder(const Settings& settings) : list_(core::CreateTagList()) {
    for (const auto& [key, value] : settings) EXPECT_EQ(core::SetTag(list_, key, value), kOk);
  }
  ~TagListHolder() { core::DestroyTagList(list_); }
  // A copy would hold the same list pointer and destroy the list a second time.
  TagListHolder(const TagListHolder&) = delete;
  TagListHolder& operator=(const TagListHolder&) = delete;
  core::TagList* get() const { return list_; }

 private:
  core::TagList* list_;
};

// N is deduced from the span passed in, so tables of different sizes share one check. A failed
// ASSERT returns from this function only, so the writer table is still checked after a fatal
// mismatch in the reader table.
template <size_t N>
void ExpectTable(std::span<const FilterTableEntry, N> table, const std::vector<AliasList>& expected,
                 const char* name) {
  // Has to come before the loop, which indexes the expected list by table position.
  ASSERT_EQ(table.size(), expected.size()) << name;
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(std::string(name) + " entry " + std::to_string(i));
    EXPECT_EQ(Aliases(table[i]), expected[i]);
    // Fatal, because the next line reads the record through this pointer.
    ASSERT_NE(table[i].driver, nullptr);
    EXPECT_TRUE(table[i].driver->open && table[i].driver->process && table[i].driver->close);
  }
}

TEST(FormatTables, HoldEveryFormatInTheFixedOrder) {
  EXPECT_EQ(kReaderTableSize, 68u);
  EXPECT_EQ(kWriterTableSize, 67u);
  ExpectTable(ReaderTable(), kExpectedReaders, "reader");
  ExpectTable(WriterTable(), kExpectedWriters, "writer");
}

enum class Side { kReader, kWriter };

// Covers the path from code to entry. A setting named after the code replaces it before the tables
// are searched: WIN with WIN=TGA finds the TGA writer, though no writer lists WIN. A replacement
// of FAX, in either case, goes one step further through FAXTYPE, so F01 with F01=FAX and
// FAXTYPE=JTF ends at JTF. Without FAXTYPE that replacement is dropped and F01 finds its own
// entry, ADT.
TEST(FilterLookup, FindsTheFirstEntryHoldingTheResolvedCode) {
  struct Case {
    const char* label;
    Side side;
    const char* code;
    Settings settings;
    const char* entry;  // first alias of the entry found; NULL when none
    // The upper-case code that matched, which need not be the entry's first alias: pcc finds the
    // PCX reader and gives PCC.
    const char* tag;
  };
  const Case cases[] = {
      {"lower case", Side::kReader, "tif", {}, "TIF", "TIF"},
      {"mixed case", Side::kReader, "Tif", {}, "TIF", "TIF"},
      {"upper case", Side::kReader, "TIF", {}, "TIF", "TIF"},
      {"whole code must match", Side::kReader, "TIFF", {}, nullptr, nullptr},
      {"setting maps a long code", Side::kReader, "TIFF", {{"TIFF", "TIF"}}, "TIF", "TIF"},
      {"FAX alias", Side::kReader, "FAX", {}, "CG3", "FAX"},
      {"FAXTYPE alone redirects nothing", Side::kReader, "FAX", {{"FAXTYPE", "JTF"}}, "CG3", "FAX"},
      {"FAX setting with FAXTYPE",
       Side::kReader,
       "F01",
       {{"F01", "FAX"}, {"FAXTYPE", "JTF"}},
       "JTF",
       "JTF"},
      {"FAX setting any case",
       Side::kReader,
       "F01",
       {{"F01", "fax"}, {"FAXTYPE", "JTF"}},
       "JTF",
       "JTF"},
      {"FAX setting without FAXTYPE", Side::kReader, "F01", {{"F01", "FAX"}}, "ADT", "F01"},
      {"code setting redirects", Side::kReader, "WIN", {{"WIN", "TGA"}}, "TGA", "TGA"},
      {"reader alias WIN", Side::kReader, "win", {}, "TGA", "WIN"},
      {"writer has no WIN", Side::kWriter, "WIN", {}, nullptr, nullptr},
      {"writer WIN through setting", Side::kWriter, "WIN", {{"WIN", "TGA"}}, "TGA", "TGA"},
      {"001 is RIC's reader", Side::kReader, "001", {}, "RIC", "001"},
      {"001 is RIC's writer", Side::kWriter, "001", {}, "RIC", "001"},
      {"pcc reads as PCX", Side::kReader, "pcc", {}, "PCX", "PCC"},
      {"pcc writes nothing", Side::kWriter, "pcc", {}, nullptr, nullptr},
      {"FCX reads as PCX", Side::kReader, "FCX", {}, "PCX", "FCX"},
      {"FCX writer of its own", Side::kWriter, "FCX", {}, "FCX", "FCX"},
      {"RLE reads as BMP", Side::kReader, "RLE", {}, "BMP", "RLE"},
      {"RLE writer of its own", Side::kWriter, "rle", {}, "RLE", "RLE"},
      {"AI writes as EPS", Side::kWriter, "ai", {}, "EPS", "AI"},
      {"AI reads nothing", Side::kReader, "AI", {}, nullptr, nullptr},
      {"NUL writer", Side::kWriter, "nul", {}, "NUL", "NUL"},
      {"NUL is no reader", Side::kReader, "NUL", {}, nullptr, nullptr},
      {"last reader entry", Side::kReader, "CAP", {}, "CAP", "CAP"},
      {"last writer entry", Side::kWriter, "BLT", {}, "BLT", "BLT"},
      {"unknown", Side::kReader, "ZZZ", {}, nullptr, nullptr},
      {"empty", Side::kReader, "", {}, nullptr, nullptr},
      {"setting to nothing known", Side::kReader, "TIF", {{"TIF", "XYZ"}}, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TagListHolder tags(c.settings);
    // A recognisable filling, so that a miss can be shown to leave the caller's buffer untouched.
    char tag[4] = {'?', '?', '?', '\0'};
    const FilterTableEntry* entry = c.side == Side::kReader
                                        ? FindReaderEntry(c.code, tags.get(), tag)
                                        : FindWriterEntry(c.code, tags.get(), tag);
    if (!c.entry) {
      EXPECT_EQ(entry, nullptr);
      EXPECT_STREQ(tag, "???");
      continue;
    }
    // Ends the whole test on an unexpected miss, since the checks below dereference the entry;
    // later cases then don't run.
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->aliases[0], c.entry);
    EXPECT_STREQ(tag, c.tag);
  }
}

TEST(FilterLookup, GivesACopyWithTheTagAndLeavesTheTableRecord) {
  char tag[4] = {};
  const FilterTableEntry* entry = FindReaderEntry("PCX", nullptr, tag);
  ASSERT_NE(entry, nullptr);
  // Taken before the lookup below, so that any write to the shared record shows up as a
  // difference.
  const FilterDriver before = *entry->driver;

  FilterDriver driver{};
  ASSERT_EQ(FindReaderForTag("pcc", nullptr, &driver), kOk);
  EXPECT_STREQ(driver.tag, "PCC");
  EXPECT_EQ(driver.open, before.open);
  EXPECT_EQ(driver.process, before.process);
  EXPECT_EQ(driver.close, before.close);
  // Compares the whole record, tag included: PCC belongs in the caller's copy and must not reach
  // the table.
  EXPECT_EQ(std::memcmp(entry->driver, &before, sizeof(before)), 0);

  ASSERT_EQ(FindWriterForTag("Nul", nullptr, &driver), kOk);
  EXPECT_STREQ(driver.tag, "NUL");
  EXPECT_EQ(driver.open, &NullWriterOpen);
}

TEST(FilterLookup, NoEntryGivesTheUnsupportedCodes) {
  FilterDriver driver{};
  // Copies the terminator too. The tag must survive all three failed lookups, which shows that a
  // miss doesn't touch the caller's driver.
  std::memcpy(driver.tag, "KEP", 4);
  EXPECT_EQ(FindReaderForTag("TIFF", nullptr, &driver), kErrSourceTypeUnsupported);
  EXPECT_EQ(FindWriterForTag("TIFF", nullptr, &driver), kErrDestinationTypeUnsupported);
  // A null code counts as not found and gives the same result as an unknown one.
  EXPECT_EQ(FindReaderForTag(nullptr, nullptr, &driver), kErrSourceTypeUnsupported);
  EXPECT_STREQ(driver.tag, "KEP");
}

// Open and process both refuse, with the code for their own side, while close succeeds, so a
// caller can close after a refused open without getting a second error.
TEST(NotBuiltDriver, OpensWithTheUnsupportedCodes) {
  ImageHeader header{};
  EXPECT_EQ(notBuiltReaderDriver.open(&header, nullptr, &notBuiltReaderDriver),
            kErrSourceTypeUnsupported);
  EXPECT_EQ(notBuiltReaderDriver.process(&header), kErrSourceTypeUnsupported);
  EXPECT_EQ(notBuiltReaderDriver.close(&header), kOk);
  EXPECT_EQ(notBuiltWriterDriver.open(&header, &header, &notBuiltWriterDriver),
            kErrDestinationTypeUnsupported);
  EXPECT_EQ(notBuiltWriterDriver.process(&header), kErrDestinationTypeUnsupported);
  EXPECT_EQ(notBuiltWriterDriver.close(&header), kOk);
}

// Binds a test open into a table record for one test and puts the default back.
class ScopedDriverBinding {
 public:
  // The whole record is saved before open is replaced, so the destructor can also undo changes to
  // its other fields.
  ScopedDriverBinding(FilterDriver* record, FilterOpenFn open) : record_(record), saved_(*record) {
    record_->open = open;
  }
  // Runs even when a failed ASSERT leaves the test early. The record belongs to the shared table,
  // so a binding left behind would reach later tests in the same process.
  ~ScopedDriverBinding() { *record_ = saved_; }
  ScopedDriverBinding(const ScopedDriverBinding&) = delete;
  ScopedDriverBinding& operator=(const ScopedDriverBinding&) = delete;

 private:
  FilterDriver* record_;
  FilterDriver saved_;
};

// Sets done as a visible mark, so the test can tell that this function ran and not the driver's
// former process.
Result HandedOverProcess(ImageHeader* header) {
  header->done = 1;
  return kOk;
}

// Like a reader that finds its data belongs to another format's decoder.
Result HandingOverOpen(ImageHeader*, ImageHeader*, FilterDriver* self) {
  // Changes the record passed as self. That stays private to one open only because the caller
  // passes its own copy and not the table's record.
  self->process = HandedOverProcess;
  return kOk;
}

TEST(FilterLookup, RebindingInOpenChangesOnlyThatOpensCopy) {
  char tag[4] = {};
  const FilterTableEntry* entry = FindReaderEntry("TIF", nullptr, tag);
  ASSERT_NE(entry, nullptr);
  // Must come before the two lookups below, because each copies the record as it stands at that
  // moment.
  ScopedDriverBinding binding(entry->driver, HandingOverOpen);

  FilterDriver first{};
  FilterDriver second{};
  ASSERT_EQ(FindReaderForTag("TIF", nullptr, &first), kOk);
  ASSERT_EQ(FindReaderForTag("TIF", nullptr, &second), kOk);
  ImageHeader header{};
  // The copy is passed to its own open, so the new process lands in first and the next call goes
  // through it.
  ASSERT_EQ(first.open(&header, nullptr, &first), kOk);
  EXPECT_EQ(first.process(&header), kOk);
  EXPECT_EQ(header.done, 1);
  // Neither the copy taken earlier nor the table record may see the change; otherwise one
  // handed-over file would alter how the next is read.
  EXPECT_NE(second.process, &HandedOverProcess);
  EXPECT_NE(entry->driver->process, &HandedOverProcess);
}

// The direction matters where a format can be read under a name it isn't written under: pcc stays
// PCC for reading but becomes PCX for writing, as no writer lists PCC. An unknown extension comes
// back in upper case, and an empty one stays empty.
TEST(FormatTagOfExtension, TakesTheFormsLinuxFilesHave) {
  struct Case {
    const char* extension;
    bool destination;
    const char* tag;
  };
  const Case cases[] = {
      {"tiff", false, "TIF"}, {"Jpeg", true, "JPG"}, {"pcx", false, "PCX"}, {"pcc", false, "PCC"},
      {"pcc", true, "PCX"},   {"cg3", true, "CG3"},  {"fax", true, "FAX"},  {"fcx", true, "FCX"},
      {"gmf", true, "CGM"},   {"rle", true, "RLE"},  {"xyz", true, "XYZ"},  {"", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatTagOfExtension(c.extension, c.destination), c.tag)
        << c.extension << (c.destination ? " written" : " read");
  }
}

TEST(FormatTagOfExtension, TakesThePlotterDriversNamesOfHpgl) {
  for (const char* extension : {"hpgl", "HGL", "hp", "hpg", "plt", "pgl"}) {
    EXPECT_EQ(FormatTagOfExtension(extension, false), "PGL") << extension;
    EXPECT_EQ(FormatTagOfExtension(extension, true), "PGL") << extension;
  }
}

// A key has the form ALIAS_base_alias, and a match replaces the tag with the base. Only five
// characters of a part are kept: ALIAS_TIF_TIFFXYZ is stored as TIFFX, so tiffx matches, while the
// uncut tag TIFFXYZ doesn't. Unlike the table lookup, a tag of FAX follows FAXTYPE directly, also
// when an alias has just produced it.
TEST(ResolveFormatAlias, ReplacesAnAliasByItsBase) {
  struct Case {
    const char* label;
    Settings settings;
    const char* tag;
    const char* expected;
    // 1 when the tag was replaced, 0 when it was left exactly as given, its case included.
    int result;
  };
  const Case cases[] = {
      {"alias", {{"ALIAS_TIF_TIFF", "1"}}, "tiff", "TIF", 1},
      {"alias without a value", {{"ALIAS_TIF_TIFF", ""}}, "tiff", "tiff", 0},
      {"no alias", {{"ALIAS_TIF_TIFF", "1"}}, "PCX", "PCX", 0},
      {"key without a second part", {{"ALIAS_JPEG", "1"}}, "JPEG", "JPEG", 0},
      {"parts cut to five", {{"ALIAS_TIF_TIFFXYZ", "1"}}, "tiffx", "TIF", 1},
      {"cut alias no longer matches", {{"ALIAS_TIF_TIFFXYZ", "1"}}, "TIFFXYZ", "TIFFXYZ", 0},
      {"empty base skipped", {{"ALIAS__TIFF", "1"}}, "TIFF", "TIFF", 0},
      {"first alias wins", {{"ALIAS_TIF_XX", "1"}, {"ALIAS_PCX_XX", "1"}}, "xx", "TIF", 1},
      {"FAX with FAXTYPE", {{"FAXTYPE", "JTF"}}, "fax", "JTF", 1},
      {"FAX without FAXTYPE", {}, "FAX", "FAX", 0},
      {"alias to FAX then FAXTYPE", {{"ALIAS_FAX_FX", "1"}, {"FAXTYPE", "ADT"}}, "fx", "ADT", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TagListHolder settings(c.settings);
    std::string tag = c.tag;
    EXPECT_EQ(ResolveFormatAlias(settings.get(), &tag), c.result);
    EXPECT_EQ(tag, c.expected);
  }
  std::string tag = "FAX";
  // Null settings are allowed and mean that nothing is replaced.
  EXPECT_EQ(ResolveFormatAlias(nullptr, &tag), 0);
  EXPECT_EQ(tag, "FAX");
}

TEST(ResolveFormatAlias, SearchesTheActiveOverrideChild) {
  TagListHolder settings(Settings{{"ALIAS_TIF_TIFF", "1"}});
  core::TagList* child = core::PushTagOverrideList(settings.get());
  ASSERT_NE(child, nullptr);
  ASSERT_EQ(core::SetTag(child, "ALIAS_PCX_PCXX", "1"), kOk);
  std::string tag = "pcxx";
  // The parent is passed, yet the key set only in the child is found.
  EXPECT_EQ(ResolveFormatAlias(settings.get(), &tag), 1);
  EXPECT_EQ(tag, "PCX");

  // A key deleted in the child is gone, although the parent still holds it.
  ASSERT_EQ(core::SetTag(child, "ALIAS_TIF_TIFF", ""), kOk);
  tag = "tiff";
  EXPECT_EQ(ResolveFormatAlias(settings.get(), &tag), 0);
  EXPECT_EQ(tag, "tiff");
}

class NullWriterTest : public ::testing::Test {
 protected:
  // Source and destination start with opposite Y directions, and the destination has a depth of
  // its own, so the tests can tell what open overwrites from what it keeps.
  void SetUp() override {
    ASSERT_EQ(core::OpenStream(&stream_, nullptr, core::kStreamMemory | core::kStreamWrite), kOk);
    src_ = CreateImageHeader(nullptr, nullptr);
    dst_ = CreateImageHeader(stream_, nullptr);
    ASSERT_TRUE(src_ && dst_);
    src_->flags = kHeaderVector | kHeaderYUp;
    dst_->flags = kHeaderVector | kHeaderYDown;
    dst_->bitsPerPixel = 24;
  }
  // Closing comes first, as it works on the destination header; the stream goes last because that
  // header was created on it. Tests that already closed the writer rely on a second close doing
  // nothing.
  void TearDown() override {
    (void)NullWriterClose(dst_);
    DestroyImageHeader(src_);
    DestroyImageHeader(dst_);
    // Still null when opening the stream failed in SetUp.
    if (stream_) (void)stream_->close(stream_);
  }

  core::Stream* stream_ = nullptr;
  ImageHeader* src_ = nullptr;
  ImageHeader* dst_ = nullptr;
};

TEST_F(NullWriterTest, OpenDeclaresItsStateAndKeepsTheDepth) {
  FilterDriver driver{};
  ASSERT_EQ(FindWriterForTag("NUL", nullptr, &driver), kOk);
  ASSERT_EQ(driver.open(src_, dst_, &driver), kOk);

  EXPECT_EQ(dst_->flags, 0x0089);
  EXPECT_STREQ(dst_->tag, "NUL");
  // The value from SetUp, kept although open sets a palette depth of 8.
  EXPECT_EQ(dst_->bitsPerPixel, 24);
  EXPECT_EQ(dst_->paletteBits, 8);
  EXPECT_EQ(dst_->paletteFlags, 0xC0);
  EXPECT_EQ(dst_->blackIndex, 0);
  EXPECT_EQ(dst_->whiteIndex, 1);
  EXPECT_EQ(dst_->firstIndex, 0);
  EXPECT_EQ(dst_->lastIndex, 1);
  ASSERT_NE(dst_->palette, nullptr);
  // Two entries of three bytes each, matching the black index 0 and white index 1 checked above.
  const uint8_t blackThenWhite[] = {0, 0, 0, 255, 255, 255};
  EXPECT_EQ(std::memcmp(dst_->palette, blackThenWhite, sizeof(blackThenWhite)), 0);

  // Pairs of operation word and flavour. The order counts as well, since the vectors are compared
  // element by element.
  const std::vector<std::pair<uint16_t, uint16_t>> expected = {
      {1, 0},  {2, 0},  {3, 0},  {4, 0}, {14, 0}, {15, 0}, {8, 0},  {16, 0}, {32, 0}, {29, 0},
      {31, 0}, {23, 0}, {17, 0}, {7, 0}, {6, 0},  {25, 0}, {26, 3}, {27, 0}, {28, 0}, {5, 0},
  };
  ASSERT_NE(dst_->declaredOps, nullptr);
  std::vector<std::pair<uint16_t, uint16_t>> declared;
  // The list has no stored length; an entry with operation word 0 ends it.
  for (const DeclaredOp* op = dst_->declaredOps; op->opWord != 0; ++op) {
    declared.emplace_back(op->opWord, op->flavour);
  }
  EXPECT_EQ(declared, expected);
}

TEST_F(NullWriterTest, EachOpenHasItsOwnListAndNothingIsWritten) {
  // The null writer's open accepts a null driver.
  ASSERT_EQ(NullWriterOpen(src_, dst_, nullptr), kOk);
  // Edits the list of this open. If the list were shared between opens, operation 14 would still
  // be missing after the second one.
  DisableDeclaredOp(dst_, 14);
  EXPECT_FALSE(HasDeclaredOp(dst_, 14));
  EXPECT_EQ(NullWriterProcess(dst_), kOk);
  EXPECT_EQ(NullWriterClose(dst_), kOk);
  EXPECT_EQ(dst_->filterState, nullptr);
  EXPECT_EQ(dst_->declaredOps, nullptr);
  // A repeated close finds no state left and still succeeds.
  EXPECT_EQ(NullWriterClose(dst_), kOk);

  // The second open of an export starts from the full list again.
  const uint32_t allocated = core::MemAllocatedBytes();
  ASSERT_EQ(NullWriterOpen(src_, dst_, nullptr), kOk);
  EXPECT_TRUE(HasDeclaredOp(dst_, 14));
  EXPECT_EQ(NullWriterClose(dst_), kOk);
  EXPECT_EQ(core::MemAllocatedBytes(), allocated);
  // The position hasn't moved after two opens, one process call and three closes, so nothing
  // reached the stream.
  EXPECT_EQ(stream_->osPosition, 0);
}

TEST_F(NullWriterTest, OpenWithoutMemoryFailsAndCloseStaysHarmless) {
  int foreignState = 0;
  // Points at a local variable, which close must never take for the writer's own state. Open
  // therefore has to clear the pointer even when its allocation fails, or the closes here and in
  // TearDown would work on foreign memory.
  dst_->filterState = &foreignState;  // left by whoever owned the header before
  core::MemFailNextAllocations(1);
  EXPECT_EQ(NullWriterOpen(src_, dst_, nullptr), kErrOutOfMemory);
  // Resets the failure count, so that a failure not yet used up can't hit a later allocation.
  core::MemFailNextAllocations(0);
  EXPECT_EQ(dst_->filterState, nullptr);
  EXPECT_EQ(NullWriterClose(dst_), kOk);
}

}  // namespace
}  // namespace krpls::engine
