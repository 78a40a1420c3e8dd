#include "app/shutdown.h"

#include <cstdio>
#include <vector>

#include "app/frame_files.h"
#include "app/ole_server.h"
#include "engine/document.h"
#include "engine/host_services.h"
#include "engine/request_queue.h"
#include "resources/string_table.h"
#include "view/app_state.h"
#include "view/app_utils.h"
#include "view/view.h"

namespace krpls::app {

using namespace krpls::platform;
using view::AppState;
using view::Frame;
using view::GetAppState;

namespace {

constexpr uint16_t kRequestDeferredShutdown = 23;

}  // namespace

int QuerySaveImageWindow(HWND window, view::View* v) {
  if (!IsWindow(window) || !v) return 1;
  AppState* app = GetAppState();
  const bool ole = v->document && (v->document->flags & kDocumentOle);
  if (app && (v->flags[0] & view::kViewModified)) {
    const uint16_t question = ole ? kStrUpdateBeforeClosing : kStrSaveBeforeClosing;
    std::string text = view::ReplaceFirstMarker(resources::LoadString(question), "%s",
                                                view::GetTitleWithoutZoom(v));
    // With nobody to answer (no display: a run driven by another program), a changed
    // picture is never written over its file unasked.
    const bool unattended = !ole && NobodyAnswersMessageBoxes();
    if (unattended) {
      std::fprintf(stderr, "%s: %s\n%s\n", Frame().shortName.c_str(), text.c_str(),
                   "No (nobody to answer: the change is not saved)");
    }
    const int answer = unattended ? IDNO
                                  : MessageBox(window, text.c_str(), Frame().shortName.c_str(),
                                               MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDCANCEL) return 0;
    if (answer == IDYES) {
      // Save writes the active image: this one must be it.
      if (view::GetActiveView() != v && IsWindow(Frame().mdiClientWindow)) {
        SendMessage(Frame().mdiClientWindow, WM_MDIACTIVATE,
                    static_cast<WPARAM>(static_cast<uint32_t>(window)), 0);
      }
      app->saveSucceeded = 0;
      SendMessage(Frame().frameWindow, WM_COMMAND, kCmdSave, 0);
      app = GetAppState();
      if (!app || !app->saveSucceeded) return 0;
    }
    v->flags[0] &= static_cast<uint16_t>(~view::kViewModified);
  }
  // The embedded picture's window may close: the client loses its document.
  if (ole) RevokeOleDocument();
  return 1;
}

int QuerySaveAllImageWindows() {
  view::ViewList* views = view::GetViewList();
  if (!views) return 1;
  // A save may change the list; the views asked about are those there now.
  std::vector<view::View*> listed(views->order, views->order + views->count);
  for (view::View* v : listed) {
    if (v->kind != view::kViewWindow) continue;
    if (!QuerySaveImageWindow(v->windowHandle, v)) return 0;
  }
  return 1;
}

void ShutDownDocuments() {
  engine::RequestQueue* queue = engine::GetHostServices().requestQueue;
  if (queue && engine::GetRunningRequest(queue)) {
    engine::ViewRequest* request = nullptr;
    if (engine::AllocRequest(&request, engine::kViewRequestTag) == kOk) {
      engine::SetRequestMessage(request, kRequestDeferredShutdown, 0, 0);
      if (engine::RequestNode* node = engine::CreateRequestNode(nullptr, request, nullptr))
        (void)engine::EnqueueRequest(queue, node);
      engine::FreeRequest(request);
    }
  }
  view::ViewList* views = view::GetViewList();
  while (views && views->count > 0 && views->order[0]->kind == view::kViewWindow) {
    view::View* first = views->order[0];
    (void)view::DestroyView(first);
    // A window whose close was deferred stays listed: the shutdown then goes on.
    if (views->count > 0 && views->order[0] == first) break;
  }
  if (queue) {
    engine::ClearQueueFlags(queue, engine::kQueueHeld);
    engine::SetCurrentRequest(queue, nullptr);
  }
}

}  // namespace krpls::app
