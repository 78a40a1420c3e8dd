/*
 * Keeps a process-wide map from window handles to image window records and answers from it which
 * tool a view's window has and whether the view can step back. The map does not own the records:
 * registering stores a pointer, and forgetting erases only the entry. The other functions need no
 * map; they set up a device context, the cursor or a picked colour.
 */
#include "view/image_window.h"

#include <cmath>
#include <map>

#include <cstring>
#include <string>

#include "core/taglist.h"
#include "engine/document.h"
#include "engine/image_header.h"
#include "platform/win.h"
#include "view/view.h"

namespace krpls::view {

namespace {

std::map<uint32_t, ImageWindowRecord*>& Records() {
  static std::map<uint32_t, ImageWindowRecord*> records;
  return records;
}

}  // namespace

ImageWindowRecord* GetImageWindowRecord(platform::HWND window) {
  auto it = Records().find(static_cast<uint32_t>(window));
  return it == Records().end() ? nullptr : it->second;
}

void RegisterImageWindowRecord(platform::HWND window, ImageWindowRecord* record) {
  Records()[static_cast<uint32_t>(window)] = record;
}

void ForgetImageWindowRecord(platform::HWND window) {
  Records().erase(static_cast<uint32_t>(window));
}

void SetViewMapping(platform::HDC dc, const ImageWindowRecord* record) {
  using namespace platform;
  if (!record || !record->view) return;
  const View* view = record->view;
  const RECT& d = view->device;
  // The mode is set first, because GDI ignores extents set while MM_TEXT or another fixed mode is
  // in force.
  SetMapMode(dc, record->mapMode);
  if (record->mapMode == MM_TEXT) {
    SetWindowOrg(dc, d.left, d.top);
    SetWindowExt(dc, d.right - d.left, d.bottom - d.top);
  } else {
    SetWindowOrg(dc, static_cast<int>(view->visible.x0), static_cast<int>(view->visible.y0));
    SetWindowExt(dc, static_cast<int>(view->visible.w), static_cast<int>(view->visible.h));
  }
  SetViewportOrg(dc, d.left, d.top);
  SetViewportExt(dc, d.right - d.left, d.bottom - d.top);
}

int ViewCanUndo(const View* view) {
  if (!view) return 0;
  return view->undoCounter > 1 || GetWindowToolMode(view) != 0;
}

int GetWindowToolMode(const View* view) {
  if (!view || !platform::IsWindow(view->windowHandle)) return 0;
  const ImageWindowRecord* record = GetImageWindowRecord(view->windowHandle);
  return record ? record->toolMode : 0;
}

uint32_t GetDisplayColorCount() {
  using namespace platform;
  const HDC dc = CreateCompatibleDC(HDC{});
  const int bits = GetDeviceCaps(dc, BITSPIXEL) * GetDeviceCaps(dc, PLANES);
  DeleteDC(dc);
  // Both limits keep the shift in range: 32 bits would shift a 32-bit value by its full width. 8
  // bits give 256.
  if (bits <= 0) return 2;
  if (bits >= 24) return 16777216u;
  return uint32_t{1} << bits;
}

void SetWindowCursor(platform::HWND window, platform::HCURSOR cursor) {
  (void)platform::SetCursor(cursor);
  (void)platform::SetClassLong(window, platform::GCL_HCURSOR, static_cast<uintptr_t>(cursor));
  (void)platform::ShowCursor(true);
}

void GreyColorIfRequested(uint8_t colour[4]) {
  const View* view = GetActiveView();
  if (!view || !view->document || !view->document->srcHeader || !view->destination) return;
  const char* source = view->document->srcHeader->tag;
  const char* own = view->destination->tag;
  // At most three characters of each tag are used, so "ABC" and "XYZ" give "ABCXYZCOG".
  const std::string key =
      std::string(source, strnlen(source, 3)) + std::string(own, strnlen(own, 3)) + "COG";
  const char* value =
      view->destination->tags ? core::GetTag(view->destination->tags, key.c_str()) : nullptr;
  if (!value || (value[0] != 'G' && value[0] != 'g') || value[1] != '\0') return;
  // The weights add up to 100, so the result fits a byte: 200, 100, 50 gives 12450 / 100 = 124.
  const auto grey = static_cast<uint8_t>((30 * colour[0] + 59 * colour[1] + 11 * colour[2]) / 100);
  colour[0] = colour[1] = colour[2] = grey;
}

}  // namespace krpls::view
