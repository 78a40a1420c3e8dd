// PCL raster graphics and area fill. Not interpreted yet: each sequence adds warning 2
// and is skipped (a transfer's data bytes are then read as text).
#include "formats/page/pcl_reader_state.h"

namespace krpls::formats::pcl {

namespace {

Result SkipUnsupported(PclReaderState* s) {
  WarnPcl(s);
  SkipPclSequence(s);
  return kOk;
}

}  // namespace

Result PclRasterRow(PclReaderState* s) { return SkipUnsupported(s); }
Result PclAreaFill(PclReaderState* s) { return SkipUnsupported(s); }
Result PclRasterStartEnd(PclReaderState* s) { return SkipUnsupported(s); }
Result PclRasterResolution(PclReaderState* s) { return SkipUnsupported(s); }

}  // namespace krpls::formats::pcl
