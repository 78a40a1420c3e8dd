// Format catalogues: the source and destination formats the user picks from, built
// from the string-table records "tag~description~K~n~" at consecutive ids (the last
// record has no final '~') and adjusted by the settings "REMOVE_" + tag and
// "ALIAS_" + tag + "_" + alias. Also the map from a format to its options dialog.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"

namespace krpls::core {
struct TagList;
}  // namespace krpls::core

namespace krpls::engine {

inline constexpr uint16_t kSourceCatalogueId = 13300;
inline constexpr uint16_t kDestinationCatalogueId = 13500;

// FormatCatalogueEntry::kind
inline constexpr uint16_t kFormatKindRaster = 1;
inline constexpr uint16_t kFormatKindVector = 2;
inline constexpr uint16_t kFormatKindMetafile = 3;

inline constexpr size_t kFormatTagMaxChars = 4;
inline constexpr size_t kFormatDescriptionMaxChars = 32;

struct FormatCatalogueEntry {
  char tag[kFormatTagMaxChars + 1];
  char description[kFormatDescriptionMaxChars + 1];
  uint16_t kind;    // kFormatKind...
  uint16_t number;  // the record's fourth field, kept and not used
};

// What the frame's application record holds of the catalogues and the current
// destination, and whether the options are being asked for by another program (a DDE
// client) or a file dialog. The frame owns the two arrays and frees them with
// FreeBlockReturnTrue.
struct FormatCatalogueState {
  FormatCatalogueEntry* sourceFormats;
  int32_t sourceFormatCount;
  FormatCatalogueEntry* destFormats;
  int32_t destFormatCount;
  uint16_t destKind;  // kind of the current destination, kFormatKindRaster for raster
  char destTag[4];    // current destination format tag
  uint16_t clientDrivenOptions;
};

// The catalogue of the records from firstStringId on, sorted by tag without case (the
// first of equal tags first). A record stays unless settings has a value for
// "REMOVE_" + tag; every "ALIAS_" + tag + "_" + alias with a value adds an entry with
// the alias as its tag and the record's description, kind and number. Descriptions
// longer than 32 characters are cut; tags and aliases longer than 4 are left out.
// Returns a MemAlloc array (one entry's room at least, so an empty catalogue is not
// NULL) with *count set; NULL and *count = 0 when memory runs out. settings may be NULL.
[[nodiscard]] FormatCatalogueEntry* BuildFormatCatalogue(const core::TagList* settings,
                                                         uint16_t firstStringId, int32_t* count);

// Frees a MemAlloc block (a catalogue) and returns 1; NULL frees nothing.
int FreeBlockReturnTrue(void* block);

// Frees both catalogues of state.
void FreeFormatCatalogues(FormatCatalogueState& state);
// Both catalogues made again from the string table and settings (aliases and removals
// changed); false when memory ran out for either.
bool RebuildFormatCatalogues(FormatCatalogueState& state, const core::TagList* settings);

// Index of tag in the source catalogue, compared without case; -1 when absent.
[[nodiscard]] int32_t FindSourceFormat(const FormatCatalogueState& app, const char* tag);

// 1 while a DDE client or a file dialog asks for the options, else 0.
[[nodiscard]] int IsClientDrivenOptions(const FormatCatalogueState& app);

// Options dialog templates.
inline constexpr uint16_t kDialogNoDialogCut = 1;  // handled by the palette file chooser
inline constexpr uint16_t kDialogRasterOptions = 202;
inline constexpr uint16_t kDialogVectorOptions = 203;
inline constexpr uint16_t kDialogPicSource = 213;
inline constexpr uint16_t kDialogPglSource = 214;
inline constexpr uint16_t kDialogRirSource = 215;
inline constexpr uint16_t kDialogFaxOptions = 220;
inline constexpr uint16_t kDialogTiffOptions = 221;
inline constexpr uint16_t kDialogEpsOptions = 222;
inline constexpr uint16_t kDialogPclSource = 225;
inline constexpr uint16_t kDialogCgmSource = 232;
inline constexpr uint16_t kDialogInputOptions = 235;
inline constexpr uint16_t kDialogIconOptions = 238;
inline constexpr uint16_t kDialogJpegOptions = 239;
inline constexpr uint16_t kDialogPhotoCdSource = 240;
inline constexpr uint16_t kDialogClipboardSource = 243;

// A dialog procedure of the option dialogs, which live above the engine.
using DialogProc = intptr_t (*)(void* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);

// The options dialog template of a source (isSource) or destination tag, 0 for none,
// compared without case; runs nothing. Sources: CGM 232, CLP 243, CUT 1, KMX and RIR
// 215, PCD 240, PCL 225, PGL 214, PIC 213; any other tag 0 while the options are
// client driven, else 235 when the tag is in the source catalogue, else 0.
// Destinations: the value of "FAXTYPE" in settings and "FAX" 220, EPS 222, ICO 238, JPG
// 239, TIF 221, any other 202 when the current destination kind is raster, else 203.
// *dialogProc (when given) is set to the procedure, NULL while the dialogs do not bind
// theirs here.
[[nodiscard]] uint16_t GetFormatOptionsDialog(const FormatCatalogueState& app,
                                              const core::TagList* settings, bool isSource,
                                              const char* tag, DialogProc* dialogProc);

}  // namespace krpls::engine
