/*
 * Packs a rectangle into a heap block and posts it with the view's index, since a posted message
 * is handled after the caller's rectangle may be gone.
 */
#include "view/view_post.h"

#include "core/memory.h"
#include "view/app_state.h"
#include "view/view.h"

namespace krpls::view {

bool PostViewRectangle(uint32_t message, const View* v, const platform::RECT& r) {
  auto* block = static_cast<int16_t*>(core::MemAlloc(4 * sizeof(int16_t)));
  if (!block) return false;
  // Edges must lie within -32768..32767 to arrive unchanged, as each is narrowed to 16 bits.
  block[0] = static_cast<int16_t>(r.left);
  block[1] = static_cast<int16_t>(r.top);
  block[2] = static_cast<int16_t>(r.right);
  block[3] = static_cast<int16_t>(r.bottom);
  platform::PostMessage(Frame().frameWindow, message, static_cast<platform::WPARAM>(IndexOfView(v)),
                        reinterpret_cast<platform::LPARAM>(block));
  return true;
}

}  // namespace krpls::view
