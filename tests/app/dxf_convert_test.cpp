// The program converting a DXF drawing from the command line: into a raster file (the
// square drawn where the drawing has it) and into DXF again; a damaged drawing fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "tests/kit/filter_kit.h"

namespace krpls::app {
namespace {

namespace fs = std::filesystem;
using testkit::FilterTestEnv;
using testkit::ProgramPath;
using testkit::RunProgram;
using testkit::TempDir;

// A 100 x 100 square frame with a diagonal, and the header's extents about it.
constexpr char kFloor[] =
    "  0\nSECTION\n  2\nHEADER\n  9\n$EXTMIN\n 10\n0\n 20\n0\n  9\n$EXTMAX\n 10\n100\n 20\n100\n"
    "  0\nENDSEC\n  0\nSECTION\n  2\nENTITIES\n"
    "  0\nPOLYLINE\n  8\n0\n 66\n1\n 70\n1\n"
    "  0\nVERTEX\n  8\n0\n 10\n0\n 20\n0\n  0\nVERTEX\n  8\n0\n 10\n100\n 20\n0\n"
    "  0\nVERTEX\n  8\n0\n 10\n100\n 20\n100\n  0\nVERTEX\n  8\n0\n 10\n0\n 20\n100\n"
    "  0\nSEQEND\n  8\n0\n"
    "  0\nLINE\n  8\n0\n 10\n0\n 20\n0\n 11\n100\n 21\n100\n"
    "  0\nENDSEC\n  0\nEOF\n";

TEST(DxfConversion, FloorPlanToRasterAndBack) {
  ASSERT_TRUE(fs::exists(ProgramPath())) << ProgramPath();
  FilterTestEnv env;
  TempDir home("krpls_cli_home_");
  const std::string dxf = env.Path("floor.dxf");
  testkit::WriteFileBytes(dxf, testkit::Bytes(kFloor, kFloor + sizeof kFloor - 1));
  std::string output;
  ASSERT_EQ(RunProgram(home, {dxf, env.Path("floor.pcx")}, &output), 0) << output;
  testkit::ReadResult r;
  ASSERT_EQ(testkit::RunReader(env, "PCX", testkit::FileInput(env.Path("floor.pcx")), &r), kOk);
  const testkit::Image& image = r.image;
  ASSERT_GT(image.width, 20);
  ASSERT_GT(image.height, 20);
  auto ink = [&](double fx, double fy) {
    const auto x0 = static_cast<int32_t>(fx * image.width),
               y0 = static_cast<int32_t>(fy * image.height);
    for (int32_t y = std::max(0, y0 - 3); y <= std::min(image.height - 1, y0 + 3); ++y) {
      for (int32_t x = std::max(0, x0 - 3); x <= std::min(image.width - 1, x0 + 3); ++x) {
        const engine::Rgb colour = image.ColorAt(x, y);
        if (colour.red + colour.green + colour.blue < 3 * 128) return true;
      }
    }
    return false;
  };
  // The frame's sides, the diagonal rising to the right (y up in the drawing), and
  // nothing off the diagonal inside the frame.
  EXPECT_TRUE(ink(0.5, 0.005));
  EXPECT_TRUE(ink(0.5, 0.995));
  EXPECT_TRUE(ink(0.005, 0.5));
  EXPECT_TRUE(ink(0.995, 0.5));
  EXPECT_TRUE(ink(0.25, 0.75));
  EXPECT_TRUE(ink(0.75, 0.25));
  EXPECT_FALSE(ink(0.75, 0.75));
  EXPECT_FALSE(ink(0.3, 0.5));

  ASSERT_EQ(RunProgram(home, {dxf, env.Path("again.dxf")}, &output), 0) << output;
  testkit::ReadResult again;
  ASSERT_EQ(testkit::RunReader(env, "DXF", testkit::FileInput(env.Path("again.dxf")), &again), kOk);
  size_t lines = 0;
  for (const testkit::Item& item : again.items)
    lines += item.op == 0xB002 || item.op == 0xB003 || item.op == 0xB004;
  EXPECT_GE(lines, 2u);

  testkit::WriteFileBytes(env.Path("cut.dxf"), testkit::Bytes(kFloor, kFloor + 120));
  EXPECT_NE(RunProgram(home, {env.Path("cut.dxf"), env.Path("cut.pcx")}, &output), 0);
  EXPECT_FALSE(fs::exists(env.Path("cut.pcx")));
}

}  // namespace
}  // namespace krpls::app
