// Xlib for the tests that talk to an X server; KRPLS_TEST_X11 says it is there. Kept
// out of xvfb.h: Xlib's macros (None, Bool, Status) would reach every user of the kit.
#pragma once

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#define KRPLS_TEST_X11 1
#endif
