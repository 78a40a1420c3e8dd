#include <algorithm>

#include "resources/dadres/dadres_items.h"

namespace krpls::resources {
namespace {

constexpr DadResItem kItems[] = {
    {3, "PCL page palette", ProducePclPalette},
    {4, "PCL shading 2 per cent", ProducePclShadingItem<4>},
    {5, "PCL shading 10 per cent", ProducePclShadingItem<5>},
    {6, "PCL shading 15 per cent", ProducePclShadingItem<6>},
    {7, "PCL shading 30 per cent", ProducePclShadingItem<7>},
    {8, "PCL shading 45 per cent", ProducePclShadingItem<8>},
    {9, "PCL shading 70 per cent", ProducePclShadingItem<9>},
    {10, "PCL shading 90 per cent", ProducePclShadingItem<10>},
    {11, "PCL shading 100 per cent", ProducePclShadingItem<11>},
    {12, "PCL declared operators", ProducePclDeclaredOps},
    {13, "DXF group-code types", ProduceDxfGroupTypes},
    {15, "DXF 16-colour table", ProduceDxfColorTable},
    {16, "DXF 256-colour table", ProduceDxfPalette},
    {21, "default 256-colour palette", ProduceDefaultPalette},
    {22, "OS/2 metafile declared operators", ProduceMetDeclaredOps},
    {23, "OS/2 metafile block start", ProduceMetBlockStart},
    {24, "OS/2 metafile block defaults", ProduceMetBlockDefaults},
    {25, "OS/2 metafile palette", ProduceMetPalette},
    {26, "OS/2 metafile begin document", ProduceMetBeginDocument},
    {27, "OS/2 metafile begin resource group", ProduceMetBeginResourceGroup},
    {28, "OS/2 metafile begin colour table", ProduceMetBeginColorTable},
    {29, "OS/2 metafile colour table head", ProduceMetColorTableHead},
    {30, "OS/2 metafile end colour table", ProduceMetEndColorTable},
    {31, "OS/2 metafile begin graphics object", ProduceMetBeginGraphicsObject},
    {32, "OS/2 metafile begin environment group", ProduceMetBeginEnvironment},
    {33, "OS/2 metafile colour table map", ProduceMetMapColorTable},
    {34, "OS/2 metafile font map", ProduceMetFontMap},
    {35, "OS/2 metafile environment end and descriptor", ProduceMetEnvironmentEnd},
    {102, "CCITT black run tree", ProduceCcittBlackTree},
    {103, "CCITT white run tree", ProduceCcittWhiteTree},
    {104, "CCITT run symbol values", ProduceCcittSymbolValues},
    {105, "bit reversal", ProduceCcittBitReversal},
    {106, "CCITT black code words", ProduceCcittBlackCodes},
    {107, "CCITT black code lengths", ProduceCcittBlackLengths},
    {108, "CCITT white code words", ProduceCcittWhiteCodes},
    {109, "CCITT white code lengths", ProduceCcittWhiteLengths},
    {126, "CCITT mode tree", ProduceCcittModeTree},
    {127, "CCITT mode code words", ProduceCcittModeCodes},
    {128, "CCITT mode code lengths", ProduceCcittModeLengths},
    {130, "DXF line-type names", ProduceDxfLineTypeNames},
    {132, "DXF text style names", ProduceDxfStyleNames},
    {133, "DXF writer strings", ProduceDxfWriterStrings},
    {134, "EPS font names", ProduceEpsFontNames},
    {135, "EPS writer strings", ProduceEpsWriterStrings},
    {136, "default WPG palette", ProduceWpgPalette},
    {137, "fixed palette, 1 bit", ProduceFixedPalette1Bit},
    {138, "fixed palette, 2 bits", ProduceFixedPalette2Bits},
    {139, "fixed palette, 3 bits", ProduceFixedPalette3Bits},
    {140, "fixed palette, 4 bits", ProduceFixedPalette4Bits},
    {141, "fixed palette, 5 bits", ProduceFixedPalette5Bits},
    {142, "fixed palette, 6 bits", ProduceFixedPalette6Bits},
    {143, "fixed palette, 7 bits", ProduceFixedPalette7Bits},
    {144, "fixed palette, 8 bits", ProduceFixedPalette8Bits},
    {145, "fax portable file header", ProduceFaxPortableHeader},
};

}  // namespace

void AddStringTable(std::vector<uint8_t>* bytes, std::initializer_list<std::string_view> strings) {
  for (std::string_view s : strings) {
    bytes->insert(bytes->end(), s.begin(), s.end());
    bytes->push_back(0);
  }
  bytes->push_back(0);
}

std::span<const DadResItem> DadResItems() {
  static const std::vector<DadResItem> items = [] {
    std::vector<DadResItem> all(std::begin(kItems), std::end(kItems));
    // Each run of items in item order: before the first item numbered above its first.
    for (const std::span<const DadResItem> run : {LineFillPatternItems(), GemFillPatternItems()}) {
      const auto at = std::find_if(all.begin(), all.end(),
                                   [&run](const DadResItem& item) { return item.id > run.front().id; });
      all.insert(at, run.begin(), run.end());
    }
    return all;
  }();
  return items;
}

}  // namespace krpls::resources
