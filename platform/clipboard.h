// Global memory blocks and the clipboard of the window layer.
//
// A memory metafile is a global block that holds the metafile's bytes (its
// 18-byte header and records), so it travels as bytes.
//
// The clipboard is the process's own, with delayed rendering: a format set with no
// data is asked of its owner by WM_RENDERFORMAT when somebody reads it, and emptying
// the clipboard tells the previous owner (WM_DESTROYCLIPBOARD) and frees every handle
// it held. Another program's clipboard (the X selection, the headless broker) reaches
// it through a peer (SetClipboardPeer), which sees the formats as bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi.h"
#include "platform/global_memory.h"
#include "platform/win.h"

namespace krpls::platform {

// --- Global memory (global_memory.h) ---
// A new block holding a copy of bytes (0 for none or on failure).
HGLOBAL GlobalFromBytes(const void* bytes, size_t count);
std::vector<uint8_t> GlobalBytes(HGLOBAL block);

// --- Metafiles held in memory ---
using HMETAFILE = HGLOBAL;
// What a CF_METAFILEPICT block holds: mapping mode, extents in 0.01 mm and the metafile.
struct METAFILEPICT {
  int32_t mm;
  int32_t xExt;
  int32_t yExt;
  HMETAFILE hMF;
};
// The metafile of a file's bytes: a placeable header (0x9AC6CDD7) in front is dropped.
// 0 when no metafile header is there.
HMETAFILE MetaFileFromBytes(const uint8_t* bytes, size_t count);
bool DeleteMetaFile(HMETAFILE metafile);

// --- The clipboard ---
inline constexpr unsigned CF_TEXT = 1, CF_BITMAP = 2, CF_METAFILEPICT = 3, CF_TIFF = 6, CF_DIB = 8,
                          CF_PALETTE = 9;
// 0xC000 and above; the same name (without case) gives the same number. 0 for "".
unsigned RegisterClipboardFormat(const char* name);
// The registered name, or the predefined format's name ("CF_DIB"); "" when unknown.
std::string GetClipboardFormatName(unsigned format);

// False while another window has it open.
bool OpenClipboard(HWND hwnd);
bool CloseClipboard();
// Needs the clipboard open. Frees the data held, sends WM_DESTROYCLIPBOARD to the
// previous owner and makes the opener the owner.
bool EmptyClipboard();
// data 0 announces the format for delayed rendering. Needs the clipboard open by the
// owner, except inside the owner's WM_RENDERFORMAT. The clipboard owns the data: HGLOBAL
// blocks (a CF_METAFILEPICT block with its metafile), CF_BITMAP and CF_PALETTE GDI
// objects. Returns data, or 0 when refused (the data is then freed).
uintptr_t SetClipboardData(unsigned format, uintptr_t data);
// Needs the clipboard open. A delayed format is first asked of its owner (or the peer);
// 0 when nobody gives it.
uintptr_t GetClipboardData(unsigned format);
bool IsClipboardFormatAvailable(unsigned format);
// The formats in the order they were set: 0 gives the first, the last gives 0.
unsigned EnumClipboardFormats(unsigned previous);
int CountClipboardFormats();
HWND GetClipboardOwner();
// True when the format is announced and not rendered yet.
bool IsClipboardFormatDelayed(unsigned format);
// Empties everything without telling anybody (the layer's close, tests).
void ResetClipboard();

// --- Another program's clipboard ---
// One format of the clipboard as bytes: a packed DIB for CF_DIB and CF_BITMAP, the
// metafile's bytes for CF_METAFILEPICT, the text without its NUL for CF_TEXT, the
// block's bytes otherwise. Empty when the format cannot be had. Renders a delayed
// format first.
std::vector<uint8_t> ClipboardFormatBytes(unsigned format);
// Frees a handle of the format as the clipboard would (a metafile picture's metafile too).
void ClipboardHandleFree(unsigned format, uintptr_t data);
// The same bytes of a handle of the format (the handle stays the caller's).
std::vector<uint8_t> ClipboardHandleBytes(unsigned format, uintptr_t data);

// The peer stands for the other programs: told when this program takes the clipboard
// (Announce, with the formats as they stand), asked for a format another program owns
// (Fetch). A program owns the clipboard again when the peer calls TakeForeignClipboard.
struct ClipboardPeer {
  void (*announce)(const std::vector<unsigned>& formats);
  std::vector<uint8_t> (*fetch)(unsigned format);
};
void SetClipboardPeer(const ClipboardPeer* peer);
// Another program took the clipboard with these formats: our owner is told
// (WM_DESTROYCLIPBOARD) and reading a format fetches its bytes from the peer.
void TakeForeignClipboard(const std::vector<unsigned>& formats);
// Turns bytes of a format into the handle the clipboard holds for it (the inverse of
// ClipboardFormatBytes); 0 when they cannot be.
uintptr_t ClipboardHandleFromBytes(unsigned format, const std::vector<uint8_t>& bytes);

}  // namespace krpls::platform
