// Print Options (233).
#include "dialogs/print_options.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "core/strings.h"
#include "core/taglist.h"
#include "dialogs/color_changes.h"
#include "dialogs/color_reduction.h"
#include "dialogs/dialog_support.h"
#include "dialogs/modal.h"
#include "dialogs/option_binding.h"
#include "dialogs/option_dialogs.h"
#include "dialogs/option_prefix.h"
#include "dialogs/preview_image.h"
#include "dialogs/raster_options.h"
#include "dialogs/rotation_options.h"
#include "engine/document.h"
#include "engine/filter_driver.h"
#include "engine/image_header.h"
#include "engine/stage_list.h"
#include "engine/string_list.h"
#include "platform/gdi.h"
#include "platform/speaker.h"
#include "platform/win_dialog.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/ole_state.h"
#include "view/view.h"

namespace krpls::dialogs {
namespace {

using namespace platform;

constexpr uint16_t kStrLandscape = 11084, kStrPortrait = 11085, kStrPageCaption = 11086;
constexpr uint16_t kUnitsShown = 12100, kUnitsValues = 12101, kCurveShown = 12004,
                   kCurveValues = 12081;
constexpr uintptr_t kRepeatTimer = 1;
// While a spin button is held, its step is repeated at this interval, ten times a second.
constexpr uint32_t kRepeatMilliseconds = 100;
constexpr int kRealDigits = 32;
// Handles are drawn 8 pixels wide around their point, and the hit test accepts 4 pixels to either
// side of it. DrawLayout clears the same distance around the old picture.
constexpr int kHandleHalf = 4;
// In inches, at each of the four paper edges, unless the MARGINS setting is OFF.
constexpr double kMargin = 0.25;
constexpr char kViewPrefix[] = "~~~";

enum class Axis { kX, kY };

LRESULT PrintOptionsChildProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam);

// Keeps preview sizes within 1..32767: 0.4 rounds to 0 and becomes 1, so a very small picture
// still gets a preview of at least one pixel.
int16_t Short(double value) {
  return static_cast<int16_t>(std::clamp(std::lround(value), 1L, 32767L));
}

// The live picture on the page: the document reduced once to the picture's size, turned
// as the print path turns it, and drawn into the preview window.
class PrintPreview {
 public:
  PrintPreview() = default;
  PrintPreview(const PrintPreview&) = delete;
  PrintPreview& operator=(const PrintPreview&) = delete;
  ~PrintPreview() { Free(); }

  // 0 or the error that stopped it; tried once. A picture shown turned is reduced
  // unturned to fit width x height once turned, and then turned.
  int Make(engine::Document* document, double width, double height, HWND window,
           const TurnedPicture& picture) {
    // Without a document or header the source is null, and MakeTurnedPreview decides what comes of
    // it.
    core::OpFile* source = document && document->srcHeader ? document->srcHeader->opFile : nullptr;
    result_ = MakeTurnedPreview(&image_, source, Short(width), Short(height), picture, window);
    return result_;
  }
  [[nodiscard]] bool Tried() const { return result_ != kNotTried; }
  [[nodiscard]] bool Made() const { return result_ == 0; }
  void Resize(int width, int height) {
    (void)SetPreviewBounds(&image_, Short(width), Short(height));
  }
  void Paint() { (void)RealizePreview(&image_); }
  void Curve(int16_t brightness, int16_t contrast, int16_t gamma) {
    (void)ApplyPreviewCurve(&image_, brightness, contrast, gamma);
  }
  void Rotate(double angle) { (void)RotatePreview(&image_, static_cast<float>(angle)); }
  // Releases the image only if it was made, because MakeTurnedPreview frees a failed one itself. A
  // tried preview still counts as tried afterwards, so PlacePreview will not build a second one.
  void Free() {
    if (Made()) (void)FreePreviewImage(&image_);
    result_ = Tried() ? kFreed : kNotTried;
  }

 private:
  // Neither value is 0, so Made() is false for both; they differ in what Tried() answers.
  static constexpr int kNotTried = -1, kFreed = -2;
  PreviewImage image_{};
  int result_ = kNotTried;
};

// Paper, printable area, margins, position and size are all held in the current units and must be
// converted together. Position counts from the corner of the printable area, not of the paper.
// Sizes in pixels and the resolutions do not depend on the units.
struct PrintOptionsState {
  // Set while the code itself changes lengths or edit texts: EditChanged then ignores the
  // notifications and SyncLength leaves the proportions alone.
  bool updating = false;
  int typingIn = 0;  // the edit whose own text is being read
  bool distort = false;
  bool raster = true;
  std::string units = "IN";
  std::string keyPrefix;
  // The step is the smallest size and the spin increment, in current units. The scale turns a
  // length into a whole scroll bar position: 8.25 inches is position 825.
  double step = 0.1, scale = 100.0;
  double paperWidth = 0, paperHeight = 0;
  double printableWidth = 0, printableHeight = 0;
  // Width divided by height in current units. Stretching by typing or dragging does not change it,
  // so the proportions can be restored when distortion is switched off.
  double aspect = 1;
  double left = 0, top = 0, width = 0, height = 0;
  // The picture as the image window shows it, in pixels, and the angle it shows.
  double shownWidth = 0, shownHeight = 0, shownRotation = 0;
  double pixelWidth = 0, pixelHeight = 0;
  double dpiX = 0, dpiY = 0;
  double marginLeft = 0, marginRight = 0, marginTop = 0, marginBottom = 0;
  HeldSettings held;  // what the dialog writes, until OK
  HWND dialog{}, page{}, frame{}, preview{};
  int pageId = kPoPortraitPage, frameId = kPoPortraitFrame;
  int orientation = 1;
  // Where the picture was last drawn, in page pixels; DrawLayout erases this area before drawing
  // at a new place. It counts only while drawn is true.
  RECT lastRect{};
  bool drawn = false;
  // The screen point up to which a drag has already been turned into steps.
  POINT anchor{};
  RECT pageRect{}, frameRect{};
  PrintPreview picture;
  engine::Document* document = nullptr;
  double pixelsPerStepX = 1, pixelsPerStepY = 1;
  int dragMode = kPoHitNone;
  int cursorShape = -1;
  // Control id of the spin button being held down, or 0.
  int spinHeld = 0;
  int16_t savedOptionsMode = 0;
  std::string savedDestTag;
};

// The state of the dialog that is open, null otherwise. The child window procedure and the hit
// test have no other way to reach it, so two of these dialogs cannot be open at once.
PrintOptionsState* open = nullptr;
// The static controls' own procedure, which the page, frame and preview hand the rest to.
WNDPROC staticProc = nullptr;
// Carries the window view from RunPrintOptionsDialog to the dialog's initialisation; null outside
// that call.
const view::View* windowViewForNext = nullptr;

core::TagList* Settings() {
  return SettingsList();
}

double TagReal(const std::string& key) {
  return core::GetTagDouble(Settings(), key.c_str());
}

// An absolute tolerance, enough to keep conversion noise from counting as a new value.
bool SameReal(double a, double b) {
  return std::fabs(a - b) < 1e-9;
}

double Dpi(const PrintOptionsState& s, Axis axis) {
  return axis == Axis::kX ? s.dpiX : s.dpiY;
}

// The axis matters because the horizontal and vertical resolutions may differ.
double FromInches(const PrintOptionsState& s, double inches, Axis axis) {
  return view::ConvertUnits("IN", s.units, inches, Dpi(s, axis), 0);
}
double ToInches(const PrintOptionsState& s, double value, Axis axis) {
  return view::ConvertUnits(s.units, "IN", value, Dpi(s, axis), 0);
}

// The value, its scroll bar and its axis of each of the four edits.
struct Length {
  int edit, scroll, label;
  double PrintOptionsState::*value;
  Axis axis;
  bool size;
};
// SyncAll follows this order, so positions are limited before sizes. With 8 printable, left 1 and
// width 10, left first becomes -2, is raised to 0, and the width is then cut to 8.
constexpr Length kLengths[] = {
    {kPoTopEdit, kPoTopScroll, kPoTopLabel, &PrintOptionsState::top, Axis::kY, false},
    {kPoLeftEdit, kPoLeftScroll, kPoLeftLabel, &PrintOptionsState::left, Axis::kX, false},
    {kPoWidthEdit, kPoWidthScroll, kPoWidthLabel, &PrintOptionsState::width, Axis::kX, true},
    {kPoHeightEdit, kPoHeightScroll, kPoHeightLabel, &PrintOptionsState::height, Axis::kY, true},
};

const Length* LengthOfEdit(int edit) {
  for (const Length& l : kLengths)
    if (l.edit == edit) return &l;
  return nullptr;
}
const Length* LengthOfScroll(int scroll) {
  for (const Length& l : kLengths)
    if (l.scroll == scroll) return &l;
  return nullptr;
}

double Room(const PrintOptionsState& s, Axis axis) {
  return axis == Axis::kX ? s.printableWidth : s.printableHeight;
}

// Must run after a change of units and before the scroll ranges and pixels per step are worked
// out, as both use these values.
void SetStepForUnits(PrintOptionsState& s) {
  const bool pixels = SameNoCase(s.units, "RIR");
  s.step = pixels ? 1.0 : 0.1;
  s.scale = pixels ? 1.0 : 100.0;
}

int ScrollPosition(const PrintOptionsState& s, double value) {
  return static_cast<int>(std::lround(value * s.scale));
}

// Positions start at 0 but sizes at one step, matching the lower limits in SyncLength. With
// inches, 8 printable gives a range of 0..800 for left and 10..800 for width.
void SetScrollRanges(PrintOptionsState& s) {
  const int stepPos = ScrollPosition(s, s.step);
  SetScrollRange(GetDlgItem(s.dialog, kPoLeftScroll), SB_CTL, 0,
                 ScrollPosition(s, s.printableWidth), false);
  SetScrollRange(GetDlgItem(s.dialog, kPoTopScroll), SB_CTL, 0,
                 ScrollPosition(s, s.printableHeight), false);
  SetScrollRange(GetDlgItem(s.dialog, kPoWidthScroll), SB_CTL, stepPos,
                 ScrollPosition(s, s.printableWidth), false);
  SetScrollRange(GetDlgItem(s.dialog, kPoHeightScroll), SB_CTL, stepPos,
                 ScrollPosition(s, s.printableHeight), false);
}

void UpdatePixelsPerStep(PrintOptionsState& s) {
  const double stepsX = s.paperWidth / s.step, stepsY = s.paperHeight / s.step;
  // MouseMoved divides by these values, so a paper or page without extent gives 1 instead of 0.
  s.pixelsPerStepX = stepsX > 0 ? (s.pageRect.right - s.pageRect.left) / stepsX : 1;
  s.pixelsPerStepY = stepsY > 0 ? (s.pageRect.bottom - s.pageRect.top) / stepsY : 1;
  if (s.pixelsPerStepX <= 0) s.pixelsPerStepX = 1;
  if (s.pixelsPerStepY <= 0) s.pixelsPerStepY = 1;
}

std::string Shown(const PrintOptionsState& s, double value) {
  return view::FormatReal(view::RoundToStep(value, s.step));
}

// Setting the text sends EN_CHANGE straight away, and the flag keeps EditChanged from reading the
// rounded text back over the exact value. The earlier flag is restored rather than cleared because
// the call may lie inside a larger update.
void WriteEdit(PrintOptionsState& s, int edit, double value) {
  const bool was = s.updating;
  s.updating = true;
  SetDlgItemText(s.dialog, edit, Shown(s, value).c_str());
  s.updating = was;
}

void WriteCaptionLine(PrintOptionsState& s) {
  std::string text(resources::LoadString(kStrPageCaption));
  // The markers are filled from first to last, so the string has to name orientation, width and
  // height in this order.
  text = view::ReplaceFirstMarker(
      text, "%s", resources::LoadString(s.orientation == 1 ? kStrPortrait : kStrLandscape));
  text = view::ReplaceFirstMarker(text, "%s", Shown(s, s.paperWidth));
  text = view::ReplaceFirstMarker(text, "%s", Shown(s, s.paperHeight));
  SetDlgItemText(s.dialog, kPoCaptionLine, text.c_str());
}

// Brings one length into range and shows it (message 1052). A size that changes takes the
// other along by the aspect ratio unless the picture may be distorted.
void SyncLength(PrintOptionsState& s, int edit, bool follow = true) {
  const Length* length = LengthOfEdit(edit);
  if (!length) return;
  const double pw = s.printableWidth, ph = s.printableHeight;
  // The calls with follow false end the mutual recursion: width adjusts height, and height then
  // does not adjust width again. During a bulk update both sizes are already set and neither
  // leads.
  const bool keepAspect = follow && !s.distort && !s.updating && s.aspect > 0;
  switch (edit) {
    case kPoTopEdit:
      // A position that runs over the edge moves back and leaves the size as it is; a size that
      // runs over is cut instead.
      if (s.top + s.height > ph) s.top = ph - s.height;
      break;
    case kPoLeftEdit:
      if (s.left + s.width > pw) s.left = pw - s.width;
      break;
    case kPoWidthEdit:
      if (s.left + s.width > pw) s.width = pw - s.left;
      if (keepAspect) {
        s.height = s.width / s.aspect;
        // If the following height does not fit, height leads in turn. With 8 x 10.5 printable, the
        // picture at the corner and aspect 0.5, width 8 asks for height 16; the height becomes
        // 10.5 and the width 5.25.
        if (s.height > ph - s.top) {
          s.height = ph - s.top;
          s.width = s.aspect * s.height;
        }
        s.height = std::max(s.height, s.step);
        SyncLength(s, kPoHeightEdit, false);
      }
      break;
    case kPoHeightEdit:
      if (s.top + s.height > ph) s.height = ph - s.top;
      if (keepAspect) {
        s.width = s.aspect * s.height;
        // The same the other way round: with 8 printable and aspect 2, height 6 asks for width 12,
        // so the width becomes 8 and the height 4.
        if (s.width > pw - s.left) {
          s.width = pw - s.left;
          s.height = s.width / s.aspect;
        }
        s.width = std::max(s.width, s.step);
        SyncLength(s, kPoWidthEdit, false);
      }
      break;
    default:
      break;
  }
  // The lower limit comes last, since the limits above can leave a position negative or a size
  // below one step.
  double& value = s.*(length->value);
  value = std::max(value, length->size ? s.step : 0.0);
  SetScrollPos(GetDlgItem(s.dialog, length->scroll), SB_CTL, ScrollPosition(s, value), true);
  // Only the text being typed is left alone; a drag, a spin or a unit changes what
  // a focused edit shows too.
  if (s.typingIn != edit || GetFocus() != GetDlgItem(s.dialog, edit)) WriteEdit(s, edit, value);
  // Not forced, so DrawLayout returns at once if the rectangle in pixels is still the same.
  SendMessage(s.dialog, kPoRedrawLayout, 0, 0);
}

void SyncAll(PrintOptionsState& s) {
  for (const Length& l : kLengths) SyncLength(s, l.edit);
}

void Centre(PrintOptionsState& s) {
  // Both positions are set before either is synchronised, so the redraw sent by the first already
  // has the final place. Width 5 in 8 printable gives left 1.5.
  s.left = (s.printableWidth - s.width) * 0.5;
  s.top = (s.printableHeight - s.height) * 0.5;
  SyncLength(s, kPoLeftEdit);
  SyncLength(s, kPoTopEdit);
}

// --- Drawing ---

bool OutOfRange(const PrintOptionsState& s) {
  constexpr double kSlack = 1e-9;
  return s.left < -kSlack || s.top < -kSlack || s.width < s.step - kSlack ||
         s.height < s.step - kSlack || s.left + s.width > s.printableWidth + kSlack ||
         s.top + s.height > s.printableHeight + kSlack;
}

// The page rectangle is a client rectangle and starts at 0, so its right and bottom are the page's
// width and height.
RECT PictureRect(const PrintOptionsState& s) {
  return ComputePrintPictureRect(s.pageRect.right, s.pageRect.bottom, s.printableWidth,
                                 s.printableHeight, s.left, s.top, s.width, s.height);
}

void FillWhite(HDC dc, const RECT& r) {
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
}

void Outline(HDC dc, const RECT& r, int penStyle) {
  HPEN pen = CreatePen(penStyle, 1, RGB(0, 0, 0));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  // The null brush leaves the inside untouched, so an outline can go around something already
  // drawn.
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
  Rectangle(dc, r.left, r.top, r.right, r.bottom);
  // The pen must be out of the DC before it is deleted; Windows does not delete a pen that is
  // still selected.
  SelectObject(dc, oldBrush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

void DrawFrameControl(const PrintOptionsState& s) {
  HDC dc = GetDC(s.frame);
  Outline(dc, s.frameRect, PS_SOLID);
  ReleaseDC(s.frame, dc);
}

// The preview's window: a child of the page at the picture's place.
void PlacePreview(PrintOptionsState& s, const RECT& r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  // The first call creates the window and its picture, later ones only move the window. A picture
  // that could not be made is not tried again.
  if (!s.picture.Tried()) {
    s.preview = CreateWindow("STATIC", "", WS_CHILD | WS_VISIBLE, r.left, r.top, w, h, s.page,
                             static_cast<HMENU>(kPoPreviewWindow), HINSTANCE{}, nullptr);
    if (s.preview == kNoWindow) return;
    // With this procedure the mouse over the preview reaches the dialog, so the picture can be
    // dragged by its middle.
    SetWindowLong(s.preview, GWL_WNDPROC, reinterpret_cast<LPARAM>(&PrintOptionsChildProc));
    // The picture is reduced as it stands and turned by what the print path adds.
    const TurnedPicture picture{s.shownWidth, s.shownHeight, s.shownRotation,
                                TagReal(OptionKey(kViewPrefix, "ROT"))};
    // Without a picture the layout is drawn on the page alone.
    if (s.picture.Make(s.document, w, h, s.preview, picture) != 0) {
      DestroyWindow(s.preview);
      s.preview = kNoWindow;
    }
    return;
  }
  // Moved without repainting, because DrawLayout paints the picture itself afterwards.
  if (s.preview != kNoWindow) MoveWindow(s.preview, r.left, r.top, w, h, false);
}

// The preview's picture, and the parts of the handles that lie on it, so that the page
// and the preview look the same whichever of them painted last.
void PaintPicture(PrintOptionsState& s) {
  // Nothing is painted during a drag; the preview stays white until the button is released.
  if (s.preview == kNoWindow || !s.picture.Made() || s.dragMode != kPoHitNone) return;
  s.picture.Paint();
  // The preview has its own coordinates, so the picture's corner becomes 0, 0 here. The inner
  // parts of the handles fall on this window and the outer parts are drawn on the page.
  const RECT& r = s.lastRect;
  RECT client{};
  GetClientRect(s.preview, &client);
  HDC dc = GetDC(s.preview);
  DrawPrintHandles(dc, POINT{0, 0}, POINT{r.right - r.left, r.bottom - r.top}, POINT{0, 0},
                   POINT{client.right, client.bottom});
  ReleaseDC(s.preview, dc);
}

// Message 1047.
void DrawLayout(PrintOptionsState& s, bool force) {
  const RECT r = PictureRect(s);
  // Covers a printable area without extent and a picture too small to show, where the limits have
  // left no pixels.
  if (r.right <= r.left || r.bottom <= r.top) return;
  if (s.drawn && !force && r == s.lastRect) return;
  // SyncLength corrects one length at a time and asks for a redraw after each; states in between
  // that do not fit yet are not drawn.
  if (OutOfRange(s)) return;
  HDC dc = GetDC(s.page);
  if (s.drawn) {
    const RECT& o = s.lastRect;
    // Widened by the handles' reach, which also covers the dotted outline one pixel outside the
    // picture, and cut off at the page.
    FillWhite(dc, RECT{std::max(0, o.left - kHandleHalf), std::max(0, o.top - kHandleHalf),
                       std::min(s.pageRect.right, o.right + kHandleHalf),
                       std::min(s.pageRect.bottom, o.bottom + kHandleHalf)});
  }
  // While another program drives this one through DDE, or the document is embedded, the layout is
  // shown without a preview picture.
  const bool driven = AppRecord().ddeOperation != 0 || view::GetOleServerState().embedded != 0;
  if (!driven) PlacePreview(s, r);
  // Must be worked out before lastRect takes the new rectangle; PaintPicture below in turn needs
  // the new one.
  const bool resized = !s.drawn || r.right - r.left != s.lastRect.right - s.lastRect.left ||
                       r.bottom - r.top != s.lastRect.bottom - s.lastRect.top;
  s.lastRect = r;
  if (s.picture.Made() && s.dragMode == kPoHitNone) {
    if (resized) s.picture.Resize(r.right - r.left, r.bottom - r.top);
    PaintPicture(s);
  }
  Outline(dc, RECT{r.left - 1, r.top - 1, r.right + 1, r.bottom + 1}, PS_DOT);
  DrawPrintHandles(dc, POINT{r.left, r.top}, POINT{r.right, r.bottom}, POINT{0, 0},
                   POINT{s.pageRect.right, s.pageRect.bottom});
  // Drawn again because erasing close to the edge can wipe part of the page's border.
  Outline(dc, s.pageRect, PS_SOLID);
  ReleaseDC(s.page, dc);
  DrawFrameControl(s);
  s.lastRect = r;
  s.drawn = true;
}

void PaintPage(PrintOptionsState& s, HWND hwnd) {
  PAINTSTRUCT ps{};
  HDC dc = BeginPaint(hwnd, &ps);
  RECT client{};
  GetClientRect(hwnd, &client);
  if (hwnd == s.frame) {
    HBRUSH grey = static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH));
    FillRect(dc, &client, grey);
    Outline(dc, client, PS_SOLID);
  } else if (hwnd == s.preview) {
    if (!s.picture.Made() || s.dragMode != kPoHitNone) FillWhite(dc, client);
  } else {
    FillWhite(dc, client);
    Outline(dc, client, PS_SOLID);
  }
  EndPaint(hwnd, &ps);
  if (hwnd == s.page) {
    // The page has just been painted white, so there is nothing to erase, and the preview's bounds
    // are set afresh. The layout is drawn after EndPaint because it uses a DC of its own, not
    // clipped to the part being repainted.
    s.drawn = false;
    DrawLayout(s, true);
  } else if (hwnd == s.preview) {
    PaintPicture(s);
  }
}

// --- Opening ---

double PaperInches(HDC dc, Axis axis) {
  POINT size{};
  const int dpi = GetDeviceCaps(dc, axis == Axis::kX ? LOGPIXELSX : LOGPIXELSY);
  // The escape reports the whole sheet in device dots: 2550 dots at 300 dpi are 8.5 inches.
  if (Escape(dc, GETPHYSPAGESIZE, 0, nullptr, &size) > 0 && dpi > 0)
    return (axis == Axis::kX ? size.x : size.y) / static_cast<double>(dpi);
  // A device that does not know its paper: the printable area it reports, else Letter.
  const int pixels = GetDeviceCaps(dc, axis == Axis::kX ? HORZRES : VERTRES);
  if (pixels > 0 && dpi > 0) return pixels / static_cast<double>(dpi);
  return axis == Axis::kX ? 8.5 : 11.0;
}

void ReadPictureSize(PrintOptionsState& s, const view::View* windowView) {
  const engine::Document* doc = s.document;
  const engine::ImageHeader* header = doc ? doc->srcHeader : nullptr;
  s.shownWidth = header ? header->width : 0;
  s.shownHeight = header ? header->height : 0;
  // A window view may show the picture already turned, so its size and angle replace the header's
  // size and the angle of 0.
  if (windowView) {
    s.shownWidth = view::GetImageWidth(windowView);
    s.shownHeight = view::GetImageHeight(windowView);
    if (windowView->stageList) s.shownRotation = windowView->stageList->applied.rotation;
  }
  s.pixelWidth = s.shownWidth;
  s.pixelHeight = s.shownHeight;
  const double rotation = TagReal(OptionKey(kViewPrefix, "ROT"));
  // Only the rotation not yet shown changes the outline. A 640 x 480 picture shown at 0 with ROT
  // 90 prints as 480 x 640; if it is already shown at 90, its size stays.
  if (!SameReal(rotation, s.shownRotation))
    view::RotatedBounds(360 - (rotation - s.shownRotation), s.shownWidth, s.shownHeight,
                        &s.pixelWidth, &s.pixelHeight);
  s.dpiX = engine::PitchToDpi(header ? header->pitchX : 0);
  s.dpiY = engine::PitchToDpi(header ? header->pitchY : 0);
}

// The picture's width / height in the units in effect.
double AspectOf(const PrintOptionsState& s, double pixelWidth, double pixelHeight) {
  // Goes through the resolutions because pixels need not be square: 600 x 600 pixels at 300 x 150
  // dpi are 2 x 4 inches, an aspect of 0.5. The fallback of 1 keeps the result usable as a
  // divisor.
  const double w = FromInches(s, pixelWidth / s.dpiX, Axis::kX);
  const double h = FromInches(s, pixelHeight / s.dpiY, Axis::kY);
  return w > 0 && h > 0 ? w / h : 1.0;
}

void ReadPaper(PrintOptionsState& s, HDC dc) {
  const double widthInches = PaperInches(dc, Axis::kX), heightInches = PaperInches(dc, Axis::kY);
  // Square paper counts as portrait.
  s.orientation = heightInches >= widthInches ? 1 : 2;
  s.pageId = s.orientation == 1 ? kPoPortraitPage : kPoLandscapePage;
  s.frameId = s.orientation == 1 ? kPoPortraitFrame : kPoLandscapeFrame;
  const char* units = core::GetTag(Settings(), OptionKey(kViewPrefix, "UNITS").c_str());
  s.units = units && *units ? Upper(units) : "IN";
  // Units must be settled before the conversions below; anything unknown becomes inches.
  if (s.units != "IN" && s.units != "CM" && s.units != "RIR") s.units = "IN";
  SetStepForUnits(s);
  s.paperWidth = FromInches(s, widthInches, Axis::kX);
  s.paperHeight = FromInches(s, heightInches, Axis::kY);
  const char* margins = core::GetTag(Settings(), "MARGINS");
  const double margin = margins && SameNoCase(margins, "OFF") ? 0.0 : kMargin;
  s.marginLeft = s.marginRight = FromInches(s, margin, Axis::kX);
  s.marginTop = s.marginBottom = FromInches(s, margin, Axis::kY);
  // With the quarter-inch margins, 8.5 x 11 inches leave 8 x 10.5.
  s.printableWidth = s.paperWidth - s.marginLeft - s.marginRight;
  s.printableHeight = s.paperHeight - s.marginTop - s.marginBottom;
}

void ReadLayoutKeys(PrintOptionsState& s) {
  const std::string wKey = OptionKey(kViewPrefix, "W"), hKey = OptionKey(kViewPrefix, "H");
  const double wInches = TagReal(wKey), hInches = TagReal(hKey);
  // StorePrintOptions writes 1 here when the proportions are kept. Distortion counts as on if both
  // sizes are stored without that mark, and it is written to PRTDISTORT now because LoadChoices
  // reads the check box from there.
  const bool aspectKept = static_cast<long>(TagReal(OptionKey(kViewPrefix, "A"))) == 1;
  (void)core::SetTag(Settings(), "PRTDISTORT",
                     wInches > 0 && hInches > 0 && !aspectKept ? "ON" : "");
  s.aspect = AspectOf(s, s.pixelWidth, s.pixelHeight);
  s.width = FromInches(s, std::max(0.0, wInches), Axis::kX);
  s.height = FromInches(s, std::max(0.0, hInches), Axis::kY);
  if (s.width <= 0 && s.height <= 0) {
    // As large as the printable area takes it with its proportions, as it prints.
    s.width = s.printableWidth;
    s.height = s.width / s.aspect;
    // With 8 x 10.5 printable, aspect 1.5 gives 8 x 5.33; aspect 0.5 would need a height of 16, so
    // the height becomes 10.5 and the width 5.25.
    if (s.height > s.printableHeight) {
      s.height = s.printableHeight;
      s.width = s.height * s.aspect;
    }
  } else if (s.height <= 0) {
    // One stored size is enough; the other follows from the aspect.
    s.height = s.width / s.aspect;
  } else if (s.width <= 0) {
    s.width = s.height * s.aspect;
  }
  s.left = FromInches(s, std::max(0.0, TagReal("PRTLEFT")), Axis::kX);
  s.top = FromInches(s, std::max(0.0, TagReal("PRTTOP")), Axis::kY);
}

// The template holds a page and a frame for each orientation. One pair is shown, and s.page and
// s.frame refer to it from here on.
void ShowPagePair(PrintOptionsState& s) {
  const bool portrait = s.orientation == 1;
  ShowWindow(GetDlgItem(s.dialog, kPoPortraitPage), portrait ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(s.dialog, kPoPortraitFrame), portrait ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(s.dialog, kPoLandscapePage), portrait ? SW_HIDE : SW_SHOW);
  ShowWindow(GetDlgItem(s.dialog, kPoLandscapeFrame), portrait ? SW_HIDE : SW_SHOW);
  s.page = GetDlgItem(s.dialog, s.pageId);
  s.frame = GetDlgItem(s.dialog, s.frameId);
  for (HWND control : {s.page, s.frame}) {
    const auto old = reinterpret_cast<WNDPROC>(
        SetWindowLong(control, GWL_WNDPROC, reinterpret_cast<LPARAM>(&PrintOptionsChildProc)));
    // Remembered only if it is not our own procedure, which would otherwise hand messages to
    // itself without end.
    if (old != &PrintOptionsChildProc) staticProc = old;
  }
  GetClientRect(s.page, &s.pageRect);
  GetClientRect(s.frame, &s.frameRect);
  InvalidateRect(s.page, nullptr, true);
  InvalidateRect(s.frame, nullptr, true);
}

void LoadChoices(PrintOptionsState& s) {
  HWND d = s.dialog;
  // Smoothing applies to raster documents and the curve list to vector ones; the control that does
  // not apply is disabled. StorePrintOptions makes the same choice, so the two must agree.
  if (s.raster) {
    EnableWindow(GetDlgItem(d, kPoCurveCombo), false);
    EnableWindow(GetDlgItem(d, kPoCurveLabel), false);
    (void)LoadCheckFromTag(d, kPoSmoothing, s.keyPrefix, "SMOOTH");
  } else {
    EnableWindow(GetDlgItem(d, kPoSmoothing), false);
    (void)FillListFromStringLists(d, kPoCurveCombo, kPoCurveLabel, kCurveShown, kCurveValues,
                                  kViewPrefix, "CRV");
  }
  (void)FillListFromStringLists(d, kPoUnitsCombo, kPoUnitsLabel, kUnitsShown, kUnitsValues,
                                kViewPrefix, "UNITS");
  (void)LoadCheckFromTag(d, kPoFastPrint, "", "FPRINT");
  s.distort = LoadCheckFromTag(d, kPoDistort, "", "PRTDISTORT") != 0;
  (void)LoadCheckFromTag(d, kPoReverseBw, s.keyPrefix, "REVBW");
  (void)LoadCheckFromTag(d, kPoInvert, s.keyPrefix, "INV");
  (void)LoadCheckFromTag(d, kPoRevealBackground, s.keyPrefix, "BVIS");
  const char* cog = core::GetTag(Settings(), OptionKey(s.keyPrefix, "COG").c_str());
  // With neither G nor B both boxes stay clear, which is stored again as C.
  if (cog && SameNoCase(cog, "G")) CheckDlgButton(d, kPoGrayscale, 1);
  if (cog && SameNoCase(cog, "B")) CheckDlgButton(d, kPoAllBlack, 1);
}

bool OpenPrintOptions(HWND dialog) {
  auto* s = new (std::nothrow) PrintOptionsState;
  if (!s) return false;
  // On failure the record goes before `open` is set, so ClosePrintOptions finds nothing to undo.
  if (!s->held.Begin()) {
    delete s;
    return false;
  }
  open = s;
  s->dialog = dialog;
  // The timer runs as long as the dialog does. The class cursor is cleared after it because
  // Windows would otherwise put that cursor back at each mouse move, over the one chosen by
  // SetDragCursor.
  SetTimer(dialog, kRepeatTimer, kRepeatMilliseconds, nullptr);
  (void)SetClassLong(dialog, GCL_HCURSOR, 0);

  view::AppState& app = AppRecord();
  s->savedOptionsMode = app.optionsMode;
  s->savedDestTag = app.destTag;
  // The dialogs opened from this one work with these shared values; ClosePrintOptions puts the
  // saved ones back.
  app.optionsMode = kOptionsModePrint;
  app.destTag = kViewPrefix;
  s->document = engine::GetActiveDocument();
  // The caller has made the printer view active before this dialog starts; without one the DC
  // stays null.
  const view::View* printerView = view::GetActiveView();
  const HDC dc = printerView && printerView->printer ? printerView->printer->dc : HDC{};
  const char* code = s->document ? engine::GetDocumentFormatCode(s->document) : nullptr;
  std::string tag = code ? code : "";
  (void)engine::ResolveFormatAlias(Settings(), &tag);
  // Options kept per format go under the resolved format tag followed by ~~~, while those for
  // printing in general use ~~~ alone.
  s->keyPrefix = tag + kViewPrefix;
  s->raster = !s->document || s->document->kind != engine::kDocumentVector;

  // The order matters: the picture gives the resolutions ReadPaper converts with, the paper gives
  // the area the layout is fitted to, and the scroll ranges must stand before SyncLength sets
  // positions in them.
  ReadPictureSize(*s, windowViewForNext);
  ReadPaper(*s, dc);
  WriteCaptionLine(*s);
  ReadLayoutKeys(*s);
  ShowPagePair(*s);
  SetScrollRanges(*s);
  s->updating = true;
  for (const Length& l : kLengths) SyncLength(*s, l.edit);
  s->updating = false;
  // A position of 0, 0 counts as not chosen, so the picture is centred; one that fills the area
  // stays at 0 anyway.
  if (s->left == 0 && s->top == 0) Centre(*s);
  LoadChoices(*s);
  UpdatePixelsPerStep(*s);
  return true;
}

void ClosePrintOptions(HWND dialog) {
  // Null if opening failed, in which case no shared value was changed and nothing has to be
  // restored.
  PrintOptionsState* s = open;
  if (!s) return;
  s->picture.Free();
  if (s->preview != kNoWindow) DestroyWindow(s->preview);
  // Reached after OK as well, but StorePrintOptions has then already called Keep.
  s->held.Drop();
  KillTimer(dialog, kRepeatTimer);
  (void)SetClassLong(dialog, GCL_HCURSOR,
                     static_cast<uintptr_t>(LoadCursor(HINSTANCE{}, IDC_ARROW)));
  view::AppState& app = AppRecord();
  app.optionsMode = s->savedOptionsMode;
  app.destTag = s->savedDestTag;
  // Cleared before the record is freed, so that a late message to a child window finds no state
  // and goes to the static procedure.
  open = nullptr;
  delete s;
}

// --- Commands ---

// Inches to a billionth: a length read in inches and shown in centimetres comes back as
// the inches it was (2.54 cm is 1 inch, not 0.99999999999999989, which a printer that
// counts whole dots would make one dot short).
void StoreInches(const char* key, double exact, bool zeroAsText) {
  const double inches = std::round(exact * 1e9) / 1e9;
  // The test follows the rounding, so a remainder such as 1e-12 is also stored as plain 0.
  if (zeroAsText && inches == 0) {
    (void)core::SetTag(Settings(), key, "0");
    return;
  }
  (void)core::SetTagDouble(Settings(), key, inches, kRealDigits);
}

void StorePrintOptions(PrintOptionsState& s) {
  HWND d = s.dialog;
  view::AppState& app = AppRecord();
  // A refused OK stores nothing: its values stay in the dialog to be mended.
  const bool passed = StoreAsOneAttempt([&] {
    if (s.raster)
      (void)StoreCheckToTag(d, kPoSmoothing, s.keyPrefix, "SMOOTH");
    else
      (void)StoreListSelectionToTag(d, kPoCurveCombo, kCurveValues, kViewPrefix, "CRV");
    (void)StoreListSelectionToTag(d, kPoUnitsCombo, kUnitsValues, kViewPrefix, "UNITS");
    // An edge shown rounded to the step may pass the exact one; that is no error.
    const double widest = std::max(s.printableWidth, view::RoundToStep(s.printableWidth, s.step));
    const double tallest = std::max(s.printableHeight, view::RoundToStep(s.printableHeight, s.step));
    (void)StoreRealToTag(d, kPoLeftEdit, kPoLeftLabel, "", "PRTLEFT", 0, widest);
    (void)StoreRealToTag(d, kPoTopEdit, kPoTopLabel, "", "PRTTOP", 0, tallest);
    (void)StoreRealToTag(d, kPoWidthEdit, kPoWidthLabel, kViewPrefix, "W", 0, widest);
    (void)StoreRealToTag(d, kPoHeightEdit, kPoHeightLabel, kViewPrefix, "H", 0, tallest);
    (void)StoreCheckToTag(d, kPoFastPrint, "", "FPRINT");
    (void)StoreCheckToTag(d, kPoDistort, "", "PRTDISTORT");
    (void)StoreCheckToTag(d, kPoReverseBw, s.keyPrefix, "REVBW");
    (void)StoreCheckToTag(d, kPoInvert, s.keyPrefix, "INV");
    (void)StoreCheckToTag(d, kPoRevealBackground, s.keyPrefix, "BVIS");
    const char* cog = IsDlgButtonChecked(d, kPoGrayscale)  ? "G"
                      : IsDlgButtonChecked(d, kPoAllBlack) ? "B"
                                                           : "C";
    (void)core::SetTag(Settings(), OptionKey(s.keyPrefix, "COG").c_str(), cog);
    // Anything other than 1 ends the attempt here. The reads above checked the texts, which are
    // rounded to the step and in the units shown; the writes below replace the four lengths with
    // the exact ones in inches.
    if (app.rangeCheckArmed != 1) return;
    // The lengths go in inches whatever the units shown, from the exact values.
    (void)core::SetTag(Settings(), OptionKey(kViewPrefix, "A").c_str(), s.distort ? "" : "1");
    StoreInches("PRTLEFT", ToInches(s, s.left, Axis::kX), true);
    StoreInches("PRTTOP", ToInches(s, s.top, Axis::kY), true);
    StoreInches(OptionKey(kViewPrefix, "W").c_str(), ToInches(s, s.width, Axis::kX), false);
    StoreInches(OptionKey(kViewPrefix, "H").c_str(), ToInches(s, s.height, Axis::kY), false);
  });
  // The dialog stays open after a refused attempt.
  if (!passed) return;
  // Must come before EndDialog, because closing the dialog drops what is still held.
  s.held.Keep();
  EndDialog(d, 1);
}

void EditChanged(PrintOptionsState& s, int edit, uint16_t code) {
  const Length* length = LengthOfEdit(edit);
  if (!length || s.updating) return;
  double& value = s.*(length->value);
  if (code == EN_KILLFOCUS) {
    // Leaving the edit shows the value in effect again, so an unfinished or ignored entry such as
    // "0." disappears.
    WriteEdit(s, edit, value);
    return;
  }
  if (code != EN_CHANGE) return;
  const std::string text = GetDlgItemText(s.dialog, edit, 32);
  // Beginnings of a number, not values yet; reading them would move the picture while 0.5 is being
  // typed.
  if (text.empty() || text == "." || text == "0.") return;
  double typed = core::ParseRealText(text.c_str()).value;
  if (!length->size) {
    // A position that is too large is accepted here and moved back by SyncLength.
    if (typed < 0 || SameReal(typed, value)) return;
    value = typed;
  } else {
    if (typed < s.step || SameReal(typed, value)) return;
    // A size may reach from the picture's own left or top to the far edge. With 8 printable and
    // left 1, typing 9 beeps and puts 7 into the edit.
    const double room = Room(s, length->axis) - (length->axis == Axis::kX ? s.left : s.top);
    if (typed > room) {
      SpeakerBeep(1000, 100);
      typed = room;
      WriteEdit(s, edit, typed);
    }
    value = typed;
  }
  // While this is set, SyncLength leaves the focused edit's text alone, so typing is not
  // disturbed. The message is sent, not posted, so the mark can be cleared right after it.
  s.typingIn = edit;
  SendMessage(s.dialog, kPoSyncValue, static_cast<WPARAM>(edit), 0);
  s.typingIn = 0;
}

void ScrollLength(PrintOptionsState& s, HWND scroll, WPARAM code) {
  const Length* length = LengthOfScroll(GetDlgCtrlID(scroll));
  if (!length) return;
  double& value = s.*(length->value);
  // Line up makes the value larger, the reverse of an ordinary scroll bar, so that the upper arrow
  // counts up. The limits are left to SyncLength.
  if (code == SB_LINEUP)
    value += s.step;
  else if (code == SB_LINEDOWN)
    value -= s.step;
  else
    return;
  SendMessage(s.dialog, kPoSyncValue, static_cast<WPARAM>(length->edit), 0);
}

bool SpinCommand(PrintOptionsState& s, int id) {
  if (id < kPoTopUp || id > kPoHeightDown) return false;
  // The button ids must run in pairs, up before down, in this order. For kPoTopUp + 5, 5 / 2 picks
  // index 2, the width, and the odd remainder means down.
  constexpr int kScrolls[] = {kPoTopScroll, kPoLeftScroll, kPoWidthScroll, kPoHeightScroll};
  HWND scroll = GetDlgItem(s.dialog, kScrolls[(id - kPoTopUp) / 2]);
  const WPARAM code = (id - kPoTopUp) % 2 == 0 ? SB_LINEUP : SB_LINEDOWN;
  // Sent as a scroll message, so a spin button takes the same path as its scroll bar.
  SendMessage(s.dialog, WM_VSCROLL, code, static_cast<LPARAM>(static_cast<uint32_t>(scroll)));
  return true;
}

void DrawSpinButton(PrintOptionsState& s, const DRAWITEMSTRUCT& item) {
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const int id = static_cast<int>(item.CtlID);
  // Windows redraws the button on press and on release, and this is where spinHeld learns of both.
  // A release clears it only for the button that set it.
  if (pressed)
    s.spinHeld = id;
  else if (s.spinHeld == id)
    s.spinHeld = 0;
  HDC dc = item.hDC;
  const RECT r = item.rcItem;
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(LTGRAY_BRUSH)));
  const view::AppState& app = AppRecord();
  HPEN black = app.blackPen != HPEN{} ? app.blackPen : static_cast<HPEN>(GetStockObject(BLACK_PEN));
  HPEN light = app.whitePen != HPEN{} ? app.whitePen : static_cast<HPEN>(GetStockObject(WHITE_PEN));
  HPEN shadow =
      app.shadowPen != HPEN{} ? app.shadowPen : static_cast<HPEN>(GetStockObject(BLACK_PEN));
  HGDIOBJ old = SelectObject(dc, black);
  Outline(dc, r, PS_SOLID);
  // Raised, or sunk while held.
  SelectObject(dc, pressed ? shadow : light);
  MoveTo(dc, r.left + 1, r.bottom - 2);
  LineTo(dc, r.left + 1, r.top + 1);
  LineTo(dc, r.right - 1, r.top + 1);
  SelectObject(dc, pressed ? light : shadow);
  MoveTo(dc, r.right - 2, r.top + 1);
  LineTo(dc, r.right - 2, r.bottom - 2);
  LineTo(dc, r.left, r.bottom - 2);
  SelectObject(dc, old);
  const bool up = (id - kPoTopUp) % 2 == 0;
  // A pressed button has its arrow moved one pixel right and down. For a button 16 wide, half is
  // 16 / 2 - 2 = 6, so the arrow spans 12 pixels.
  const int cx = (r.left + r.right) / 2 + (pressed ? 1 : 0);
  const int half = std::max(1, (r.right - r.left) / 2 - 2);
  const int cy = (r.top + r.bottom) / 2 + (pressed ? 1 : 0);
  const POINT points[] = {{cx, up ? cy - half / 2 : cy + half / 2 + 1},
                          {cx - half, up ? cy + half / 2 + 1 : cy - half / 2},
                          {cx + half, up ? cy + half / 2 + 1 : cy - half / 2}};
  HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(BLACK_BRUSH));
  HGDIOBJ oldPen = SelectObject(dc, GetStockObject(BLACK_PEN));
  Polygon(dc, points, 3);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
}

void UnitsChanged(PrintOptionsState& s) {
  const int selection = ListControlSelection(s.dialog, kPoUnitsCombo);
  if (selection < 0) return;
  const auto item = engine::GetStringListItem(kUnitsValues, selection);
  if (!item) return;
  const std::string chosen(*item);
  if (chosen.empty() || SameNoCase(chosen, s.units)) return;
  const std::string from = s.units;
  // Works from the saved old units, because s.units changes only after all the lengths have been
  // converted.
  const auto convert = [&](double& value, Axis axis) {
    value = view::ConvertUnits(from, chosen, value, Dpi(s, axis), 0);
  };
  // A length added to the state in current units has to join one of these two lists, or it would
  // keep its old number under the new units.
  for (double* x :
       {&s.paperWidth, &s.printableWidth, &s.left, &s.width, &s.marginLeft, &s.marginRight})
    convert(*x, Axis::kX);
  for (double* y :
       {&s.paperHeight, &s.printableHeight, &s.top, &s.height, &s.marginTop, &s.marginBottom})
    convert(*y, Axis::kY);
  s.units = Upper(chosen);
  SetStepForUnits(s);
  // Where units depend on the resolution and the two axes differ in it, the ratio of the numbers
  // changes with the units.
  if (!s.distort && s.height > 0) s.aspect = s.width / s.height;
  SetScrollRanges(s);
  UpdatePixelsPerStep(s);
  // Both sizes have just been converted, so neither should be recalculated from the other.
  s.updating = true;
  SyncAll(s);
  s.updating = false;
  WriteCaptionLine(s);
}

double PixelsToUnits(const PrintOptionsState& s, double pixels, Axis axis) {
  return FromInches(s, pixels / Dpi(s, axis), axis);
}

void RotateCommand(PrintOptionsState& s) {
  const std::string rotKey = OptionKey(kViewPrefix, "ROT");
  const double before = TagReal(rotKey);
  if (!RunModalDialog(s.dialog, OptionDialogProc(kRotationOptionsTemplate),
                      kRotationOptionsTemplate))
    return;
  const double angle = TagReal(rotKey);
  if (SameReal(angle, before)) return;
  // The centre is noted first, so that the turned picture stays around the same point as far as
  // the area allows.
  const double cx = s.left + s.width / 2, cy = s.top + s.height / 2;
  // Starts from the picture as shown rather than from the last outline, so that repeated turns do
  // not make the outline grow.
  view::RotatedBounds(360 - (angle - s.shownRotation), s.shownWidth, s.shownHeight, &s.pixelWidth,
                      &s.pixelHeight);
  s.width = PixelsToUnits(s, s.pixelWidth, Axis::kX);
  s.height = PixelsToUnits(s, s.pixelHeight, Axis::kY);
  if (!s.distort && s.height > 0) s.aspect = s.width / s.height;
  const double keep = s.distort ? 0 : s.aspect;
  // Fits the size while keeping the proportions: 8 x 16 in an area of 8 x 10.5 gives height 10.5
  // and then width 5.25. The inner max keeps the upper limit from falling below the step, which
  // std::clamp does not allow.
  s.width = std::clamp(s.width, s.step, std::max(s.step, s.printableWidth));
  if (keep > 0) s.height = std::clamp(s.width / keep, s.step, std::max(s.step, s.printableHeight));
  s.height = std::clamp(s.height, s.step, std::max(s.step, s.printableHeight));
  if (keep > 0) s.width = std::clamp(s.height * keep, s.step, std::max(s.step, s.printableWidth));
  // Only the near edges are checked here; a picture that now runs over the far edge is moved back
  // by SyncAll.
  s.left = std::max(0.0, cx - s.width / 2);
  s.top = std::max(0.0, cy - s.height / 2);
  if (s.picture.Made()) {
    HCURSOR previous = SetCursor(LoadCursor(HINSTANCE{}, IDC_WAIT));
    s.picture.Rotate(angle);
    SetCursor(previous);
  }
  s.updating = true;
  SyncAll(s);
  s.updating = false;
  // Forced, because the turned picture may occupy the same rectangle as before.
  DrawLayout(s, true);
}

void ProcessingCommand(PrintOptionsState& s, uint16_t templateId) {
  SetCursor(LoadCursor(HINSTANCE{}, IDC_ARROW));
  if (!RunModalDialog(s.dialog, OptionDialogProc(templateId), templateId)) return;
  if (!s.picture.Made()) return;
  if (templateId == kContrastBrightnessTemplate) {
    const auto level = [&](const char* name) {
      return static_cast<int16_t>(
          std::clamp(core::GetTagInt(Settings(), OptionKey(s.keyPrefix, name).c_str()), -100, 100));
    };
    s.picture.Curve(level("BRIGHT"), level("CONTRAST"), level("GAMMA"));
  } else {
    s.picture.Paint();
  }
  // The picture has been painted over the inner parts of the handles, so the layout is drawn again
  // even though nothing moved.
  DrawLayout(s, true);
}

// --- Dragging ---

POINT ScreenPoint(HWND dialog, LPARAM lParam) {
  // The coordinates are signed: with the mouse captured, a point left of the dialog arrives as
  // 0xFFFB and means -5.
  POINT p{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
  ClientToScreen(dialog, &p);
  return p;
}

void DragBy(PrintOptionsState& s, double dx, double dy) {
  // The far edges as they were before the drag; when the left or top edge moves, these must stay
  // in place.
  const double right = s.left + s.width, bottom = s.top + s.height;
  const int mode = s.dragMode;
  const bool leftEdge = mode == kPoHitTopLeft || mode == kPoHitBottomLeft || mode == kPoHitLeft;
  const bool rightEdge = mode == kPoHitTopRight || mode == kPoHitBottomRight || mode == kPoHitRight;
  const bool topEdge = mode == kPoHitTopLeft || mode == kPoHitTopRight || mode == kPoHitTop;
  const bool bottomEdge =
      mode == kPoHitBottomLeft || mode == kPoHitBottomRight || mode == kPoHitBottom;
  if (mode == kPoHitInside) {
    s.left = std::clamp(s.left + dx, 0.0, std::max(0.0, s.printableWidth - s.width));
    s.top = std::clamp(s.top + dy, 0.0, std::max(0.0, s.printableHeight - s.height));
    SyncLength(s, kPoLeftEdit);
    SyncLength(s, kPoTopEdit);
    return;
  }
  if (leftEdge) {
    // With left 1 and width 3, a drag by 0.5 gives left 1.5 and width 2.5, so the right edge stays
    // at 4. At least one step of width remains.
    s.left = std::clamp(s.left + dx, 0.0, std::max(0.0, right - s.step));
    s.width = right - s.left;
  }
  if (rightEdge) s.width = std::clamp(right + dx, s.left + s.step, s.printableWidth) - s.left;
  if (topEdge) {
    s.top = std::clamp(s.top + dy, 0.0, std::max(0.0, bottom - s.step));
    s.height = bottom - s.top;
  }
  if (bottomEdge) s.height = std::clamp(bottom + dy, s.top + s.step, s.printableHeight) - s.top;
  if (leftEdge || rightEdge) SyncLength(s, kPoWidthEdit);
  // At a corner with the proportions kept, the width leads and has already set the height, so the
  // height is not synchronised by itself.
  if ((topEdge || bottomEdge) && (s.distort || !(leftEdge || rightEdge)))
    SyncLength(s, kPoHeightEdit);
  // The opposite edges stay where they were, also when the aspect moved the other size.
  if (leftEdge) s.left = std::max(0.0, right - s.width);
  if (topEdge) s.top = std::max(0.0, bottom - s.height);
  SyncLength(s, kPoLeftEdit);
  SyncLength(s, kPoTopEdit);
}

void MouseMoved(PrintOptionsState& s, POINT screen) {
  if (s.dragMode == kPoHitNone) {
    const int hit =
        HitTestPrintImage(s.dialog, s.printableWidth, s.printableHeight, s.page, screen);
    // The cursor is set only when the part under the pointer changes.
    if (hit != s.cursorShape) {
      SetDragCursor(hit);
      s.cursorShape = hit;
    }
    return;
  }
  // Only whole steps count, cut towards zero: 5 pixels at 2 pixels per step make 2 steps, and the
  // anchor moves 4 pixels.
  const int stepsX = static_cast<int>((screen.x - s.anchor.x) / s.pixelsPerStepX);
  const int stepsY = static_cast<int>((screen.y - s.anchor.y) / s.pixelsPerStepY);
  if (stepsX == 0 && stepsY == 0) return;
  DragBy(s, stepsX * s.step, stepsY * s.step);
  s.anchor.x += static_cast<int>(std::lround(stepsX * s.pixelsPerStepX));
  s.anchor.y += static_cast<int>(std::lround(stepsY * s.pixelsPerStepY));
  // Puts the pointer on the anchor, so the pixels left over are dropped and the next move is
  // measured from there.
  SetCursorPos(s.anchor.x, s.anchor.y);
}

void ButtonDown(PrintOptionsState& s, POINT screen) {
  const int hit = HitTestPrintImage(s.dialog, s.printableWidth, s.printableHeight, s.page, screen);
  if (hit == kPoHitNone) return;
  s.dragMode = hit;
  s.anchor = screen;
  // With the capture, moves and the release reach the dialog even when the pointer leaves it.
  SetCapture(s.dialog);
  SetDragCursor(hit);
  s.cursorShape = hit;
}

void ButtonUp(PrintOptionsState& s) {
  if (s.dragMode == kPoHitNone) return;
  ReleaseCapture();
  // Must be cleared before the redraw, since the picture is not painted while a drag is on. The
  // redraw is forced because the last move already drew this rectangle.
  s.dragMode = kPoHitNone;
  SendMessage(s.dialog, kPoRedrawLayout, 1, 0);
  // Matches no hit result, so the next move sets the cursor afresh.
  s.cursorShape = -1;
}

LRESULT Command(PrintOptionsState& s, int id, uint16_t code) {
  switch (id) {
    case IDOK:
      StorePrintOptions(s);
      return 1;
    case IDCANCEL:
      EndDialog(s.dialog, 0);
      return 1;
    case kHelpCommand:
      ShowHelpContext(s.dialog, kPoHelpContext);
      return 1;
    case kPoCenter:
      Centre(s);
      return 1;
    case kPoDistort:
      s.distort = IsDlgButtonChecked(s.dialog, kPoDistort) != 0;
      // When distortion is switched off, the width leads and the height goes back to the
      // proportions kept in the aspect.
      if (!s.distort) SendMessage(s.dialog, kPoSyncValue, kPoWidthEdit, 0);
      return 1;
    case kPoGrayscale:
    case kPoAllBlack:
      // Grayscale and all black exclude each other, but both may be off.
      if (IsDlgButtonChecked(s.dialog, id))
        CheckDlgButton(s.dialog, id == kPoGrayscale ? kPoAllBlack : kPoGrayscale, 0);
      return 1;
    case kPoUnitsCombo:
      if (code == CBN_SELCHANGE) UnitsChanged(s);
      return 1;
    case kPoRotateButton:
      RotateCommand(s);
      return 1;
    case kPoToneButton:
      ProcessingCommand(s, kContrastBrightnessTemplate);
      return 1;
    case kPoColorsButton:
      ProcessingCommand(s, kColorReductionTemplate);
      return 1;
    case kPoColorChangesButton:
      (void)RunModalDialog(s.dialog, OptionDialogProc(kListColorChangesTemplate),
                           kListColorChangesTemplate);
      return 1;
    default:
      if (SpinCommand(s, id)) return 1;
      if (LengthOfEdit(id)) {
        EditChanged(s, id, code);
        return 1;
      }
      return 0;
  }
}

// The page, the frame and the preview window: each paints what it shows of the layout
// and hands the mouse to the dialog, which lays the picture out.
LRESULT PrintOptionsChildProc(HWND hwnd, uint32_t message, WPARAM wParam, LPARAM lParam) {
  PrintOptionsState* s = open;
  const auto passOn = [&] {
    return staticProc ? CallWindowProc(staticProc, hwnd, message, wParam, lParam)
                      : DefWindowProc(hwnd, message, wParam, lParam);
  };
  if (!s) return passOn();
  switch (message) {
    case WM_PAINT:
      PaintPage(*s, hwnd);
      return 0;
    // Reports the background as erased, which avoids flicker; WM_PAINT covers these windows
    // itself.
    case WM_ERASEBKGND:
      return 1;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE: {
      POINT p{static_cast<int16_t>(LOWORD(lParam)), static_cast<int16_t>(HIWORD(lParam))};
      // The dialog expects its own client coordinates, so the point goes through screen
      // coordinates from the child to the dialog.
      ClientToScreen(hwnd, &p);
      ScreenToClient(s->dialog, &p);
      return SendMessage(s->dialog, message, wParam, MAKELPARAM(p.x, p.y));
    }
    default:
      return passOn();
  }
}

}  // namespace

RECT ComputePrintPictureRect(int pageWidth, int pageHeight, double printableWidth,
                             double printableHeight, double left, double top, double width,
                             double height) {
  // Guards the divisions below; callers get an empty rectangle.
  if (printableWidth <= 0 || printableHeight <= 0) return RECT{};
  RECT r{};
  // The page control stands for the printable area. With a page 200 pixels wide and 8 printable,
  // left 1 and width 4 give 25 and 125.
  r.left = static_cast<int>(pageWidth * left / printableWidth);
  r.top = static_cast<int>(pageHeight * top / printableHeight);
  r.right = r.left + static_cast<int>(pageWidth * width / printableWidth);
  r.bottom = r.top + static_cast<int>(pageHeight * height / printableHeight);
  // Stays one pixel inside the page so that its border remains visible.
  r.left = std::max(r.left, 1);
  r.top = std::max(r.top, 1);
  r.right = std::min(r.right, pageWidth - 1);
  r.bottom = std::min(r.bottom, pageHeight - 1);
  return r;
}

void DrawPrintHandles(HDC dc, POINT topLeft, POINT bottomRight, POINT pageTopLeft,
                      POINT pageBottomRight) {
  const int midX = (topLeft.x + bottomRight.x) / 2, midY = (topLeft.y + bottomRight.y) / 2;
  const POINT points[] = {{topLeft.x, topLeft.y},     {bottomRight.x, topLeft.y},
                          {topLeft.x, bottomRight.y}, {bottomRight.x, bottomRight.y},
                          {midX, topLeft.y},          {midX, bottomRight.y},
                          {topLeft.x, midY},          {bottomRight.x, midY}};
  HBRUSH black = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  for (const POINT& p : points) {
    RECT handle{std::max(p.x - kHandleHalf, pageTopLeft.x),
                std::max(p.y - kHandleHalf, pageTopLeft.y),
                std::min(p.x + kHandleHalf, pageBottomRight.x),
                std::min(p.y + kHandleHalf, pageBottomRight.y)};
    // A handle that lies wholly outside the given area has been cut to nothing and is skipped.
    if (handle.right > handle.left && handle.bottom > handle.top) FillRect(dc, &handle, black);
  }
}

int HitTestPrintImage(HWND dialog, double printableWidth, double printableHeight, HWND pageControl,
                      POINT screenPoint) {
  // The layout is read back from the scroll bars, so their whole positions are divided by the
  // scale they were set with: 125 becomes 1.25 inches. With no dialog open, positions are taken as
  // they are.
  const double scale = open ? open->scale : 1.0;
  const auto value = [&](int id) { return GetScrollPos(GetDlgItem(dialog, id), SB_CTL) / scale; };
  RECT page{};
  GetClientRect(pageControl, &page);
  const RECT r = ComputePrintPictureRect(page.right, page.bottom, printableWidth, printableHeight,
                                         value(kPoLeftScroll), value(kPoTopScroll),
                                         value(kPoWidthScroll), value(kPoHeightScroll));
  POINT p = screenPoint;
  ScreenToClient(pageControl, &p);
  const int midX = (r.left + r.right) / 2, midY = (r.top + r.bottom) / 2;
  const struct {
    int x, y, mode;
  } handles[] = {{r.left, r.top, kPoHitTopLeft},
                 {r.right, r.top, kPoHitTopRight},
                 {r.left, r.bottom, kPoHitBottomLeft},
                 {r.right, r.bottom, kPoHitBottomRight},
                 {midX, r.top, kPoHitTop},
                 {midX, r.bottom, kPoHitBottom},
                 {r.left, midY, kPoHitLeft},
                 {r.right, midY, kPoHitRight}};
  // Handles are tested before the inside, and corners before edges, so a corner wins where the
  // handles of a small picture overlap.
  for (const auto& h : handles) {
    if (std::abs(p.x - h.x) <= kHandleHalf && std::abs(p.y - h.y) <= kHandleHalf) return h.mode;
  }
  if (p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom) return kPoHitInside;
  return kPoHitNone;
}

void SetDragCursor(int mode) {
  uintptr_t shape = 0;
  switch (mode) {
    case kPoHitNone:
    case kPoHitInside:
      shape = IDC_ARROW;
      break;
    case kPoHitTopLeft:
    case kPoHitBottomRight:
      shape = IDC_SIZENWSE;
      break;
    case kPoHitTopRight:
    case kPoHitBottomLeft:
      shape = IDC_SIZENESW;
      break;
    case kPoHitTop:
    case kPoHitBottom:
      shape = IDC_SIZENS;
      break;
    case kPoHitLeft:
    case kPoHitRight:
      shape = IDC_SIZEWE;
      break;
    // An unknown mode leaves the cursor as it is.
    default:
      return;
  }
  SetCursor(LoadCursor(HINSTANCE{}, shape));
}

LRESULT PrintOptionsDlgProc(HWND dialog, uint32_t message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) {
    if (!OpenPrintOptions(dialog)) EndDialog(dialog, 0);
    return 1;
  }
  PrintOptionsState* s = open;
  // Messages that arrive before initialisation or after closing are left to default handling.
  if (!s || s->dialog != dialog) return 0;
  switch (message) {
    case WM_COMMAND:
      return Command(*s, static_cast<int>(wParam & 0xFFFF),
                     static_cast<uint16_t>((wParam >> 16) & 0xFFFF));
    case WM_VSCROLL:
      ScrollLength(*s, static_cast<HWND>(static_cast<uint32_t>(lParam)), wParam & 0xFFFF);
      return 1;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (!item || item->CtlType != ODT_BUTTON) return 0;
      DrawSpinButton(*s, *item);
      return 1;
    }
    case WM_TIMER:
      // Repeats the step of a spin button for as long as it is held down.
      if (wParam == kRepeatTimer && s->spinHeld != 0) (void)SpinCommand(*s, s->spinHeld);
      return 1;
    case kPoSyncValue:
      SyncLength(*s, static_cast<int>(wParam));
      return 1;
    case kPoRedrawLayout:
      DrawLayout(*s, wParam == 1);
      return 1;
    case WM_LBUTTONDOWN:
      ButtonDown(*s, ScreenPoint(dialog, lParam));
      return 1;
    case WM_MOUSEMOVE:
      MouseMoved(*s, ScreenPoint(dialog, lParam));
      return 1;
    case WM_LBUTTONUP:
      ButtonUp(*s);
      return 1;
    case WM_DESTROY:
      ClosePrintOptions(dialog);
      return 1;
    default:
      return 0;
  }
}

int RunPrintOptionsDialog(HWND owner, const view::View* windowView) {
  // A view of another kind is ignored, and the picture's size then comes from the document's
  // header.
  windowViewForNext = windowView && windowView->kind == view::kViewWindow ? windowView : nullptr;
  const int result = RunModalDialog(owner, PrintOptionsDlgProc, kPrintOptionsTemplate);
  // Cleared so that the pointer is not kept beyond the call that supplied it.
  windowViewForNext = nullptr;
  return result;
}

}  // namespace krpls::dialogs
