// The pointer's position and its confinement: GetCursorPos, SetCursorPos, ClipCursor
// and ClientToScreen. Mouse messages from a backend pass TrackPointer, so a confined
// pointer reports points inside its rectangle whatever the device did.
#include <algorithm>

#include "platform/win.h"
#include "platform/win_internal.h"

namespace krpls::platform {

namespace {

struct PointerPlace {
  POINT position{0, 0};
  bool confined = false;
  RECT confinement{};
};

PointerPlace& Place() {
  static PointerPlace place;
  return place;
}

RECT ScreenRect() {
  detail::Backend* backend = detail::CurrentBackend();
  if (!backend) return RECT{0, 0, 0, 0};
  return RECT{0, 0, backend->ScreenWidth(), backend->ScreenHeight()};
}

// Held inside the confinement (or the screen); true when the point moved.
bool HoldInside(POINT* point) {
  const PointerPlace& place = Place();
  const RECT room = place.confined ? place.confinement : ScreenRect();
  if (room.right <= room.left || room.bottom <= room.top) return false;
  const POINT before = *point;
  point->x = std::clamp(point->x, room.left, room.right - 1);
  point->y = std::clamp(point->y, room.top, room.bottom - 1);
  return point->x != before.x || point->y != before.y;
}

void Warp(POINT point) {
  if (detail::Backend* backend = detail::CurrentBackend()) (void)backend->WarpPointer(point);
}

}  // namespace

namespace detail {

void TrackPointer(POINT* screen) {
  if (HoldInside(screen)) Warp(*screen);
  Place().position = *screen;
}

void ResetPointer() {
  Place() = PointerPlace{};
}

}  // namespace detail

bool ClientToScreen(HWND hwnd, POINT* point) {
  if (!point) return false;
  POINT origin{0, 0};
  if (!ScreenToClient(hwnd, &origin)) return false;
  point->x -= origin.x;
  point->y -= origin.y;
  return true;
}

bool GetCursorPos(POINT* point) {
  if (!point) return false;
  // A backend that sees the whole screen knows where the pointer is over other programs.
  detail::Backend* backend = detail::CurrentBackend();
  if (backend && backend->QueryPointer(point)) return true;
  *point = Place().position;
  return true;
}

bool SetCursorPos(int x, int y) {
  POINT point{x, y};
  HoldInside(&point);
  Place().position = point;
  Warp(point);
  return true;
}

bool ClipCursor(const RECT* rect) {
  PointerPlace& place = Place();
  if (!rect) {
    place.confined = false;
    return true;
  }
  RECT room = *rect;
  const RECT screen = ScreenRect();
  room.left = std::max(room.left, screen.left);
  room.top = std::max(room.top, screen.top);
  room.right = std::min(room.right, screen.right);
  room.bottom = std::min(room.bottom, screen.bottom);
  if (room.right <= room.left) room.right = room.left + 1;
  if (room.bottom <= room.top) room.bottom = room.top + 1;
  place.confined = true;
  place.confinement = room;
  if (HoldInside(&place.position)) Warp(place.position);
  return true;
}

bool GetClipCursor(RECT* rect) {
  if (!rect) return false;
  *rect = Place().confined ? Place().confinement : ScreenRect();
  return true;
}

}  // namespace krpls::platform
