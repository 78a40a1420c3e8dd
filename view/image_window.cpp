#include "view/image_window.h"

#include <cmath>
#include <map>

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
  if (bits <= 0) return 2;
  if (bits >= 24) return 16777216u;
  return uint32_t{1} << bits;
}

}  // namespace krpls::view
