// Print Options (233): the picture laid out on the printable area of the paper before it
// prints. The page shows the printable area (the paper less a margin of a quarter inch on
// each side unless MARGINS is "OFF"), the picture on it with eight drag handles, and four
// lengths with spin buttons, shown in inches, centimetres or pixels of the source.
//
// PRTLEFT, PRTTOP, ~~~W and ~~~H are kept in inches whatever ~~~UNITS says (it only
// chooses what the dialog shows); PRTLEFT and PRTTOP are measured from the top left of the
// printable area. What the dialog writes while open goes to a private override list that
// only OK commits.
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::view {
struct View;
}  // namespace krpls::view

namespace krpls::dialogs {

inline constexpr uint16_t kPrintOptionsTemplate = 233;

// Controls of 233.
inline constexpr int kPoCenter = 4517, kPoToneButton = 1523, kPoColorsButton = 1524,
                     kPoRotateButton = 1525, kPoColorChangesButton = 1526;
inline constexpr int kPoCaptionLine = 4512;
inline constexpr int kPoPortraitPage = 4513, kPoPortraitFrame = 4514, kPoLandscapePage = 4515,
                     kPoLandscapeFrame = 4516, kPoPreviewWindow = 4524;
inline constexpr int kPoTopLabel = 4500, kPoTopEdit = 4501, kPoTopScroll = 4502;
inline constexpr int kPoLeftLabel = 4503, kPoLeftEdit = 4504, kPoLeftScroll = 4505;
inline constexpr int kPoWidthLabel = 4506, kPoWidthEdit = 4507, kPoWidthScroll = 4508;
inline constexpr int kPoHeightLabel = 4509, kPoHeightEdit = 4510, kPoHeightScroll = 4511;
// Spin buttons, up then down: top, left, width, height.
inline constexpr int kPoTopUp = 4525, kPoTopDown = 4526, kPoLeftUp = 4527, kPoLeftDown = 4528,
                     kPoWidthUp = 4529, kPoWidthDown = 4530, kPoHeightUp = 4531,
                     kPoHeightDown = 4532;
inline constexpr int kPoUnitsLabel = 4519, kPoUnitsCombo = 4520, kPoCurveLabel = 4521,
                     kPoCurveCombo = 4522;
inline constexpr int kPoFastPrint = 4523, kPoDistort = 4518, kPoSmoothing = 1506,
                     kPoGrayscale = 1518, kPoAllBlack = 1519, kPoReverseBw = 1520, kPoInvert = 1521,
                     kPoRevealBackground = 1522;
inline constexpr uint32_t kPoHelpContext = 421;

// Private messages: 1047 draws the layout again (wParam 1: even when the picture did not
// move); 1052 brings one length into range, into its edit and its scroll bar (wParam the
// edit's id).
inline constexpr uint32_t kPoRedrawLayout = 1047, kPoSyncValue = 1052;

// Drag modes and hit-test answers.
inline constexpr int kPoHitNone = 0, kPoHitInside = 1, kPoHitTopLeft = 2, kPoHitTopRight = 3,
                     kPoHitBottomLeft = 4, kPoHitBottomRight = 5, kPoHitTop = 6, kPoHitBottom = 7,
                     kPoHitLeft = 8, kPoHitRight = 9;

// Runs 233 for the active document on the active (printer) view. windowView is the image
// window's view that was active before printing (NULL for none): its picture size and the
// rotation it shows. 1 after OK, else 0.
int RunPrintOptionsDialog(platform::HWND owner, const view::View* windowView);

platform::LRESULT PrintOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                      platform::WPARAM wParam, platform::LPARAM lParam);

// The picture's rectangle on a page control of pageWidth x pageHeight pixels that shows a
// printable area of printableWidth x printableHeight; each edge kept at least 1 pixel inside
// the page.
[[nodiscard]] platform::RECT ComputePrintPictureRect(int pageWidth, int pageHeight,
                                                     double printableWidth, double printableHeight,
                                                     double left, double top, double width,
                                                     double height);
// The eight 8 x 8 handles at the corners and edge midpoints of the picture, clipped to the
// page.
void DrawPrintHandles(platform::HDC dc, platform::POINT topLeft, platform::POINT bottomRight,
                      platform::POINT pageTopLeft, platform::POINT pageBottomRight);
// Which handle (2..9), the inside (1) or nothing (0) is at a screen point, for the picture
// the four scroll bars of the dialog hold.
[[nodiscard]] int HitTestPrintImage(platform::HWND dialog, double printableWidth,
                                    double printableHeight, platform::HWND pageControl,
                                    platform::POINT screenPoint);
// The sizing cursor of a drag mode, the arrow for 0 and 1; other modes change nothing.
void SetDragCursor(int mode);

}  // namespace krpls::dialogs
