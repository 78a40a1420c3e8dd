// Contrast and Brightness (229).
#include "dialogs/tone_dialog.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/taglist.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "dialogs/option_prefix.h"
#include "dialogs/preview_image.h"
#include "dialogs/raster_options.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "engine/stage_list.h"
#include "platform/gdi.h"
#include "platform/win_dialog.h"
#include "raster/color_processor.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/view.h"

namespace krpls::dialogs {
namespace {

using namespace platform;

// Runs the contrast, brightness and gamma dialog, which shows its effect on a small preview of the
// picture or, where none can be made, as an intensity curve. ToneDialogProc passes messages to
// helpers that share one file-scope ToneState, so the code serves one open dialog at a time.
// Changes mostly end in a posted kToneUpdateMessage, for which UpdateTone reads the controls and
// redraws. OpenTone has to come first because it resets the state, and CloseTone frees the
// preview. The settings are written on OK.
constexpr int kContrastLabel = 1600;
constexpr int kBrightnessLabel = 1603;
constexpr int kGammaLabel = 1606;
constexpr int kFirstCurveItem = 1610;
constexpr int kLastCurveItem = 1615;
constexpr uintptr_t kMouseTimer = 1;
constexpr uint32_t kMouseTimerPeriod = 100;
constexpr uint32_t kToneHelpContext = 407;
// Lies outside the -100 to 100 that RangeOf falls back to. As a last value it differs from the
// bar's position, so the next UpdateTone applies the curve.
constexpr int16_t kNotApplied = -101;
constexpr COLORREF kDimmedPen = RGB(0xC8, 0xC8, 0xC8);

// One tone value: its scroll bar, edit field, label and key.
struct ToneControl {
  // ScrollTone and FieldLeft compute one id from the other, so each edit id must be its scroll id
  // less one.
  int scroll;
  int edit;
  int label;
  const char* name;
};
constexpr ToneControl kToneControls[] = {
    {kContrastScroll, kContrastEdit, kContrastLabel, "CONTRAST"},
    {kBrightnessScroll, kBrightnessEdit, kBrightnessLabel, "BRIGHT"},
    {kGammaScroll, kGammaEdit, kGammaLabel, "GAMMA"},
};

struct ToneState {
  FormatOptionsDescription description{};
  std::string pair;    // Q
  std::string prefix;  // P
  bool mouseHeld = false;  // the left button went down on a scroll bar
  bool equalised = false;  // the preview shows the equalised image
  int16_t lastContrast = kNotApplied;
  int16_t lastBrightness = kNotApplied;
  int16_t lastGamma = kNotApplied;
  // Null means that the curve is shown; most helpers choose between curve and preview by this
  // pointer alone.
  PreviewImage* preview = nullptr;
  Result previewResult = kErrInternal;
  // Kept once for three bars: OpenTone overwrites it for each, which holds as long as they had the
  // same procedure before.
  WNDPROC previousScrollProc = nullptr;
};
ToneState tone;

core::TagList* Settings() { return view::Frame().settingsTags; }

// Packs the low end into the low word and the high end into the high word. The casts through
// uint16_t keep the sign of a negative low end out of the upper half: -100 to 100 gives
// 0x0064FF9C. An empty or reversed range, such as the zeros of an unfilled description, becomes
// -100 to 100.
uint32_t RangeOf(const int16_t range[2]) {
  int16_t low = range[0];
  int16_t high = range[1];
  if (low >= high) low = -100, high = 100;
  return uint32_t{static_cast<uint16_t>(low)} | uint32_t{static_cast<uint16_t>(high)} << 16;
}

uint32_t RangeOfControl(int scroll) {
  const FormatOptionsDescription& d = tone.description;
  if (scroll == kContrastScroll) return RangeOf(d.contrast);
  if (scroll == kBrightnessScroll) return RangeOf(d.brightness);
  return RangeOf(d.gamma);
}

// Posted, not called, so the update runs once the current message is done and the controls hold
// their new state. wParam carries the repaint wish.
void Post(HWND dialog, bool repaint) { PostMessage(dialog, kToneUpdateMessage, repaint ? 1 : 0, 0); }

bool Equalising(HWND dialog) { return IsDlgButtonChecked(dialog, kEqualiseCheck) != 0; }

LRESULT ToneScrollProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  // Set before the call below, since a scroll bar may follow the whole drag inside it. The release
  // is not watched here; the timer in ToneDialogProc looks for it.
  if (message == WM_LBUTTONDOWN) tone.mouseHeld = true;
  return CallWindowProc(tone.previousScrollProc, hwnd, message, wParam, lParam);
}

// The labels, scroll bars and fields follow equalisation; so does the curve without a
// preview.
void EnableToneControls(HWND dialog) {
  const bool on = !Equalising(dialog);
  for (const ToneControl& c : kToneControls) {
    for (int id : {c.scroll, c.edit, c.label}) EnableWindow(GetDlgItem(dialog, id), on);
  }
  // With a preview the curve's items no longer exist, as BuildPreview has destroyed them.
  if (tone.preview) return;
  for (int id = kFirstCurveItem; id <= kLastCurveItem; ++id) EnableWindow(GetDlgItem(dialog, id), on);
}

bool PreviewWanted(const view::View* view) {
  const view::AppState* app = view::GetAppState();
  if (!engine::GetActiveDocument() || !view || !app || app->pathPreset != 0) return false;
  const int mode = CurrentOptionsMode();
  return mode == kOptionsModeView || mode == kOptionsModePrint || mode == kOptionsModeClipboard ||
         (mode == kOptionsModeDestination && app->dialogKind == 2);
}

// The image, turned as P + "ROT" asks, fitted into frame 1616 by the smaller scale.
void BuildPreview(HWND dialog, const view::View* view) {
  const HWND frame = GetDlgItem(dialog, kTonePreviewFrame);
  RECT room{};
  GetClientRect(frame, &room);
  double width = 0;
  double height = 0;
  const double angle = core::GetTagDouble(Settings(), OptionKey(tone.prefix, "ROT").c_str());
  const double imageWidth = view::GetImageWidth(view);
  const double imageHeight = view::GetImageHeight(view);
  view::RotatedBounds(angle, imageWidth, imageHeight, &width, &height);
  // Set again so that a picture or frame of zero size, which skips the block below, ends on the
  // path without a preview.
  tone.previewResult = kErrInternal;
  if (width > 0 && height > 0 && room.right > 0 && room.bottom > 0) {
    // A picture of 800 x 800 in a frame of 200 x 100 gets min(0.25, 0.125) and becomes 100 x 100.
    const double scale = std::min(room.right / width, room.bottom / height);
    // The lower limit keeps a very flat picture visible: 10000 x 10 in a frame of 200 x 100 is
    // scaled by 0.02 to 200 x 0.2, and the height becomes 1.
    const auto previewWidth = static_cast<int16_t>(std::clamp(width * scale, 1.0, static_cast<double>(room.right)));
    const auto previewHeight = static_cast<int16_t>(std::clamp(height * scale, 1.0, static_cast<double>(room.bottom)));
    // The document holds the image turned by the rotation already applied.
    TurnedPicture picture{imageWidth, imageHeight, 0.0, angle};
    if (view->stageList) picture.applied = view->stageList->applied.rotation;
    view::RotatedBounds(picture.applied, imageWidth, imageHeight, &picture.width, &picture.height);
    tone.preview = static_cast<PreviewImage*>(core::MemAlloc(sizeof(PreviewImage)));
    const engine::Document* document = engine::GetActiveDocument();
    core::OpFile* source = document && document->srcHeader ? document->srcHeader->opFile : nullptr;
    tone.previewResult = tone.preview ? MakeTurnedPreview(tone.preview, source, previewWidth,
                                                          previewHeight, picture, frame)
                                      : kErrInsufficientMemory;
  }
  if (tone.previewResult == kOk) {
    // Preview and curve exclude each other: on success the curve's items go, on failure the
    // preview's frame does.
    for (int id = kFirstCurveItem; id <= kLastCurveItem; ++id) DestroyWindow(GetDlgItem(dialog, id));
    return;
  }
  // Without a preview the curve stays.
  if (tone.preview) {
    (void)FreePreviewImage(tone.preview);
    (void)core::MemFree(tone.preview);
    tone.preview = nullptr;
  }
  DestroyWindow(frame);
}

// The order counts: the state is reset before anything is stored in it, the prefixes pick the
// description, the description gives the ranges the bars are loaded with, and EnableToneControls
// comes last because it asks whether there is a preview.
void OpenTone(HWND dialog) {
  tone = ToneState{};
  for (const ToneControl& c : kToneControls) {
    // SetWindowLong returns the procedure it replaces, which ToneScrollProc needs to pass messages
    // on.
    tone.previousScrollProc = reinterpret_cast<WNDPROC>(SetWindowLong(
        GetDlgItem(dialog, c.scroll), GWL_WNDPROC, reinterpret_cast<LPARAM>(&ToneScrollProc)));
  }
  SetTimer(dialog, kMouseTimer, kMouseTimerPeriod, nullptr);
  const DialogPrefixes prefixes = OpenDialogPrefixes(dialog);
  tone.prefix = prefixes.prefix;
  tone.pair = prefixes.pair;
  const char* described = prefixes.describesDestination ? prefixes.prefix.c_str()
                          : prefixes.kind == engine::kDocumentRaster ? "RASTER"
                                                                      : "VECTOR";
  (void)DescribeFormatOptions(described, &tone.description);
  const view::View* view = view::GetActiveView();
  if (tone.description.kind != 1) EnableWindow(GetDlgItem(dialog, kEqualiseCheck), false);
  for (const ToneControl& c : kToneControls) {
    (void)LoadScrollFromTag(dialog, c.scroll, c.edit, tone.pair, c.name, RangeOfControl(c.scroll));
  }
  (void)LoadCheckFromTag(dialog, kEqualiseCheck, tone.pair, "HIST");
  if (PreviewWanted(view)) {
    BuildPreview(dialog, view);
  } else {
    DestroyWindow(GetDlgItem(dialog, kTonePreviewFrame));
  }
  EnableToneControls(dialog);
  SetFocus(GetDlgItem(dialog, IDOK));
}

// The curve is redrawn each time, while the preview is recomputed only if something changed. With
// repaint set, an unchanged preview is still put on the screen again.
void UpdateTone(HWND dialog, bool repaint) {
  if (!tone.preview) {
    DrawIntensityCurve(dialog);
    return;
  }
  // Nothing is computed during a drag; once the timer sees the button up it posts another update.
  if (tone.mouseHeld) return;
  // An equalised preview does not follow the (disabled) tone values.
  if (Equalising(dialog)) {
    // Equalises once; later updates find the flag set and at most redraw.
    if (!tone.equalised) {
      tone.equalised = true;
      (void)EqualisePreview(tone.preview);
    } else if (repaint) {
      (void)RealizePreview(tone.preview);
    }
    return;
  }
  const auto contrast = static_cast<int16_t>(GetScrollPos(GetDlgItem(dialog, kContrastScroll), SB_CTL));
  const auto brightness = static_cast<int16_t>(GetScrollPos(GetDlgItem(dialog, kBrightnessScroll), SB_CTL));
  const auto gamma = static_cast<int16_t>(GetScrollPos(GetDlgItem(dialog, kGammaScroll), SB_CTL));
  // Keeps the updates posted for WM_PAINT from recomputing the picture each time.
  if (contrast == tone.lastContrast && brightness == tone.lastBrightness && gamma == tone.lastGamma) {
    if (repaint) (void)RealizePreview(tone.preview);
    return;
  }
  tone.lastContrast = contrast;
  tone.lastBrightness = brightness;
  tone.lastGamma = gamma;
  (void)ApplyPreviewCurve(tone.preview, brightness, contrast, gamma);
}

// The bar moves to its thumb's final place only; the field follows the bar.
void ScrollTone(HWND dialog, WPARAM wParam, LPARAM lParam) {
  // lParam carries the bar's handle, which is a number on this platform layer and is cut to 32
  // bits first.
  const HWND scroll = static_cast<HWND>(static_cast<uint32_t>(lParam));
  const std::optional<int> pos = MoveScrollControl(scroll, wParam, false);
  // No position means the request does not move the bar, so the field and the picture stay as they
  // are.
  if (!pos) return;
  SetDlgItemInt(dialog, GetDlgCtrlID(scroll) - 1, *pos, true);
  Post(dialog, false);
}

// A field left: its value moves its scroll bar (held to the range; the text stays).
void FieldLeft(HWND dialog, int edit) {
  bool translated = false;
  const int value = GetDlgItemInt(dialog, edit, &translated, true);
  // Text that is not a number counts as 0.
  SetScrollPos(GetDlgItem(dialog, edit + 1), SB_CTL, translated ? value : 0, true);
  Post(dialog, false);
}

void EqualisationClicked(HWND dialog) {
  EnableToneControls(dialog);
  if (!tone.preview) {
    Post(dialog, true);
    return;
  }
  if (Equalising(dialog)) {
    // Set here as well, so that the next UpdateTone does not equalise the preview a second time.
    tone.equalised = true;
    (void)EqualisePreview(tone.preview);
    return;
  }
  tone.equalised = false;
  // The bars have not moved while equalisation was on, so UpdateTone would see no change.
  // Forgetting the last values makes it apply the curve and so replace the equalised picture.
  tone.lastContrast = tone.lastBrightness = tone.lastGamma = kNotApplied;
  Post(dialog, true);
}

// A refused OK takes back the values it stored before the one out of range.
bool StoreTone(HWND dialog) {
  return StoreAsOneAttempt([&] {
    for (const ToneControl& c : kToneControls) {
      (void)StoreScrollToTag(dialog, c.scroll, c.edit, c.label, tone.pair, c.name, RangeOfControl(c.scroll));
    }
    (void)StoreCheckToTag(dialog, kEqualiseCheck, tone.pair, "HIST");
  });
}

void CloseTone(HWND dialog) {
  if (tone.preview) {
    (void)FreePreviewImage(tone.preview);
    (void)core::MemFree(tone.preview);
    tone.preview = nullptr;
  }
  KillTimer(dialog, kMouseTimer);
}

LRESULT ToneCommand(HWND dialog, WPARAM wParam) {
  const int id = static_cast<int>(wParam & 0xFFFF);
  const int code = HIWORD(static_cast<LPARAM>(wParam));
  switch (id) {
    case kContrastEdit:
    case kBrightnessEdit:
    case kGammaEdit:
      // The bar follows when the field is left, not at each key, so a half-typed number moves
      // nothing.
      if (code == EN_KILLFOCUS) FieldLeft(dialog, id);
      return 1;
    case kEqualiseCheck:
      EqualisationClicked(dialog);
      return 1;
    case IDOK:
      // When a value is refused the dialog stays open for a correction.
      if (StoreTone(dialog)) EndDialog(dialog, 1);
      return 1;
    case IDCANCEL:
      EndDialog(dialog, 0);
      return 1;
    case kHelpCommand:
      ShowHelpContext(dialog, kToneHelpContext);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

LRESULT ToneDialogProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      OpenTone(dialog);
      // 0 tells the dialog manager to leave the focus on OK, where OpenTone put it.
      return 0;
    case WM_PAINT:
      // The 0 below lets the usual painting go ahead, and the posted update draws on top of it
      // afterwards.
      Post(dialog, true);
      return 0;
    case kToneUpdateMessage:
      UpdateTone(dialog, wParam != 0);
      return 1;
    case WM_TIMER:
      // The top bit of GetKeyState is set while the button is down. At a tick every 100 ms, the
      // first one that finds it up ends the drag and posts the update held back meanwhile.
      if (wParam == kMouseTimer && tone.mouseHeld && !(GetKeyState(VK_LBUTTON) & 0x8000)) {
        tone.mouseHeld = false;
        Post(dialog, false);
      }
      return 1;
    case WM_HSCROLL:
      ScrollTone(dialog, wParam, lParam);
      return 1;
    case WM_COMMAND:
      return ToneCommand(dialog, wParam);
    case WM_DESTROY:
      CloseTone(dialog);
      return 0;
    default:
      return 0;
  }
}

void DrawIntensityCurve(HWND dialog) {
  const HWND frame = GetDlgItem(dialog, kCurveFrame);
  if (frame == kNoWindow) return;
  RECT r{};
  GetClientRect(frame, &r);
  if (r.right <= 0 || r.bottom <= 0) return;
  const HDC dc = GetDC(frame);
  const HPEN pen = CreatePen(PS_SOLID, 1, Equalising(dialog) ? kDimmedPen : RGB(0, 0, 0));
  const HGDIOBJ oldPen = SelectObject(dc, pen);
  const HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
  Rectangle(dc, 0, 0, r.right, r.bottom);
  // An unreadable field counts as 0, the same as in FieldLeft.
  auto field = [&](int id) {
    bool translated = false;
    const int value = GetDlgItemInt(dialog, id, &translated, true);
    return translated ? value : 0;
  };
  // One curve value for each pixel column of the frame.
  std::vector<uint8_t> curve(static_cast<size_t>(r.right));
  raster::BuildIntensityCurve(curve.size(), field(kGammaEdit), field(kContrastEdit),
                              field(kBrightnessEdit), curve.data());
  // Starts in the bottom left corner. Window rows count downwards, so values are subtracted from
  // the last row, and the clamp keeps the line inside: in a frame 100 high, 255 gives 99 - 255 =
  // -156 and is drawn at row 0.
  std::vector<POINT> points{{0, r.bottom - 1}};
  for (int x = 0; x < r.right; ++x) {
    points.push_back(POINT{x, std::clamp(r.bottom - 1 - int{curve[size_t(x)]}, 0, int(r.bottom) - 1)});
  }
  Polyline(dc, points.data(), static_cast<int>(points.size()));
  // The old objects go back in before the pen is deleted, because GDI must not delete a pen that
  // is still selected.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
  ReleaseDC(frame, dc);
  // The frame's own painting would wipe the curve out again.
  ValidateRect(frame, nullptr);
}

}  // namespace krpls::dialogs
