#include "formats/metafile/pict.h"

namespace krpls::formats {
Result OpenPictWriter(engine::ImageHeader*, engine::ImageHeader*, engine::FilterDriver*) { return kErrInternal; }
Result WritePictOpcodes(engine::ImageHeader*) { return kOk; }
Result WritePictBitmapRows(engine::ImageHeader*) { return kOk; }
Result ClosePictWriter(engine::ImageHeader*) { return kOk; }
engine::FilterDriver pictWriterDriver = {OpenPictWriter, WritePictOpcodes, ClosePictWriter, ""};
}
