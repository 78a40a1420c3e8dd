// Dialog previews: the current image reduced to the size of a dialog's preview window and
// drawn there by the screen output driver exactly as a view's page is drawn, so the
// preview shows the display's own colour reduction. The tone dialog maps it through a
// tone curve, the print options dialog turns it.
//
// A PreviewImage holds the reduced image (never changed once made), a working image (the
// reduced one through the last curve and turned by the last angle), a private copy of the
// active view aimed at the preview window, the two headers describing the stores and a
// copy of the document's conversion status. What those copies point to (option lists,
// stage list, title, resource file, progress and notice lists) stays the document's and
// the view's and is never released here.
//
// The curve and the turn are both kept: a curve applied after a turn maps the turned
// image by its own rows, and a turn made after a curve shows the curve too. Each store
// owns its palette; the headers point at the palettes of the stores they describe.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::core {
struct OpFile;
}
namespace krpls::engine {
struct ImageHeader;
struct ConversionStatus;
}  // namespace krpls::engine
namespace krpls::view {
struct View;
}

namespace krpls::dialogs {

// Allocated zero-filled by the dialog, which also frees the record itself; every field
// not yet made is null, so FreePreviewImage works after a failed MakePreviewImage.
struct PreviewImage {
  core::OpFile* reducedImage;
  core::OpFile* workingImage;
  platform::HWND window;
  view::View* view;                       // own block, a copy of the active view
  engine::ImageHeader* sourceHeader;       // describes the reduced image
  engine::ImageHeader* destinationHeader;  // describes the working image; drawn
  engine::ConversionStatus* status;       // own block; its view is the view copy
  float turnAngle;                        // the angle last given to RotatePreview
  uint8_t turned;                         // the working image is turned (another geometry)
  uint8_t curveHeld;                      // curve holds the last curve applied
  uint8_t curve[256];
};

// Builds the whole preview of width x height pixels for the window from the document's
// source store; a source that is no image store (a vector page) is first grabbed from
// the active view's window (GrabWindowRaster). Rows are taken by nearest neighbour:
// output row k is source row floor(k x source height / height). 0, -1006 (memory),
// -1025 (depth other than 1, 4, 8, 24; no active view), or a store's error.
[[nodiscard]] Result MakePreviewImage(PreviewImage* preview, core::OpFile* source, int16_t width,
                                      int16_t height, platform::HWND window);
// The view copy's device and header rectangles become {0, 0, width, height}. 0.
Result SetPreviewBounds(PreviewImage* preview, int16_t width, int16_t height);
// Draws the working image into the window. 0 or the error of opening the screen output
// (drawing errors are not passed on); -1025 for a preview that was not made.
[[nodiscard]] Result RealizePreview(PreviewImage* preview);
// The tone curve of the values (each -100..100) less those already applied to the
// image, applied and drawn. RealizePreview's result, or -1007.
[[nodiscard]] Result ApplyPreviewCurve(PreviewImage* preview, int16_t brightness,
                                       int16_t contrast, int16_t gamma);
// The reduced image histogram-equalised, drawn. RealizePreview's result, or the error of
// the counting (-1006, -1007, a store's).
[[nodiscard]] Result EqualisePreview(PreviewImage* preview);
// Working image := the curve applied to the reduced image, turned as the last turn
// asked (palette images through their palette, others byte by byte). Never writes
// outside the working image. 0 or a store's error.
[[nodiscard]] Result ApplyCurveToPreview(PreviewImage* preview, const uint8_t curve[256]);
// Working image := the reduced image turned by the angle less the rotation already
// applied to the image, through the curve held (not drawn). The destination header
// takes the turned size and the view copy's vector extent follows it. 0 or an error.
[[nodiscard]] Result RotatePreview(PreviewImage* preview, float angle);
// Releases what the preview owns; the record stays the caller's (zeroed). NULL is 0.
Result FreePreviewImage(PreviewImage* preview);

// A picture as the document holds it (already turned by the rotation applied) and the
// angle it is to be shown at.
struct TurnedPicture {
  double width;
  double height;
  double applied;
  double angle;
};
// The preview of a picture shown turned in a box of width x height (its turned outline):
// the picture is reduced unturned, keeping its proportions, by the scale at which it
// fits the box once turned, then turned by RotatePreview, so it is never squashed into
// the turned outline. Without a turn it is reduced to the box. On failure the preview is
// freed again. MakePreviewImage's or RotatePreview's result.
[[nodiscard]] Result MakeTurnedPreview(PreviewImage* preview, core::OpFile* source, int16_t width,
                                       int16_t height, const TurnedPicture& picture,
                                       platform::HWND window);

// A new memory image store holding the picture of the active window view (else the
// first view of the active view's document), copied through a packed DIB, whose bottom
// row comes first. 0, -1006 (no picture, no DIB, memory), -1025 (no view) or a store's
// error.
[[nodiscard]] Result GrabWindowRaster(core::OpFile** out);

// The system palette as a logical palette; the stock DEFAULT_PALETTE on a display of
// more than 8 bits or when it cannot be read or made.
[[nodiscard]] platform::HPALETTE CreateSystemPalette();
// Deletes the palette unless it is null or the stock DEFAULT_PALETTE.
void DeleteNonStockPalette(platform::HPALETTE palette);

}  // namespace krpls::dialogs
