// The image window ("KRViewer"): the MDI child that shows one window view. It draws
// nothing of the picture itself; what the user does there becomes messages to the
// frame, which turns them into view requests. The frame's side of those messages and
// the Open command that makes a document's first window are here too.
#pragma once

#include <cstdint>
#include <string>

#include "core/result_codes.h"
#include "platform/win.h"
#include "view/view_post.h"

namespace krpls::engine {
struct Document;
}
namespace krpls::view {
struct ImageWindowRecord;
struct View;
}

namespace krpls::app {

inline constexpr uint16_t kCmdOpen = 100;

// Messages between the image window and the frame (wParam the view's index).
inline constexpr uint32_t kFirstViewMessage = 1125;
inline constexpr uint32_t kMsgZoomView = 1125;    // lParam an 8-byte rectangle the sender keeps
inline constexpr uint32_t kMsgCentreView = 1126;  // lParam the point (x low, y high word)
inline constexpr uint32_t kMsgViewDestroyed = 1128;  // sent, lParam the view
inline constexpr uint32_t kMsgScrollView = 1129;     // lParam an 8-byte rectangle the frame frees
inline constexpr uint32_t kMsgUndoView = 1130;
inline constexpr uint32_t kMsgResetView = 1131;
inline constexpr uint32_t kMsgRedrawView = 1132;  // lParam an 8-byte rectangle the frame frees
inline constexpr uint32_t kMsgRealizeView = 1133;
inline constexpr uint32_t kMsgSelectView = 1134;       // lParam a rectangle the sender keeps
inline constexpr uint32_t kMsgVisibleRectView = 1135;  // lParam a rectangle the sender keeps
inline constexpr uint32_t kMsgOptionsView = 1136;
inline constexpr uint32_t kMsgResizeView = 1137;
inline constexpr uint32_t kMsgPageStageView = 1138;
inline constexpr uint32_t kMsgReopenView = 1139;
inline constexpr uint32_t kLastViewMessage = 1139;
inline constexpr uint32_t kMsgWhiteBackground = 1124;

inline constexpr uint16_t kStrImageTooColourful = 11094;
inline constexpr uint16_t kStrRenderError = 11080;
inline constexpr uint16_t kStrCannotEnlargeWindow = 11186;

// The thumbnail box of a minimised window.
inline constexpr int kThumbnailSize = 36;

// Registers "KRViewer" (own DC, double clicks, white background, 4 extra bytes).
bool RegisterImageWindowClass(platform::HINSTANCE instance);

platform::LRESULT ImageWndProc(platform::HWND hwnd, uint32_t message, platform::WPARAM wParam,
                               platform::LPARAM lParam);

// WM_SIZE request bits the frame's View commands add to the size code.
inline constexpr platform::WPARAM kSizeFitOnce = 0x8000;
inline constexpr platform::WPARAM kSizeOneToOne = 0x4000;
inline constexpr platform::WPARAM kSizePageInWidth = 0x2000;

// The layout that follows every WM_SIZE of an image window (not while a request runs).
platform::LRESULT LayOutImageWindow(platform::HWND hwnd, platform::WPARAM wParam,
                                    platform::LPARAM lParam);
using view::PostViewRectangle;
// Drops the thumbnail of a minimised window.
void DeleteThumbnail(view::ImageWindowRecord* record);

// The thumbnail rectangle of a device rectangle: fitted into 36 x 36 at the top left,
// its short side then widened halfway to the box.
[[nodiscard]] platform::RECT ThumbnailRect(const platform::RECT& device);

// The frame's handling of the messages above (1125 to 1139); true when taken.
bool HandleViewMessage(platform::HWND frame, uint32_t message, platform::WPARAM wParam,
                       platform::LPARAM lParam);

// Open (100) with the path preset in AppState.sourcePath: the document is opened and shown in
// a new image window. AppState.lastResult receives 0 or the error, which goes to a box
// naming the file when a person asked for the open (SetNextOpenAskedByPerson) or an OLE
// client's document is opened, else to the status line.
void RunOpenCommand(platform::HWND frame);
// The next Open was asked for by a person: the file dialog, a drop, a command line.
void SetNextOpenAskedByPerson();
// Message 1026: the document in a new image window; the run's result (also in
// AppState.lastResult), reported.
Result ShowDocumentInNewWindow(engine::Document* document);
// Marks the next opened view as the browser's (0x4000).
void SetNextOpenBrowser(bool browser);

}  // namespace krpls::app
