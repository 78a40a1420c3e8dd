#include "view/screen_print.h"

namespace krpls::view {

Result PreparePrinterOutput(engine::ImageHeader*, engine::ImageHeader*) {
  return kOk;
}

Result PrintBands(engine::ImageHeader*) {
  return kOk;
}

}  // namespace krpls::view
