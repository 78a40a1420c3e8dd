// Messages a view's owners post to the frame about one view, wParam the view's index.
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::view {

struct View;

// Posts message to the frame with an 8-byte copy of r (MemAlloc, the frame frees it);
// false (nothing posted) when there is no memory for it.
bool PostViewRectangle(uint32_t message, const View* v, const platform::RECT& r);

}  // namespace krpls::view
