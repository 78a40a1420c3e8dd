#include "app/truetype_tags.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/taglist.h"
#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::app {
namespace {

namespace pf = platform;

// The enumeration hands data back untouched, here the address of the fixture's vector. Returning 0
// would stop it at the first face.
int CollectTrueType(const pf::LOGFONT* font, const pf::TEXTMETRIC*, int type, pf::LPARAM data) {
  if (type & pf::TRUETYPE_FONTTYPE)
    reinterpret_cast<std::vector<std::string>*>(data)->push_back(font->lfFaceName);
  return 1;
}

class TrueTypeTagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KRPLS_BACKEND", "headless", 1);
    ASSERT_TRUE(pf::OpenWindowLayer());
    dc_ = pf::GetDC(pf::kNoWindow);
    (void)pf::EnumFonts(dc_, nullptr, CollectTrueType, reinterpret_cast<pf::LPARAM>(&faces_));
    tags_ = core::CreateTagList();
    ASSERT_NE(tags_, nullptr);
  }
  // The device context goes back before the layer it came from closes.
  void TearDown() override {
    (void)core::DestroyTagList(tags_);
    pf::ReleaseDC(pf::kNoWindow, dc_);
    pf::CloseWindowLayer();
  }
  const char* Get(const std::string& key) { return core::GetTag(tags_, key.c_str()); }
  pf::HDC dc_{};
  std::vector<std::string> faces_;
  core::TagList* tags_ = nullptr;
};

// The keys the enumeration wrote go; a key naming another face is the user's and stays.
TEST_F(TrueTypeTagsTest, StaleFaceKeysGoAndTheDevicesTrueTypeFacesAreStored) {
  ASSERT_EQ(core::SetTag(tags_, "????FGone Face", "Gone Face"), kOk);
  ASSERT_EQ(core::SetTag(tags_, "????FMy Face", "Another Face"), kOk);
  RefreshTrueTypeFaceTags(dc_, tags_);
  EXPECT_EQ(Get("????FGone Face"), nullptr);
  EXPECT_STREQ(Get("????FMy Face"), "Another Face");
  // With no TrueType face on the device this loop checks nothing.
  for (const std::string& face : faces_) EXPECT_STREQ(Get("????F" + face), face.c_str());
}

TEST_F(TrueTypeTagsTest, CleanAndSetUpCanBeSwitchedOff) {
  ASSERT_EQ(core::SetTag(tags_, "????FGone Face", "Gone Face"), kOk);
  // The two switches are independent: this one keeps the stale key, the next keeps new faces out.
  // Upper and lower case both count as off.
  ASSERT_EQ(core::SetTag(tags_, "CLEANTRUETYPE", "OFF"), kOk);
  ASSERT_EQ(core::SetTag(tags_, "SETUPTRUETYPE", "off"), kOk);
  RefreshTrueTypeFaceTags(dc_, tags_);
  EXPECT_STREQ(Get("????FGone Face"), "Gone Face");
  for (const std::string& face : faces_) EXPECT_EQ(Get("????F" + face), nullptr);
}

}  // namespace
}  // namespace krpls::app
