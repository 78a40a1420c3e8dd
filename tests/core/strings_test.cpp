/*
 * Checks string and memory comparison, upper-casing and byte swapping against fixed results, and
 * SortArray both by its output and by how often it calls the comparator. CompareInts serves plain
 * ints and wider elements alike and counts its calls in g_compares, which a test has to reset
 * before it measures.
 */
#include "core/strings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace krpls::core {
namespace {

TEST(Strings, CaseInsensitiveComparisons) {
  struct Case {
    const char* a;
    const char* b;
    size_t n;  // 0: whole strings
    int expected;
  };
  const Case cases[] = {
      {"rgb", "RGB", 0, 0},
      {"A", "AB", 0, -1},
      {"AB", "A", 0, 1},
      {"\xE9", "A", 0, -1},  // top bit set sorts below the letters
      {"[", "a", 0, 1},      // only a-z fold: '[' (0x5B) > 'A' (0x41)
      {"PCXTIFCPROC", "pcx", 3, 0},
      {"PCXTIFCPROC", "pcx", 4, 1},
      {"abc", "ABC", 10, 0},
      {"", "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // Results must be exactly -1, 0 or 1. With n at 4, the T of PCXT meets the terminator of pcx,
    // which gives 1.
    int got = c.n ? StrNCmpNoCase(c.a, c.b, c.n) : StrCmpNoCase(c.a, c.b);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(Strings, UpperAndMemCompare) {
  char text[] = "Tif~flav\xE9z";
  EXPECT_STREQ(StrUpperInPlace(text), "TIF~FLAV\xE9Z");
  // Bytes compare as signed values: 0x80 counts as -128 and sorts below 3, so a comes before b.
  const char a[] = {1, 2, static_cast<char>(0x80)};
  const char b[] = {1, 2, 3};
  EXPECT_EQ(FarMemCompare(a, b, 3), -1);
  EXPECT_EQ(FarMemCompare(b, a, 3), 1);
  EXPECT_EQ(FarMemCompare(a, b, 2), 0);
  int x[3] = {1, 2, 3}, y[3] = {4, 5, 6};
  SwapBytes(x, y, sizeof x);
  EXPECT_EQ(x[2], 6);
  EXPECT_EQ(y[0], 1);
}

int g_compares = 0;
int CompareInts(const void* a, const void* b) {
  ++g_compares;
  int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
  return (x > y) - (x < y);
}

TEST(SortArray, OrderedInputCostsCountMinusOneComparisons) {
  std::vector<int> values = {1, 2, 2, 3, 9};
  g_compares = 0;
  // Four comparisons for five elements means that one pass over neighbours settles ordered input,
  // and that the equal pair counts as ordered.
  SortArray(values.data(), values.size(), sizeof(int), CompareInts);
  EXPECT_EQ(g_compares, 4);
  g_compares = 0;
  SortArray(values.data(), 1, sizeof(int), CompareInts);
  SortArray(values.data(), 0, sizeof(int), CompareInts);
  EXPECT_EQ(g_compares, 0);
}

TEST(SortArray, SortsAnyInput) {
  std::mt19937 rng(7);
  const std::vector<std::vector<int>> fixed = {
      {5, 4, 3, 2, 1}, {2, 1}, {3, 3, 3, 1}, {1, 9, 1, 9, 1}, {9, 1, 2, 3, 4, 5}};
  std::vector<std::vector<int>> inputs = fixed;
  for (int size : {3, 17, 100, 1000}) {
    std::vector<int> v(size);
    for (int& x : v) x = static_cast<int>(rng() % 50);
    inputs.push_back(v);
  }
  inputs.push_back(std::vector<int>(500, 4));  // all equal
  for (auto values : inputs) {
    std::vector<int> expected = values;
    std::sort(expected.begin(), expected.end());
    SortArray(values.data(), values.size(), sizeof(int), CompareInts);
    EXPECT_EQ(values, expected);
  }
}

TEST(SortArray, WideElements) {
  struct Wide {
    int key;
    char pad[70];
  };
  std::vector<Wide> values(40);
  for (size_t i = 0; i < values.size(); ++i) {
    // 37 and 40 share no factor, so each key from 0 to 39 occurs once, starting 0, 37, 34. The key
    // must stay the first member because CompareInts reads an int at the start of an element.
    values[i].key = static_cast<int>((i * 37) % 40);
    values[i].pad[69] = static_cast<char>(values[i].key);
  }
  SortArray(values.data(), values.size(), sizeof(Wide), CompareInts);
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(values[i].key, static_cast<int>(i));
    EXPECT_EQ(values[i].pad[69], static_cast<char>(i));
  }
}

}  // namespace
}  // namespace krpls::core
