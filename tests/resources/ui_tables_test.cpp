/*
 * Checks that the built-in menus, accelerators, cursors, icon and dialog templates can be found by
 * name and hold what the program asks of them. The first test opens the headless window layer,
 * installs the resource tables and loads through the Win32-style calls. The second needs no
 * window: it registers the dialog templates and reads their items directly, first for the control
 * ids and then for a few styles of the open dialog.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <vector>

#include "platform/win.h"
#include "platform/win_dialog.h"
#include "resources/ui_tables.h"

namespace krpls::resources {
namespace {

using namespace krpls::platform;

TEST(UiTables, MainMenuAndAcceleratorsLoad) {
  // The backend is set before the layer opens, and the tables are installed before the first load
  // by name; the loads below depend on both.
  setenv("KRPLS_BACKEND", "headless", 1);
  ASSERT_TRUE(OpenWindowLayer());
  SetResourceTables(FrameResourceTables());
  HMENU menu = LoadMenu(HINSTANCE{}, "Krelbo");
  ASSERT_NE(menu, HMENU{});
  EXPECT_EQ(GetMenuItemCount(menu), 8);
  // The MDI client lists its windows in the sixth popup.
  EXPECT_EQ(GetMenuString(menu, 6, MF_BYPOSITION), "&Window");
  // GetSubMenu goes by position, counted from 0, so this is the popup whose title was just
  // checked.
  HMENU window = GetSubMenu(menu, 6);
  EXPECT_EQ(GetMenuString(window, 221, MF_BYCOMMAND), "&Tile\tShift+F4");
  // A search by command also descends into popups, so an item is found from the menu bar by its id
  // alone.
  EXPECT_EQ(GetMenuString(menu, 112, MF_BYCOMMAND), "E&xit\tCtrl+X");
  // EnableMenuItem returns the state from before the call, hence MF_ENABLED here; the next line
  // reads the new state.
  EXPECT_EQ(EnableMenuItem(menu, 101, MF_GRAYED), int(MF_ENABLED));
  EXPECT_EQ(GetMenuState(menu, 101, MF_BYCOMMAND) & MF_GRAYED, int(MF_GRAYED));
  EXPECT_NE(LoadAccelerators(HINSTANCE{}, "krelbo"), HACCEL{});
  for (const char* name : {"ZC", "CC", "HelpCursor", "CHC", "FC", "ProcessCursor"})
    EXPECT_NE(LoadCursor(HINSTANCE{}, name), HCURSOR{}) << name;
  EXPECT_NE(LoadIcon(HINSTANCE{}, "Krelbo"), HICON{});
  DestroyMenu(menu);
  CloseWindowLayer();
}

// Every dialog template the program runs, with the control ids its procedures use.
// Later dialogs add their rows.
TEST(UiTables, DialogTemplatesHoldTheirControls) {
  // Ids that the file dialogs have in common. with() puts a dialog's additional ids in front;
  // their order has no effect, as each id is searched for on its own.
  const std::vector<int> fileDialog{1, 2, 1024, 1038, 1040, 1088, 1089, 1090, 1091, 1120, 1121, 1136, 1137, 1152};
  auto with = [&](std::vector<int> more) {
    more.insert(more.end(), fileDialog.begin(), fileDialog.end());
    return more;
  };
  struct Row {
    const char* name;
    const char* caption;
    // Ids that must be present. The check runs one way: a further control in the template does not
    // fail it. In Win32, 1 and 2 are IDOK and IDCANCEL.
    std::vector<int> ids;
  } rows[] = {
      {"OpenFile", "Open", with({1025})},
      {"ImportFile", "Import File", fileDialog},
      {"DadFrom", "Convert From...", fileDialog},
      {"SaveAsFile", "Save As", with({1025, 1026})},
      {"ExportFile", "Export File", with({1025, 1026})},
      {"DadTo", "...Convert To", with({1025, 1026})},
      {"219", "Command", {1, 2, 1038, 1152}},
      {"236", "Convert", {2000, 2001, 2002, 2003, 2004}},
      {"202", "Raster Processing Options", {1,    2,    1038, 1500, 1501, 1504, 1506, 1507,
                                            1509, 1511, 1513, 1515, 1517, 1518, 1519, 1520,
                                            1521, 1522, 1523, 1524, 1525, 1526}},
      {"203", "Vector Processing Options", {1,    2,    1038, 1400, 1401, 1404, 1406,
                                            1408, 1411, 1412, 1413, 1414, 1415, 1416,
                                            1417, 1418, 1419, 1420, 1421, 1422}},
      {"241", "Resize Options", {1, 2, 1038, 1501, 1504, 1506, 1507, 1509, 1511, 1513, 1515}},
      {"212", "Applications", {1, 2, 1038, 2400}},
      {"235", "Input Options", {1, 2, 1038, 1900, 1901, 1902, 1903}},
      {"213", "Lotus PIC Source Options", {1, 2, 1038, 1088, 1136, 1137, 1138, 1901, 1902, 1903}},
      {"214", "HP Plotter PGL Source Options", {1, 2, 1038, 1040, 1088, 1136, 1137, 1138, 1901}},
      {"225", "HP LaserJet PCL Source Options", {1, 2, 1038, 3700, 3701, 3702, 3703, 3705, 1901}},
      {"232", "CGM Metafile Source Options", {1, 2, 1038, 4400, 1901}},
      {"243", "Clipboard Source Options", {1, 2, 1038, 1300, 1301, 1302, 1303, 1304, 1305, 1901}},
      {"215", "Vesko Systems RIR Source Options", {1, 2, 1038, 2700, 2701, 2702, 2703, 1901}},
      {"IDD_KRW_CUTSRCDLG",
       "Dr. Halo CUT Source Options",
       {1, 2, 1038, 1088, 1120, 1121, 1136, 1137, 1152, 1900, 1901, 1902, 1903}},
      {"PCLFontDlg",
       "Select HP LaserJet PCL Download File",
       {1, 2, 1038, 1088, 1120, 1121, 1136, 1137, 1152}},
      {"200", "About", {1200, 1201, 1202, 1203}},
      {"207", "Processing", {1, 1100, 1101, 1102, 1103, 1104}},
      {"DadImportDialog", "Krelbo Import Filter", {2500, 2501, 2502}},
      {"226", "Format Extensions", {1, 2, 1038, 3800, 3801, 3802, 3803, 3804, 3805, 3806, 3807}},
      {"227", "Register", {1, 2, 1038, 3900, 3901, 3902, 3903, 3904}},
      {"228", "Select Clipboard Format", {1, 2, 1038, 2100, 2101, 2102, 2103, 2104, 2105, 2106, 2107}},
  };
  SetDialogResources(DialogTemplates());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const DialogResource* res = FindDialogResource(row.name);
    // Stops the test, because res is dereferenced next; a missing control is only noted, so that
    // one run lists them all for the dialogs it reaches.
    ASSERT_NE(res, nullptr);
    EXPECT_STREQ(res->caption, row.caption);
    for (int id : row.ids) {
      bool found = false;
      for (size_t i = 0; i < res->itemCount; ++i) found |= res->items[i].id == id;
      EXPECT_TRUE(found) << id;
    }
  }
  // The type list is drawn by the program; the open file lists take several files.
  const DialogResource* open = FindDialogResource("OpenFile");
  // The style checks run only for items that exist. The OpenFile row above already requires 1136,
  // 1120 and 1040, so none of them can drop out unnoticed.
  for (size_t i = 0; i < open->itemCount; ++i) {
    const DialogItemResource& item = open->items[i];
    if (item.id == 1136) {
      // The whole mask is compared because CBS_DROPDOWNLIST is the value 3, not a single bit:
      // CBS_DROPDOWN, which is 2, would pass a test for nonzero. CBS_HASSTRINGS makes the
      // owner-drawn box keep its item texts.
      EXPECT_EQ(item.style & (CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS),
                CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS);
    }
    if (item.id == 1120) {
      EXPECT_TRUE(item.style & LBS_EXTENDEDSEL);
    }
    if (item.id == 1040) {
      // The control has to be in the template but starts hidden.
      EXPECT_FALSE(item.style & WS_VISIBLE);
    }
  }
}

}  // namespace
}  // namespace krpls::resources
