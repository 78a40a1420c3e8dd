// The reader and the writer tables: every format tag and its aliases, with the driver
// that handles it, in the system's fixed order. A lookup takes the first entry holding
// the code, so the order decides between entries sharing an alias (001 is RIC's, never
// EZF's). A format gets its filter by pointing its entry at the filter's driver record;
// entries without one point at the not-built driver.
#include <array>

#include "engine/filter_driver.h"
#include "engine/capture_driver.h"
#include "engine/not_built.h"
#include "engine/null_writer.h"
#include "engine/screen_driver.h"
#include "engine/twain_driver.h"
#include "formats/bitmap/bmp.h"
#include "formats/bitmap/cpr.h"
#include "formats/bitmap/databeam.h"
#include "formats/bitmap/dcx.h"
#include "formats/bitmap/ged.h"
#include "formats/bitmap/gem_img.h"
#include "formats/bitmap/gif.h"
#include "formats/bitmap/halo_cut.h"
#include "formats/bitmap/icon.h"
#include "formats/bitmap/iff.h"
#include "formats/bitmap/ioca.h"
#include "formats/bitmap/mac_paint.h"
#include "formats/bitmap/msp.h"
#include "formats/bitmap/pcx.h"
#include "formats/bitmap/photo_cd.h"
#include "formats/bitmap/storyboard.h"
#include "formats/bitmap/sun_raster.h"
#include "formats/bitmap/targa.h"
#include "formats/drawing/drw.h"
#include "formats/drawing/dxf_reader.h"
#include "formats/drawing/dxf_writer.h"
#include "formats/metafile/cgm.h"
#include "formats/metafile/clp_reader.h"
#include "formats/metafile/dib_writer.h"
#include "formats/metafile/eps_filters.h"
#include "formats/metafile/gem_meta_format.h"
#include "formats/metafile/hpgl.h"
#include "formats/metafile/kmx.h"
#include "formats/metafile/mathcad_points.h"
#include "formats/metafile/met_writer.h"
#include "formats/metafile/pict.h"
#include "formats/metafile/rir.h"
#include "formats/metafile/wmf_reader.h"
#include "formats/metafile/wmf_writer.h"
#include "formats/metafile/wpg.h"
#include "formats/page/gddm.h"
#include "formats/page/lotus_pic.h"
#include "formats/page/pcl_reader.h"
#include "formats/page/pcl_writer.h"
#include "formats/page/plot10.h"
#include "formats/page/text_filters.h"
#include "formats/tiff_fax/cals.h"
#include "formats/tiff_fax/fax_common.h"
#include "formats/tiff_fax/fax_formats.h"
#include "formats/tiff_fax/ftf.h"
#include "formats/tiff_fax/tiff_reader.h"
#include "formats/tiff_fax/tiff_writer.h"
#include "formats/tiff_fax/jpeg.h"

namespace krpls::engine {
namespace {

// Alias lists: the format's own tag first, then what else names it.
constexpr const char* kMspAliases[] = {"MSP", "MP1", "MP2", nullptr};
constexpr const char* kMacAliases[] = {"MAC", nullptr};
constexpr const char* kPctAliases[] = {"PCT", nullptr};
constexpr const char* kDxfAliases[] = {"DXF", nullptr};
constexpr const char* kPcxReaderAliases[] = {"PCX", "PCC", "FCX", nullptr};
constexpr const char* kDcxAliases[] = {"DCX", nullptr};
constexpr const char* kPicAliases[] = {"PIC", nullptr};
constexpr const char* kSbpAliases[] = {"SBP", nullptr};
constexpr const char* kPglAliases[] = {"PGL", nullptr};
constexpr const char* kCgmReaderAliases[] = {"CGM", "GMF", nullptr};
constexpr const char* kRirAliases[] = {"RIR", nullptr};
constexpr const char* kCg3Aliases[] = {"CG3", "FAX", nullptr};
constexpr const char* kJtfAliases[] = {"JTF", nullptr};
constexpr const char* kPrdAliases[] = {"PRD", nullptr};
constexpr const char* kP10Aliases[] = {"P10", nullptr};
constexpr const char* kGemAliases[] = {"GEM", nullptr};
constexpr const char* kIcaAliases[] = {"ICA", nullptr};
constexpr const char* kCalAliases[] = {"CAL", nullptr};
constexpr const char* kAttAliases[] = {"ATT", "CG4", nullptr};
constexpr const char* kKfxAliases[] = {"KFX", nullptr};
constexpr const char* kTxtAliases[] = {"TXT", nullptr};
constexpr const char* kPclAliases[] = {"PCL", nullptr};
constexpr const char* kImgAliases[] = {"IMG", nullptr};
constexpr const char* kDxnAliases[] = {"DXN", nullptr};
constexpr const char* kRicAliases[] = {"RIC", "001", nullptr};
constexpr const char* kAdtAliases[] = {"ADT", "F01", "F02", nullptr};
constexpr const char* kTgsAliases[] = {"TGS", "TRI", nullptr};
constexpr const char* kBrkAliases[] = {"BRK", "301", nullptr};
constexpr const char* kEzfAliases[] = {"EZF", "001", nullptr};
constexpr const char* kEfxAliases[] = {"EFX", nullptr};
constexpr const char* kEf3Aliases[] = {"EF3", nullptr};
constexpr const char* kJetAliases[] = {"JET", "FFF", nullptr};
constexpr const char* kSmfAliases[] = {"SMF", nullptr};
constexpr const char* kWpfAliases[] = {"WPF", nullptr};
constexpr const char* kOazAliases[] = {"OAZ", "XFX", nullptr};
constexpr const char* kF96Aliases[] = {"F96", nullptr};
constexpr const char* kTbfAliases[] = {"TBF", nullptr};
constexpr const char* kGamAliases[] = {"GAM", nullptr};
constexpr const char* kTefAliases[] = {"TEF", nullptr};
constexpr const char* kCanAliases[] = {"CAN", nullptr};
constexpr const char* kCpfAliases[] = {"CPF", nullptr};
constexpr const char* kCfpAliases[] = {"CFP", nullptr};
constexpr const char* kSciAliases[] = {"SCI", nullptr};
constexpr const char* kEpsReaderAliases[] = {"EPS", nullptr};
constexpr const char* kTifAliases[] = {"TIF", nullptr};
constexpr const char* kFtfAliases[] = {"FTF", nullptr};
constexpr const char* kWmfAliases[] = {"WMF", nullptr};
constexpr const char* kBmpReaderAliases[] = {"BMP", "RLE", nullptr};
constexpr const char* kWpgAliases[] = {"WPG", nullptr};
constexpr const char* kTgaReaderAliases[] = {"TGA", "WIN", "VDA", "ICB", "VST", nullptr};
constexpr const char* kCutAliases[] = {"CUT", nullptr};
constexpr const char* kGifAliases[] = {"GIF", nullptr};
constexpr const char* kIffAliases[] = {"IFF", "LBM", nullptr};
constexpr const char* kDbxAliases[] = {"DBX", nullptr};
constexpr const char* kMifAliases[] = {"MIF", nullptr};
constexpr const char* kGedAliases[] = {"GED", nullptr};
constexpr const char* kGcaAliases[] = {"GCA", nullptr};
constexpr const char* kKmxAliases[] = {"KMX", nullptr};
constexpr const char* kDrwAliases[] = {"DRW", nullptr};
constexpr const char* kEd5Aliases[] = {"ED5", nullptr};
constexpr const char* kTwnAliases[] = {"TWN", nullptr};
constexpr const char* kPcdAliases[] = {"PCD", nullptr};
constexpr const char* kCprAliases[] = {"CPR", nullptr};
constexpr const char* kJpgAliases[] = {"JPG", nullptr};
constexpr const char* kSunAliases[] = {"SUN", nullptr};
constexpr const char* kIcoAliases[] = {"ICO", nullptr};
constexpr const char* kClpAliases[] = {"CLP", nullptr};
constexpr const char* kCapAliases[] = {"CAP", nullptr};
constexpr const char* kPcxWriterAliases[] = {"PCX", nullptr};
constexpr const char* kFcxAliases[] = {"FCX", nullptr};
constexpr const char* kCgmWriterAliases[] = {"CGM", nullptr};
constexpr const char* kNulAliases[] = {"NUL", nullptr};
constexpr const char* kMcsAliases[] = {"MCS", nullptr};
constexpr const char* kMetAliases[] = {"MET", nullptr};
constexpr const char* kGpiAliases[] = {"GPI", nullptr};
constexpr const char* kBmpWriterAliases[] = {"BMP", nullptr};
constexpr const char* kRleAliases[] = {"RLE", nullptr};
constexpr const char* kEpsWriterAliases[] = {"EPS", "AI", nullptr};
constexpr const char* kTgaWriterAliases[] = {"TGA", nullptr};
constexpr const char* kDibAliases[] = {"DIB", nullptr};
constexpr const char* kBltAliases[] = {"BLT", nullptr};

// clang-format off
constexpr std::array<FilterTableEntry, kReaderTableSize> kReaderTable = {{
    {kMspAliases, &formats::mspReaderDriver},
    {kMacAliases, &formats::macPaintReaderDriver},
    {kPctAliases, &formats::pictReaderDriver},
    {kDxfAliases, &formats::dxfReaderDriver},
    {kPcxReaderAliases, &formats::pcxReaderDriver},
    {kDcxAliases, &formats::dcxReaderDriver},
    {kPicAliases, &formats::lotusPicReaderDriver},
    {kSbpAliases, &formats::storyboardReaderDriver},
    {kPglAliases, &formats::hpglReaderDriver},
    {kCgmReaderAliases, &formats::cgmReaderDriver},
    {kRirAliases, &formats::rirReaderDriver},
    {kCg3Aliases, &formats::cg3ReaderDriver},
    {kJtfAliases, &formats::jtfReaderDriver},
    {kPrdAliases, &formats::prdReaderDriver},
    {kP10Aliases, &formats::plot10ReaderDriver},
    {kGemAliases, &formats::gemMetafileReaderDriver},
    {kIcaAliases, &formats::iocaReaderDriver},
    {kCalAliases, &formats::calsReaderDriver},
    {kAttAliases, &formats::attReaderDriver},
    {kKfxAliases, &formats::kofaxReaderDriver},
    {kTxtAliases, &formats::textReaderDriver},
    {kPclAliases, &formats::pclReaderDriver},
    {kImgAliases, &formats::imgReaderDriver},
    {kDxnAliases, &formats::dxnReaderDriver},
    {kRicAliases, &formats::ricReaderDriver},
    {kAdtAliases, &formats::adtReaderDriver},
    {kTgsAliases, &formats::triReaderDriver},
    {kBrkAliases, &formats::brkReaderDriver},
    {kEzfAliases, &formats::ezfReaderDriver},
    {kEfxAliases, &formats::tiffReaderDriver},
    {kEf3Aliases, &formats::tiffReaderDriver},
    {kJetAliases, &formats::jetReaderDriver},
    {kSmfAliases, &formats::smfReaderDriver},
    {kWpfAliases, &formats::wpfReaderDriver},
    {kOazAliases, &formats::oazReaderDriver},
    {kF96Aliases, &formats::f96ReaderDriver},
    {kTbfAliases, &formats::tbfReaderDriver},
    {kGamAliases, &formats::gamReaderDriver},
    {kTefAliases, &formats::tefReaderDriver},
    {kCanAliases, &formats::canReaderDriver},
    {kCpfAliases, &formats::cpfReaderDriver},
    {kCfpAliases, &formats::cfpReaderDriver},
    {kSciAliases, &formats::sciReaderDriver},
    {kEpsReaderAliases, &formats::epsReaderDriver},
    {kTifAliases, &formats::tiffReaderDriver},
    {kFtfAliases, &formats::tiffReaderDriver},
    {kWmfAliases, &formats::wmfReaderDriver},
    {kBmpReaderAliases, &formats::bmpReaderDriver},
    {kWpgAliases, &formats::wpgReaderDriver},
    {kTgaReaderAliases, &formats::targaReaderDriver},
    {kCutAliases, &formats::haloCutReaderDriver},
    {kGifAliases, &formats::gifReaderDriver},
    {kIffAliases, &formats::iffReaderDriver},
    {kDbxAliases, &formats::dataBeamReaderDriver},
    {kMifAliases, &formats::mifReaderDriver},
    {kGedAliases, &formats::gedReaderDriver},
    {kGcaAliases, &formats::gcaReaderDriver},
    {kKmxAliases, &formats::kmxReaderDriver},
    {kDrwAliases, &formats::drwReaderDriver},
    {kEd5Aliases, &formats::edmicsReaderDriver},
    {kTwnAliases, &twainSourceDriver},
    {kPcdAliases, &formats::photoCdReaderDriver},
    {kCprAliases, &formats::cprReaderDriver},
    {kJpgAliases, &formats::jpegReaderDriver},
    {kSunAliases, &formats::sunRasterReaderDriver},
    {kIcoAliases, &formats::iconReaderDriver},
    {kClpAliases, &formats::clpReaderDriver},
    {kCapAliases, &captureSourceDriver},
}};
// clang-format on

// clang-format off
constexpr std::array<FilterTableEntry, kWriterTableSize> kWriterTable = {{
    {kTxtAliases, &formats::textWriterDriver},
    {kMspAliases, &formats::mspWriterDriver},
    {kMacAliases, &formats::macPaintWriterDriver},
    {kPctAliases, &formats::pictWriterDriver},
    {kPcxWriterAliases, &formats::pcxWriterDriver},
    {kDcxAliases, &formats::dcxWriterDriver},
    {kFcxAliases, &formats::fcxWriterDriver},
    {kPicAliases, &formats::lotusPicWriterDriver},
    {kCgmWriterAliases, &formats::cgmWriterDriver},
    {kRirAliases, &formats::rirWriterDriver},
    {kGemAliases, &formats::gemMetafileWriterDriver},
    {kGamAliases, &formats::gamWriterDriver},
    {kNulAliases, &nullWriterDriver},
    {kMcsAliases, &formats::mathCadWriterDriver},
    {kPclAliases, &formats::pclWriterDriver},
    {kPglAliases, &formats::hpglWriterDriver},
    {kCg3Aliases, &formats::cg3WriterDriver},
    {kJtfAliases, &formats::jtfWriterDriver},
    {kPrdAliases, &formats::prdWriterDriver},
    {kDxnAliases, &formats::dxnWriterDriver},
    {kTifAliases, &formats::tiffWriterDriver},
    {kFtfAliases, &formats::ftfWriterDriver},
    {kCalAliases, &formats::calsWriterDriver},
    {kIcaAliases, &formats::iocaWriterDriver},
    {kGcaAliases, &formats::gcaWriterDriver},
    {kAttAliases, &formats::attWriterDriver},
    {kKfxAliases, &formats::kofaxWriterDriver},
    {kImgAliases, &formats::imgWriterDriver},
    {kMetAliases, &formats::metWriterDriver},
    {kWmfAliases, &formats::wmfWriterDriver},
    {kGpiAliases, &gdiOutputDriver},
    {kRicAliases, &formats::ricWriterDriver},
    {kAdtAliases, &formats::adtWriterDriver},
    {kCfpAliases, &formats::cfpWriterDriver},
    {kTgsAliases, &formats::triWriterDriver},
    {kBrkAliases, &formats::brkWriterDriver},
    {kEzfAliases, &formats::ezfWriterDriver},
    {kEfxAliases, &formats::efxWriterDriver},
    {kEf3Aliases, &formats::ef3WriterDriver},
    {kJetAliases, &formats::jetWriterDriver},
    {kSmfAliases, &formats::smfWriterDriver},
    {kWpfAliases, &formats::wpfWriterDriver},
    {kOazAliases, &formats::oazWriterDriver},
    {kF96Aliases, &formats::f96WriterDriver},
    {kTbfAliases, &formats::tbfWriterDriver},
    {kTefAliases, &formats::tefWriterDriver},
    {kSciAliases, &formats::sciWriterDriver},
    {kCpfAliases, &formats::cpfWriterDriver},
    {kBmpWriterAliases, &formats::bmpWriterDriver},
    {kRleAliases, &formats::rleWriterDriver},
    {kEpsWriterAliases, &formats::epsWriterDriver},
    {kWpgAliases, &formats::wpgWriterDriver},
    {kGifAliases, &formats::gifWriterDriver},
    {kIffAliases, &formats::iffWriterDriver},
    {kDbxAliases, &formats::dataBeamWriterDriver},
    {kTgaWriterAliases, &formats::targaWriterDriver},
    {kCutAliases, &formats::haloCutWriterDriver},
    {kCanAliases, &formats::canWriterDriver},
    {kDxfAliases, &formats::dxfWriterDriver},
    {kGedAliases, &formats::gedWriterDriver},
    {kKmxAliases, &formats::kmxWriterDriver},
    {kDrwAliases, &formats::drwWriterDriver},
    {kJpgAliases, &formats::jpegWriterDriver},
    {kSunAliases, &formats::sunRasterWriterDriver},
    {kIcoAliases, &formats::iconWriterDriver},
    {kDibAliases, &formats::dibWriterDriver},
    {kBltAliases, &screenOutputDriver},
}};
// clang-format on

}  // namespace

std::span<const FilterTableEntry, kReaderTableSize> ReaderTable() {
  return kReaderTable;
}

std::span<const FilterTableEntry, kWriterTableSize> WriterTable() {
  return kWriterTable;
}

}  // namespace krpls::engine
