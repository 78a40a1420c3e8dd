// The Xlib and Xfixes entry points the X11 backend uses, taken from libX11 and libXfixes
// when a display is first opened: a run that converts files never loads them. Without
// libX11, XOpenDisplay finds no display and the program runs headless; without
// libXfixes, captures go without the pointer's image.
#ifdef KRPLS_HAVE_X11
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#ifdef KRPLS_HAVE_XFIXES
#include <X11/extensions/Xfixes.h>
#endif

#include "platform/loaded_library.h"

namespace {

// library, result, name, parameters, arguments
#define KRPLS_XLIB_ENTRIES(X)                                                                      \
  X(x11, Status, XAllocColor, (Display * a0, Colormap a1, XColor * a2), (a0, a1, a2))              \
  X(x11, int, XBell, (Display * a0, int a1), (a0, a1))                                             \
  X(x11, int, XChangeProperty,                                                                     \
    (Display * a0, Window a1, Atom a2, Atom a3, int a4, int a5, const unsigned char* a6, int a7),  \
    (a0, a1, a2, a3, a4, a5, a6, a7))                                                              \
  X(x11, int, XClearWindow, (Display * a0, Window a1), (a0, a1))                                   \
  X(x11, int, XCloseDisplay, (Display * a0), (a0))                                                 \
  X(x11, int, XConvertSelection, (Display * a0, Atom a1, Atom a2, Atom a3, Window a4, Time a5),    \
    (a0, a1, a2, a3, a4, a5))                                                                      \
  X(x11, Pixmap, XCreateBitmapFromData,                                                            \
    (Display * a0, Drawable a1, const char* a2, unsigned int a3, unsigned int a4),                 \
    (a0, a1, a2, a3, a4))                                                                          \
  X(x11, Cursor, XCreateFontCursor, (Display * a0, unsigned int a1), (a0, a1))                     \
  X(x11, GC, XCreateGC, (Display * a0, Drawable a1, unsigned long a2, XGCValues* a3),              \
    (a0, a1, a2, a3))                                                                              \
  X(x11, XImage*, XCreateImage,                                                                    \
    (Display * a0, Visual * a1, unsigned int a2, int a3, int a4, char* a5, unsigned int a6,        \
     unsigned int a7, int a8, int a9),                                                             \
    (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9))                                                      \
  X(x11, Cursor, XCreatePixmapCursor,                                                              \
    (Display * a0, Pixmap a1, Pixmap a2, XColor * a3, XColor * a4, unsigned int a5,                \
     unsigned int a6),                                                                             \
    (a0, a1, a2, a3, a4, a5, a6))                                                                  \
  X(x11, Window, XCreateSimpleWindow,                                                              \
    (Display * a0, Window a1, int a2, int a3, unsigned int a4, unsigned int a5, unsigned int a6,   \
     unsigned long a7, unsigned long a8),                                                          \
    (a0, a1, a2, a3, a4, a5, a6, a7, a8))                                                          \
  X(x11, Window, XCreateWindow,                                                                    \
    (Display * a0, Window a1, int a2, int a3, unsigned int a4, unsigned int a5, unsigned int a6,   \
     int a7, unsigned int a8, Visual* a9, unsigned long a10, XSetWindowAttributes* a11),           \
    (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11))                                            \
  X(x11, int, XDefineCursor, (Display * a0, Window a1, Cursor a2), (a0, a1, a2))                   \
  X(x11, int, XDeleteProperty, (Display * a0, Window a1, Atom a2), (a0, a1, a2))                   \
  X(x11, int, XDestroyWindow, (Display * a0, Window a1), (a0, a1))                                 \
  X(x11, int, XDrawPoint, (Display * a0, Drawable a1, GC a2, int a3, int a4),                      \
    (a0, a1, a2, a3, a4))                                                                          \
  X(x11, int, XDrawRectangle,                                                                      \
    (Display * a0, Drawable a1, GC a2, int a3, int a4, unsigned int a5, unsigned int a6),          \
    (a0, a1, a2, a3, a4, a5, a6))                                                                  \
  X(x11, int, XDrawString,                                                                         \
    (Display * a0, Drawable a1, GC a2, int a3, int a4, const char* a5, int a6),                    \
    (a0, a1, a2, a3, a4, a5, a6))                                                                  \
  X(x11, int, XFillRectangle,                                                                      \
    (Display * a0, Drawable a1, GC a2, int a3, int a4, unsigned int a5, unsigned int a6),          \
    (a0, a1, a2, a3, a4, a5, a6))                                                                  \
  X(x11, int, XFlush, (Display * a0), (a0))                                                        \
  X(x11, int, XFree, (void* a0), (a0))                                                             \
  X(x11, int, XFreeCursor, (Display * a0, Cursor a1), (a0, a1))                                    \
  X(x11, int, XFreeGC, (Display * a0, GC a1), (a0, a1))                                            \
  X(x11, int, XFreePixmap, (Display * a0, Pixmap a1), (a0, a1))                                    \
  X(x11, char*, XGetAtomName, (Display * a0, Atom a1), (a0, a1))                                   \
  X(x11, XImage*, XGetImage,                                                                       \
    (Display * a0, Drawable a1, int a2, int a3, unsigned int a4, unsigned int a5,                  \
     unsigned long a6, int a7),                                                                    \
    (a0, a1, a2, a3, a4, a5, a6, a7))                                                              \
  X(x11, Window, XGetSelectionOwner, (Display * a0, Atom a1), (a0, a1))                            \
  X(x11, Status, XGetWindowAttributes, (Display * a0, Window a1, XWindowAttributes * a2),          \
    (a0, a1, a2))                                                                                  \
  X(x11, int, XGetWindowProperty,                                                                  \
    (Display * a0, Window a1, Atom a2, long a3, long a4, Bool a5, Atom a6, Atom* a7, int* a8,      \
     unsigned long* a9, unsigned long* a10, unsigned char** a11),                                  \
    (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11))                                            \
  X(x11, int, XGrabKey,                                                                            \
    (Display * a0, int a1, unsigned int a2, Window a3, Bool a4, int a5, int a6),                   \
    (a0, a1, a2, a3, a4, a5, a6))                                                                  \
  X(x11, int, XGrabPointer,                                                                        \
    (Display * a0, Window a1, Bool a2, unsigned int a3, int a4, int a5, Window a6, Cursor a7,      \
     Time a8),                                                                                     \
    (a0, a1, a2, a3, a4, a5, a6, a7, a8))                                                          \
  X(x11, Status, XIconifyWindow, (Display * a0, Window a1, int a2), (a0, a1, a2))                  \
  X(x11, Atom, XInternAtom, (Display * a0, const char* a1, Bool a2), (a0, a1, a2))                 \
  X(x11, KeyCode, XKeysymToKeycode, (Display * a0, KeySym a1), (a0, a1))                           \
  X(x11, KeySym, XLookupKeysym, (XKeyEvent * a0, int a1), (a0, a1))                                \
  X(x11, int, XLookupString, (XKeyEvent * a0, char* a1, int a2, KeySym* a3, XComposeStatus* a4),   \
    (a0, a1, a2, a3, a4))                                                                          \
  X(x11, int, XMapRaised, (Display * a0, Window a1), (a0, a1))                                     \
  X(x11, int, XMapWindow, (Display * a0, Window a1), (a0, a1))                                     \
  X(x11, int, XMoveResizeWindow,                                                                   \
    (Display * a0, Window a1, int a2, int a3, unsigned int a4, unsigned int a5),                   \
    (a0, a1, a2, a3, a4, a5))                                                                      \
  X(x11, int, XNextEvent, (Display * a0, XEvent * a1), (a0, a1))                                   \
  X(x11, Display*, XOpenDisplay, (const char* a0), (a0))                                           \
  X(x11, int, XPending, (Display * a0), (a0))                                                      \
  X(x11, int, XPutImage,                                                                           \
    (Display * a0, Drawable a1, GC a2, XImage * a3, int a4, int a5, int a6, int a7,                \
     unsigned int a8, unsigned int a9),                                                            \
    (a0, a1, a2, a3, a4, a5, a6, a7, a8, a9))                                                      \
  X(x11, int, XQueryColors, (Display * a0, Colormap a1, XColor * a2, int a3), (a0, a1, a2, a3))    \
  X(x11, Bool, XQueryPointer,                                                                      \
    (Display * a0, Window a1, Window * a2, Window * a3, int* a4, int* a5, int* a6, int* a7,        \
     unsigned int* a8),                                                                            \
    (a0, a1, a2, a3, a4, a5, a6, a7, a8))                                                          \
  X(x11, Status, XQueryTree,                                                                       \
    (Display * a0, Window a1, Window * a2, Window * a3, Window * *a4, unsigned int* a5),           \
    (a0, a1, a2, a3, a4, a5))                                                                      \
  X(x11, int, XRaiseWindow, (Display * a0, Window a1), (a0, a1))                                   \
  X(x11, int, XSelectInput, (Display * a0, Window a1, long a2), (a0, a1, a2))                      \
  X(x11, Status, XSendEvent, (Display * a0, Window a1, Bool a2, long a3, XEvent* a4),              \
    (a0, a1, a2, a3, a4))                                                                          \
  X(x11, XErrorHandler, XSetErrorHandler, (XErrorHandler a0), (a0))                                \
  X(x11, int, XSetForeground, (Display * a0, GC a1, unsigned long a2), (a0, a1, a2))               \
  X(x11, XIOErrorHandler, XSetIOErrorHandler, (XIOErrorHandler a0), (a0))                          \
  X(x11, int, XSetInputFocus, (Display * a0, Window a1, int a2, Time a3), (a0, a1, a2, a3))        \
  X(x11, int, XSetSelectionOwner, (Display * a0, Atom a1, Window a2, Time a3), (a0, a1, a2, a3))   \
  X(x11, int, XSetTransientForHint, (Display * a0, Window a1, Window a2), (a0, a1, a2))            \
  X(x11, int, XSetWMHints, (Display * a0, Window a1, XWMHints * a2), (a0, a1, a2))                 \
  X(x11, Status, XSetWMProtocols, (Display * a0, Window a1, Atom * a2, int a3), (a0, a1, a2, a3))  \
  X(x11, int, XSetWindowBackground, (Display * a0, Window a1, unsigned long a2), (a0, a1, a2))     \
  X(x11, int, XStoreName, (Display * a0, Window a1, const char* a2), (a0, a1, a2))                 \
  X(x11, int, XSync, (Display * a0, Bool a1), (a0, a1))                                            \
  X(x11, Bool, XTranslateCoordinates,                                                              \
    (Display * a0, Window a1, Window a2, int a3, int a4, int* a5, int* a6, Window* a7),            \
    (a0, a1, a2, a3, a4, a5, a6, a7))                                                              \
  X(x11, int, XUngrabKey, (Display * a0, int a1, unsigned int a2, Window a3), (a0, a1, a2, a3))    \
  X(x11, int, XUngrabPointer, (Display * a0, Time a1), (a0, a1))                                   \
  X(x11, int, XUnmapWindow, (Display * a0, Window a1), (a0, a1))                                   \
  X(x11, int, XWarpPointer,                                                                        \
    (Display * a0, Window a1, Window a2, int a3, int a4, unsigned int a5, unsigned int a6, int a7, \
     int a8),                                                                                      \
    (a0, a1, a2, a3, a4, a5, a6, a7, a8))                                                          \
  X(x11, int, XWindowEvent, (Display * a0, Window a1, long a2, XEvent* a3), (a0, a1, a2, a3))

#ifdef KRPLS_HAVE_XFIXES
// Rows have the same five columns as the Xlib list. The first column does double duty: in Entries
// it names the local variable that holds the library's handle, and in the wrappers it names the
// XEntries flag to test, so x11 and xfixes must be spelled alike in the rows, the flags and the
// locals.
#define KRPLS_XFIXES_ENTRIES(X)                                                         \
  X(xfixes, Bool, XFixesQueryExtension, (Display * a0, int* a1, int* a2), (a0, a1, a2)) \
  X(xfixes, XFixesCursorImage*, XFixesGetCursorImage, (Display * a0), (a0))
#else
// Built without the Xfixes header, the list is empty, so the struct and the wrapper section can
// expand it unconditionally and gain no members or functions from it. The xfixes flag remains in
// the struct and stays false.
#define KRPLS_XFIXES_ENTRIES(X)
#endif

// One function pointer for each row, named like the X function it stands for, and one flag for
// each library. The pointers of a library may be called only when its flag is true: after a
// partial load some of them can be set while others are null.
struct XEntries {
// Only the name column is used here. decltype takes the pointer's type from the declaration in the
// X11 headers, not from the row, so a call through the member is checked against the real
// prototype. The leading :: is needed because the member has the same name as the function.
#define KRPLS_X_ENTRY(library, result, name, parameters, arguments) \
  decltype(&::name) name = nullptr;
  // A row added to a list gives the member here, the binding in Entries and the wrapper at the end
  // together, so the three can't drift apart. For XFlush the row yields decltype(&::XFlush) XFlush
  // = nullptr.
  KRPLS_XLIB_ENTRIES(KRPLS_X_ENTRY)
  KRPLS_XFIXES_ENTRIES(KRPLS_X_ENTRY)
#undef KRPLS_X_ENTRY
  // Whether every entry of the library was found.
  bool x11 = false;
  // True only when x11 is true as well, since Entries doesn't open libXfixes until every Xlib
  // entry is bound.
  bool xfixes = false;
};

// Loaded once and kept for the process.
const XEntries& Entries() {
  // A function-local static is initialised exactly once, even when several threads make the first
  // X call together; the others wait until the lambda returns. A failed load is remembered in the
  // same way: a library that was missing on the first call isn't searched for again while the
  // process runs.
  static const XEntries entries = [] {
    // Starts with null pointers and false flags, so returning it untouched sends every wrapper to
    // its fallback result.
    XEntries e;
    // The handle variable has to be called x11, because the binding macro inserts the first column
    // of a row as its handle argument. The file name is the versioned one that run-time packages
    // install, so no development package is needed on the user's machine.
    void* x11 = krpls::platform::OpenLoadedLibrary("libX11.so.6");
    // With no library there is nothing to bind. Both flags stay false, so the Xfixes wrappers fall
    // back too.
    if (!x11) return e;
    bool all = true;
// BindEntry stands to the left of &&, so it's called for each row even after one has failed; with
// the operands swapped, the first miss would skip the rest. #name turns the row's name into the
// symbol text, as in BindEntry(x11, "XFlush", e.XFlush).
#define KRPLS_X_ENTRY(library, result, name, parameters, arguments) \
  all = krpls::platform::BindEntry(library, #name, e.name) && all;
    // The verdict covers the list as a whole. If only XWarpPointer were missing, e.x11 would be
    // false and XOpenDisplay would fall back too, so the backend never starts on a display with
    // some of its Xlib calls unavailable.
    KRPLS_XLIB_ENTRIES(KRPLS_X_ENTRY)
    e.x11 = all;
#ifdef KRPLS_HAVE_XFIXES
    // Xfixes calls work on a Display that comes from XOpenDisplay, so the second library is worth
    // opening only when the first is complete. Otherwise the null handle leads to a false flag
    // below.
    void* xfixes = e.x11 ? krpls::platform::OpenLoadedLibrary("libXfixes.so.3") : nullptr;
    // Starts from whether the library opened, not from true. The binding lines that follow run
    // even with a null handle, and the && all in each keeps the verdict false whatever BindEntry
    // returns.
    all = xfixes != nullptr;
    // The same macro now finds the local xfixes through its first column. A miss here clears only
    // e.xfixes; e.x11 was stored earlier and keeps its value, so the Xlib wrappers go on working.
    KRPLS_XFIXES_ENTRIES(KRPLS_X_ENTRY)
    e.xfixes = all;
#endif
#undef KRPLS_X_ENTRY
    // Pointers bound before a miss are left in place. They stay unused, because each wrapper looks
    // at the flag of its library before it touches a pointer.
    return e;
  }();
  // The reference stays valid for the whole run. XEntries holds only pointers and flags and has no
  // destructor work, so X calls made from destructors at exit can still read it.
  return entries;
}

}  // namespace

extern "C" {

// Defines a function with the name, parameters and C linkage of the X11 header's declaration, so
// callers write plain Xlib calls and the linker resolves them here. X(x11, int, XFlush, (Display *
// a0), (a0)) becomes int XFlush(Display* a0), which tests e.x11 and then returns e.XFlush(a0).
// Naming the parameters a0, a1 and so on keeps them clear of the local e. A row whose types differ
// from the header's fails to compile as a conflicting declaration.
#define KRPLS_X_ENTRY(library, result, name, parameters, arguments)       \
  result name parameters {                                                \
    const XEntries& e = Entries();                                        \
    if (!e.library) return krpls::platform::MissingEntryResult<result>(); \
    return e.name arguments;                                              \
  }
// These definitions stand outside the unnamed namespace, as they need external linkage to be found
// from other source files. Whichever is called first triggers the load.
KRPLS_XLIB_ENTRIES(KRPLS_X_ENTRY)
KRPLS_XFIXES_ENTRIES(KRPLS_X_ENTRY)
#undef KRPLS_X_ENTRY

}  // extern "C"

#endif  // KRPLS_HAVE_X11
