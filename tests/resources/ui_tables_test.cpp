#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/win.h"
#include "resources/ui_tables.h"

namespace krpls::resources {
namespace {

using namespace krpls::platform;

TEST(UiTables, MainMenuAndAcceleratorsLoad) {
  setenv("KRPLS_BACKEND", "headless", 1);
  ASSERT_TRUE(OpenWindowLayer());
  SetResourceTables(FrameResourceTables());
  HMENU menu = LoadMenu(HINSTANCE{}, "Krelbo");
  ASSERT_NE(menu, HMENU{});
  EXPECT_EQ(GetMenuItemCount(menu), 8);
  // The MDI client lists its windows in the sixth popup.
  EXPECT_EQ(GetMenuString(menu, 6, MF_BYPOSITION), "&Window");
  HMENU window = GetSubMenu(menu, 6);
  EXPECT_EQ(GetMenuString(window, 221, MF_BYCOMMAND), "&Tile\tShift+F4");
  EXPECT_EQ(GetMenuString(menu, 112, MF_BYCOMMAND), "E&xit\tCtrl+X");
  EXPECT_EQ(EnableMenuItem(menu, 101, MF_GRAYED), int(MF_ENABLED));
  EXPECT_EQ(GetMenuState(menu, 101, MF_BYCOMMAND) & MF_GRAYED, int(MF_GRAYED));
  EXPECT_NE(LoadAccelerators(HINSTANCE{}, "krelbo"), HACCEL{});
  for (const char* name : {"ZC", "CC", "HelpCursor", "CHC", "FC", "ProcessCursor"})
    EXPECT_NE(LoadCursor(HINSTANCE{}, name), HCURSOR{}) << name;
  EXPECT_NE(LoadIcon(HINSTANCE{}, "Krelbo"), HICON{});
  DestroyMenu(menu);
  CloseWindowLayer();
}

}  // namespace
}  // namespace krpls::resources
