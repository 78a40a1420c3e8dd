// The printers of the window layer. CreateDC of any driver but "DISPLAY" gives a printer
// DC; its driver and output (the port) pick where the pages go:
//   output "FILE:<directory>"  each page ended becomes <directory>/<document>-<n>.pam,
//                              n the first number from 1 no file has (written through a
//                              temp file);
//   driver "CUPS"              the device names a CUPS destination: at the document's end
//                              its pages, written as PAM files in the temporary directory,
//                              go to `lp -d <device> -t <document> -- <files>` (run
//                              directly, no shell);
//   anything else              pages are kept for TakePrintedPages (the printer mode's caps).
// The file and CUPS printers have caps of their own: 1 bit, 150 dots per inch, 8.5 x 11
// inches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi.h"

namespace krpls::platform {

struct PrinterName {
  std::string device;  // as CreateDC takes it
  std::string driver;
  std::string port;
};
// WIN.INI's [windows] device= "device,driver,port"; false when absent or empty.
bool GetDefaultPrinter(PrinterName* out);

// A page as a PAM file's bytes: BLACKANDWHITE for a 1-bit layout, else RGB.
std::string EncodePamPage(const Surface& page, PixelLayout layout);

// The argument vector handed to lp for a document (tests check it without running it).
std::vector<std::string> LpArguments(std::string_view destination, std::string_view document,
                                     const std::vector<std::string>& files);

}  // namespace krpls::platform
