// The frame's menus, accelerator tables, cursors, icons and dialog templates, compiled
// in from resources/ui/*.ui at build time. The program hands them to the window layer
// at start-up (platform::SetResourceTables).
#pragma once

#include <span>

#include "platform/win.h"

namespace krpls::resources {

struct DialogControl {
  int id;
  const char* className;
  int x, y, width, height;
  const char* text;
};

struct DialogTemplate {
  const char* name;
  int x, y, width, height;
  const char* caption;
  const DialogControl* controls;
  size_t controlCount;
};

[[nodiscard]] platform::ResourceTables FrameResourceTables();
[[nodiscard]] std::span<const DialogTemplate> DialogTemplates();

}  // namespace krpls::resources
