/*
 * Holds the single OLE server state, constructed on the first call.
 */
#include "view/ole_state.h"

namespace krpls::view {

OleServerState& GetOleServerState() {
  static OleServerState state;
  return state;
}

}  // namespace krpls::view
