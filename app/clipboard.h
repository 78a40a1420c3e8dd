// The clipboard with delayed rendering: the image offered by Copy, Cut and Copy As (or
// a file offered without opening it) is converted only when a program asks for one of
// its formats; clipboard data becomes a new document for Paste.
//
// The clipboard image is the document list's held document; AppState keeps the
// clipboard file, its tag and whether anything was rendered since the last offer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/result_codes.h"
#include "platform/clipboard.h"
#include "platform/clipboard_targets.h"
#include "platform/gdi.h"
#include "platform/win.h"

namespace krpls::core {
struct TagList;
}
namespace krpls::engine {
struct Document;
struct ImageHeader;
}  // namespace krpls::engine

namespace krpls::app {

inline constexpr uint16_t kCmdCut = 122;
inline constexpr uint16_t kCmdCopy = 123;
inline constexpr uint16_t kCmdCopyAs = 124;
inline constexpr uint16_t kCmdPaste = 125;
inline constexpr uint16_t kCmdCopyFileToClipboard = 260;
inline constexpr uint16_t kCmdPasteClipboardToFile = 261;
inline constexpr uint16_t kSelectClipboardFormatTemplate = 228;
inline constexpr char kOleClassName[] = "KRPLS";
inline constexpr uint16_t kStrImageItem = 11087;  // "Krelbo Image"
inline constexpr uint16_t kStrPasteName = 11083;  // "Paste"

// The formats the OLE server registers ("Native", "OwnerLink", "ObjectLink").
[[nodiscard]] unsigned NativeClipboardFormat();
[[nodiscard]] unsigned OwnerLinkClipboardFormat();
[[nodiscard]] unsigned ObjectLinkClipboardFormat();

// A block of the three texts, each ended by a NUL, and a final NUL; 0 when an argument
// is NULL or memory runs out.
[[nodiscard]] platform::HGLOBAL MakeOleLinkData(const char* className, const char* document,
                                                const char* item);

// Empties the clipboard (window becomes its owner); document (or NULL) becomes the held
// document and the clipboard file is forgotten.
void ReleaseClipboardImage(engine::Document* document, platform::HWND window);
// Announces the formats of the clipboard image or file for delayed rendering; a vector
// image whose view is turned or cropped gets its metafile at once. 0.
int OfferImageOnClipboard(platform::HWND window);
// Exports the held document in format and puts it on the clipboard: 0, -1007 for no
// memory, or the export's code. A format without an export tag renders nothing (0).
[[nodiscard]] Result RenderClipboardFormat(platform::HWND window, unsigned format);
// WM_DESTROYCLIPBOARD: forgets the held document and closes it unless it is listed.
Result DropClipboardImage();
// True when CF_DIB, CF_TIFF, CF_TEXT, CF_METAFILEPICT or CF_BITMAP is there.
[[nodiscard]] bool IsClipboardPasteable();
// The clipboard's contents as a new listed document: the first format there that its
// reader opens (metafile, DIB, TIFF, text, bitmap), the next one when it does not. 0
// with *document NULL when no format is there; the last failure when none opened.
[[nodiscard]] Result ImportClipboardData(engine::Document** document, platform::HWND window);
// ImportClipboardData, the document named "Paste" and shown (message 1026).
[[nodiscard]] Result PasteClipboardAsImage(platform::HWND window);
// The flags word of the clipboard image's source header (bit 0 raster, bit 1 vector).
[[nodiscard]] uint16_t GetClipboardImageFlags();
// The picture's size in 0.01 mm as the clipboard's output geometry gives it.
void GetImageExtentHimetric(engine::ImageHeader* header, int32_t* cx, int32_t* cy);

// --- Packed DIBs ---
using platform::DibColorTableBytes;
using platform::DibColorTableEntries;
// The first and third byte of every 24-bit pixel exchanged; rows padded to 4 bytes.
void SwapRedBlueRows(uint8_t* pixels, int width, int height);
using platform::BitmapToPackedDib;
// A device bitmap of a packed DIB (checked against the block); 0 on failure.
[[nodiscard]] platform::HBITMAP PackedDibToBitmap(platform::HGLOBAL dib,
                                                  platform::HPALETTE palette);
// A BMP file as a packed DIB in one block: the 40-byte header (image size from the rows
// padded to 4 bytes, the file's resolution or 300 dpi, the colours counted from planes x
// bits), the file's colour table and at most the image size of pixels. *palette, when
// given, receives the colours. 0, -1007 for no memory, -1017 for a file that is no BMP of 40-byte header.
[[nodiscard]] Result PackedDibFromBmpFile(const std::vector<uint8_t>& file, platform::HGLOBAL* dib,
                                          platform::LOGPALETTE* palette);

using platform::BmpFileOfPackedDib;

// Writes the document in formatCode into bytes with tags as its options (a file-backed
// document is exported from a fresh open of its file, so the stores of its windows
// stay untouched). 0 or the export's code.
[[nodiscard]] Result ExportDocumentToBytes(engine::Document* document, const char* formatCode,
                                           core::TagList* tags, std::vector<uint8_t>* bytes);
// Opens bytes as a new document with the reader code; the document owns its stream.
[[nodiscard]] Result OpenDocumentFromBytes(const std::vector<uint8_t>& bytes, const char* code,
                                           engine::Document** document);

// Dialog 228 "Select Clipboard Format" (AppState optionsMode 0: Copy As, 5: at the close).
platform::LRESULT SelectClipboardFormatDlgProc(platform::HWND dialog, uint32_t message,
                                               platform::WPARAM wParam, platform::LPARAM lParam);

// --- The frame's side ---
// Cut, Copy, Copy As and Paste; false for any other command.
bool RunClipboardCommand(platform::HWND frame, uint16_t command);
// Copy File to Clipboard (260) and Paste Clipboard to File (261); false for others.
bool RunClipboardFileCommand(platform::HWND frame, uint16_t command);
// WM_RENDERFORMAT of the frame.
void OnRenderClipboardFormat(platform::HWND frame, unsigned format);
// A file opened as the clipboard's image and rendered at once in format (DDE's
// ImportToClipboard): 1 when it was, else 0.
int ImportFileToClipboard(platform::HWND frame, const std::string& path, const std::string& tag, unsigned format);
// At the close: an image copied and never rendered is left in a format the user picks.
void OfferClipboardFormatAtClose(platform::HWND frame);
// At shutdown: the held document is closed.
void CloseClipboardImage();

}  // namespace krpls::app
