// krpls: converts image files from the command line.
#include <cstdio>
#include <cstring>

#include "core/memory.h"
#include "core/stream.h"
#include "platform/dirs.h"

namespace {

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: krpls [-SETFILE]... [+KEY=VALUE]... [FILE/TAG]... SOURCE DEST\n"
      "  -SETFILE     load settings from SETFILE\n"
      "  +KEY=VALUE   set an option for this run\n"
      "  FILE/TAG     read or write FILE as format TAG\n"
      "  SOURCE       file or quoted pattern ('*.pcx')\n"
      "  DEST         file or pattern ('*.bmp')\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  krpls::core::MemSetOutOfMemoryHandler(krpls::core::AppOutOfMemoryAlarm);
  krpls::core::SetSearchPath(krpls::platform::ProgramFilePath().c_str());
  if (argc < 2 || std::strcmp(argv[1], "--help") == 0) {
    PrintUsage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  std::fputs("krpls: no formats are built yet\n", stderr);
  return 1;
}
