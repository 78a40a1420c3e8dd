// The frame's menus, accelerator tables, cursors, icons and dialog templates, compiled
// in from resources/ui/*.ui at build time. The program hands them to the window layer
// at start-up (platform::SetResourceTables).
#pragma once

#include <span>

#include "platform/win.h"
#include "platform/win_dialog.h"

namespace krpls::resources {

// The templates are the window layer's own records (platform/win_dialog.h).
using DialogControl = platform::DialogItemResource;
using DialogTemplate = platform::DialogResource;

[[nodiscard]] platform::ResourceTables FrameResourceTables();
[[nodiscard]] std::span<const DialogTemplate> DialogTemplates();

}  // namespace krpls::resources
