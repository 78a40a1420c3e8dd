// The clipboard: offers with delayed rendering, Copy As, Paste, the file commands of the
// system menu and the format question at the close.
#include "app/clipboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "app/frame_files.h"
#include "core/taglist.h"
#include "platform/clipboard.h"
#include "platform/clipboard_peers.h"
#include "platform/clipboard_targets.h"
#include "tests/app/image_window_fixture.h"
#include "tests/kit/dialog_kit.h"
#include "tests/kit/ole_client.h"
#include "tests/kit/xvfb.h"
#include "vector/pipeline.h"
#include "view/gdi_output.h"

namespace krpls::app {
namespace {

using testkit::DialogScript;
using view::GetAppState;

// A packed DIB: 40-byte header, colours x 4 table, rows of width bytes padded to 4.
std::vector<uint8_t> PackedDib(int width, int height, uint16_t bits, uint32_t clrUsed,
                               uint32_t compression, size_t tableEntries,
                               const std::vector<uint8_t>& pixels) {
  std::vector<uint8_t> out;
  // Both helpers write the low byte first whatever the host's byte order, as a DIB requires:
  // put32(40) gives 28 00 00 00.
  auto put32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  auto put16 = [&out](uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  };
  // The fields follow the order of a BITMAPINFOHEADER, so the tests can find them at fixed
  // offsets: width at 4, bit count at 14, compression at 16, resolution at 24 and 28, colours used
  // at 32. Both resolutions are written as zero.
  put32(40);
  put32(uint32_t(width));
  put32(uint32_t(height));
  put16(1);
  put16(bits);
  put32(compression);
  put32(uint32_t(pixels.size()));
  put32(0);
  put32(0);
  put32(clrUsed);
  put32(0);
  // The table's length comes from tableEntries and not from clrUsed, so a test can build a header
  // that disagrees with its table. Entry 15 is blue 240, green 240, red 15; from entry 16 on the
  // blue value wraps round to 0.
  for (size_t i = 0; i < tableEntries; ++i) {
    out.push_back(uint8_t(i * 16));  // blue
    out.push_back(uint8_t(255 - i));
    out.push_back(uint8_t(i));  // red
    out.push_back(0);
  }
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

// A metafile of one rectangle, without a placeable header.
std::vector<uint8_t> RectangleMetafile() {
  // Words 3 and 4 hold the length of the whole metafile and stay zero until the records are added.
  // The 7 is the size in words of the largest record, the rectangle; a larger record added below
  // needs a larger number here.
  std::vector<uint16_t> words = {1, 9, 0x300, 0, 0, 0, 7, 0, 0};
  // Each record starts with its own length in words, low word first, then the function number and
  // the parameters in reverse order: the rectangle's are bottom, right, top, left. The three-word
  // record with function 0 ends the metafile.
  const std::vector<uint16_t> records = {5, 0, 0x020B, 0,   0,            // SETWINDOWORG 0,0
                                         5, 0, 0x020C, 100, 100,          // SETWINDOWEXT 100,100
                                         7, 0, 0x041B, 80,  80,  20, 20,  // RECTANGLE
                                         3, 0, 0};
  words.insert(words.end(), records.begin(), records.end());
  // The length counts words, header included: 9 + 5 + 5 + 7 + 3 = 29, which makes 58 bytes.
  const uint32_t total = uint32_t(words.size());
  words[3] = uint16_t(total & 0xFFFF);
  words[4] = uint16_t(total >> 16);
  std::vector<uint8_t> bytes;
  for (uint16_t w : words) {
    bytes.push_back(uint8_t(w));
    bytes.push_back(uint8_t(w >> 8));
  }
  return bytes;
}

// What another program has put on the clipboard, handed out by format.
std::map<unsigned, std::vector<uint8_t>> foreignData;
// A format that was not put there gives an empty vector, since the map's index operator adds an
// empty entry for it.
std::vector<uint8_t> FetchForeign(unsigned format) {
  return foreignData[format];
}
// One list of formats for each announcement, so a test can check both how many there were and what
// they held.
std::vector<std::vector<unsigned>> announced;
void RecordAnnounce(const std::vector<unsigned>& formats) {
  announced.push_back(formats);
}
// The clipboard is handed the address of this object, so it sits at namespace scope and outlives
// each fixture that installs it.
const ClipboardPeer kTestPeer{RecordAnnounce, FetchForeign};

// Plays both sides of the clipboard: the frame's commands run in this process, while kTestPeer
// stands for the other program, recording what the frame offers and supplying the bytes it asks
// for.
class ClipboardTest : public ImageWindowTest {
 protected:
  void SetUp() override {
    vector::InstallPlanServices();
    view::InstallGdiOutput();
    ImageWindowTest::SetUp();
    SetDialogResources(resources::DialogTemplates());
    // The two globals outlive a test, so they are emptied before the peer is installed; otherwise
    // the count of announcements would include those of an earlier test.
    foreignData.clear();
    announced.clear();
    SetClipboardPeer(&kTestPeer);
  }
  void TearDown() override {
    // The peer goes first, so that nothing the base class does while it closes down reaches the
    // recording functions.
    SetClipboardPeer(nullptr);
    ImageWindowTest::TearDown();
  }
  // The bytes are stored before the formats are announced, so a fetch made during the announcement
  // finds them. The map sorts by format number, so CF_TEXT (1) is announced before CF_DIB (8)
  // however the caller lists them.
  void PutForeign(std::map<unsigned, std::vector<uint8_t>> data) {
    foreignData = std::move(data);
    std::vector<unsigned> formats;
    for (const auto& [format, bytes] : foreignData) formats.push_back(format);
    TakeForeignClipboard(formats);
  }
  // Zero starts the enumeration and is also its end mark. The order is kept, because the order of
  // an offer is part of what the tests compare.
  std::vector<unsigned> Formats() {
    std::vector<unsigned> formats;
    for (unsigned f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f)) formats.push_back(f);
    return formats;
  }
  void Command(uint16_t id) { SendMessage(frame_, WM_COMMAND, id, 0); }
  // The document the clipboard still needs for formats not yet rendered; null when there is none.
  engine::Document* Held() { return engine::GetDocumentList()->heldDocument; }
};

TEST_F(ClipboardTest, CopyOfARasterImageAnnouncesEverythingAndConvertsOnDemand) {
  ASSERT_NE(Open(Sample("copy.pcx")), kNoWindow);
  Command(kCmdCopy);
  // The vectors are compared whole, so a change in the order of the offer fails here as well as a
  // missing format.
  const std::vector<unsigned> expected = {NativeClipboardFormat(),
                                          OwnerLinkClipboardFormat(),
                                          CF_METAFILEPICT,
                                          CF_BITMAP,
                                          CF_PALETTE,
                                          ObjectLinkClipboardFormat(),
                                          CF_DIB};
  EXPECT_EQ(Formats(), expected);
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
  for (unsigned f : {NativeClipboardFormat(), CF_METAFILEPICT, CF_BITMAP, CF_DIB})
    EXPECT_TRUE(IsClipboardFormatDelayed(f)) << f;
  EXPECT_EQ(GetClipboardOwner(), frame_);
  // The whole offer is announced once, as a full list, and not once for each format.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], expected);
  ASSERT_NE(Held(), nullptr);

  // The link data names the class, the file and the item.
  std::vector<uint8_t> link = ClipboardFormatBytes(OwnerLinkClipboardFormat());
  std::string text(link.begin(), link.end());
  // The length 6 is passed on purpose: without it the string would end before the zero byte that
  // closes the class name.
  EXPECT_EQ(text.substr(0, 6), std::string("KRPLS\0", 6));
  EXPECT_NE(text.find("copy.pcx"), std::string::npos);

  // Another program asks for the DIB: it is made now, from the 8-bit picture.
  std::vector<uint8_t> dib = ClipboardFormatBytes(CF_DIB);
  // 1024 bytes are the full table of an 8-bit picture, 256 entries of 4 bytes each.
  ASSERT_GE(dib.size(), 40u + 1024u);
  uint32_t size, width, clrUsed, ppm;
  uint16_t bits;
  std::memcpy(&size, dib.data(), 4);
  std::memcpy(&width, dib.data() + 4, 4);
  std::memcpy(&bits, dib.data() + 14, 2);
  // A pitch of 847 read as 0.0847 mm gives 1000 / 0.0847 = 11806 pixels a metre, a little below
  // the 11811 of an exact 300 dpi.
  std::memcpy(&ppm, dib.data() + 24, 4);
  std::memcpy(&clrUsed, dib.data() + 32, 4);
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(width, uint32_t(Held()->width));
  EXPECT_EQ(bits, 8);
  // The PCX's 300 dpi (pitch 847) as the BMP writer gives it.
  EXPECT_EQ(ppm, 11806u);
  EXPECT_EQ(clrUsed, 256u);
  EXPECT_EQ(dib.size(), 40u + 1024u + DibRowBytes(int(width), 8) * uint32_t(Held()->height));
  // Asking for the bytes has replaced the promise with real data. The flag checked next records
  // that something was rendered, and in the tests of the close below a rendered format means no
  // question is asked.
  EXPECT_FALSE(IsClipboardFormatDelayed(CF_DIB));
  EXPECT_EQ(GetAppState()->clipboardRendered, 1);

  // The bitmap and the metafile are there on demand too.
  EXPECT_FALSE(ClipboardFormatBytes(CF_BITMAP).empty());
  std::vector<uint8_t> wmf = ClipboardFormatBytes(CF_METAFILEPICT);
  // 18 bytes are the nine header words. The values 1 and 9 at the start show a plain metafile
  // header with no placeable header before it, and that the bytes given are the metafile itself,
  // not the METAFILEPICT record around it.
  ASSERT_GE(wmf.size(), 18u);
  EXPECT_EQ(wmf[0], 1);
  EXPECT_EQ(wmf[2], 9);
}

TEST_F(ClipboardTest, CopyFileToClipboardOffersAMetafileOnlyForVectorFiles) {
  const struct {
    const char* tag;
    bool metafile;
  } cases[] = {{"CGM", true}, {"TIF", false}, {"WMF", true}, {"PCX", false}};
  for (const auto& c : cases) {
    // Each case starts with nothing held, so that the offer is made from the file name and tag and
    // not from an earlier image.
    ReleaseClipboardImage(nullptr, frame_);
    // This test writes no such file: the offer depends on the tag alone, and nothing needs to be
    // read until a format is asked for.
    GetAppState()->clipboardFile = (home_ / "file").string();
    GetAppState()->clipboardFileTag = c.tag;
    (void)OfferImageOnClipboard(frame_);
    EXPECT_EQ(IsClipboardFormatAvailable(CF_METAFILEPICT), c.metafile) << c.tag;
    // A link names an open document's file and item, and an offer made from a clipboard file
    // carries none.
    EXPECT_FALSE(IsClipboardFormatAvailable(OwnerLinkClipboardFormat())) << c.tag;
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB)) << c.tag;
  }
}

TEST_F(ClipboardTest, AClipboardFileIsOpenedOnlyForTheRendering) {
  const std::string path = Sample("file.pcx");
  ReleaseClipboardImage(nullptr, frame_);
  GetAppState()->clipboardFile = path;
  GetAppState()->clipboardFileTag = "PCX";
  (void)OfferImageOnClipboard(frame_);
  // The count is taken after the offer and compared after the rendering, so a document opened for
  // the rendering and left in the list would show.
  const int16_t listed = engine::GetDocumentList()->count;
  std::vector<uint8_t> dib = ClipboardFormatBytes(CF_DIB);
  ASSERT_GE(dib.size(), 40u);
  // Byte 14 is the low byte of the bit count, so this is an 8-bit DIB.
  EXPECT_EQ(dib[14], 8);
  EXPECT_EQ(engine::GetDocumentList()->count, listed);
  EXPECT_EQ(Held(), nullptr);
}

TEST_F(ClipboardTest, PasteTakesTheMetafileBeforeTheDib) {
  const std::vector<uint8_t> pixels(4 * 2, 1);
  PutForeign(
      {{CF_DIB, PackedDib(4, 2, 8, 0, 0, 256, pixels)}, {CF_METAFILEPICT, RectangleMetafile()}});
  EXPECT_TRUE(IsClipboardPasteable());
  Command(kCmdPaste);
  engine::Document* doc = engine::GetActiveDocument();
  ASSERT_NE(doc, nullptr);
  // The code tells which format won: a DIB would have given BMP. With no file behind it, the
  // document's path is the plain word Paste.
  EXPECT_STREQ(doc->code, "WMF");
  EXPECT_STREQ(engine::GetDocumentPath(doc), "Paste");
  view::View* v = view::GetActiveView();
  ASSERT_NE(v, nullptr);
  // A pasted picture counts as unsaved from the start; the same flag brings up the save question
  // in the cancelled close below.
  EXPECT_TRUE(v->flags[0] & view::kViewModified);
}

TEST_F(ClipboardTest, APastedDibGetsAFileHeaderThatKeepsItsFields) {
  // 8 bits with 16 colours used: 16 entries, the pixels at 14 + 40 + 64.
  std::vector<uint8_t> pixels = {0, 5, 15, 7};
  std::vector<uint8_t> dib = PackedDib(4, 1, 8, 16, 0, 16, pixels);
  std::vector<uint8_t> file;
  ASSERT_TRUE(BmpFileOfPackedDib(dib, &file));
  uint32_t offset;
  std::memcpy(&offset, file.data() + 10, 4);
  // 14 + 40 + 16 * 4 = 118. If the colours-used field were ignored, 256 entries would be assumed
  // and the offset would be 14 + 40 + 1024 = 1078, far past the four pixels.
  EXPECT_EQ(offset, 118u);
  EXPECT_EQ(file.size(), 14 + dib.size());
  EXPECT_EQ(DibColorTableEntries(dib.data(), dib.size()), 16u);

  PutForeign({{CF_DIB, dib}});
  engine::Document* doc = nullptr;
  // The import hands back a listed document that no window owns, so the test takes it out of the
  // list and then closes it.
  ASSERT_EQ(ImportClipboardData(&doc, frame_), kOk);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->width, 4);
  EXPECT_EQ(doc->bitsPerPixel, 8);
  // Entry 15 of the table (red 15, green 240, blue 240) is the document's colour 15.
  ASSERT_NE(doc->paletteCopy, nullptr);
  // The document's palette holds red, green, blue triples, while the DIB's table starts each entry
  // with blue. Entry 15 therefore begins at index 45 with red.
  EXPECT_EQ(doc->paletteCopy[3 * 15], 15);
  EXPECT_EQ(doc->paletteCopy[3 * 15 + 1], 240);
  EXPECT_EQ(doc->paletteCopy[3 * 15 + 2], 240);
  (void)engine::RemoveDocumentFromList(engine::GetDocumentList(), doc);
  (void)engine::CloseDocument(doc);
}

// A pasted picture has no file: its copy is made from the document itself.
TEST_F(ClipboardTest, APastedPictureCanBeCopiedAgain) {
  const std::vector<uint8_t> pixels = {0, 5, 15, 7};
  PutForeign({{CF_DIB, PackedDib(4, 1, 8, 16, 0, 16, pixels)}});
  Command(kCmdPaste);
  engine::Document* pasted = engine::GetActiveDocument();
  ASSERT_NE(pasted, nullptr);
  ASSERT_STREQ(engine::GetDocumentPath(pasted), "Paste");
  // The record is emptied after the paste, so that a box found later comes from the copy or its
  // rendering.
  ResetRecordedMessageBoxes();
  Command(kCmdCopy);
  ASSERT_EQ(Held(), pasted);
  std::vector<uint8_t> dib = ClipboardFormatBytes(CF_DIB);
  EXPECT_TRUE(RecordedMessageBoxes().empty());
  ASSERT_GE(dib.size(), 40u + 64u + 4u);
  uint32_t width = 0;
  std::memcpy(&width, dib.data() + 4, 4);
  EXPECT_EQ(width, 4u);
  // One row of four 8-bit pixels needs no padding, so the last four bytes are the pixels as they
  // were pasted.
  EXPECT_EQ(std::vector<uint8_t>(dib.end() - 4, dib.end()), pixels);
  // Again, from the same picture.
  Command(kCmdCopy);
  // The second copy replaces the first. It can give the same bytes only if letting go of the first
  // offer left the pasted document intact.
  EXPECT_EQ(ClipboardFormatBytes(CF_DIB), dib);
}

// What another program is given keeps the picture's resolution.
TEST_F(ClipboardTest, ACopiedDibHasThePicturesResolution) {
  std::string bmp = WriteBandedBmp(home_ / "fifty.bmp", 30, 20);
  std::string bytes = testkit::ReadFileText(bmp);
  // In a file the resolution fields lie 14 bytes further on than in the DIB: 14 + 24 = 38 and 14 +
  // 28 = 42. 50 dpi is 50 / 0.0254 = 1968.5, rounded to 1969.
  for (int at : {38, 42}) {
    const uint32_t ppm = 1969;  // 50 dpi
    std::memcpy(bytes.data() + at, &ppm, 4);
  }
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the file is opened below.
  std::ofstream(bmp, std::ios::binary) << bytes;
  ASSERT_NE(Open(bmp), kNoWindow);
  Command(kCmdCopy);
  std::vector<uint8_t> dib = ClipboardFormatBytes(CF_DIB);
  ASSERT_GE(dib.size(), 40u);
  uint32_t x = 0, y = 0;
  std::memcpy(&x, dib.data() + 24, 4);
  std::memcpy(&y, dib.data() + 28, 4);
  EXPECT_EQ(x, 1969u);
  EXPECT_EQ(y, 1969u);
}

TEST_F(ClipboardTest, CodedAndDamagedDibsAreReadByTheBmpReaderOrPassedOver) {
  // RLE8: a run of 3 of colour 2 and one of colour 1, end of bitmap.
  const std::vector<uint8_t> rle = {3, 2, 1, 1, 0, 1};
  // Compression 1 is RLE8. The six coded bytes unpack to the row 2, 2, 2, 1.
  std::vector<uint8_t> coded = PackedDib(4, 1, 8, 4, 1, 4, rle);
  // The block holds four table entries, but the header claims 0x7FFFFFFF. Times 4 that no longer
  // fits 32 bits, so a size check made after the multiplication could be passed by mistake.
  std::vector<uint8_t> huge = PackedDib(4, 1, 8, 0x7FFFFFFF, 0, 4, {0, 1, 2, 3});
  std::vector<uint8_t> wideHeader = PackedDib(4, 1, 8, 0, 0, 4, {0, 1, 2, 3});
  // The header size 40 becomes 0xFFFF, or 65535, while the whole block is 40 + 16 + 4 = 60 bytes.
  wideHeader[0] = 0xFF;
  wideHeader[1] = 0xFF;
  const struct {
    const char* name;
    std::vector<uint8_t> dib;
    bool opens;
  } cases[] = {{"rle8", coded, true},
               {"huge colour count", huge, false},
               {"header past the block", wideHeader, false}};
  for (const auto& c : cases) {
    // The text is announced first, having the lower number, yet the readable DIB is the one
    // opened: the choice follows the import's own preference and not the order of the offer.
    PutForeign({{CF_DIB, c.dib}, {CF_TEXT, std::vector<uint8_t>{'h', 'i'}}});
    engine::Document* doc = nullptr;
    // The result is only printed when the check fails; what is tested is which document came out.
    const Result r = ImportClipboardData(&doc, frame_);
    ASSERT_NE(doc, nullptr) << c.name;
    // A DIB that cannot be read leaves the text, the next format there.
    EXPECT_STREQ(doc->code, c.opens ? "BMP" : "TXT") << c.name << " " << r;
    if (c.opens) {
      EXPECT_EQ(doc->width, 4) << c.name;
    }
    (void)engine::RemoveDocumentFromList(engine::GetDocumentList(), doc);
    (void)engine::CloseDocument(doc);
  }
}

TEST_F(ClipboardTest, NothingUsableMeansNoDocument) {
  PutForeign({{CF_PALETTE, {}}});
  EXPECT_FALSE(IsClipboardPasteable());
  engine::Document* doc = nullptr;
  // An empty import is not an error: the result is kOk and the pointer stays null, so a caller has
  // to test the pointer as well.
  EXPECT_EQ(ImportClipboardData(&doc, frame_), kOk);
  EXPECT_EQ(doc, nullptr);
}

TEST_F(ClipboardTest, ADibMadeFromABmpFileTakesNoMoreThanItsImage) {
  // A 2 x 2 file at 24 bits whose file carries 100 bytes of junk past the pixels.
  std::vector<uint8_t> file = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0};
  // Two 24-bit pixels take 6 bytes, padded to 8, so two rows make the 16 bytes given here. The
  // file header's offset of 54 is 14 + 40, as there is no colour table.
  std::vector<uint8_t> dib = PackedDib(2, 2, 24, 0, 0, 0, std::vector<uint8_t>(16, 0x55));
  file.insert(file.end(), dib.begin(), dib.end());
  file.insert(file.end(), 100, 0xEE);
  HGLOBAL block{};
  // The size of the block comes from the header and not from the length of the file: 40 + 16 = 56,
  // without the 100 trailing bytes. The caller owns the block and frees it.
  ASSERT_EQ(PackedDibFromBmpFile(file, &block, nullptr), kOk);
  std::vector<uint8_t> made = GlobalBytes(block);
  EXPECT_EQ(made.size(), 40u + 16u);
  EXPECT_EQ(made.back(), 0x55);
  (void)GlobalFree(block);
  // A short file leaves the rest zero instead of reading past it.
  file.resize(54 + 6);
  ASSERT_EQ(PackedDibFromBmpFile(file, &block, nullptr), kOk);
  made = GlobalBytes(block);
  ASSERT_EQ(made.size(), 56u);
  EXPECT_EQ(made[40 + 5], 0x55);
  EXPECT_EQ(made[40 + 6], 0);
  (void)GlobalFree(block);
}

TEST_F(ClipboardTest, ColourTableEntries) {
  // The old 12-byte header has entries of 3 bytes and no colours-used field, the 40-byte one has
  // entries of 4 bytes. So 8 bits give 256 * 3 = 768 or 256 * 4 = 1024 bytes, and a 24-bit picture
  // has a table only when it states a count: 5 * 4 = 20.
  const struct {
    uint32_t size;
    uint16_t bits;
    uint32_t used;
    uint32_t entries;
    uint32_t bytes;
  } cases[] = {{12, 1, 0, 2, 6},    {12, 8, 0, 256, 768}, {12, 24, 0, 0, 0},
               {40, 1, 0, 2, 8},    {40, 4, 0, 16, 64},   {40, 8, 0, 256, 1024},
               {40, 8, 16, 16, 64}, {40, 24, 0, 0, 0},    {40, 24, 5, 5, 20}};
  for (const auto& c : cases) {
    std::vector<uint8_t> header(40, 0);
    std::memcpy(header.data(), &c.size, 4);
    if (c.size == 12) {
      // The short header has 16-bit width and height, which puts its bit count at 10 instead of
      // 14.
      std::memcpy(header.data() + 10, &c.bits, 2);
    } else {
      std::memcpy(header.data() + 14, &c.bits, 2);
      std::memcpy(header.data() + 32, &c.used, 4);
    }
    EXPECT_EQ(DibColorTableEntries(header.data(), header.size()), c.entries)
        << c.size << "/" << c.bits;
    EXPECT_EQ(DibColorTableBytes(header.data(), header.size()), c.bytes) << c.size << "/" << c.bits;
  }
  // Two pixels take 6 bytes and the row is padded to 8. Red and blue change places within each
  // pixel, and the two padding bytes must stay as they are.
  std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 0, 0};
  SwapRedBlueRows(pixels.data(), 2, 1);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4, 0, 0}));
}

TEST_F(ClipboardTest, CopyAsTiffIsStoredAndChosenNextTime) {
  ASSERT_NE(Open(Sample("as.pcx")), kNoWindow);
  {
    // The script has to exist before the command, which returns once the dialog is closed. The
    // inner block ends this script before the second one is set up.
    DialogScript script;
    script.Then([](HWND d) {
      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 2103)));
      EXPECT_FALSE(IsWindowEnabled(GetDlgItem(d, 2105)));
      EXPECT_TRUE(IsDlgButtonChecked(d, 2102));
      EXPECT_EQ(GetDlgItem(d, 2100), kNoWindow);
      testkit::PressButton(d, 2106);
      testkit::PressButton(d, IDOK);
    });
    Command(kCmdCopyAs);
    EXPECT_EQ(script.Captions(), std::vector<std::string>{"Select Clipboard Format"});
  }
  // The choice is stored as the number of the button, which is how the next dialog finds the one
  // to check.
  EXPECT_EQ(testkit::SettingsValue("CLIPFMTR"), "2106");
  ASSERT_TRUE(IsClipboardFormatAvailable(CF_TIFF));
  // Unlike the formats of a plain Copy, the chosen one is on the clipboard as data at once.
  EXPECT_FALSE(IsClipboardFormatDelayed(CF_TIFF));
  std::vector<uint8_t> tiff = ClipboardFormatBytes(CF_TIFF);
  ASSERT_GE(tiff.size(), 8u);
  // A TIFF begins with its byte order, II for low byte first or MM for high byte first; either is
  // accepted.
  EXPECT_TRUE((tiff[0] == 'I' && tiff[1] == 'I') || (tiff[0] == 'M' && tiff[1] == 'M'));
  DialogScript again;
  bool tiffChecked = false;
  again.Then([&](HWND d) {
    // Read while the dialog is open, as its buttons are gone after the cancel.
    tiffChecked = IsDlgButtonChecked(d, 2106) != 0;
    testkit::PressButton(d, IDCANCEL);
  });
  Command(kCmdCopyAs);
  EXPECT_TRUE(tiffChecked);
}

TEST_F(ClipboardTest, TheCloseAsksForTheFormatOfAnImageNeverRendered) {
  ASSERT_NE(Open(Sample("a.pcx")), kNoWindow);
  Command(kCmdCopy);
  DialogScript script;
  SendMessage(frame_, WM_CLOSE, 0, 0);
  // The copy left nothing but promises, and they cannot be kept once the program has gone; hence
  // the question at the close.
  EXPECT_EQ(script.Captions(), std::vector<std::string>{"Select Clipboard Format"});
}

// A pasted picture copied again renders from the picture its window shows.
TEST_F(ClipboardTest, APastedTrueColourPictureCanBeCopiedAgain) {
  // Four 24-bit pixels take 12 bytes, already a multiple of 4, so two rows make 24 bytes without
  // padding.
  PutForeign({{CF_DIB, PackedDib(4, 2, 24, 0, 0, 0, std::vector<uint8_t>(24, 0x40))}});
  Command(kCmdPaste);
  RunWaitingFrameMessages();
  ASSERT_NE(engine::GetActiveDocument(), nullptr);
  Command(kCmdCopy);
  // Set to kOk after the copy, so that a failure seen below can only come from the rendering.
  GetAppState()->lastResult = kOk;
  const std::vector<uint8_t> dib = ClipboardFormatBytes(CF_DIB);
  EXPECT_EQ(GetAppState()->lastResult, kOk);
  EXPECT_GE(dib.size(), 40u + 24u);
}

// A close the save question cancels asks nothing about the clipboard.
TEST_F(ClipboardTest, ACancelledCloseAsksNothingAboutTheClipboard) {
  HWND window = Open(Sample("a.pcx"));
  ASSERT_NE(window, kNoWindow);
  Command(kCmdCopy);
  // The flag is set by hand so that the close has something to ask about; the responder then
  // answers that question with Cancel.
  view::GetActiveView()->flags[0] |= view::kViewModified;
  const MessageBoxResponder previous =
      SetMessageBoxResponder([](const MessageBoxCall&) -> int { return IDCANCEL; });
  DialogScript script;
  SendMessage(frame_, WM_CLOSE, 0, 0);
  // The responder is put back before the checks, so it cannot answer for whatever runs after this
  // test.
  SetMessageBoxResponder(previous);
  EXPECT_TRUE(IsWindow(frame_));
  EXPECT_TRUE(script.Captions().empty());
}

TEST_F(ClipboardTest, TheCloseAsksNothingOnceAFormatWasRendered) {
  ASSERT_NE(Open(Sample("b.pcx")), kNoWindow);
  Command(kCmdCopy);
  (void)ClipboardFormatBytes(CF_DIB);
  DialogScript script;
  SendMessage(frame_, WM_CLOSE, 0, 0);
  EXPECT_TRUE(script.Captions().empty());
}

TEST_F(ClipboardTest, CutKeepsTheImageOnTheClipboardAfterItsWindowCloses) {
  ASSERT_NE(Open(Sample("cut.pcx")), kNoWindow);
  Command(kCmdCut);
  Pump();
  EXPECT_TRUE(MdiChildren(view::Frame().mdiClientWindow).empty());
  ASSERT_NE(Held(), nullptr);
  // The window is gone and no format had been rendered before, so these bytes must come from the
  // held document.
  EXPECT_GE(ClipboardFormatBytes(CF_DIB).size(), 40u + 1024u);
  // Another program takes the clipboard: the image is let go.
  PutForeign({{CF_TEXT, {'x'}}});
  EXPECT_EQ(Held(), nullptr);
}

TEST_F(ClipboardTest, PasteClipboardToFileProposesAnExportNameAndLeavesNothingOpen) {
  (void)core::SetTagLocal(view::Frame().settingsTags, "OPENDIR", home_.string().c_str());
  // A bitmap only: the peer's DIB bytes become a device bitmap.
  PutForeign({{CF_BITMAP, PackedDib(4, 2, 24, 0, 0, 0, std::vector<uint8_t>(24, 0x40))}});
  const int16_t listed = engine::GetDocumentList()->count;
  std::string proposed;
  DialogScript script;
  // The dialog is cancelled: the proposed name is what matters, and nothing may stay behind
  // afterwards. 1152 is the field with the file name.
  script.Then([&](HWND d) {
    proposed = GetDlgItemText(d, 1152);
    testkit::PressButton(d, IDCANCEL);
  });
  SendMessage(frame_, WM_SYSCOMMAND, kCmdPasteClipboardToFile, 0);
  EXPECT_EQ(GetAppState()->sourceFile, (home_ / "EXPORT.BMP").string());
  EXPECT_NE(proposed.find("EXPORT"), std::string::npos) << proposed;
  EXPECT_EQ(engine::GetDocumentList()->count, listed);
  EXPECT_EQ(engine::GetActiveDocument(), nullptr);
  // A tag override left on the settings would go on affecting later commands.
  EXPECT_EQ(core::GetTagOverrideList(view::Frame().settingsTags), nullptr);
}

TEST_F(ClipboardTest, PasteClipboardToFileWritesTheChosenFile) {
  PutForeign({{CF_DIB, PackedDib(4, 2, 24, 0, 0, 0, std::vector<uint8_t>(24, 0x40))}});
  const std::string out = (home_ / "out.bmp").string();
  DialogScript script;
  script.Then([&](HWND d) {
    testkit::TypeText(d, 1152, out);
    testkit::PressButton(d, IDOK);
  });
  SendMessage(frame_, WM_SYSCOMMAND, kCmdPasteClipboardToFile, 0);
  std::ifstream written(out, std::ios::binary);
  ASSERT_TRUE(written.good());
  char magic[2] = {};
  written.read(magic, 2);
  EXPECT_EQ(std::string(magic, 2), "BM");
}

// A pasted picture has no file of its own: Save asks where to save it, and Save As
// writes the picture the window shows.
TEST_F(ClipboardTest, APastedPictureCanBeSaved) {
  std::vector<uint8_t> pixels;
  // The 24 bytes run from 0 to 230 in steps of 10, so no two are alike.
  for (int i = 0; i < 24; ++i) pixels.push_back(uint8_t(i * 10));
  PutForeign({{CF_DIB, PackedDib(4, 2, 24, 0, 0, 0, pixels)}});
  Command(kCmdPaste);
  RunWaitingFrameMessages();
  ASSERT_NE(engine::GetActiveDocument(), nullptr);
  const std::string out = (home_ / "pasted.bmp").string();
  DialogScript script;
  script.Then([&](HWND d) {
    testkit::TypeText(d, 1152, out);
    testkit::PressButton(d, IDOK);
  });
  Command(kCmdSave);
  RunWaitingFrameMessages();
  // The command was Save, but the one dialog shown is Save As, because the path Paste is no file
  // to write to.
  EXPECT_EQ(script.Captions(), (std::vector<std::string>{"Save As"}));
  EXPECT_EQ(GetAppState()->saveSucceeded, 1);
  EXPECT_EQ(GetAppState()->lastResult, kOk);
  HWND window = Open(out);
  ASSERT_NE(window, kNoWindow);
  view::View* v = view::GetActiveView();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->pageWidth, 4);
  EXPECT_EQ(v->pageHeight, 2);
}

}  // namespace
}  // namespace krpls::app

namespace krpls::app {
namespace {

// krpls-clip through the broker socket of the frame (the headless backend's peer).
class ClipboardBrokerTest : public ImageWindowTest {
 protected:
  // The child talks to the frame in this very process, so the requests have to be served while it
  // runs. Simply waiting for it to end would leave both sides waiting for each other.
  testkit::PumpedRun Clip(const std::vector<std::string>& words) {
    std::vector<std::string> argv = {std::string(KRPLS_BIN_DIR) + "/krpls-clip"};
    argv.insert(argv.end(), words.begin(), words.end());
    return testkit::RunProgramPumping(argv, [] { ServeClipboardPeers(); });
  }
};

TEST_F(ClipboardBrokerTest, AnotherProcessReadsTheCopiedImageAndPutsOneBack) {
  ASSERT_NE(Open(Sample("broker.pcx")), kNoWindow);
  const int32_t width = engine::GetActiveDocument()->width;
  SendMessage(frame_, WM_COMMAND, kCmdCopy, 0);
  testkit::PumpedRun targets = Clip({"-o", "-t", "TARGETS"});
  EXPECT_EQ(targets.status, 0);
  EXPECT_NE(targets.output.find("image/bmp\n"), std::string::npos) << targets.output;
  EXPECT_NE(targets.output.find("Native\n"), std::string::npos);
  EXPECT_EQ(targets.output.find("UTF8_STRING"), std::string::npos);
  // Listing the targets must not render anything: the names come from the offer alone.
  EXPECT_TRUE(IsClipboardFormatDelayed(CF_DIB));

  testkit::PumpedRun bmp = Clip({"-o", "-t", "image/bmp"});
  ASSERT_EQ(bmp.status, 0);
  ASSERT_GE(bmp.output.size(), 54u);
  EXPECT_EQ(bmp.output.substr(0, 2), "BM");
  uint32_t offset = 0, bmpWidth = 0;
  std::memcpy(&offset, bmp.output.data() + 10, 4);
  std::memcpy(&bmpWidth, bmp.output.data() + 18, 4);
  // 14 + 40 + 1024 = 1078: the file header is added in front of the 8-bit DIB and its full table.
  // The width at 18 is the DIB's offset 4 moved by the same 14 bytes.
  EXPECT_EQ(offset, 14u + 40u + 1024u);
  EXPECT_EQ(int32_t(bmpWidth), width);
  // A plain Copy offers no TIFF, so asking for one ends with status 1.
  EXPECT_EQ(Clip({"-o", "-t", "image/tiff"}).status, 1);

  // A picture of another program comes back as a pasted image.
  const std::string file = WriteBandedBmp(home_ / "in.bmp", 8, 5);
  EXPECT_EQ(Clip({"-i", "-t", "image/bmp", file}).status, 0);
  // The other process now owns the clipboard, so the frame lets go of the document it held for its
  // own offer.
  EXPECT_EQ(engine::GetDocumentList()->heldDocument, nullptr);
  SendMessage(frame_, WM_COMMAND, kCmdPaste, 0);
  engine::Document* pasted = engine::GetActiveDocument();
  ASSERT_NE(pasted, nullptr);
  EXPECT_STREQ(pasted->code, "BMP");
  EXPECT_EQ(pasted->width, 8);
  EXPECT_EQ(pasted->height, 5);
}

TEST_F(ClipboardBrokerTest, TextTravelsAsUtf8) {
  const std::string file = (home_ / "text.txt").string();
  std::ofstream(file, std::ios::binary) << "na\xC3\xAFve";
  EXPECT_EQ(Clip({"-i", "-t", "UTF8_STRING", file}).status, 0);
  // CF_TEXT has one byte for each character: the UTF-8 pair C3 AF becomes the single byte EF.
  EXPECT_EQ(ClipboardFormatBytes(CF_TEXT), (std::vector<uint8_t>{'n', 'a', 0xEF, 'v', 'e'}));
  // Status 1 stands for a request that could not be met, status 2 for a command line that is not
  // understood.
  EXPECT_EQ(Clip({"-i", "-t", "no/such", file}).status, 1);
  EXPECT_EQ(Clip({"-x"}).status, 2);
  // text/plain is UTF-8 too, both ways.
  testkit::PumpedRun plain = Clip({"-o", "-t", "text/plain"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.output, "na\xC3\xAFve");
  std::ofstream(file, std::ios::binary) << "caf\xC3\xA9";
  EXPECT_EQ(Clip({"-i", "-t", "text/plain", file}).status, 0);
  EXPECT_EQ(ClipboardFormatBytes(CF_TEXT), (std::vector<uint8_t>{'c', 'a', 'f', 0xE9}));
}

TEST_F(ClipboardBrokerTest, AnEmptyClipboardListsNothingAndWrongDataIsRefused) {
  ASSERT_TRUE(OpenClipboard(frame_));
  ASSERT_TRUE(EmptyClipboard());
  CloseClipboard();
  testkit::PumpedRun targets = Clip({"-o", "-t", "TARGETS"});
  EXPECT_EQ(targets.status, 0);
  EXPECT_EQ(targets.output, "");

  const std::string bmp = WriteBandedBmp(home_ / "in.bmp", 8, 5);
  const std::string png = (home_ / "pic.png").string();
  std::ofstream(png, std::ios::binary) << "\x89PNG\r\n\x1A\n\0\0\0\rIHDR";
  const std::string latin1 = (home_ / "latin1.txt").string();
  // E9 opens a three-byte sequence in UTF-8 and nothing follows it, so this text is not valid
  // UTF-8.
  std::ofstream(latin1, std::ios::binary) << "caf\xE9";
  struct Case {
    std::vector<std::string> words;
    const char* target;
  } refused[] = {
      {{"-i", png}, "image/bmp"},  // without -t the data is taken for a BMP file
      {{"-i", "-t", "image/tiff", bmp}, "image/tiff"},
      {{"-i", "-t", "image/x-wmf", bmp}, "image/x-wmf"},
      {{"-i", "-t", "UTF8_STRING", latin1}, "UTF8_STRING"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.words.back());
    // The command goes through a shell so that 2>&1 can join the error message to the output that
    // is searched. The single quotes keep each word whole.
    std::string command = std::string(KRPLS_BIN_DIR) + "/krpls-clip";
    for (const std::string& word : c.words) command += " '" + word + "'";
    testkit::PumpedRun run =
        testkit::RunProgramPumping({"/bin/sh", "-c", command + " 2>&1"}, [] { ServeClipboardPeers(); });
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find(std::string("does not hold ") + c.target + " data"), std::string::npos)
        << run.output;
    // The clipboard was emptied at the start, so a count of 0 shows that refused data is not
    // stored even in part. It also leaves the next case the same starting point.
    EXPECT_EQ(CountClipboardFormats(), 0);
  }
  EXPECT_EQ(Clip({"-i", bmp}).status, 0);
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_DIB));
}

}  // namespace
}  // namespace krpls::app

namespace krpls::app {
namespace {

TEST_F(ClipboardTest, ATurnedVectorImageGetsItsMetafileAtOnce) {
  const fs::path wmf = home_ / "turned.wmf";
  const std::vector<uint8_t> bytes = RectangleMetafile();
  std::ofstream(wmf, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_NE(Open(wmf.string()), kNoWindow);
  view::View* v = view::GetActiveView();
  ASSERT_NE(v, nullptr);
  // The turned case comes last on purpose: its record is the one still on the clipboard when it is
  // read after the loop.
  for (const char* rot : {"", "90"}) {
    SCOPED_TRACE(rot);
    (void)core::SetTag(v->destination->tags, "~~~ROT", rot);
    SendMessage(frame_, WM_COMMAND, kCmdCopy, 0);
    ASSERT_TRUE(IsClipboardFormatAvailable(CF_METAFILEPICT));
    // Without a rotation the metafile stays a promise; with 90 it is made during the copy itself.
    // The DIB stays delayed in both cases.
    EXPECT_EQ(IsClipboardFormatDelayed(CF_METAFILEPICT), *rot == '\0');
    EXPECT_TRUE(IsClipboardFormatDelayed(CF_DIB));
  }
  // The record holds the extents in 0.01 mm and the metafile.
  ASSERT_TRUE(OpenClipboard(frame_));
  // GetClipboardData gives the METAFILEPICT record itself, whereas ClipboardFormatBytes gave the
  // metafile's bytes in the first test. The handle still belongs to the clipboard, so it is not
  // freed here.
  std::vector<uint8_t> pict =
      GlobalBytes(HGLOBAL{static_cast<uint32_t>(GetClipboardData(CF_METAFILEPICT))});
  CloseClipboard();
  ASSERT_EQ(pict.size(), sizeof(METAFILEPICT));
  METAFILEPICT record{};
  std::memcpy(&record, pict.data(), sizeof record);
  EXPECT_EQ(record.mm, MM_ANISOTROPIC);
  EXPECT_GT(record.xExt, 0);
  EXPECT_GT(record.yExt, 0);
  // The record refers to a second block with the metafile, which must hold at least the 18 bytes
  // of a header.
  EXPECT_GE(GlobalSize(record.hMF), 18u);
}

}  // namespace
}  // namespace krpls::app

namespace krpls::app {
namespace {

TEST_F(ClipboardTest, ExtentsInHundredthsOfAMillimetreFollowTheResolution) {
  // 300 x 150 pixels at 300 dpi (11811 pixels a metre): 25.4 mm x 12.7 mm.
  std::string bmp = WriteBandedBmp(home_ / "dpi.bmp", 300, 150);
  std::string bytes = testkit::ReadFileText(bmp);
  for (int at : {38, 42}) {
    const uint32_t ppm = 11811;
    std::memcpy(bytes.data() + at, &ppm, 4);
  }
  std::ofstream(bmp, std::ios::binary) << bytes;
  engine::Document* doc = OpenHeld(bmp, "BMP");
  ASSERT_NE(doc, nullptr);
  int32_t cx = 0, cy = 0;
  GetImageExtentHimetric(doc->srcHeader, &cx, &cy);
  // 300 / 11811 of a metre is 0.0254 m, or 2540 hundredths of a millimetre; 150 pixels give half
  // of that.
  EXPECT_EQ(cx, 2540);
  EXPECT_EQ(cy, 1270);
}

}  // namespace
}  // namespace krpls::app
