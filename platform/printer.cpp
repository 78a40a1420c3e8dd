#include "platform/printer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/gdi_internal.h"
#include "platform/headless.h"
#include "platform/win.h"

extern char** environ;

namespace krpls::platform {

namespace {

constexpr std::string_view kFilePrinterPrefix = "FILE:";
constexpr std::string_view kCupsDriver = "CUPS";

PrinterMode NamedPrinterMode() {
  PrinterMode mode;
  mode.dotsPerInch = 150;
  mode.pageWidth = 1275;
  mode.pageHeight = 1650;
  mode.layout = PixelLayout::kMono1;
  return mode;
}

// A document name as a file name part: what a path cannot hold becomes '_'.
std::string FilePart(const std::string& document) {
  std::string part = document.empty() ? std::string("page") : document;
  for (char& c : part) {
    if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 32) c = '_';
  }
  if (part == "." || part == "..") part = "page";
  return part;
}

class FilePrinter : public detail::PrinterSink {
 public:
  FilePrinter(std::string directory, PixelLayout layout)
      : directory_(std::move(directory)), layout_(layout) {}
  // Pages are numbered on from the last file of the directory, so a later job never
  // replaces an earlier one's pages.
  bool Page(const std::string& document, const Surface& page) override {
    std::string path;
    do {
      path = directory_ + "/" + FilePart(document) + "-" + std::to_string(++pages_) + ".pam";
    } while (access(path.c_str(), F_OK) == 0 && pages_ < 1000000);
    return WriteFileAtomically(path, EncodePamPage(page, layout_));
  }
  bool EndDocument(const std::string&) override {
    pages_ = 0;
    return true;
  }

 private:
  std::string directory_;
  PixelLayout layout_;
  int pages_ = 0;
};

std::string TempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

class LpPrinter : public detail::PrinterSink {
 public:
  LpPrinter(std::string destination, PixelLayout layout)
      : destination_(std::move(destination)), layout_(layout) {}
  ~LpPrinter() override { Drop(); }
  bool Page(const std::string&, const Surface& page) override {
    std::string path = TempDirectory() + "/krpls-print-XXXXXX";
    std::vector<char> name(path.begin(), path.end());
    name.push_back('\0');
    const int fd = mkstemp(name.data());
    if (fd < 0) return false;
    close(fd);
    path.assign(name.data());
    files_.push_back(path);
    return WriteFileAtomically(path, EncodePamPage(page, layout_));
  }
  bool EndDocument(const std::string& document) override {
    if (files_.empty()) return true;
    const std::vector<std::string> args = LpArguments(destination_, document, files_);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    bool ok = posix_spawnp(&pid, "lp", nullptr, nullptr, argv.data(), environ) == 0;
    int status = 0;
    while (ok && waitpid(pid, &status, 0) < 0) {
      if (errno != EINTR) ok = false;
    }
    ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    Drop();
    return ok;
  }

 private:
  void Drop() {
    for (const std::string& f : files_) unlink(f.c_str());
    files_.clear();
  }
  std::string destination_;
  PixelLayout layout_;
  std::vector<std::string> files_;
};

}  // namespace

namespace detail {

std::unique_ptr<PrinterSink> OpenPrinterSink(std::string_view driver, std::string_view device,
                                             std::string_view output, PrinterMode* mode) {
  if (output.substr(0, kFilePrinterPrefix.size()) == kFilePrinterPrefix) {
    *mode = NamedPrinterMode();
    return std::make_unique<FilePrinter>(std::string(output.substr(kFilePrinterPrefix.size())),
                                         mode->layout);
  }
  if (driver != kCupsDriver || device.empty()) return nullptr;
  *mode = NamedPrinterMode();
  return std::make_unique<LpPrinter>(std::string(device), mode->layout);
}

}  // namespace detail

bool GetDefaultPrinter(PrinterName* out) {
  const std::string value = GetProfileString("windows", "device", "");
  if (value.empty()) return false;
  PrinterName name;
  const size_t first = value.find(',');
  name.device = value.substr(0, first);
  if (first != std::string::npos) {
    const size_t second = value.find(',', first + 1);
    name.driver = value.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
    if (second != std::string::npos) name.port = value.substr(second + 1);
  }
  if (name.device.empty()) return false;
  *out = name;
  return true;
}

std::string EncodePamPage(const Surface& page, PixelLayout layout) {
  if (layout != PixelLayout::kMono1) return EncodePam(page);
  std::string out = "P7\nWIDTH " + std::to_string(page.width) + "\nHEIGHT " + std::to_string(page.height) +
                    "\nDEPTH 1\nMAXVAL 1\nTUPLTYPE BLACKANDWHITE\nENDHDR\n";
  const size_t head = out.size();
  out.resize(head + page.pixels.size());
  // 1 is white; what a 1-bit page shows is black or white already.
  std::transform(page.pixels.begin(), page.pixels.end(), out.begin() + static_cast<std::ptrdiff_t>(head),
                 [](uint32_t p) { return static_cast<char>((p & 0xFFFFFF) == 0xFFFFFF ? 1 : 0); });
  return out;
}

std::vector<std::string> LpArguments(std::string_view destination, std::string_view document,
                                     const std::vector<std::string>& files) {
  std::vector<std::string> args{"lp", "-d", std::string(destination), "-t",
                                document.empty() ? std::string("KRPLS") : std::string(document),
                                "--"};
  args.insert(args.end(), files.begin(), files.end());
  return args;
}

}  // namespace krpls::platform
