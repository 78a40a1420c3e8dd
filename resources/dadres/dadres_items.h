// The items of the resource file "DAD.RES", each made by a small producer function in a
// file of its own beside this header. The generator writes every item of the table in
// dadres_items_gen.cpp; a new item is a new producer file and one line there.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace krpls::resources {

// Fills the item's bytes; false when the item cannot be made.
using DadResProducer = bool (*)(std::vector<uint8_t>* bytes);

struct DadResItem {
  int16_t id;
  const char* what;  // for the generator's messages
  DadResProducer produce;
};

// Appends a 16-bit word, low byte first, as the items store their words.
inline void AddItemWord(std::vector<uint8_t>* bytes, uint16_t word) {
  bytes->push_back(static_cast<uint8_t>(word & 0xFF));
  bytes->push_back(static_cast<uint8_t>(word >> 8));
}
// A string table item: each string and its NUL, then an empty string ending the table.
void AddStringTable(std::vector<uint8_t>* bytes, std::initializer_list<std::string_view> strings);

// Every item, in the order written.
[[nodiscard]] std::span<const DadResItem> DadResItems();

// Items 36 to 101, the line-style and fill patterns.
[[nodiscard]] std::span<const DadResItem> LineFillPatternItems();
// Items 110 to 125, the GEM metafiles' fill patterns.
[[nodiscard]] std::span<const DadResItem> GemFillPatternItems();

// Producers.
bool ProducePclPalette(std::vector<uint8_t>* bytes);         // item 3
bool ProducePclDeclaredOps(std::vector<uint8_t>* bytes);     // item 12
bool ProducePclShading(int16_t id, std::vector<uint8_t>* bytes);  // items 4 to 11
template <int16_t Id>
bool ProducePclShadingItem(std::vector<uint8_t>* bytes) {
  return ProducePclShading(Id, bytes);
}
bool ProduceDxfGroupTypes(std::vector<uint8_t>* bytes);      // item 13
bool ProduceDxfColorTable(std::vector<uint8_t>* bytes);      // item 15
bool ProduceDxfPalette(std::vector<uint8_t>* bytes);         // item 16
bool ProduceDefaultPalette(std::vector<uint8_t>* bytes);     // item 21
bool ProduceMetDeclaredOps(std::vector<uint8_t>* bytes);          // item 22
bool ProduceMetBlockStart(std::vector<uint8_t>* bytes);           // item 23
bool ProduceMetBlockDefaults(std::vector<uint8_t>* bytes);        // item 24
bool ProduceMetPalette(std::vector<uint8_t>* bytes);              // item 25
bool ProduceMetBeginDocument(std::vector<uint8_t>* bytes);        // item 26
bool ProduceMetBeginResourceGroup(std::vector<uint8_t>* bytes);   // item 27
bool ProduceMetBeginColorTable(std::vector<uint8_t>* bytes);      // item 28
bool ProduceMetColorTableHead(std::vector<uint8_t>* bytes);       // item 29
bool ProduceMetEndColorTable(std::vector<uint8_t>* bytes);        // item 30
bool ProduceMetBeginGraphicsObject(std::vector<uint8_t>* bytes);  // item 31
bool ProduceMetBeginEnvironment(std::vector<uint8_t>* bytes);     // item 32
bool ProduceMetMapColorTable(std::vector<uint8_t>* bytes);        // item 33
bool ProduceMetFontMap(std::vector<uint8_t>* bytes);              // item 34
bool ProduceMetEnvironmentEnd(std::vector<uint8_t>* bytes);       // item 35
bool ProduceCcittBlackTree(std::vector<uint8_t>* bytes);     // item 102
bool ProduceCcittWhiteTree(std::vector<uint8_t>* bytes);     // item 103
bool ProduceCcittSymbolValues(std::vector<uint8_t>* bytes);  // item 104
bool ProduceCcittBitReversal(std::vector<uint8_t>* bytes);   // item 105
bool ProduceCcittBlackCodes(std::vector<uint8_t>* bytes);    // item 106
bool ProduceCcittBlackLengths(std::vector<uint8_t>* bytes);  // item 107
bool ProduceCcittWhiteCodes(std::vector<uint8_t>* bytes);    // item 108
bool ProduceCcittWhiteLengths(std::vector<uint8_t>* bytes);  // item 109
bool ProduceCcittModeTree(std::vector<uint8_t>* bytes);      // item 126
bool ProduceCcittModeCodes(std::vector<uint8_t>* bytes);     // item 127
bool ProduceCcittModeLengths(std::vector<uint8_t>* bytes);   // item 128
bool ProduceDxfLineTypeNames(std::vector<uint8_t>* bytes);   // item 130
bool ProduceDxfStyleNames(std::vector<uint8_t>* bytes);      // item 132
bool ProduceDxfWriterStrings(std::vector<uint8_t>* bytes);   // item 133
bool ProduceEpsFontNames(std::vector<uint8_t>* bytes);       // item 134
bool ProduceEpsWriterStrings(std::vector<uint8_t>* bytes);   // item 135
bool ProduceWpgPalette(std::vector<uint8_t>* bytes);         // item 136
bool ProduceFixedPalette1Bit(std::vector<uint8_t>* bytes);   // item 137
bool ProduceFixedPalette2Bits(std::vector<uint8_t>* bytes);  // item 138
bool ProduceFixedPalette3Bits(std::vector<uint8_t>* bytes);  // item 139
bool ProduceFixedPalette4Bits(std::vector<uint8_t>* bytes);  // item 140
bool ProduceFixedPalette5Bits(std::vector<uint8_t>* bytes);  // item 141
bool ProduceFixedPalette6Bits(std::vector<uint8_t>* bytes);  // item 142
bool ProduceFixedPalette7Bits(std::vector<uint8_t>* bytes);  // item 143
bool ProduceFixedPalette8Bits(std::vector<uint8_t>* bytes);  // item 144
bool ProduceFaxPortableHeader(std::vector<uint8_t>* bytes);  // item 145

}  // namespace krpls::resources
