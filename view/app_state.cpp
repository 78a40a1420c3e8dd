/*
 * Holds the AppState pointer, without owning it, and the FrameProcess built on first use.
 */
#include "view/app_state.h"

namespace krpls::view {

namespace {
AppState* appState = nullptr;
}  // namespace

AppState* GetAppState() {
  return appState;
}

void SetAppState(AppState* state) {
  appState = state;
}

FrameProcess& Frame() {
  static FrameProcess frame;
  return frame;
}

}  // namespace krpls::view
