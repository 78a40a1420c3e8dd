// IFile: a file of items addressed by a 16-bit id through a directory at the start of
// the file. The resource file "DAD.RES", the stroke-font files, KMX and RIR pictures
// and temporary files holding operator-file sections all use it.
//
// Layout (little-endian): a 4-byte header {typeWord, count}, then `count` directory
// entries {id i16, size u16 or u32, offset u32}, then item data anywhere after the
// directory. Flag 0x8000 of typeWord selects 32-bit sizes. Offsets count from the
// stream's base offset. Id -1 marks free space that writes may reuse.
//
// Files come from outside: opening checks the header, the directory and every entry's
// range against the file's length before anything is allocated from them, so reads
// never go past the end of the file and loads never allocate more than the file holds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/result_codes.h"

namespace krpls::core {

struct Stream;

// typeWord: file type in the low byte, flags in the high byte.
inline constexpr uint16_t kIFileTypeResource = 0x0123;  // "DAD.RES"
inline constexpr uint16_t kIFileTypeFont = 0x1069;      // stroke fonts, soft-font cache
inline constexpr uint16_t kIFileTypeKmx = 0x8001;
inline constexpr uint16_t kIFileTypeKmxCompressed = 0xC001;
inline constexpr uint16_t kIFileTypeAny = 0;  // temporary files; opening accepts any type
inline constexpr uint16_t kIFileLongSizes = 0x8000;
inline constexpr uint16_t kIFileCompressedSections = 0x4000;

inline constexpr int16_t kIFileFreeId = -1;

// One directory entry, whatever the file's entry format.
struct IFileEntry {
  int16_t id;       // kIFileFreeId: free space
  uint32_t size;    // at most MaxIndexedItemSize()
  uint32_t offset;  // from the stream's base offset
};

// Allocated by the open functions, freed by the close functions. Pointers into
// `directory` stay valid until the next AddIndexedEntry (or a write that adds one).
struct IFile {
  uint16_t typeWord;
  uint16_t count;
  uint32_t capacity;  // entries allocated in `directory`
  uint16_t streamFlags;
  Stream* stream;         // not owned unless closed with CloseIndexedFileAndStream
  IFileEntry* directory;  // MemAlloc array of `capacity` entries
};

// Opening and closing ------------------------------------------------------------

// Opens an indexed file on `stream` (rewound first); the stream stays the caller's.
// A stream created anew (flag 0x100) gets the header {type, 0} and room for ten
// entries at once. An existing file must have typeWord == type unless type is 0.
// Returns 0 and *out, or -100 / -105 (memory), -650 (type), -252 (directory or an
// entry lies outside the file), or the stream's error for a short header; nothing
// stays allocated on failure.
[[nodiscard]] Result OpenIndexedFile(IFile** out, Stream* stream, uint16_t type);

// Opens the stream with `streamFlags`, then the indexed file; on failure the stream
// is closed again. The file is later closed with CloseIndexedFileAndStream.
[[nodiscard]] Result OpenIndexedFileByName(IFile** out, const char* path, uint16_t streamFlags,
                                           uint16_t type);
// OpenIndexedFileByName for reading through the search path.
[[nodiscard]] Result OpenResourceFile(IFile** out, const char* path, uint16_t type);
// A type-0 file on a new temporary file (read-write) that is deleted when its stream
// closes; close it with CloseIndexedFileAndStream.
[[nodiscard]] Result CreateTempIndexedFile(IFile** out);

// Writes the directory when the stream is writable, frees the directory and the
// record and leaves the stream open. Returns the directory write's result (0, -105 or
// a stream error); everything is freed in every case. NULL gives 0.
[[nodiscard]] Result CloseIndexedFile(IFile* file);
// CloseIndexedFile, then closes the stream; the first error of the two.
[[nodiscard]] Result CloseIndexedFileAndStream(IFile* file);
[[nodiscard]] inline Result CloseResourceFile(IFile* file) {
  return CloseIndexedFileAndStream(file);
}

// Directory ----------------------------------------------------------------------

// First entry with that id, or NULL; kIFileFreeId finds the first free entry.
[[nodiscard]] IFileEntry* FindIndexedEntry(IFile* file, int16_t id);
// The item's size, or -1 when absent.
[[nodiscard]] int64_t GetIndexedItemSize(IFile* file, int16_t id);
// A new zeroed entry at index count (count then grows by one), growing the directory
// by ten entries when full; NULL when it cannot grow (at most 65,535 entries), and
// the directory is then unchanged. Earlier entry pointers are invalidated.
[[nodiscard]] IFileEntry* AddIndexedEntry(IFile* file);
// Largest item size the file's entry format holds: 65,535, or 0xFFFFFFFF with long sizes.
[[nodiscard]] uint32_t MaxIndexedItemSize(const IFile* file);
// Moves every item that begins inside the space the header and directory need to the
// end of the file, then writes the header and the directory at offset 0. Returns 0,
// -105 when a move buffer cannot be allocated, or the stream's error.
[[nodiscard]] Result WriteIndexedDirectory(IFile* file);

// Reading ------------------------------------------------------------------------

// Reads min(item size, bufferSize) bytes from the item's start; the count read, 0
// when absent.
[[nodiscard]] size_t ReadIndexedItem(IFile* file, void* buffer, size_t bufferSize, int16_t id);
// Reads the item piece by piece: when the stream's position lies inside the item it
// reads min(bytes left in the item, n) from there, otherwise from the item's start.
// Relies on no other access to the stream between calls. The count read, 0 when absent.
[[nodiscard]] size_t ReadIndexedItemNext(IFile* file, void* buffer, size_t n, int16_t id);
// New MemAlloc block holding the whole item and its size in *outSize (an empty item
// gives a one-byte block), or NULL when absent, out of memory or short. The caller
// frees it with MemFree.
[[nodiscard]] void* LoadIndexedItemCopy(IFile* file, int16_t id, size_t* outSize);

// Loads the whole item into a new block (*outBlock; NULL on any failure). Returns
// -298 when absent, -299 for a mode other than 0 or 1, -100 without memory, the
// stream's error (or -252) when the item cannot be read whole; mode 1 also gives -252
// when nothing could be read.
[[nodiscard]] Result LoadResourceItem(IFile* file, int16_t id, int mode, void** outBlock);
[[nodiscard]] Result FreeResourceItem(void* block);
// LoadResourceItem with -105 for memory.
[[nodiscard]] Result LoadResourceArray(IFile* file, int16_t id, int mode, void** outBlock);
[[nodiscard]] Result FreeResourceArray(void* block);

// Loads an item of NUL-terminated strings ended by an empty string. *outArray gets a
// new array of pointers into the loaded block, one per string, followed by NULL.
// Returns 0, -298 (absent), -100 (memory), or -252 when the table is not terminated
// inside the item (or cannot be read whole); *outArray is NULL on failure.
[[nodiscard]] Result LoadResourceStringTable(IFile* file, int16_t id, char*** outArray);
// Frees the loaded block and, when that succeeded, the array; NULL gives 0.
[[nodiscard]] Result FreeResourceStringTable(char** array);

// Writing ------------------------------------------------------------------------

// Writes an item, replacing any item with that id: the old entry is freed, the
// smallest free entry that holds `size` bytes is reused (the first of equal ones; never
// space a live item also covers), else a new entry at the end of the file is added.
// Returns the bytes written; 0 and nothing changed for id -1, a size above
// MaxIndexedItemSize, a read-only stream or a directory that cannot grow. After a
// short write the id is absent.
[[nodiscard]] size_t WriteIndexedItem(IFile* file, const void* data, size_t size, int16_t id);
// Appends n bytes right after the item (an absent id is written with
// WriteIndexedItem). Returns the bytes written; 0 and nothing written when another
// entry (free ones included) uses that range or the grown size would not fit the
// entry. The size grows only when all n bytes were written.
[[nodiscard]] size_t AppendToIndexedItem(IFile* file, const void* data, size_t n, int16_t id);

}  // namespace krpls::core
