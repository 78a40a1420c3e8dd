// The tracer's regions and outlines, and the fitting of traced outlines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vector/outline_fit.h"
#include "vector/tracer.h"

namespace krpls::testvector {
namespace {

using vector::Point16;
using vector::TraceImage;

using Outline = std::vector<Point16>;

// Rows of characters, one value per character.
TraceImage Picture(std::vector<std::string> rows) {
  TraceImage image;
  image.height = static_cast<uint32_t>(rows.size());
  // The first row sets the width, so a picture needs at least one row and rows of equal length.
  image.width = static_cast<uint32_t>(rows.front().size());
  for (const std::string& row : rows) {
    // Values go in row after row, so pixel (x, y) sits at y * width + x. The stored character code
    // is what Trace later narrows back to the letter.
    for (char c : row) image.values.push_back(static_cast<uint32_t>(c));
  }
  return image;
}

struct Region {
  char value;
  Outline outline;
  friend bool operator==(const Region&, const Region&) = default;
};

std::vector<Region> Trace(const TraceImage& image) {
  std::vector<Region> regions;
  const Result r = vector::TraceRegions(image, [&](uint32_t value, std::span<const Point16> outline) {
    // The span only borrows its points, so they are copied before the callback returns.
    regions.push_back({static_cast<char>(value), Outline(outline.begin(), outline.end())});
    return kOk;
  });
  // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that returns
  // a value.
  EXPECT_EQ(r, kOk);
  return regions;
}

// One line per region in the order the sink received them, so comparing the text checks that order
// as well as the points.
std::string Show(const std::vector<Region>& regions) {
  std::string text;
  for (const Region& region : regions) {
    text += region.value;
    text += ':';
    for (Point16 p : region.outline) text += " " + std::to_string(p.x) + "," + std::to_string(p.y);
    text += "\n";
  }
  return text;
}

// The one-pixel outlines repeat their first point at the end; the larger ones here stop at the
// last corner. In the diagonal case the two a pixels form one region through (1,1), while the two
// b pixels stay separate regions.
TEST(TracerTest, RegionsAndTheirOutlines) {
  struct Case {
    const char* label;
    std::vector<std::string> rows;
    std::string expected;
  };
  const Case cases[] = {
      {"a lone pixel is the closed unit square", {"a"}, "a: 0,0 1,0 1,1 0,1 0,0\n"},
      {"two pixels side by side", {"aa"}, "a: 0,0 2,0 2,1 0,1\n"},
      {"a ring gives its outer square, then its hole",
       {"aaa", "aba", "aaa"},
       "a: 0,0 3,0 3,3 0,3\nb: 1,1 2,1 2,2 1,2 1,1\n"},
      {"a diagonal touch passes the corner twice",
       {"ab", "ba"},
       "a: 0,0 1,0 1,1 2,1 2,2 1,2 1,1 0,1\nb: 1,0 2,0 2,1 1,1 1,0\nb: 0,1 1,1 1,2 0,2 0,1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Show(Trace(Picture(c.rows))), c.expected);
  }
}

std::string ShowPoints(const Outline& points) {
  std::string text;
  for (Point16 p : points) text += (text.empty() ? "" : " ") + std::to_string(p.x) + "," + std::to_string(p.y);
  return text;
}

vector::JunctionSet Junctions(std::initializer_list<Point16> points) {
  vector::JunctionSet set;
  for (Point16 p : points) set.Add(p.x, p.y);
  return set;
}

// Distances are ten times the squared distance from the chord. On the staircase's chord
// (0,0)-(3,3), the corner (0,3) gives 10 x 4.5 = 45 and survives a tolerance of 30, while the step
// (1,0) gives 10 x 0.5 = 5 and is dropped; a tolerance of 1 keeps it.
TEST(OutlineFitTest, KeepsCornersJunctionsAndWhatLiesFarFromTheChord) {
  const Outline rectangle = {{0, 0}, {10, 0}, {10, 5}, {0, 5}};
  const Outline staircase = {{0, 0}, {1, 0}, {1, 1}, {2, 1}, {2, 2}, {3, 2}, {3, 3}, {0, 3}};
  struct Case {
    const char* label;
    Outline outline;
    int16_t tolerance;
    vector::JunctionSet junctions;
    std::string expected;
  };
  const Case cases[] = {
      // Kept in reverse trace order, the first point again at the end.
      {"a rectangle keeps its corners", rectangle, 10, {}, "0,0 0,5 10,5 10,0 0,0"},
      {"a repeated closing point is dropped first", {{0, 0}, {10, 0}, {10, 5}, {0, 5}, {0, 0}}, 10, {},
       "0,0 0,5 10,5 10,0 0,0"},
      {"a junction on an edge is inserted and kept", rectangle, 10, Junctions({{4, 5}}),
       "4,5 10,5 10,0 0,0 0,5 4,5"},
      {"a staircase collapses to its junctions and the corner far from them", staircase, 30,
       Junctions({{0, 0}, {3, 3}}), "0,0 0,3 3,3 0,0"},
      {"a small tolerance keeps the steps", staircase, 1, {}, "0,0 0,3 3,3 3,2 2,2 2,1 1,1 1,0 0,0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Outline fitted;
    ASSERT_EQ(vector::FitOutlinePoints(c.outline, c.tolerance, c.junctions, &fitted), kOk);
    EXPECT_EQ(ShowPoints(fitted), c.expected);
  }
}

TEST(OutlineFitTest, ChordDistancesAndTheFarthestPoint) {
  EXPECT_EQ(vector::ChordDistance({0, 0}, {10, 0}, {5, 3}), 90u);   // 10 x 3^2
  EXPECT_EQ(vector::ChordDistance({2, 2}, {2, 2}, {5, 6}), 25u);    // same ends: plain
  // 10 x 30000^2 is 9000000000, too large for 32 bits, so the result is held at UINT32_MAX instead
  // of wrapping.
  EXPECT_EQ(vector::ChordDistance({0, 0}, {30000, 0}, {0, 30000}), 9000000000u > UINT32_MAX ? UINT32_MAX : 0u);
  const Outline line = {{0, 0}, {1, 0}, {2, 0}, {3, 0}};
  // Nothing lies off the chord, so a tolerance of 0 finds nothing either.
  EXPECT_EQ(vector::FarthestPoint(line, 0, 3, 0), -1);
  const Outline bump = {{0, 0}, {1, 2}, {2, 2}, {3, 0}};
  EXPECT_EQ(vector::FarthestPoint(bump, 0, 3, 10), 2);  // equal distances: the larger x
  // Both raised points give 10 x 2^2 = 40, which beats a tolerance of 10 but not one of 41.
  EXPECT_EQ(vector::FarthestPoint(bump, 0, 3, 41), -1);
}

// This picture has three regions, so a count of 2 shows that the third was not delivered after the
// sink's error. The second call aborts from the row poll instead, and that code also comes back
// unchanged.
TEST(TracerTest, TheSinksAndThePollsAnswersEndTheTrace) {
  const TraceImage image = Picture({"ab", "ba"});
  int regions = 0;
  EXPECT_EQ(vector::TraceRegions(image, [&](uint32_t, std::span<const Point16>) { return ++regions == 2 ? kErrUserAbort : kOk; }),
            kErrUserAbort);
  EXPECT_EQ(regions, 2);
  EXPECT_EQ(vector::TraceRegions(
                image, [](uint32_t, std::span<const Point16>) { return kOk; },
                [](uint32_t row) { return row == 1 ? kErrUserAbort : kOk; }),
            kErrUserAbort);
}

TEST(TracerTest, JunctionsWhereThreeRegionsMeetOrTheBorderChanges) {
  vector::JunctionSet junctions;
  vector::BuildJunctions(Picture({"aab", "acb", "ccb"}), &junctions);
  std::string text;
  // Rows are keyed by y, while the text prints x first. (2,1) touches a, b and c; the other three
  // are places where the border passes from one letter to another. (1,1) touches only a and c, so
  // it is absent.
  for (const auto& [y, xs] : junctions.rows()) {
    for (int16_t x : xs) text += std::to_string(x) + "," + std::to_string(y) + " ";
  }
  EXPECT_EQ(text, "2,0 2,1 0,2 2,3 ");
}

}  // namespace
}  // namespace krpls::testvector
