// krpls-clip: the clipboard of a running krpls from a shell, without X.
//   krpls-clip -o [-t TARGET]        writes the target (default image/bmp) to stdout;
//                                    -t TARGETS lists the targets there
//   krpls-clip -i [-t TARGET] [FILE] puts FILE (or stdin) on the clipboard as TARGET
//                                    (default image/bmp), when it holds what TARGET names
// Exit status 0 on success, 1 when the target is not there or nobody holds the
// clipboard, 2 for a bad command line.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/clipboard_broker.h"
#include "platform/clipboard_targets.h"

namespace {

int Usage() {
  std::fputs("usage: krpls-clip -o [-t TARGET] | -i [-t TARGET] [FILE]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool out = false, in = false;
  std::string target = "image/bmp";
  std::string file;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-o") == 0) {
      out = true;
    } else if (std::strcmp(argv[i], "-i") == 0) {
      in = true;
    } else if (std::strcmp(argv[i], "-t") == 0 && i + 1 < argc) {
      target = argv[++i];
    } else if (argv[i][0] != '-' && file.empty()) {
      file = argv[i];
    } else {
      return Usage();
    }
  }
  if (out == in || target.empty() || target.find_first_of(" \n") != std::string::npos)
    return Usage();
  int status = -1;
  std::vector<uint8_t> reply;
  if (out) {
    const std::string line = target == "TARGETS" ? "TARGETS" : "GET " + target;
    if (!krpls::platform::AskClipboardBroker(line, {}, &status, &reply)) {
      std::fputs("krpls-clip: no krpls holds the clipboard\n", stderr);
      return 1;
    }
    if (status != 0) {
      std::fprintf(stderr, "krpls-clip: %s is not on the clipboard\n", target.c_str());
      return 1;
    }
    // An empty clipboard lists no targets: nothing to write.
    if (reply.empty()) return 0;
    return std::fwrite(reply.data(), 1, reply.size(), stdout) == reply.size() ? 0 : 1;
  }
  std::vector<uint8_t> data;
  if (file.empty()) {
    data.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
      std::fprintf(stderr, "krpls-clip: cannot read %s\n", file.c_str());
      return 1;
    }
    data.assign(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
  }
  if (!krpls::platform::BytesFitTarget(target, data)) {
    std::fprintf(stderr,
                 "krpls-clip: %s does not hold %s data (name its type with -t: image/bmp, "
                 "image/tiff, image/x-wmf or text/plain in UTF-8)\n",
                 file.empty() ? "the input" : file.c_str(), target.c_str());
    return 1;
  }
  const std::string line = "PUT " + target + " " + std::to_string(data.size());
  if (!krpls::platform::AskClipboardBroker(line, data, &status, &reply)) {
    std::fputs("krpls-clip: no krpls holds the clipboard\n", stderr);
    return 1;
  }
  if (status != 0) {
    std::fprintf(stderr, "krpls-clip: %s cannot go on the clipboard\n", target.c_str());
    return 1;
  }
  return 0;
}
