// The shell examples of README.md ("Use" and "Settings"), run in order in a directory of
// their own that holds a copy of samples/, with the program built here in place of
// build-release/bin/krpls, and what each example says it writes. Every krpls line of the
// README needs a row here and every row a line there, so the two cannot drift apart.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/kit/filter_kit.h"

namespace krpls::app::readme {

inline constexpr char kProgramInReadme[] = "build-release/bin/krpls";

enum class Extra {
  kNone,
  kOs2Bitmap,       // a BMP with the 12-byte OS/2 header
  kGreyPixels,      // every pixel grey
  kSoftwareKrelbo,  // Software "Krelbo" with its NUL
  kSmallerThan,     // fewer bytes than the file `other`
  kSameAs,          // the same bytes as the file `other`
};

struct Check {
  const char* file;  // what the command writes
  const char* tag;   // the reader it is read back with
  int32_t width = 0;
  int32_t height = 0;
  uint8_t depth = 0;
  uint32_t compression = 0;        // TIFF Compression; 0: not a TIFF
  uint32_t photometric = 0;        // TIFF PhotometricInterpretation
  const char* tiffinfo = nullptr;  // how tiffinfo names the compression
  Extra extra = Extra::kNone;
  const char* other = nullptr;
};

struct Command {
  const char* args;  // as the README has them after the program, its comment left out
  int exitStatus = 0;
  std::vector<Check> checks = {};
};

// clang-format off
inline const std::vector<Command>& Commands() {
  static const std::vector<Command> commands = {
      // Use
      {"samples/krelbo.bmp krelbo.pcx", 0, {{"krelbo.pcx", "PCX", 96, 64, 24}}},
      {"'+TIFFLAV=CCITT Group 4' 'samples/*.bmp' '*.tif'", 0,
       {{"krelbo.tif", "TIF", 96, 64, 1, 4, 0, "CCITT Group 4"},
        {"krelbo1.tif", "TIF", 96, 64, 1, 4, 0, "CCITT Group 4"}}},
      {"-proj samples/krelbo8.pcx krelbo8.bmp", 0,
       {{"krelbo8.bmp", "BMP", 96, 64, 8, 0, 0, nullptr, Extra::kOs2Bitmap}}},
      {"picture.xyz /TIF picture.bmp", 0, {{"picture.bmp", "BMP", 96, 64, 1}}},
      {"--help", 0},
      {"'+TIFFLAV=Class P LZW' krelbo8.pcc krelbo8.tiff", 0,
       {{"krelbo8.tiff", "TIF", 96, 64, 8, 5, 3, "LZW"}}},
      {"krelbo8.tiff krelbo8.jpeg", 0, {{"krelbo8.jpeg", "JPG", 96, 64, 24}}},
      {"krelbo8.jpeg copy.pcc", 0, {{"copy.pcc", "PCX", 96, 64, 24}}},
      {"samples/krelbo1.bmp krelbo1.cg3", 0, {{"krelbo1.cg3", "CG3", 1728, 42, 1}}},
      {"page.g3 /CG3 page.bmp", 0, {{"page.bmp", "BMP", 1728, 42, 1}}},
      {"samples/plot.p10 plot.pcx", 0, {{"plot.pcx", "PCX", 1500, 1142, 1}}},
      {"samples/plot.p10 plot.cgm", 0},
      {"plot.cgm plot.bmp", 0, {{"plot.bmp", "BMP", 1500, 1124, 1}}},
      {"samples/plot.p10 plot.dxf", 0},
      {"+EPSEMBVIEW=TIF samples/plot.p10 plot.eps", 0},
      {"plot.eps preview.bmp", 0, {{"preview.bmp", "BMP", 640, 487, 1}}},
      {"samples/krelbo1.bmp page.pcl", 0},
      {"page.pcl page.bmp", 0, {{"page.bmp", "BMP", 2550, 3300, 1}}},
      {"notes.txt notes.pcx", 0, {{"notes.pcx", "PCX", 1500, 655, 1}}},
      // Settings: size, resolution and depth
      {"+PCXUNITS=RIR +PCXW=48 samples/krelbo.bmp half.pcx", 0, {{"half.pcx", "PCX", 48, 32, 24}}},
      {"+PCXUNITS=MULT +PCXW=2 +PCXH=2 samples/krelbo.bmp double.pcx", 0,
       {{"double.pcx", "PCX", 192, 128, 24}}},
      {"+PCXUNITS=CM +PCXW=2.54 +PCXHR=2540 +PCXVR=2540 samples/krelbo.bmp inch.pcx", 0,
       {{"inch.pcx", "PCX", 100, 66, 24}}},
      {"+PCXUNITS=RIR +PCXW=96 +PCXA=2 samples/krelbo.bmp flat.pcx", 0, {{"flat.pcx", "PCX", 96, 32, 24}}},
      {"+PCXHR=1693 +PCXVR=1693 samples/krelbo.bmp r150.pcx", 0, {{"r150.pcx", "PCX", 48, 32, 24}}},
      {"+BMPDEP=4 samples/krelbo.bmp k4.bmp", 0, {{"k4.bmp", "BMP", 96, 64, 4}}},
      // Colour, rotation and palette
      {"+BMPBMPCOG=G samples/krelbo.bmp grey.bmp", 0,
       {{"grey.bmp", "BMP", 96, 64, 24, 0, 0, nullptr, Extra::kGreyPixels}}},
      {"+BMPROT=90 samples/krelbo.bmp turned.bmp", 0, {{"turned.bmp", "BMP", 64, 96, 24}}},
      {"+PCXBMPOPAL=ON +BMPDEP=4 samples/krelbo8.pcx opt.bmp", 0, {{"opt.bmp", "BMP", 96, 64, 4}}},
      // Flavours
      {"samples/krelbo8.pcx grey.tif", 0,
       {{"grey.tif", "TIF", 96, 64, 8, 1, 1, "None", Extra::kGreyPixels}}},
      {"'+TIFFLAV=Class P Pack Bits' samples/krelbo8.pcx colour.tif", 0,
       {{"colour.tif", "TIF", 96, 64, 8, 32773, 3, "PackBits"}}},
      {"'+TIFFLAV=Class R LZW' samples/krelbo.bmp rgb.tif", 0,
       {{"rgb.tif", "TIF", 96, 64, 24, 5, 2, "LZW"}}},
      {"+TIFTYPE='I1B4;' samples/krelbo1.bmp g4.tif", 0,
       {{"g4.tif", "TIF", 96, 64, 1, 4, 0, "CCITT Group 4"}}},
      {"'+TIFFLAV=OmniPage, Caere' samples/krelbo1.bmp omni.tif", 0,
       {{"omni.tif", "TIF", 96, 64, 1, 2, 0, "CCITT RLE", Extra::kSoftwareKrelbo}}},
      {"'+TIFFLAV=Class F' +TIFVOFF=0.5 samples/krelbo1.bmp fax.tif", 0,
       {{"fax.tif", "TIF", 1728, 139, 1, 3, 0, "CCITT Group 3"}}},  // 41 rows at 196 dpi, 98 blank
      {"+BMPFLAV=os/2 samples/krelbo.bmp os2.bmp", 0,
       {{"os2.bmp", "BMP", 96, 64, 24, 0, 0, nullptr, Extra::kOs2Bitmap}}},
      {"+JPGQ=2 samples/krelbo.bmp best.jpg", 0, {{"best.jpg", "JPG", 96, 64, 24}}},
      {"+JPGQ=255 samples/krelbo.bmp least.jpg", 0,
       {{"least.jpg", "JPG", 96, 64, 24, 0, 0, nullptr, Extra::kSmallerThan, "best.jpg"}}},
      {"+CG3DIRECTION=1 samples/krelbo1.bmp page.cg3", 0, {{"page.cg3", "CG3", 1728, 42, 1}}},
      {"+BUFFERSIZE=65535 samples/krelbo.bmp bands.pcx", 0,
       {{"bands.pcx", "PCX", 96, 64, 24, 0, 0, nullptr, Extra::kSameAs, "krelbo.pcx"}}},
  };
  return commands;
}
// clang-format on

// The lines of the ```sh blocks of the README's sections "## Use" and "## Settings", in
// order.
inline std::vector<std::string> ShellLines() {
  std::ifstream readme(std::string(KRPLS_TEST_DATA) + "/../README.md");
  std::vector<std::string> lines;
  bool wanted = false;
  bool inBlock = false;
  for (std::string line; std::getline(readme, line);) {
    if (line.rfind("## ", 0) == 0) wanted = line == "## Use" || line == "## Settings";
    if (line.rfind("```", 0) == 0) {
      inBlock = !inBlock && line == "```sh";
      continue;
    }
    if (wanted && inBlock && !line.empty()) lines.push_back(line);
  }
  return lines;
}

// The arguments of a krpls line (its comment and the blanks around it left out), or
// empty for another command.
inline std::string ProgramArgs(const std::string& line) {
  const std::string program = std::string(kProgramInReadme) + " ";
  if (line.rfind(program, 0) != 0) return {};
  std::string args = line.substr(program.size());
  // A comment starts at a '#' after a blank, outside quotes.
  char quote = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (quote) {
      if (args[i] == quote) quote = 0;
    } else if (args[i] == '\'' || args[i] == '"') {
      quote = args[i];
    } else if (args[i] == '#' && i > 0 && args[i - 1] == ' ') {
      args.resize(i);
      break;
    }
  }
  while (!args.empty() && args.back() == ' ') args.pop_back();
  return args;
}

inline const Command* FindCommand(const std::string& args) {
  for (const Command& command : Commands()) {
    if (args == command.args) return &command;
  }
  return nullptr;
}

// A directory with samples/ copied in, where the README's lines run one by one.
class ReadmeRun {
 public:
  ReadmeRun() {
    std::filesystem::copy(std::string(KRPLS_TEST_DATA) + "/../samples", dir_.path() / "samples");
  }

  // Runs line through sh in the directory with its own settings directory, the program
  // built here standing for the README's; the exit status, output in *output.
  int Run(const std::string& line, std::string* output) const {
    std::string command = line;
    if (command.rfind(kProgramInReadme, 0) == 0) {
      command.replace(0, std::string_view(kProgramInReadme).size(),
                      std::string(KRPLS_BIN_DIR) + "/krpls");
    }
    const std::string script = "cd '" + dir_.Dir() + "' && KRPLS_HOME='" + dir_.Dir() +
                               "home' && export KRPLS_HOME && " + command;
    return testkit::RunTool({"sh", "-c", script}, output);
  }

  [[nodiscard]] std::string Path(const std::string& name) const { return dir_.Path(name); }

 private:
  testkit::TempDir dir_{"krpls_readme_"};
};

}  // namespace krpls::app::readme
