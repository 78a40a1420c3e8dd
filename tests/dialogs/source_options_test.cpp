// The source option dialogs driven on the headless backend: pens, PCL download fonts,
// CGM, clipboard files, stroke fonts, the input options and the Dr. Halo palette file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/vmem.h"
#include "dialogs/file_dialogs.h"
#include "dialogs/modal.h"
#include "dialogs/option_dialogs.h"
#include "dialogs/source_options.h"
#include "engine/host_services.h"
#include "platform/dirs.h"
#include "platform/win_commdlg.h"
#include "tests/dialogs/options_fixture.h"
#include "tests/kit/filter_kit.h"

namespace krpls::dialogs {
namespace {

using namespace platform;
using testkit::ChooseItem;
using testkit::DialogScript;
using testkit::ListItems;
using testkit::PressButton;
using testkit::SetChecked;
using testkit::TypeText;
namespace fs = std::filesystem;

// Adds a scratch directory and private font directories to the option dialog fixture. Tests set
// app_.sourceExt and any tags first, then queue a script, and then call Run.
class SourceOptionsTest : public OptionsDialogTest {
 protected:
  void SetUp() override {
    OptionsDialogTest::SetUp();
    // The process id and the test name make the directory unique among tests running at the same
    // time. Removing it first clears what an aborted run with the same process id may have left.
    dir_ = fs::temp_directory_path() /
           ("krpls_srcopt_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::remove_all(dir_);
    OptionsDialogTest::TearDown();
  }
  // The procedure is looked up by the same template id that lays out the dialog, so the two cannot
  // be mismatched by a test. OK ends the call with 1 and Cancel with 0.
  int Run(uint16_t templateId) {
    return RunModalDialog(frame_, OptionDialogProc(templateId), templateId);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    fs::path path = dir_ / name;
    // The name may hold directories, as "Pal Dir/Mixed.PAL" does, and an output stream does not
    // create them.
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the bytes are written
    // out before the path is handed to a dialog.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  fs::path dir_;
  // Clear compacts the soft-font index: it must be the test's own.
  testkit::ScopedFontDirectories fonts_;
};

TEST_F(SourceOptionsTest, APenWithoutKeysTakesItsFormatsDefaultColour) {
  struct Case {
    const char* tag;
    uint16_t templateId;
    const char* colour;
    // With no pen tags stored, the same pen number 3 gives cyan for PIC and green for PGL, so the
    // default depends on the format and not just on the number.
    const char* value;
  } cases[] = {{"PIC", 213, "Cyan", "00AAAA"}, {"PGL", 214, "Green", "00AA00"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    app_.sourceExt = c.tag;
    std::string shown;
    DialogScript script;
    script.Then([&](HWND d) {
      ChooseItem(d, kPenNumberCombo, 3);
      // The selection is copied out before OK, because the dialog's controls are gone once the
      // modal call returns.
      shown = Selected(d, kPenColourCombo);
      PressButton(d, IDOK);
    });
    EXPECT_EQ(Run(c.templateId), 1);
    EXPECT_EQ(shown, c.colour);
    const std::string tag = c.tag;
    // Pen tags are the format's tag, a letter and the pen number. For PIC, OK stores the shown
    // defaults as PICP3 and PICW3, and the pen last chosen as PICSRCPEN.
    EXPECT_EQ(Stored((tag + "P3").c_str()), c.value);
    EXPECT_EQ(Stored((tag + "W3").c_str()), "1");
    EXPECT_EQ(Stored((tag + "SRCPEN").c_str()), "3");
    EXPECT_EQ(core::GetTagOverrideList(settings_), nullptr);
  }
}

TEST_F(SourceOptionsTest, PenZeroHasNoWidthAndCancelStoresNothing) {
  app_.sourceExt = "PGL";
  Set("PGLW5", "7");
  // The starting values are the opposite of what is expected, so the test also fails if the script
  // did not run.
  bool zeroEnabled = true, fiveEnabled = false;
  size_t zeroItems = 99, fiveItems = 0;
  std::string fiveWidth, colourAfter;
  DialogScript script;
  script.Then([&](HWND d) {
    // Choosing pen 0 disables the width list and empties it; going on to pen 5 must enable the
    // list and its label, fill in 16 widths again and select the 7 stored in PGLW5.
    ChooseItem(d, kPenNumberCombo, 0);
    zeroEnabled = IsWindowEnabled(GetDlgItem(d, kPenWidthCombo));
    zeroItems = ListItems(d, kPenWidthCombo).size();
    ChooseItem(d, kPenNumberCombo, 5);
    fiveEnabled = IsWindowEnabled(GetDlgItem(d, kPenWidthCombo)) &&
                  IsWindowEnabled(GetDlgItem(d, kPenWidthLabel));
    fiveItems = ListItems(d, kPenWidthCombo).size();
    fiveWidth = Selected(d, kPenWidthCombo);
    // The colour and the trim box are changed just before Cancel, so that there are edits which a
    // faulty Cancel could store.
    ChooseItem(d, kPenColourCombo, 4);
    PressButton(d, kPenTrimCheck);
    PressButton(d, IDCANCEL);
  });
  EXPECT_EQ(Run(214), 0);
  EXPECT_FALSE(zeroEnabled);
  EXPECT_EQ(zeroItems, 0u);
  EXPECT_TRUE(fiveEnabled);
  EXPECT_EQ(fiveItems, 16u);
  EXPECT_EQ(fiveWidth, "7");
  for (const char* key : {"PGLSRCPEN", "PGLP5", "PGLP0", "PGLMINMAX"})
    EXPECT_EQ(Stored(key), "") << key;
  EXPECT_EQ(core::GetTagOverrideList(settings_), nullptr);
}

TEST_F(SourceOptionsTest, PclClearThenCancelKeepsTheFonts) {
  app_.sourceExt = "PCL";
  // A download font is stored as one tag whose name is PCLLF followed by the whole path, blanks
  // and case included, with the value 1. The list shows the path without the prefix.
  Set("PCLLF/home/u/Fonts/Times Roman.SFP", "1");
  Set("PCLLF/home/u/Fonts/courier.sfp", "1");
  std::vector<std::string> shown;
  DialogScript script;
  script.Then([&](HWND d) {
    shown = ListItems(d, kPclFontList);
    PressButton(d, kPclClearButton);
    PressButton(d, IDCANCEL);
  });
  EXPECT_EQ(Run(225), 0);
  EXPECT_EQ(shown, (std::vector<std::string>{"/home/u/Fonts/Times Roman.SFP",
                                             "/home/u/Fonts/courier.sfp"}));
  EXPECT_EQ(Stored("PCLLF/home/u/Fonts/Times Roman.SFP"), "1");
  EXPECT_EQ(Stored("PCLLF/home/u/Fonts/courier.sfp"), "1");
}

TEST_F(SourceOptionsTest, PclDeleteAndTrimTakeEffectOnOk) {
  app_.sourceExt = "PCL";
  Set("PCLLF/a/One.SFP", "1");
  Set("PCLLF/a/Two.SFP", "1");
  // The trim box opens checked because of this tag, so the single press below clears it and OK
  // removes the tag.
  Set("PCLMINMAX", "ON");
  Set("OTHER", "kept");
  bool deleteAfter = true;
  DialogScript script;
  script.Then([&](HWND d) {
    PressButton(d, kPclDeleteButton);  // the first line is selected
    // The second press needs no new choice, since the selection passes to the font that is left.
    // With the list empty the button is disabled.
    PressButton(d, kPclDeleteButton);
    deleteAfter = IsWindowEnabled(GetDlgItem(d, kPclDeleteButton));
    PressButton(d, kPclTrimCheck);
    PressButton(d, IDOK);
  });
  EXPECT_EQ(Run(225), 1);
  EXPECT_FALSE(deleteAfter);
  EXPECT_EQ(Stored("PCLLF/a/One.SFP"), "");
  EXPECT_EQ(Stored("PCLLF/a/Two.SFP"), "");
  EXPECT_EQ(Stored("PCLMINMAX"), "");
  EXPECT_EQ(Stored("OTHER"), "kept");
  // PCLSCALE was not set before and no step touched the scaling, so OK writes the scaling as it
  // was shown. OTHER shows that unrelated tags survive.
  EXPECT_EQ(Stored("PCLSCALE"), "OFF");
}

TEST_F(SourceOptionsTest, AnAliasExtensionUsesItsFormatsKeys) {
  // This tag makes CG4 another extension for CGM. The dialog must resolve the lower-case "cg4"
  // through it and use CGMMINMAX, while CG4MINMAX stays empty.
  Set("ALIAS_CGM_CG4", "ON");
  app_.sourceExt = "cg4";
  Set("CGMMINMAX", "ON");
  // The first round opens checked because CGMMINMAX is ON and removes the tag by clearing the box.
  // The second opens unchecked and stores ON again, so both directions are covered.
  for (bool trim : {false, true}) {
    SCOPED_TRACE(trim);
    bool checkedAtOpen = false;
    DialogScript script;
    script.Then([&](HWND d) {
      checkedAtOpen = IsDlgButtonChecked(d, kCgmTrimCheck) != 0;
      SetChecked(d, kCgmTrimCheck, trim);
      PressButton(d, IDOK);
    });
    EXPECT_EQ(Run(232), 1);
    EXPECT_EQ(checkedAtOpen, !trim);  // the second round sees the first's removal
    EXPECT_EQ(Stored("CGMMINMAX"), trim ? "ON" : "");
    EXPECT_EQ(Stored("CG4MINMAX"), "");
  }
}

TEST_F(SourceOptionsTest, StrokeFontsForKmxAndTheClipboardPreference) {
  app_.sourceExt = "KMX";
  Set("KMXSFDEFAULT", "IBMPCMED");
  std::string caption;
  bool medium = false;
  DialogScript script;
  script.Then([&](HWND d) {
    caption = GetWindowText(d);
    medium = IsDlgButtonChecked(d, kStrokeMedium) != 0;
    // Help is asked for while the dialog stays open, and the steps after it still act on the same
    // window.
    PressButton(d, kHelpCommand);
    PressButton(d, kStrokeAuto);
    PressButton(d, IDOK);
  });
  EXPECT_EQ(Run(215), 1);
  EXPECT_EQ(caption, "Vesko Systems KMX Source Options");
  EXPECT_TRUE(medium);
  EXPECT_EQ(HelpAsked(), std::vector<uint32_t>{456});
  // The automatic choice is stored as no tag at all, so the IBMPCMED set above has to disappear.
  EXPECT_EQ(Stored("KMXSFDEFAULT"), "");

  app_.sourceExt = "CLP";
  Set("CLPPREF", "TXT");
  bool text = false;
  DialogScript clipboard;
  clipboard.Then([&](HWND d) {
    text = IsDlgButtonChecked(d, 1304) != 0;
    PressButton(d, 1305);
    PressButton(d, IDOK);
  });
  EXPECT_EQ(Run(243), 1);
  EXPECT_TRUE(text);
  EXPECT_EQ(Stored("CLPPREF"), "TIF");
}

TEST_F(SourceOptionsTest, InputOptionsNameTheFormatAndStoreTheScaling) {
  app_.sourceExt = "pcx";
  std::string caption;
  DialogScript script;
  script.Then([&](HWND d) {
    caption = GetWindowText(d);
    // One button decides two tags together: PCXMAXWIDTH becomes ON and PCXSCALE becomes OFF.
    PressButton(d, 1903);
    PressButton(d, IDOK);
  });
  EXPECT_EQ(RunFormatOptionsDialog(frame_, true, "PCX"), 1);
  EXPECT_NE(caption.find(" Input Options"), std::string::npos);
  EXPECT_NE(caption, "PCX Input Options");  // the catalogue's description
  EXPECT_EQ(Stored("PCXMAXWIDTH"), "ON");
  EXPECT_EQ(Stored("PCXSCALE"), "OFF");
}

// The palette path goes in as chosen: Linux names are case-sensitive.
TEST_F(SourceOptionsTest, ThePaletteFileIsStoredWholeWithItsCase) {
  std::string palette = Write("Pal Dir/Mixed.PAL", "palette");
  app_.sourceExt = "CUT";
  // The source is MIXED.cut and the palette on disk is Mixed.PAL. The chooser must match them
  // without regard to case, yet offer the name as the disk spells it.
  app_.sourceName = "MIXED.cut";
  Set("CUTPATH", (dir_ / "Pal Dir").string().c_str());
  std::string offered;
  DialogScript script;
  script.Then([&](HWND d) {
    offered = GetDlgItemText(d, kFileDlgName, 256);
    PressButton(d, IDOK);
  });
  EXPECT_EQ(RunFormatOptionsDialog(frame_, true, "CUT"), 1);
  EXPECT_EQ(offered, "Mixed.PAL");
  // The name field held just the file name; the stored tag is the full path, joined from the
  // directory in CUTPATH.
  EXPECT_EQ(Stored("CUTIPAL"), palette);
  EXPECT_EQ(Stored("CUTPATH"), (dir_ / "Pal Dir").string());
}

TEST_F(SourceOptionsTest, NoPaletteChosenLeavesThePaletteKeys) {
  Write("p/a.pal", "palette");
  app_.sourceExt = "CUT";
  Set("CUTIPAL", "/old/Old.pal");
  Set("CUTPATH", (dir_ / "p").string().c_str());
  for (bool wildcard : {false, true}) {
    SCOPED_TRACE(wildcard);
    DialogScript script;
    script.Then([&](HWND d) {
      if (!wildcard) {
        PressButton(d, IDCANCEL);
        return;
      }
      // This choice is made in the wildcard round alone, before OK. A pattern in the name field
      // names no file, so the call returns 0 as it does for Cancel, but the scaling is stored.
      PressButton(d, 1902);
      TypeText(d, kFileDlgName, "*.pal");
      PressButton(d, IDOK);
    });
    EXPECT_EQ(ChooseCutPaletteFile(frame_), 0);
    EXPECT_EQ(Stored("CUTIPAL"), "/old/Old.pal");
    EXPECT_EQ(Stored("CUTPATH"), (dir_ / "p").string());
  }
  EXPECT_EQ(Stored("CUTSCALE"), "ON");  // the wildcard OK kept the scaling choice
}

// What counts is a complete ESC ) s number W sequence anywhere in the file. The second case
// announces 26 bytes and holds three, and is still a font, while ESC ( s introduces a single
// character and does not count.
TEST(PclFontDownload, OnlyAFontHeaderCounts) {
  struct Case {
    const char* label;
    std::string bytes;
    bool font;
  } cases[] = {
      {"font header", "\x1b*c1D\x1b)s64W" + std::string(64, '\0'), true},
      {"after text", "text first\x1b&l0O\x1b)s26W...", true},
      {"plain text", "Dear reader,\nno fonts here.\n", false},
      {"character only", "\x1b(s26W" + std::string(26, 'x'), false},
      {"header cut short", "\x1b)s64", false},
      {"another escape", "\x1b)s64X", false},
      {"empty", "", false},
  };
  fs::path dir = fs::temp_directory_path() / ("krpls_pclfont_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = (dir / "f.sfp").string();
    // Opening for output truncates the file, so the cases can share one name without bytes left
    // over from a longer case.
    std::ofstream(path, std::ios::binary) << c.bytes;
    EXPECT_EQ(HoldsPclFontDownload(path), c.font);
  }
  // A file that cannot be opened is answered with false, like a file without a font.
  EXPECT_FALSE(HoldsPclFontDownload((dir / "missing").string()));
  fs::remove_all(dir);
}

// A font download: ESC * c # D, then the font header with its 64-byte descriptor
// (big-endian: size, format, type, baseline, cell width and height, ...).
std::string FontDownload(int id) {
  // The braces build the string from single characters, so its NUL bytes are kept; a plain literal
  // would end at the first one.
  std::string d = {'\0', '\x40', '\0', '\0', '\0',   '\0',   '\0', '\x28', '\0', '\x1e',
                   '\0', '\x32', '\0', '\0', '\x01', '\x15', '\0', '\x78', '\0', '\xc8'};
  // The 20 bytes above are padded to 48, and the 16-character name brings the descriptor to 64,
  // which is the size stated in its first two bytes (0x0040) and again before the W.
  d.resize(48, '\0');
  d += "SOFT FONT       ";
  return "\x1b*c" + std::to_string(id) + "D\x1b)s" + std::to_string(d.size()) + "W" + d;
}

// Add... opens the chosen file as a PCL source, which needs the engine's documents; the
// soft-font cache it writes goes to the font directories of the test.
class PclFontFileTest : public SourceOptionsTest {
 protected:
  void SetUp() override {
    SourceOptionsTest::SetUp();
    for (const char* file : {"SOFTFNT.ORG", "DEFAULT.TPF"})
      fs::copy_file(platform::ProgramDirectory() + file, fonts_.InProgram(file));
    ASSERT_EQ(core::VmInit(), kOk);
    // The current services are kept for TearDown. The engine gets a copy that differs in its
    // settings pointer, so that it reads the same tags as the dialog under test.
    host_ = engine::GetHostServices();
    engine::HostServices host = host_;
    host.settings = settings_;
    engine::SetHostServices(host);
    ASSERT_EQ(engine::CreateDocumentList(&list_, 4), kOk);
    engine::SetDocumentList(list_);
  }
  void TearDown() override {
    // The documents are freed while the virtual memory is still up, and the saved services are put
    // back before the base fixture ends.
    engine::FreeDocumentList(list_);
    engine::SetDocumentList(nullptr);
    engine::SetHostServices(host_);
    (void)core::VmShutdown();
    SourceOptionsTest::TearDown();
  }
  // Add... with the file typed into the chooser; the list afterwards.
  std::vector<std::string> Add(const std::string& path, bool ok) {
    std::vector<std::string> shown;
    DialogScript script;
    // Three dialogs' turns are queued: the font dialog opens the chooser, the chooser takes the
    // path, and the font dialog is then read again with its new list before it closes.
    script.Then([&](HWND d) { PressButton(d, kPclAddButton); })
        .Then([&](HWND chooser) {
          TypeText(chooser, kFileDlgName, path);
          PressButton(chooser, IDOK);
        })
        .Then([&](HWND d) {
          shown = ListItems(d, kPclFontList);
          PressButton(d, ok ? IDOK : IDCANCEL);
        });
    EXPECT_EQ(Run(225), ok ? 1 : 0);
    return shown;
  }
  engine::HostServices host_{};
  engine::DocumentList* list_ = nullptr;
};

TEST_F(PclFontFileTest, AFontFileJoinsWithItsWholePath) {
  app_.sourceExt = "PCL";
  std::string font = Write("Soft Fonts/Helv Bold.SFP", FontDownload(7));
  std::vector<std::string> shown = Add(font, true);
  EXPECT_EQ(shown, std::vector<std::string>{font});
  EXPECT_EQ(Stored(("PCLLF" + font).c_str()), "1");
  // Besides the font itself, OK stores where it was found: the directory without a closing slash,
  // and the extension SFP without its dot.
  EXPECT_EQ(Stored("PCLFPATH"), (dir_ / "Soft Fonts").string());
  EXPECT_EQ(Stored("PCLIEXT"), "SFP");
}

TEST_F(PclFontFileTest, AFileWithoutAFontIsNotAdded) {
  app_.sourceExt = "PCL";
  std::string letter = Write("letter.txt", "Dear reader,\nno fonts here.\n");
  std::vector<std::string> shown = Add(letter, true);
  // The chooser accepts the letter but the font list stays empty, and the later OK stores neither
  // a font tag nor the extension.
  EXPECT_TRUE(shown.empty());
  EXPECT_EQ(Stored(("PCLLF" + letter).c_str()), "");
  EXPECT_EQ(Stored("PCLIEXT"), "");
}

}  // namespace
}  // namespace krpls::dialogs
