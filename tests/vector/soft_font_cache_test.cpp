/*
 * Exercises the index of downloaded fonts through its whole cycle: open reads the records, stores
 * and deletions change the cache, and close puts a new index file in place of the old one. The
 * index is shared state, so several tests run two caches or several child programs on one file and
 * check that no change is lost. Others write index files byte by byte, to test damage, compaction
 * and the move to a second directory. The count word at the front of the file is the number of the
 * last record counted from 0, so 76 stands for 77 records.
 */
#include "vector/fonts/soft_font_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/byte_cursor.h"
#include "core/list.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "engine/image_header.h"
#include "tests/kit/filter_kit.h"

namespace krpls::vector {
namespace {

using testkit::Bytes;

// The record starts zeroed and each name is copied one byte short of its field, so a name that is
// too long still ends in a zero.
SoftFontRecord MakeRecord(int16_t id, const char* file, uint32_t width = 2550,
                          uint32_t height = 3300) {
  SoftFontRecord record{};
  record.fontId = id;
  record.cellWidth = 30;
  record.pitch = 40;
  record.height = 48;
  std::strncpy(record.fileName, file, sizeof record.fileName - 1);
  std::strncpy(record.sourceName, "PAGE.PCL", sizeof record.sourceName - 1);
  record.pageWidth = width;
  record.pageHeight = height;
  return record;
}

// Builds an index file by hand: a 16-bit count word, low byte first, then the encoded records. The
// count is passed separately, so that a test can write one that does not fit the records.
Bytes IndexBytes(int16_t count, const std::vector<SoftFontRecord>& records) {
  Bytes bytes;
  core::ByteWriter writer(bytes);
  writer.PutI16Le(count);
  for (const SoftFontRecord& record : records) {
    uint8_t raw[kSoftFontRecordBytes];
    EncodeSoftFontRecord(record, raw);
    writer.PutBytes(raw, sizeof raw);
  }
  return bytes;
}

int16_t CountWord(const Bytes& index) {
  // An index too short for a count word gives -32768, which no test here expects, so it fails the
  // comparison instead of reading past the end.
  return index.size() < 2 ? -32768 : static_cast<int16_t>(index[0] | index[1] << 8);
}

std::vector<int16_t> Ids(SoftFontCache* cache) {
  std::vector<int16_t> ids;
  SoftFontRecord record{};
  // The scan passes over deleted records, so the list shows the live ones in index order.
  for (int more = FirstSoftFontRecord(cache, &record); more;
       more = NextSoftFontRecord(cache, &record)) {
    ids.push_back(record.fontId);
  }
  return ids;
}

// Runs body(i) in n child programs at once; each must end with 0.
void RunSideBySide(int n, int (*body)(int)) {
  std::vector<pid_t> children;
  for (int i = 0; i < n; ++i) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit, so it neither returns into the test program's remaining
    // tests nor runs the exit handlers it inherited.
    if (child == 0) _exit(body(i));
    children.push_back(child);
  }
  // Waiting begins only after the last fork; waiting inside the first loop would run the children
  // one after the other.
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

// Several tests count the entries of the program directory exactly, to notice a temporary copy
// left behind, so other files must not be put there without adjusting those counts.
class SoftFontCacheTest : public ::testing::Test {
 protected:
  std::string ProgramIndex() const { return dirs_.InProgram(kSoftFontIndexName); }
  std::string WindowsIndex() const { return dirs_.InWindows(kSoftFontIndexName); }
  bool Exists(const std::string& path) const { return std::filesystem::exists(path); }
  void WriteIndex(const std::string& path, const Bytes& bytes) const {
    testkit::WriteFileBytes(path, bytes);
  }

  testkit::ScopedFontDirectories dirs_;
};

TEST_F(SoftFontCacheTest, RecordsKeepTheirFieldsAndOffsets) {
  SoftFontRecord record = MakeRecord(-7, "ARIAL12");
  record.state = kSoftFontDeleted;
  record.symbolSet = 0x1234;
  record.charBytes[255] = 9;
  record.charMap[7] = 0x80000001;
  uint8_t raw[kSoftFontRecordBytes];
  EncodeSoftFontRecord(record, raw);
  // Numbers are stored low byte first: -7 is 0xFFF9 and begins with 0xF9. The file name takes 9
  // bytes from 18, the glyph bytes follow from 27 and the source name from 283. The page height at
  // 364 comes before the width at 368, and charMap[7] ends at 403 with its top byte 0x80.
  EXPECT_EQ(raw[0], 0xF9);
  EXPECT_EQ(raw[2], kSoftFontDeleted);
  EXPECT_EQ(raw[8], 0x34);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 18)), "ARIAL12");
  EXPECT_EQ(raw[27 + 255], 9);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 283)), "PAGE.PCL");
  EXPECT_EQ(raw[364], 3300 & 0xFF);
  EXPECT_EQ(raw[368], 2550 & 0xFF);
  EXPECT_EQ(raw[403], 0x80);
  SoftFontRecord back{};
  DecodeSoftFontRecord(raw, &back);
  // Comparing the whole struct also catches a filled field that was lost on the way and that no
  // offset above looks at.
  EXPECT_EQ(std::memcmp(&back, &record, sizeof back), 0);
  // Names from a file end inside their fields.
  std::memset(raw + 18, 'X', 9);
  // The nine X bytes fill the name field up to its end without a zero. Decoding must cut the name
  // to eight characters so that it ends inside the field.
  DecodeSoftFontRecord(raw, &back);
  EXPECT_EQ(std::string(back.fileName), "XXXXXXXX");
}

TEST_F(SoftFontCacheTest, AnIndexMadeForNothingIsGoneAfterClose) {
  // An index that stayed empty leaves no file behind, unless a download is pending: then close
  // must write it all the same.
  for (const bool pending : {false, true}) {
    SCOPED_TRACE(pending ? "download pending" : "nothing pending");
    SoftFontCache cache;
    ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
    EXPECT_TRUE(cache.flags & kSoftFontNewAndEmpty);
    EXPECT_EQ(cache.indexPath, ProgramIndex());
    EXPECT_FALSE(Exists(ProgramIndex()));  // made whole at close, never in place
    SoftFontRecord record{};
    EXPECT_EQ(FirstSoftFontRecord(&cache, &record), 0);
    if (pending) cache.flags |= kSoftFontDownloadPending;
    EXPECT_EQ(CloseSoftFontCache(&cache), kOk);
    EXPECT_EQ(Exists(ProgramIndex()), pending);
    EXPECT_EQ(testkit::CountDirectoryEntries(dirs_.program()), pending ? 1u : 0u);  // no copy left
    // Removes the file of the pending case, so that the directory is empty again.
    std::filesystem::remove(ProgramIndex());
  }
}

TEST_F(SoftFontCacheTest, AStoreReplacesTheIndexWholeAndNeverWritesIntoIt) {
  const Bytes before = IndexBytes(0, {MakeRecord(1, "A")});
  WriteIndex(ProgramIndex(), before);
  // Another conversion that read the index before keeps its bytes.
  const std::string held = dirs_.InProgram("HELD.HDR");
  // A hard link is a second name for the same file. Writing into the index would change what
  // HELD.HDR shows, while putting a new file in its place leaves the old bytes there.
  std::filesystem::create_hard_link(ProgramIndex(), held);
  SoftFontCache cache;
  ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
  ASSERT_EQ(StoreSoftFontRecord(&cache, MakeRecord(2, "B")), kOk);
  ASSERT_EQ(CloseSoftFontCache(&cache), kOk);
  EXPECT_EQ(testkit::ReadFileBytes(held), before);
  EXPECT_EQ(CountWord(testkit::ReadFileBytes(ProgramIndex())), 1);
  // The two entries are the new index and HELD.HDR.
  EXPECT_EQ(testkit::CountDirectoryEntries(dirs_.program()), 2u);  // no copy left
}

TEST_F(SoftFontCacheTest, AConversionThatOnlyReadsLeavesTheIndexInPlace) {
  WriteIndex(ProgramIndex(), IndexBytes(0, {MakeRecord(1, "A")}));
  struct stat before {};
  ASSERT_EQ(::stat(ProgramIndex().c_str(), &before), 0);
  SoftFontCache cache;
  ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
  SoftFontRecord found{};
  EXPECT_EQ(FindSoftFontById(&cache, 1, nullptr, &found), 1);
  ASSERT_EQ(CloseSoftFontCache(&cache), kOk);
  // The same file, not a copy put over it: what another conversion stored meanwhile stays.
  struct stat after {};
  ASSERT_EQ(::stat(ProgramIndex().c_str(), &after), 0);
  // An equal inode number shows that the file was left alone; a copy renamed over it would bring
  // its own, even with the same bytes.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(testkit::CountDirectoryEntries(dirs_.program()), 1u);
}

// Six programs open and close 400 times each without storing anything, so the index keeps
// appearing and vanishing between one program's look and its open. The exit codes 3 and 4 tell
// which of the two calls failed.
TEST_F(SoftFontCacheTest, ConversionsSideBySideShareAnIndexThatComesAndGoes) {
  // Each conversion that finds no index makes one and removes it unused at close; one
  // that finds it just before it goes must still open the cache.
  RunSideBySide(6, [](int) {
    for (int i = 0; i < 400; ++i) {
      SoftFontCache cache;
      if (OpenSoftFontCache(nullptr, &cache) != kOk) return 3;
      if (CloseSoftFontCache(&cache) != kOk) return 4;
    }
    return 0;
  });
}

TEST_F(SoftFontCacheTest, ConversionsSideBySideKeepEachOthersStores) {
  // Two conversions open the same index; the one that closes last finds the other's
  // index in place and stores its own changes on it.
  using Change = void (*)(SoftFontCache*);
  // Each case lists the ids that must be left once both caches are closed. Storing the same font
  // twice gives one record, and a deletion by the first cache must hold although the second had
  // read font 1 while it was still there.
  struct Case {
    const char* name;
    bool indexBefore;  // an index with font 1 ("A") before both open
    Change first, second;
    std::vector<int16_t> ids;  // the records not deleted afterwards, in index order
  } const cases[] = {
      {"two new fonts", true, [](SoftFontCache* c) { ASSERT_EQ(StoreSoftFontRecord(c, MakeRecord(2, "B")), kOk); },
       [](SoftFontCache* c) { ASSERT_EQ(StoreSoftFontRecord(c, MakeRecord(3, "C")), kOk); }, {1, 2, 3}},
      {"no index before", false,
       [](SoftFontCache* c) { ASSERT_EQ(StoreSoftFontRecord(c, MakeRecord(2, "B")), kOk); },
       [](SoftFontCache* c) { ASSERT_EQ(StoreSoftFontRecord(c, MakeRecord(3, "C")), kOk); }, {2, 3}},
      {"the same font twice", true,
       [](SoftFontCache* c) { ASSERT_EQ(StoreSoftFontRecord(c, MakeRecord(2, "B")), kOk); },
       [](SoftFontCache* c) { ASSERT_EQ(StoreSoftFontRecord(c, MakeRecord(2, "B")), kOk); }, {1, 2}},
      {"a deletion and a store", true,
       [](SoftFontCache* c) { ASSERT_EQ(DeleteSoftFontRecord(c, MakeRecord(1, "A")), kOk); },
       [](SoftFontCache* c) { ASSERT_EQ(StoreSoftFontRecord(c, MakeRecord(3, "C")), kOk); }, {3}},
      {"a glyph marked on a record the other appended after", true,
       [](SoftFontCache* c) { ASSERT_EQ(StoreSoftFontRecord(c, MakeRecord(2, "B")), kOk); },
       [](SoftFontCache* c) {
         // Marking takes a record it can change, so the lambda needs a copy of its own.
         SoftFontRecord a = MakeRecord(1, "A");
         ASSERT_EQ(MarkSoftFontGlyph(c, &a, 'Q'), kOk);
       },
       {1, 2}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case starts from a known index, whatever the one before it left.
    std::filesystem::remove(ProgramIndex());
    if (test.indexBefore) WriteIndex(ProgramIndex(), IndexBytes(0, {MakeRecord(1, "A")}));
    SoftFontCache first, second;
    ASSERT_EQ(OpenSoftFontCache(nullptr, &first), kOk);
    // Both caches are open before either changes anything, so the second has not seen the first
    // one's change when it closes.
    ASSERT_EQ(OpenSoftFontCache(nullptr, &second), kOk);
    test.first(&first);
    test.second(&second);
    ASSERT_EQ(CloseSoftFontCache(&first), kOk);
    ASSERT_EQ(CloseSoftFontCache(&second), kOk);
    EXPECT_EQ(testkit::CountDirectoryEntries(dirs_.program()), 1u);  // no copy left
    SoftFontCache after;
    ASSERT_EQ(OpenSoftFontCache(nullptr, &after), kOk);
    EXPECT_EQ(Ids(&after), test.ids);
    SoftFontRecord found{};
    if (test.indexBefore && FindSoftFontById(&after, 1, nullptr, &found) && found.state != kSoftFontDeleted) {
      // 'Q' is 81, so its bit lies in charMap[81 / 32] = charMap[2]. It must be set in the glyph
      // case and clear in the others; the case that deletes font 1 skips this check.
      EXPECT_EQ(found.charMap['Q' / 32] != 0, std::string(test.name).starts_with("a glyph"));
    }
    EXPECT_EQ(CloseSoftFontCache(&after), kOk);
  }
}

TEST_F(SoftFontCacheTest, ProgramsSideBySideLoseNoFont) {
  // Each program stores fonts of its own, one conversion at a time; every record survives.
  constexpr int kPrograms = 4;
  constexpr int kFontsEach = 40;
  RunSideBySide(kPrograms, [](int p) {
    for (int f = 0; f < kFontsEach; ++f) {
      SoftFontCache cache;
      if (OpenSoftFontCache(nullptr, &cache) != kOk) return 3;
      // Each program has its own range of ids: program 1 stores 41 to 80. Together they fill 1 to
      // 160 without overlap, so a missing or doubled id shows in the comparison. 160 records also
      // carry the index past the 77th, where the cache changes to file mode.
      if (StoreSoftFontRecord(&cache, MakeRecord(static_cast<int16_t>(1 + p * kFontsEach + f), "F")) != kOk) {
        return 4;
      }
      if (CloseSoftFontCache(&cache) != kOk) return 5;
    }
    return 0;
  });
  SoftFontCache cache;
  ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
  std::vector<int16_t> ids = Ids(&cache);
  // The order in the index depends on which program closed first, so only the set of ids is
  // compared.
  std::sort(ids.begin(), ids.end());
  std::vector<int16_t> all(kPrograms * kFontsEach);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int16_t>(i + 1);
  EXPECT_EQ(ids, all);
  EXPECT_EQ(CloseSoftFontCache(&cache), kOk);
}

TEST_F(SoftFontCacheTest, TheSeventySeventhRecordGoesToTheFile) {
  SoftFontCache cache;
  ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
  for (int16_t id = 1; id <= 77; ++id) {
    ASSERT_EQ(StoreSoftFontRecord(&cache, MakeRecord(id, "F")), kOk);
    // The flag must come up exactly with record 77: the first 76 leave the cache out of file mode.
    EXPECT_EQ(bool(cache.flags & kSoftFontFileMode), id == 77) << id;
  }
  EXPECT_EQ(cache.lastIndex, 76);
  ASSERT_EQ(CloseSoftFontCache(&cache), kOk);
  Bytes index = testkit::ReadFileBytes(ProgramIndex());
  EXPECT_EQ(index.size(), 2 + 77 * kSoftFontRecordBytes);
  EXPECT_EQ(CountWord(index), 76);

  ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
  // Opening an index of this size goes into file mode at once, without a store to trigger it.
  EXPECT_TRUE(cache.flags & kSoftFontFileMode);
  SoftFontRecord found{};
  ASSERT_EQ(FindSoftFontById(&cache, 50, nullptr, &found), 1);
  // Two ways of counting meet here: currentIndex starts at 0, so the fiftieth record is 49, while
  // ReadSoftFontRecordAt counts from 1 and refuses both 0 and 78.
  EXPECT_EQ(cache.currentIndex, 49);
  EXPECT_EQ(Ids(&cache).size(), 77u);
  ASSERT_EQ(ReadSoftFontRecordAt(&cache, 77, &found), kOk);
  EXPECT_EQ(found.fontId, 77);
  EXPECT_EQ(ReadSoftFontRecordAt(&cache, 78, &found), kErrBadFontFile);
  EXPECT_EQ(ReadSoftFontRecordAt(&cache, 0, &found), kErrBadFontFile);
  EXPECT_EQ(CloseSoftFontCache(&cache), kOk);
}

// Whether a store replaces or adds depends on more than the id. The same font for the same page
// size is replaced, while another page size or another height under id 5 adds a record, as
// lastIndex shows by going 0, 0, 1, 2.
TEST_F(SoftFontCacheTest, EqualRecordsAreReplacedAndOtherPageSizesAdded) {
  SoftFontCache cache;
  ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
  SoftFontRecord record = MakeRecord(5, "F");
  ASSERT_EQ(StoreSoftFontRecord(&cache, record), kOk);
  EXPECT_EQ(cache.lastIndex, 0);
  ASSERT_EQ(MarkSoftFontGlyph(&cache, &record, 'A'), kOk);
  EXPECT_EQ(cache.lastIndex, 0);  // marking stores the same record again
  ASSERT_EQ(StoreSoftFontRecord(&cache, MakeRecord(5, "F", 5100, 6600)), kOk);
  EXPECT_EQ(cache.lastIndex, 1);
  SoftFontRecord other = MakeRecord(5, "F");
  other.height = 60;  // another font under the same id
  ASSERT_EQ(StoreSoftFontRecord(&cache, other), kOk);
  EXPECT_EQ(cache.lastIndex, 2);
  // The result reads the other way round from the name: 0 means that the record is there, 1 that
  // it is not.
  EXPECT_EQ(SoftFontRecordExists(&cache, MakeRecord(5, "F")), 0);
  EXPECT_EQ(SoftFontRecordExists(&cache, MakeRecord(6, "F")), 1);
  ASSERT_EQ(CloseSoftFontCache(&cache), kOk);

  ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
  SoftFontRecord found{};
  ASSERT_EQ(ReadSoftFontRecordAt(&cache, 1, &found), kOk);
  // 'A' is 65, so its mark is bit 65 % 32 = 1 of word 65 / 32 = 2, the value 2.
  EXPECT_EQ(found.charMap['A' / 32], 1u << ('A' % 32));
  // The id list names the last record stored under the id.
  ASSERT_EQ(FindSoftFontById(&cache, 5, nullptr, &found), 1);
  EXPECT_EQ(found.height, 60);
  EXPECT_EQ(CloseSoftFontCache(&cache), kOk);
}

TEST_F(SoftFontCacheTest, ResidentIdsMatchByIdAloneAndSurviveCompaction) {
  struct Case {
    // The ids sit on both sides of the limits: -124 to -100 count as resident, while -125 and -99
    // lie just outside.
    int16_t id;
    bool resident;
  } const cases[] = {{-125, false}, {-124, true}, {-100, true}, {-99, false}, {7, false}};
  SoftFontCache cache;
  ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
  for (const Case& c : cases) {
    // Adding 200 keeps the minus sign out of the file name: -125 becomes F75, -100 becomes F100
    // and 7 becomes F207.
    const std::string name = "F" + std::to_string(c.id + 200);
    ASSERT_EQ(StoreSoftFontRecord(&cache, MakeRecord(c.id, name.c_str())), kOk);
    testkit::WriteFileBytes(dirs_.InWindows(name + ".TPF"), Bytes{1});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    SoftFontRecord found{};
    // The source name is compared without regard to case, so "page.pcl" finds PAGE.PCL. A
    // different source rules out a downloaded font but not a resident one, and with no source the
    // id alone decides.
    EXPECT_EQ(FindSoftFontById(&cache, c.id, "page.pcl", &found), 1);
    EXPECT_EQ(FindSoftFontById(&cache, c.id, "OTHER.PCL", &found), c.resident ? 1 : 0);
    ASSERT_EQ(FindSoftFontById(&cache, c.id, nullptr, &found), 1);
    ASSERT_EQ(MarkSoftFontGlyph(&cache, &found, 'B'), kOk);
    // 'B' is 66 and falls into charMap[2]. Marking a glyph succeeds for resident fonts too but
    // leaves their map empty.
    EXPECT_EQ(found.charMap[2] != 0, !c.resident);
  }
  ASSERT_EQ(CloseSoftFontCache(&cache), kOk);

  ASSERT_EQ(CompactSoftFontIndex(), kOk);
  ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
  // Compaction does not use the resident range: -125 is kept as well, while -99 and 7 are dropped
  // together with their font files.
  EXPECT_EQ(Ids(&cache), (std::vector<int16_t>{-125, -124, -100}));
  EXPECT_EQ(CloseSoftFontCache(&cache), kOk);
  // The font files of the downloaded fonts are gone, the others kept.
  EXPECT_TRUE(Exists(dirs_.InWindows("F75.TPF")));
  EXPECT_TRUE(Exists(dirs_.InWindows("F100.TPF")));
  EXPECT_FALSE(Exists(dirs_.InWindows("F101.TPF")));
  EXPECT_FALSE(Exists(dirs_.InWindows("F207.TPF")));
  EXPECT_FALSE(Exists(dirs_.InProgram(kSoftFontCompactName)));
}

TEST_F(SoftFontCacheTest, ScansSkipDeletedRecordsAndFindFilesByBaseName) {
  // Four records stay in memory and 80 put the cache into file mode, so the same scans are checked
  // both ways.
  for (const int records : {4, 80}) {
    SCOPED_TRACE(records);
    SoftFontCache cache;
    ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
    for (int16_t id = 1; id <= records; ++id) {
      const std::string name = "N" + std::to_string(id);
      ASSERT_EQ(StoreSoftFontRecord(&cache, MakeRecord(id, name.c_str())), kOk);
    }
    ASSERT_EQ(DeleteSoftFontRecord(&cache, MakeRecord(1, "N1")), kOk);
    ASSERT_EQ(DeleteSoftFontRecord(&cache, MakeRecord(3, "N3")), kOk);
    std::vector<int16_t> ids = Ids(&cache);
    ASSERT_EQ(ids.size(), size_t(records - 2));
    EXPECT_EQ(ids[0], 2);
    EXPECT_EQ(ids[1], 4);
    SoftFontRecord found{};
    // The search takes the base name out of a path with drive, directory and extension and ignores
    // case, so n4.TPF finds N4.
    ASSERT_EQ(FindSoftFontByFile(&cache, "D:\\FONTS\\n4.TPF", &found), 1);
    EXPECT_EQ(found.fontId, 4);
    // Deleted records keep their places until the index is compacted, so font 4 is still at index
    // 3 with two deletions before it.
    EXPECT_EQ(cache.currentIndex, 3);
    EXPECT_EQ(FindSoftFontByFile(&cache, "N3.TPF", &found), 0);
    ASSERT_EQ(CloseSoftFontCache(&cache), kOk);
    ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
    EXPECT_EQ(Ids(&cache).size(), size_t(records - 2));
    ASSERT_EQ(CloseSoftFontCache(&cache), kOk);
    std::filesystem::remove(ProgramIndex());
  }
}

// GONE has no font file in the Windows directory. A plain open still lists it; only with
// PCLCLEANHDR set does open check for the files and drop the record.
TEST_F(SoftFontCacheTest, MissingFontFilesAreDroppedWhenAsked) {
  testkit::FilterTestEnv env;
  testkit::WriteFileBytes(dirs_.InWindows("HERE.TPF"), Bytes{1});
  WriteIndex(ProgramIndex(), IndexBytes(1, {MakeRecord(1, "HERE"), MakeRecord(2, "GONE")}));
  engine::ImageHeader header{};
  header.tags = env.tags();
  SoftFontCache cache;
  ASSERT_EQ(OpenSoftFontCache(&header, &cache), kOk);
  EXPECT_EQ(Ids(&cache).size(), 2u);
  ASSERT_EQ(CloseSoftFontCache(&cache), kOk);
  env.Set("PCLCLEANHDR", "1");
  ASSERT_EQ(OpenSoftFontCache(&header, &cache), kOk);
  EXPECT_EQ(Ids(&cache), std::vector<int16_t>{1});
  ASSERT_EQ(CloseSoftFontCache(&cache), kOk);
}

TEST_F(SoftFontCacheTest, DamagedIndexes) {
  struct Case {
    const char* label;
    Bytes index;
    Result open;
    Result compact;
  } const cases[] = {
      {"count word below 0", IndexBytes(-1, {}), kErrSoftFontHeader, kErrSoftFontHeader},
      {"fewer records than counted", IndexBytes(2, {MakeRecord(-100, "A"), MakeRecord(5, "B")}),
       kErrInsufficientMemory, kOk},
      {"one byte", Bytes{7}, kOk, kErrSoftFontHeader},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    WriteIndex(ProgramIndex(), c.index);
    SoftFontCache cache;
    EXPECT_EQ(OpenSoftFontCache(nullptr, &cache), c.open);
    (void)CloseSoftFontCache(&cache);
    // The damaged bytes are written again, because opening and closing may have changed the file
    // that compaction is to see.
    WriteIndex(ProgramIndex(), c.index);
    EXPECT_EQ(CompactSoftFontIndex(), c.compact);
  }
  // The short index compacted: its count word counts the records copied.
  WriteIndex(ProgramIndex(), IndexBytes(2, {MakeRecord(-100, "A"), MakeRecord(-101, "B")}));
  ASSERT_EQ(CompactSoftFontIndex(), kOk);
  const Bytes index = testkit::ReadFileBytes(ProgramIndex());
  // Both records are copied, so the count word goes from the wrong 2 to 1, the number of the
  // second record counted from 0.
  EXPECT_EQ(CountWord(index), 1);
  EXPECT_EQ(index.size(), 2 + 2 * kSoftFontRecordBytes);
  // Nothing kept: an empty index, which the next open takes as new.
  WriteIndex(ProgramIndex(), IndexBytes(0, {MakeRecord(5, "B")}));
  ASSERT_EQ(CompactSoftFontIndex(), kOk);
  EXPECT_TRUE(testkit::ReadFileBytes(ProgramIndex()).empty());
  SoftFontCache cache;
  ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
  EXPECT_TRUE(cache.flags & kSoftFontNewAndEmpty);
  (void)CloseSoftFontCache(&cache);
}

TEST_F(SoftFontCacheTest, LongDirectoryNamesAreKeptWhole) {
  // Each name stays below the usual limit of 255 characters, but together they make a path of more
  // than 250, which a short fixed buffer would cut off.
  const std::filesystem::path deep = dirs_.program() / std::string(150, 'd') / std::string(100, 'e');
  std::filesystem::create_directories(deep);
  // The search path names a program inside the directory; its last part is dropped and the index
  // is looked for beside it.
  core::SetSearchPath((deep / "krpls").c_str());
  SoftFontCache cache;
  ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
  EXPECT_EQ(cache.indexPath, (deep / kSoftFontIndexName).string());
  // Id -100 is one that compaction keeps, so the size checked at the end is that of exactly one
  // record.
  ASSERT_EQ(StoreSoftFontRecord(&cache, MakeRecord(-100, "A")), kOk);
  ASSERT_EQ(CloseSoftFontCache(&cache), kOk);
  EXPECT_TRUE(Exists((deep / kSoftFontIndexName).string()));
  EXPECT_EQ(CompactSoftFontIndex(), kOk);
  EXPECT_EQ(testkit::ReadFileBytes((deep / kSoftFontIndexName).string()).size(), 2 + kSoftFontRecordBytes);
}

TEST_F(SoftFontCacheTest, CompactingNoIndexMakesAnEmptyOne) {
  // The call reports an error for the missing index, yet a file exists afterwards.
  EXPECT_EQ(CompactSoftFontIndex(), kErrSoftFontHeader);
  EXPECT_TRUE(Exists(ProgramIndex()));
}

// Lifts the file-size limit the first time a write runs into it, so that only the write
// in the program's directory fails.
void LiftFileSizeLimit(int) {
  rlimit none{RLIM_INFINITY, RLIM_INFINITY};
  (void)setrlimit(RLIMIT_FSIZE, &none);
}

// The limit and the signal handler are set in a child program, so the rest of the tests run
// without them.
TEST_F(SoftFontCacheTest, AnIndexThatCannotBeWrittenMovesToTheWindowsDirectory) {
  WriteIndex(ProgramIndex(), IndexBytes(0, {MakeRecord(1, "A")}));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, LiftFileSizeLimit);
    rlimit limit{};
    (void)getrlimit(RLIMIT_FSIZE, &limit);
    // The limit has room for the one record already there, so the index with two cannot be written
    // in the program directory. Only the soft limit is lowered, as a lowered hard limit could not
    // be raised again by an ordinary program.
    limit.rlim_cur = 2 + kSoftFontRecordBytes;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    SoftFontCache cache;
    if (OpenSoftFontCache(nullptr, &cache) != kOk) _exit(3);
    if (StoreSoftFontRecord(&cache, MakeRecord(2, "B")) != kOk) _exit(4);
    // Close must succeed and report the new place in indexPath; exit code 5 covers a failure of
    // either.
    _exit(CloseSoftFontCache(&cache) == kOk && cache.indexPath == WindowsIndex() ? 0 : 5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The old index still has its single record, so the failed write did not damage it. The next
  // open must prefer the newer one in the Windows directory, which holds both fonts.
  EXPECT_EQ(testkit::ReadFileBytes(ProgramIndex()).size(), 2 + kSoftFontRecordBytes);
  SoftFontCache cache;
  ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
  EXPECT_EQ(cache.indexPath, WindowsIndex());
  EXPECT_EQ(Ids(&cache), (std::vector<int16_t>{1, 2}));
  EXPECT_EQ(CloseSoftFontCache(&cache), kOk);
}

TEST_F(SoftFontCacheTest, SelectingAFontNamesItsFileOnce) {
  testkit::FilterTestEnv env;
  core::OpFile* op = nullptr;
  ASSERT_EQ(core::OpFileOpen(&op, 0x4000), kOk);
  engine::ImageHeader header{};
  header.tags = env.tags();
  header.opFile = op;
  SoftFontCache cache;
  ASSERT_EQ(OpenSoftFontCache(nullptr, &cache), kOk);
  ASSERT_EQ(StoreSoftFontRecord(&cache, MakeRecord(-110, "COUR")), kOk);
  ASSERT_EQ(StoreSoftFontRecord(&cache, MakeRecord(12, "Helv12")), kOk);
  cache.currentFont = MakeRecord(12, "Helv12");
  // An unknown id returns an error but still sets the selected flag, so the flag is cleared by
  // hand before the next call is checked.
  EXPECT_EQ(SelectSoftFont(&header, &cache, 99), kErrBadFontFile);
  EXPECT_TRUE(cache.flags & kSoftFontSelected);
  cache.flags &= static_cast<uint8_t>(~kSoftFontSelected);
  // The current font is 12 while -110 is selected: the flag stays clear, and the dictionary entry
  // must name COUR, not the current font.
  ASSERT_EQ(SelectSoftFont(&header, &cache, -110), kOk);
  EXPECT_FALSE(cache.flags & kSoftFontSelected);
  cache.currentFont = MakeRecord(12, "HELV12");
  ASSERT_EQ(SelectSoftFont(&header, &cache, 12), kOk);
  EXPECT_TRUE(cache.flags & kSoftFontSelected);
  const std::vector<testkit::Item> items = testkit::ReadOpFileItems(op);
  ASSERT_EQ(items.size(), 2u);
  // Each selection writes an item of type 15 that holds the record's place in the index, counted
  // from 0 with the low byte first: COUR is 0 and Helv12 is 1. The failed selection of 99 wrote
  // none.
  EXPECT_EQ(items[0], (testkit::Item{15, {0, 0}}));
  EXPECT_EQ(items[1], (testkit::Item{15, {1, 0}}));
  // Each op 15's index finds its entry: a current record of another font (a selection
  // by id that found nothing) does not name the index's file, and the same file under a
  // second index gets an entry of its own; selecting it again adds nothing.
  ASSERT_EQ(SelectSoftFont(&header, &cache, 12), kOk);
  ASSERT_EQ(StoreSoftFontRecord(&cache, MakeRecord(13, "Helv12")), kOk);
  cache.currentFont = MakeRecord(13, "Helv12");
  ASSERT_EQ(SelectSoftFont(&header, &cache, 13), kOk);
  ASSERT_NE(header.fontDictionary, nullptr);
  std::vector<std::pair<int16_t, std::string>> entries;
  for (auto* entry = static_cast<engine::FontDictionaryEntry*>(core::ListHead(header.fontDictionary));
       entry; entry = static_cast<engine::FontDictionaryEntry*>(core::ListNext(entry))) {
    entries.emplace_back(entry->id, entry->name);
  }
  // Entry 1 has the spelling of the current record, HELV12, and not the Helv12 that was stored,
  // because the current record carried the selected id. Font 13 shares the file name but has index
  // 2, so it gets its own entry, and selecting 12 twice leaves a single one.
  EXPECT_EQ(entries, (std::vector<std::pair<int16_t, std::string>>{{0, "COUR"}, {1, "HELV12"}, {2, "Helv12"}}));
  EXPECT_STREQ(core::GetTag(header.tags, "PCLSFCOUR"), "COUR");
  EXPECT_EQ(CloseSoftFontCache(&cache), kOk);
  engine::FreeFontDictionary(&header);
  EXPECT_EQ(core::OpFileClose(op), kOk);
}

}  // namespace
}  // namespace krpls::vector
