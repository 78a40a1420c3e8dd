#include "resources/string_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace krpls::resources {
namespace {

// Codes the system shows through a caller's fallback format: the open errors taken from
// the system (-200 is their base, not a code), a lost memory-stream block, a missing
// store block, a commit without parent and a face name that is no Windows font.
const std::set<int> kCodesWithoutText = {-200, -203, -205, -224, -232, -259, -300, -607, -1114};

// Every named code of core/result_codes.h, read from the header itself so a code added
// there without a text fails here.
std::vector<std::pair<std::string, int>> NamedErrorCodes() {
  std::ifstream header(std::string(KRPLS_TEST_DATA) + "/../core/result_codes.h");
  std::stringstream text;
  text << header.rdbuf();
  std::string source = text.str();
  std::vector<std::pair<std::string, int>> codes;
  std::regex constant(R"(inline\s+constexpr\s+Result\s+(\w+)\s*=\s*(-?\d+)\s*;)");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), constant);
       it != std::sregex_iterator(); ++it) {
    int value = std::stoi((*it)[2].str());
    if (value < 0) codes.emplace_back((*it)[1].str(), value);
  }
  return codes;
}

TEST(StringTable, MemoryCorruptionTextIsExact) {
  EXPECT_EQ(LoadString(106), "Error -106:  A block of memory has been corrupted.");
}

TEST(StringTable, EveryNamedErrorCodeHasItsText) {
  auto codes = NamedErrorCodes();
  ASSERT_GT(codes.size(), 40u) << "result_codes.h could not be read or parsed";
  for (const auto& [name, code] : codes) {
    if (kCodesWithoutText.count(code)) {
      EXPECT_TRUE(LoadString(static_cast<uint16_t>(-code)).empty()) << name;
      continue;
    }
    std::string prefix = "Error " + std::to_string(code) + ":  ";
    std::string_view text = LoadString(static_cast<uint16_t>(-code));
    EXPECT_EQ(text.substr(0, prefix.size()), prefix) << name << " (" << code << ")";
    EXPECT_GT(text.size(), prefix.size()) << name;
  }
}

TEST(StringTable, EveryWarningHasItsText) {
  for (int code = 2; code <= 15; ++code) {
    std::string prefix = "Warning " + std::to_string(code) + " ";
    EXPECT_EQ(LoadString(static_cast<uint16_t>(code)).substr(0, prefix.size()), prefix) << code;
  }
  EXPECT_EQ(LoadString(13), "Warning 13 TIFF:  Strips or tiles corrupted.");
  EXPECT_EQ(LoadString(14), "Warning 14 DXF:  Entities of a later DXF version were skipped.");
}

TEST(StringTable, EntriesEndWithANul) {
  for (uint16_t id : {1, 106, 1035, 13300, 13537}) {
    std::string_view text = LoadString(id);
    ASSERT_FALSE(text.empty()) << id;
    EXPECT_EQ(text.data()[text.size()], '\0') << id;
    EXPECT_LE(text.size(), kMaxStringChars);
  }
}

TEST(StringTable, BufferCopyTruncatesAndTerminates) {
  struct Case {
    const char* label;
    uint16_t id;
    size_t bufferSize;
    const char* expected;
  };
  const Case cases[] = {
      {"fits", 1011, 64, "Error -1011:  User abort."},
      {"exact room", 1011, 26, "Error -1011:  User abort."},
      {"one short", 1011, 25, "Error -1011:  User abort"},
      {"room for the NUL only", 1011, 1, ""},
      {"long text cut", 12, 64, "Warning 12 EPS:  This image is a representation of only the vie"},
      {"no entry", 65535, 64, ""},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(c.bufferSize, 'x');
    size_t copied = LoadString(c.id, buffer.data(), buffer.size());
    EXPECT_STREQ(buffer.data(), c.expected) << c.label;
    EXPECT_EQ(copied, std::strlen(c.expected)) << c.label;
  }
  char untouched = 'x';
  EXPECT_EQ(LoadString(106, &untouched, 0), 0u);
  EXPECT_EQ(untouched, 'x');
  EXPECT_EQ(LoadString(106, nullptr, 0), 0u);
}

// Every string id the frame's code names as a constant has its text: a box asking with
// a missing id would show an empty text and caption.
TEST(StringTable, EveryStringTheFrameNamesHasItsText) {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(KRPLS_TEST_DATA) / "..";
  std::regex constant(R"(constexpr\s+uint16_t\s+(k\w+)\s*=\s*(1[0-9]{4})\s*;)");
  int checked = 0;
  for (const char* folder : {"app", "dialogs", "view", "interop"}) {
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (entry.path().extension() != ".cpp" && entry.path().extension() != ".h") continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string source = text.str();
      for (auto it = std::sregex_iterator(source.begin(), source.end(), constant);
           it != std::sregex_iterator(); ++it) {
        // Bases of id ranges, not ids.
        const std::string name = (*it)[1].str();
        if (name == "kHintBase" || name == "kHintOffset" || name == "kStrFirstCentredCredit")
          continue;
        const int id = std::stoi((*it)[2].str());
        ++checked;
        EXPECT_FALSE(LoadString(static_cast<uint16_t>(id)).empty())
            << (*it)[1].str() << " = " << id << " in " << entry.path().filename().string();
      }
    }
  }
  EXPECT_GT(checked, 50);
}

}  // namespace
}  // namespace krpls::resources
