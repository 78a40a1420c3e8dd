// The owner-drawn lists of file formats (the type lists of the file dialogs and the
// capture file types): a tag column and a "- description" column per item, with the
// selection and the focus frame drawn here. Kinds: 1 source formats (item 0 "Known
// formats (...)"), 2 destination formats (vector-only ones hidden for a raster source
// unless R2V is "ON"), 7 capture file types (no vector formats).
#pragma once

#include <string>

#include "engine/format_catalogue.h"
#include "platform/win_dialog.h"

namespace krpls::view {
struct AppState;
}  // namespace krpls::view

namespace krpls::dialogs {

inline constexpr int kFormatListSources = 1;
inline constexpr int kFormatListDestinations = 2;
inline constexpr int kFormatListCapture = 7;
inline constexpr uint16_t kStrKnownFormats = 11040;

// Whether the destination list leaves out vector-only formats: a raster source and
// R2V not "ON".
[[nodiscard]] bool HidesVectorDestinations(const view::AppState& app);
// The n-th destination entry a list of kind shows, or NULL past the last.
[[nodiscard]] const engine::FormatCatalogueEntry* ShownDestinationEntry(const view::AppState& app,
                                                                        int kind, int n);

// Draws one item: the device context is saved before and restored after.
void DrawFormatListItem(const platform::DRAWITEMSTRUCT& item, int kind);
void DrawFormatItemText(const platform::DRAWITEMSTRUCT& item, int kind);
void DrawDottedFocusRect(const platform::DRAWITEMSTRUCT& item);
void DrawItemBackground(const platform::DRAWITEMSTRUCT& item);

}  // namespace krpls::dialogs
