// The option prefix an options dialog works with, chosen by the options mode of the
// AppState: the destination modes keep the destination tag (its alias resolved), the
// clipboard mode works on "CLP", mode 6 on whatever prefix is set, and the view and print
// modes on the view tag "~~~". The chosen prefix is written back into AppState::destTag,
// where the callers read it after the dialog closes.
#pragma once

#include <string>

#include "platform/win.h"

namespace krpls::dialogs {

inline constexpr int kOptionsModeView = 0;
inline constexpr int kOptionsModeSource = 1;
inline constexpr int kOptionsModeDestination = 2;
inline constexpr int kOptionsModePrint = 3;
inline constexpr int kOptionsModeClipboard = 5;
inline constexpr int kOptionsModeKeep = 6;

// The options mode of the AppState (0 without one).
[[nodiscard]] int CurrentOptionsMode();
// Resolves AppState::destTag in place through the aliases of the settings; the result.
std::string ResolveOptionPrefix();
// "CLP" in mode 5, the present prefix in mode 6, else "~~~"; stored in AppState::destTag.
std::string UseNonDestinationPrefix(int mode);
// Caption: the destination format description, a blank and the template's caption.
void CaptionWithDestination(platform::HWND dialog);

// The first steps of opening the tone and colour reduction dialogs. The source tag and P
// resolved through the aliases; modes 1 and 2 describe P (the caller does) and get the
// destination's caption, Q starting with the source tag; the other modes take the kind of
// the active document, P by UseNonDestinationPrefix and Q starting with the document's
// format code (the source tag without a document).
struct DialogPrefixes {
  std::string prefix;          // P
  std::string pair;            // Q
  bool describesDestination;   // modes 1 and 2
  int kind;                    // the other modes: the source kind (1 raster)
};
[[nodiscard]] DialogPrefixes OpenDialogPrefixes(platform::HWND dialog);

}  // namespace krpls::dialogs
