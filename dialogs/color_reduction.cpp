// Reduce/Expand Colors (230).
#include "dialogs/color_reduction.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/list.h"
#include "core/strings.h"
#include "core/taglist.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "dialogs/option_prefix.h"
#include "dialogs/raster_options.h"
#include "engine/document.h"
#include "engine/filter_driver.h"
#include "engine/string_list.h"
#include "platform/win_dialog.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/image_window.h"

namespace krpls::dialogs {
namespace {

using namespace platform;

constexpr uint32_t kReduceColorsHelpContext = 422;
constexpr int kColorCountLabel = 1701;
constexpr int kScreenFrequencyLabel = 1707;
constexpr uint16_t kMethods = 11016;  // SNAP~DITH~HALF~DIFF
constexpr uint16_t kStrBlackAndWhite = 11017;
constexpr uint16_t kStrBitSuffix = 11039;
constexpr uint16_t kStrNoOptimizedPalette = 11068;
constexpr uint16_t kStrSame = 12080;
constexpr uint16_t kTiffColorCounts = 12017;
constexpr uint16_t kRasterDepths = 12043;
constexpr uint16_t kVectorDepths = 12044;
// Upper bound of the frequency edit; on OK the value is checked against 0 to this.
constexpr int16_t kLargestFrequency = 10000;
constexpr double kPitchMicrons = 254000;
constexpr int32_t kTrueColourCount = 16777216;
// Counts offered for a view or a print: the powers 2^1 to 2^24 without 2^2, 2^10, 2^11,
// 2^13, 2^14, 2^17, 2^19, 2^20, 2^22 and 2^23.
constexpr int32_t kOfferedCounts[] = {2, 8, 16, 32, 64, 128, 256, 512, 4096, 32768, 65536, 262144, 2097152,
                                      kTrueColourCount};

core::TagList* Settings() { return view::Frame().settingsTags; }
std::string Text(uint16_t id) { return std::string(resources::LoadString(id)); }

// The destination tag is read afresh at each call, so the keys built from it follow a change of
// destination. Without application state it is empty.
std::string Prefix() {
  const view::AppState* app = view::GetAppState();
  return app ? app->destTag : std::string();
}

// Compares after aliases are resolved, so a destination tag that stands for another format is
// treated as that format.
bool ResolvesTo(const char* tag) {
  std::string prefix = Prefix();
  (void)engine::ResolveFormatAlias(Settings(), &prefix);
  return core::StrCmpNoCase(prefix.c_str(), tag) == 0;
}

std::string DepthKey() { return OptionKey(Prefix(), "DEP"); }
std::string FrequencyKey() { return OptionKey(Prefix(), "SFREQ"); }

void SetValue(const std::string& key, const std::string& value) {
  (void)core::SetTag(Settings(), key.c_str(), value.c_str());
}

// Anything but a raster document gets the vector depth list.
ColorReductionFormat DescribeByKind(int kind) {
  return kind == engine::kDocumentRaster ? ColorReductionFormat{kind, kRasterDepths}
                                         : ColorReductionFormat{kind, kVectorDepths};
}

// The destination format's own description; the kind's lists when it offers none.
ColorReductionFormat DescribeDestination(const char* prefix) {
  FormatOptionsDescription description{};
  (void)DescribeFormatOptions(prefix, &description);
  const int kind = description.kind == 1 ? engine::kDocumentRaster : engine::kDocumentVector;
  // Depth list 0 means that the format offers none of its own.
  if (description.depth == 0) return DescribeByKind(kind);
  return ColorReductionFormat{kind, description.depth};
}
ColorReductionDescriber describer = DescribeDestination;

// A pitch and a frequency are each ceil(254000 / the other); 0 means none and is kept.
void InvertFrequency() {
  const std::string key = FrequencyKey();
  const int32_t value = core::GetTagInt(Settings(), key.c_str());
  // Also keeps the division below from dividing by zero.
  if (value == 0) return;
  SetValue(key, std::to_string(static_cast<int64_t>(std::ceil(kPitchMicrons / value))));
}

struct ReductionState {
  ColorReductionFormat format{};
  std::string pair;  // Q
  uint32_t displayColours = 0;
  // Guards against a second conversion: a depth stored as 8 bits would be read as 8 colours and
  // turned into 3.
  bool stored = false;  // the keys are in their stored forms again
};
ReductionState reduction;

// Undoes the two conversions OpenReduction makes on the settings' own keys. Because opening
// rewrites those keys, Cancel needs this as much as OK does.
void ToStoredForms() {
  DepthToStoredForm();
  InvertFrequency();
  reduction.stored = true;
}

void EnableItem(HWND dialog, int id, bool enable) { EnableWindow(GetDlgItem(dialog, id), enable); }

void EnableFrequency(HWND dialog, bool enable) {
  EnableItem(dialog, kScreenFrequencyLabel, enable);
  EnableItem(dialog, kScreenFrequencyEdit, enable);
}

// The count 2 is shown by name; StoreReduction turns that name back into "2".
void AddCount(HWND dialog, const std::string& text) {
  const std::string shown = text == "2" ? Text(kStrBlackAndWhite) : text;
  SendDlgItemMessage(dialog, kColorCountList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(shown.c_str()));
}

void Select(HWND dialog, int index) {
  SendDlgItemMessage(dialog, kColorCountList, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

// The first "2" of a list filled from the format's own list reads "Black and White".
void NameBlackAndWhite(HWND dialog) {
  // The match covers the whole text, so "256" isn't taken for "2". Lists filled through AddCount
  // already carry the name and are left alone.
  const LRESULT found =
      SendDlgItemMessage(dialog, kColorCountList, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                         reinterpret_cast<LPARAM>("2"));
  if (found == LB_ERR) return;
  // Read before the deletion, which can drop the selection. The new text goes in at the same
  // index, so the old selection number is still right.
  const LRESULT selected = SendDlgItemMessage(dialog, kColorCountList, LB_GETCURSEL, 0, 0);
  const std::string name = Text(kStrBlackAndWhite);
  SendDlgItemMessage(dialog, kColorCountList, LB_DELETESTRING, static_cast<WPARAM>(found), 0);
  SendDlgItemMessage(dialog, kColorCountList, LB_INSERTSTRING, static_cast<WPARAM>(found),
                     reinterpret_cast<LPARAM>(name.c_str()));
  if (selected != LB_ERR) Select(dialog, static_cast<int>(selected));
}

void DescribeAndPrefix(HWND dialog) {
  const DialogPrefixes prefixes = OpenDialogPrefixes(dialog);
  // The describer is asked when the dialog is about the destination format; otherwise the kind
  // alone picks the depth list.
  reduction.format = prefixes.describesDestination
                         ? describer(prefixes.prefix.c_str())
                         : DescribeByKind(prefixes.kind == engine::kDocumentRaster ? engine::kDocumentRaster
                                                                                  : engine::kDocumentVector);
  reduction.pair = prefixes.pair;
}

// A vector picture is reduced by the colour processor alone: what it cannot do is disabled.
void LimitVectorMethods(HWND dialog, int mode) {
  if (reduction.format.kind == engine::kDocumentRaster) return;
  EnableItem(dialog, kOptimizePaletteCheck, false);
  // For destinations other than WMF, Halftone and Diffuse are disabled. The count list is disabled
  // too when the format has no depth list besides the general vector one.
  if (!ResolvesTo("WMF")) {
    EnableItem(dialog, kHalftoneMethod, false);
    EnableItem(dialog, kDiffuseMethod, false);
    if (reduction.format.depthList == kVectorDepths) {
      EnableItem(dialog, kColorCountList, false);
      EnableItem(dialog, kColorCountLabel, false);
    }
  }
  const std::string method = OptionKey(reduction.pair, "CPROC");
  // Printing forces Halftone, so its button is enabled again after the block above may have
  // disabled it. A view on a display with fewer than 256 colours is forced to Dither.
  if (mode == kOptionsModePrint) {
    EnableItem(dialog, kSnapMethod, false);
    EnableItem(dialog, kHalftoneMethod, true);
    SetValue(method, "HALF");
  } else if (mode == kOptionsModeView && reduction.displayColours < 256) {
    EnableItem(dialog, kSnapMethod, false);
    SetValue(method, "DITH");
  }
}

void OpenReduction(HWND dialog) {
  reduction = ReductionState{};
  DescribeAndPrefix(dialog);
  reduction.displayColours = view::GetDisplayColorCount();
  // The keys are put into their shown forms before any control is filled, since the list is
  // matched against colour counts and not against bits.
  DepthToShownForm();
  InvertFrequency();
  const int mode = CurrentOptionsMode();
  LimitVectorMethods(dialog, mode);
  if (mode == kOptionsModeView || mode == kOptionsModePrint) {
    FillColorCountList(dialog);
  } else if (ResolvesTo("TIF")) {
    FillTiffColorCountList(dialog);
  } else {
    (void)FillListFromStringLists(dialog, kColorCountList, kColorCountLabel, reduction.format.depthList, 0,
                                  Prefix(), "DEP");
  }
  NameBlackAndWhite(dialog);
  (void)LoadIntFromTag(dialog, kScreenFrequencyEdit, Prefix(), "SFREQ");
  (void)LoadCheckFromTag(dialog, kOptimizePaletteCheck, reduction.pair, "OPAL");
  const int checked = LoadRadioFromTag(dialog, kSnapMethod, kDiffuseMethod, kMethods, reduction.pair, "CPROC");
  // The screen frequency has a meaning for Halftone alone; the dialog procedure keeps to this rule
  // when another method is clicked.
  if (checked != kHalftoneMethod) EnableFrequency(dialog, false);
  SetFocus(GetDlgItem(dialog, IDOK));
}

// Reads the controls into the settings, converts the keys to their stored forms and returns
// whether the dialog may close. The flag is set first and tested last, so a range check that
// clears it on the way refuses the OK.
bool StoreReduction(HWND dialog) {
  view::AppState* app = view::GetAppState();
  if (app) app->rangeCheckArmed = 1;
  (void)StoreListSelectionToTag(dialog, kColorCountList, 0, Prefix(), "DEP");
  const char* depth = core::GetTag(Settings(), DepthKey().c_str());
  // The list may have stored the display name. It has to become "2" before the conversion, which
  // then yields 1 bit.
  if (depth && Text(kStrBlackAndWhite) == depth) SetValue(DepthKey(), "2");
  (void)StoreIntToTag(dialog, kScreenFrequencyEdit, kScreenFrequencyLabel, Prefix(), "SFREQ", 0, kLargestFrequency);
  (void)StoreCheckToTag(dialog, kOptimizePaletteCheck, reduction.pair, "OPAL");
  (void)StoreRadioToTag(dialog, kSnapMethod, kDiffuseMethod, kMethods, reduction.pair, "CPROC");
  ToStoredForms();
  return app && app->rangeCheckArmed;
}

// Tells the user and leaves the box checked. It stays silent when the box was just cleared,
// outside the view mode, or with 256 or more display colours.
void WarnOptimizedPalette(HWND dialog) {
  if (!IsDlgButtonChecked(dialog, kOptimizePaletteCheck)) return;
  if (CurrentOptionsMode() != kOptionsModeView || reduction.displayColours >= 256) return;
  MessageBox(dialog, Text(kStrNoOptimizedPalette).c_str(), view::Frame().shortName.c_str(), MB_ICONASTERISK);
}

}  // namespace

void SetColorReductionDescriber(ColorReductionDescriber newDescriber) {
  describer = newDescriber ? newDescriber : DescribeDestination;
}

// Turns stored bits into the text the list shows: 8 becomes "256" and 24 becomes "16777216". For
// TGA the bits stay and get a suffix. A missing key stays missing.
void DepthToShownForm() {
  const std::string key = DepthKey();
  if (!core::GetTag(Settings(), key.c_str())) return;
  const int32_t bits = core::GetTagInt(Settings(), key.c_str());
  if (ResolvesTo("TGA")) {
    SetValue(key, std::to_string(bits) + Text(kStrBitSuffix));
    return;
  }
  // Shifting a 32-bit value by 32 or more is undefined, so such depths are emptied before the
  // shift below.
  if (bits >= 32) {
    SetValue(key, "");
    return;
  }
  // A depth of 0 or less is shown as 1 colour.
  SetValue(key, std::to_string(bits <= 0 ? 1u : uint32_t{1} << bits));
}

// The reverse of DepthToShownForm: "256" becomes "8". For TGA the text up to the first space is
// kept, if it is a whole number other than 0; otherwise the key is emptied.
void DepthToStoredForm() {
  const std::string key = DepthKey();
  const char* value = core::GetTag(Settings(), key.c_str());
  if (!value) return;
  // Copied, so the text no longer depends on the tag that SetValue replaces below.
  std::string text = value;
  if (ResolvesTo("TGA")) {
    text = text.substr(0, text.find(' '));
    const core::ParsedInt bits = core::ParseIntText(text.c_str());
    SetValue(key, bits.status == core::NumberParse::kWhole && bits.value != 0 ? text : std::string());
    return;
  }
  const core::ParsedInt parsed = core::ParseIntText(text.c_str());
  // A number too large to hold is treated like 0, and both empty the key.
  const int32_t count = parsed.status == core::NumberParse::kOutOfRange ? 0 : parsed.value;
  if (count == 0) {
    SetValue(key, "");
    return;
  }
  int bits = 0;
  // Counts the halvings down to 1, which rounds down to a power of two: 256 gives 8, 100 gives 6
  // and 1 gives 0.
  for (int32_t c = count; c >= 2; c /= 2) ++bits;
  SetValue(key, std::to_string(bits));
}

// Selects the count in the key if there is one, else the document's own count. The key has to be
// in its shown form already. A count that isn't offered leaves the first item selected.
void FillColorCountList(HWND dialog) {
  engine::Document* document = engine::GetActiveDocument();
  const std::string key = DepthKey();
  int64_t current = 0;
  if (core::GetTag(Settings(), key.c_str())) {
    current = core::GetTagInt(Settings(), key.c_str());
  } else if (document) {
    current = engine::GetDocumentColorCount(document);
    // A document that reports 0 colours is treated as true colour.
    if (current == 0) current = kTrueColourCount;
  }
  int first = 0;
  if (!document) {
    const std::string same = Text(kStrSame);
    SendDlgItemMessage(dialog, kColorCountList, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(same.c_str()));
    // Without a document an extra item stands at index 0 and the counts move down by one: 256, at
    // position 6 of the table, is then item 7.
    first = 1;
  }
  int selected = 0;
  for (size_t i = 0; i < std::size(kOfferedCounts); ++i) {
    AddCount(dialog, std::to_string(kOfferedCounts[i]));
    if (kOfferedCounts[i] == current) selected = first + static_cast<int>(i);
  }
  // A view with more than 2^24 colours gets the last item, the largest count offered.
  if (CurrentOptionsMode() == kOptionsModeView && current > kTrueColourCount)
    selected = first + static_cast<int>(std::size(kOfferedCounts)) - 1;
  Select(dialog, selected);
}

// Offers the depths that the chosen TIFF flavour allows. The string list is copied into a list of
// nodes, cut down by the flavour's code and then added to the list box; without a flavour the
// whole list is offered.
void FillTiffColorCountList(HWND dialog) {
  const char* flavour = core::GetTag(Settings(), "TIFTYPE");
  if (!flavour) {
    (void)FillListFromStringLists(dialog, kColorCountList, kColorCountLabel, kTiffColorCounts, 0, Prefix(), "DEP");
    return;
  }
  const std::string code = flavour;
  core::List* counts = core::ListCreate();
  if (!counts) return;
  for (int32_t i = 0;; ++i) {
    const std::optional<std::string_view> item = engine::GetStringListItem(kTiffColorCounts, i);
    if (!item) break;
    auto* node = static_cast<char*>(core::ListNewNode(item->size() + 1));
    // Stopping here, and not skipping the item, keeps the nodes at the same positions as in the
    // string list, which the filter by index relies on.
    if (!node) break;
    std::memcpy(node, item->data(), item->size());
    node[item->size()] = '\0';
    // A node that couldn't be appended still belongs to this function and is freed by hand;
    // appended ones go with ListDestroy.
    if (core::ListAppend(counts, node) != kOk) {
      (void)core::ListFreeNode(node);
      break;
    }
  }
  (void)engine::FilterListByIndexSet(counts, code.c_str());
  const char* depth = core::GetTag(Settings(), DepthKey().c_str());
  const std::string wanted = depth ? depth : "";
  int index = 0;
  int selected = 0;
  for (void* node = core::ListHead(counts); node; node = core::ListNext(node), ++index) {
    const char* text = static_cast<const char*>(node);
    AddCount(dialog, text);
    // Compares the raw text with the key's shown form, so "2" matches here although AddCount
    // displays it by name.
    if (depth && selected == 0 && core::StrCmpNoCase(text, wanted.c_str()) == 0) selected = index;
  }
  (void)core::ListDestroy(counts);
  Select(dialog, selected);
}

LRESULT ColorReductionDialogProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      OpenReduction(dialog);
      // OpenReduction has set the focus to OK; 0 keeps the dialog manager from moving it.
      return 0;
    case WM_COMMAND:
      switch (wParam & 0xFFFF) {
        case kSnapMethod:
        case kDitherMethod:
        case kDiffuseMethod:
          EnableFrequency(dialog, false);
          return 1;
        case kHalftoneMethod:
          EnableFrequency(dialog, true);
          return 1;
        case kOptimizePaletteCheck:
          WarnOptimizedPalette(dialog);
          return 1;
        case IDOK:
          // After a refused store the dialog stays open, with the keys already in their stored
          // forms.
          if (StoreReduction(dialog)) EndDialog(dialog, 1);
          return 1;
        case IDCANCEL:
          // A refused OK already stored the keys; they are converted only once.
          if (!reduction.stored) ToStoredForms();
          EndDialog(dialog, 0);
          return 1;
        case kHelpCommand:
          ShowHelpContext(dialog, kReduceColorsHelpContext);
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

}  // namespace krpls::dialogs
