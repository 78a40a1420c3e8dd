// OpFile: the container through which every source hands its items to every
// destination. Items are appended, replayed in order and revisited through 32-bit
// positions.
//
// An item is a 16-bit operator word (operator in the low 12 bits, coordinate format in
// the high 4), a 16-bit payload length n and n payload bytes; operator 0 is the end
// item. An item handed to a caller is one MemAlloc block of n + 4 bytes, the header
// followed by the payload: the caller gets the payload and frees it with OpFileFreeItem.
//
// Memory mode (flag 0x4000) keeps items in virtual-memory blocks; a position is
// (block number << 20) | offset, so an OpFile has at most 4,096 blocks. When an item
// does not fit the rest of a block, an end-of-block mark (four 0xFF bytes) ends it and
// the item goes to offset 0 of the next block. File mode keeps items in a temporary
// file (kept with flag 1, the DEBUG case) or, for sections, in an indexed file; its
// positions are file offsets from the stream's base offset.
//
// An image store (flag 0x1000 with 0x4000) keeps a raster image as rows instead of
// items; see core/image_store.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/memory.h"
#include "core/result_codes.h"
#include "core/vmem.h"

namespace krpls::core {

struct Stream;
struct LzwStream;
struct List;
struct IFile;
struct ImageDescriptor;

// OpFile flags.
inline constexpr uint16_t kOpFileKeepTemp = 0x0001;  // file mode: the temp file stays
inline constexpr uint16_t kOpFileImageStore = 0x1000;
inline constexpr uint16_t kOpFileMemory = 0x4000;

// Operator words with a meaning of their own.
inline constexpr uint16_t kOpEndItem = 0;
inline constexpr uint16_t kOpEndOfBlock = 0xFFFF;  // memory blocks only, length 0xFFFF
inline constexpr uint16_t kOpRawBytes = 0xFFFE;    // raw bytes (no header in memory mode)
inline constexpr uint16_t kOpPlanarBand = 20;
inline constexpr uint16_t kOpPackedBand = 21;
inline constexpr uint16_t kOpNumberMask = 0x0FFF;

inline constexpr size_t kOpItemHeaderBytes = 4;
inline constexpr size_t kOpItemMaxPayload = 65535;

// Positions in memory mode.
inline constexpr int kOpBlockShift = 20;
inline constexpr uint32_t kOpOffsetMask = (uint32_t{1} << kOpBlockShift) - 1;
inline constexpr uint32_t kOpMaxBlocks = 4096;
// Largest memory block: a raw write may end exactly at a block's end, and that offset
// must still fit the low 20 bits of a position.
inline constexpr uint32_t kOpMaxBlockBytes = kOpOffsetMask - 15;

// Result of the write functions when nothing was written.
inline constexpr int64_t kOpWriteFailed = -1;

// One virtual-memory block of a memory-mode OpFile.
struct BlockNode {
  VmHandle handle;
  uint16_t number;
  uint32_t size;
  uint32_t offset;  // of the next read or write in the block
  // Bytes from the block's start that writes have reached; what lies past them reads as
  // zero (the memory of an item block is not cleared when it is made).
  uint32_t filled;
};

struct OpFile {
  Stream* stream;  // file mode
  LzwStream* lzw;  // compressed section, else NULL
  uint16_t flags;  // sections: the flags of the indexed file's stream
  uint16_t lastWasWrite;
  int16_t error;                // pending error of memory mode, image stores and sections
  uint32_t position;            // of the next read or write
  uint32_t endItemPosition;     // where the last end item was written
  ImageDescriptor* descriptor;  // image store, else NULL
  uint32_t blockCapacity;       // usual block size
  uint16_t blockCount;          // blocks made so far; numbers the next
  List* blocks;                 // of BlockNode
  BlockNode* currentBlock;
};

// Item blocks ------------------------------------------------------------------------

// Operator word and payload length of an item handed out by this module.
[[nodiscard]] inline uint16_t OpFileItemOperator(const void* payload) {
  uint16_t word;
  std::memcpy(&word, static_cast<const uint8_t*>(payload) - 4, 2);
  return word;
}
[[nodiscard]] inline uint16_t OpFileItemLength(const void* payload) {
  uint16_t length;
  std::memcpy(&length, static_cast<const uint8_t*>(payload) - 2, 2);
  return length;
}

// Frees an item from OpFileAllocItem or OpFileReadItem; NULL gives 0.
[[nodiscard]] inline Result OpFileFreeItem(void* payload) {
  if (!payload) return kOk;
  return MemFree(static_cast<uint8_t*>(payload) - kOpItemHeaderBytes);
}

// Payload of a new zeroed item block of n payload bytes with its header filled in, or
// NULL when memory runs out or n is above 65,535.
[[nodiscard]] void* OpFileAllocItem(uint16_t operatorWord, size_t n);

// Opening and closing ----------------------------------------------------------------

// New OpFile in *out. 0x4000 gives memory mode (with 0x1000 an image store, whose
// descriptor is made here; ImageStoreOpen sets it up); without 0x4000 the OpFile
// writes to a new temporary file, kept after close when flag 1 is set; 0x4000 | 1 is
// file mode too, and 0x1000 without 0x4000 is dropped. Memory mode needs VmInit.
// Returns 0, -100 (no record), -105 (no descriptor) or the temp file's error; *out is
// NULL on failure.
[[nodiscard]] Result OpFileOpen(OpFile** out, uint16_t flags);

// Memory mode frees every block; file mode ends the data with an end item after a
// write, flushes and frees the LZW layer and closes the stream (deleting the temp file
// unless kept). Frees the record. Returns the first error of the end item, the flush
// and the close; NULL gives 0.
[[nodiscard]] Result OpFileClose(OpFile* op);

// Writing ------------------------------------------------------------------------------

// Writes an item with its header and n payload bytes; returns the item's position, or
// -1 with the error stored: -1104 for n above 65,535, -101 for a 4,097th block or a
// block that cannot be had, -1007 for a block node, -300 when the position names no
// block, or the stream's or LZW layer's error. Operator 0 records endItemPosition.
// Operator 0xFFFE writes raw bytes, without a header in memory mode. In memory mode
// nothing is written while an error is pending. An image store takes operator 21
// items, and operator 20 items when it holds a 1-bit image, as rows instead
// (ImageStoreWriteRasterBand).
[[nodiscard]] int64_t OpFileWriteItem(OpFile* op, uint16_t operatorWord, const void* data,
                                      size_t n);

// OpFileWriteItem with operator 0xFFFE.
[[nodiscard]] int64_t OpFileWriteRaw(OpFile* op, const void* data, size_t n);

// Writes an item from OpFileAllocItem or OpFileReadItem (the caller still frees it)
// with OpFileWriteItem, its operator and its length.
[[nodiscard]] int64_t OpFileWriteBuiltItem(OpFile* op, const void* payload);

// Reading and positioning --------------------------------------------------------------

// The next item as a new block (free it with OpFileFreeItem), or NULL at the end item
// (which stays the next item), at the end of the data or on an error; OpFileGetError
// tells which. An image store hands out its rows as operator 21 items.
[[nodiscard]] void* OpFileReadItem(OpFile* op);
// OpFileReadItem for a loop that is done with its last item: `previous` (an item of an
// earlier read, or NULL) is given up in every case, its block holding the next item when
// it is large enough, so a pass over many records allocates only for the largest.
[[nodiscard]] void* OpFileReadNextItem(OpFile* op, void* previous);

// After a write, ends the data with an end item first. 0, -300 in memory mode when no
// block has the position's number or the offset lies beyond the block (also stored;
// with no blocks at all nothing happens), or the stream's seek error in file mode. An
// image store recomputes its current row (ImageStoreSeek).
[[nodiscard]] Result OpFileSeek(OpFile* op, uint32_t position);

// Seeks to the last end item (after ending a pending write with one), so that items
// appended next overwrite it.
[[nodiscard]] Result OpFileSeekToEndMarker(OpFile* op);

// The pending error: the OpFile's own, else the stream's, else the LZW layer's; 0 for
// NULL.
[[nodiscard]] Result OpFileGetError(const OpFile* op);

// Trims the image-store block that holds the last end item (ImageStoreFlushRow); 0 in
// file mode.
[[nodiscard]] int64_t OpFileFlushImageRows(OpFile* op);

// A deep copy of a memory-mode OpFile in *copy: an image store is cloned, any other
// gets the same flags and a copy of every block (sizes, numbers, offsets) and the
// same positions. 0, -1007 when a node cannot be made (and for a file-mode source,
// which has no blocks to copy), -101 when a block cannot be allocated or locked; *copy
// is NULL on failure.
[[nodiscard]] Result CopyMemoryOpFile(OpFile* source, OpFile** copy);

// Block access, shared with the image store -------------------------------------------

// The block numbered `number`, or NULL.
[[nodiscard]] BlockNode* OpFileFindBlock(const OpFile* op, uint32_t number);
// Makes the block that `position` lies in current, with its offset taken from the
// position. NULL, with -300 stored, when no block has that number or the offset lies
// beyond its end; NULL without an error when the OpFile has no current block.
[[nodiscard]] BlockNode* OpFileSyncBlock(OpFile* op);
// Appends a zeroed block of `size` bytes numbered blockCount. 0, -101 (the 4,097th block
// or no virtual memory) or -1007 (no node); nothing is stored in the OpFile.
[[nodiscard]] Result OpFileAppendBlock(OpFile* op, uint32_t size, BlockNode** out);
// Frees every block; the block count, the current block and the position restart.
void OpFileFreeBlocks(OpFile* op);
// Copies n bytes at `offset` of the block (the caller keeps them inside it); 0 or -101
// when the block cannot be locked.
[[nodiscard]] Result OpFileReadBlock(const BlockNode* block, uint32_t offset, void* destination,
                                     size_t n);
// Stores `code` unless an error is pending; returns the pending error.
Result OpFileSetError(OpFile* op, Result code);

// Sections in indexed files ------------------------------------------------------------

// An indexed file with at most one section being written and one being read.
struct IndexedFileHandle {
  IFile* file;
  int32_t writeEntry;  // directory index of the section being written, -1 when none
  OpFile* writer;
  int32_t readEntry;  // directory index of the section being read, -1 when none
  OpFile* reader;
};

// Open an indexed file by name, a new temporary one (type 0, deleted when closed) or
// one on a caller's stream. 0, -100 (no handle) or the indexed file's open error;
// *out is NULL on failure.
[[nodiscard]] Result OpenIndexedFileHandle(IndexedFileHandle** out, const char* path,
                                           uint16_t streamFlags, uint16_t type);
[[nodiscard]] Result CreateTempIndexedFileHandle(IndexedFileHandle** out);
[[nodiscard]] Result OpenIndexedFileHandleOnStream(IndexedFileHandle** out, Stream* stream,
                                                   uint16_t type);
// Both end an open section first and free the handle; Close also closes the stream,
// Free leaves it open. The first error; NULL gives 0.
[[nodiscard]] Result CloseIndexedFileHandle(IndexedFileHandle* handle);
[[nodiscard]] Result FreeIndexedFileHandle(IndexedFileHandle* handle);

// Section OpFiles share the indexed file's stream: they are ended with EndOpFileSection
// or CloseOpFileSection, never with OpFileClose.
//
// Starts a section with that id at the end of the file: *out is a file-mode OpFile on
// the indexed file's stream, LZW-compressed when the file has the compressed-sections
// flag. An earlier section with that id is dropped from the directory. 0, or -100
// (also when a section is already being written or the directory cannot grow).
[[nodiscard]] Result BeginOpFileSection(IndexedFileHandle* handle, int16_t id, OpFile** out);

// Ends the section being written: an end item after a write, the LZW layer flushed and
// freed, then the entry's size is set to cover everything written, and the section's
// OpFile freed. 0, or the first error of the section (its writes, the flush, or -1104
// when the size does not fit the file's entries).
[[nodiscard]] Result EndOpFileSection(IndexedFileHandle* handle);

// A reading OpFile at the start of the section with that id. 0, 1 when no entry has
// that id, -100 (also when a section is already being read).
[[nodiscard]] Result OpenOpFileSection(IndexedFileHandle* handle, int16_t id, OpFile** out);
void CloseOpFileSection(IndexedFileHandle* handle);

// Writes every item of the section to `destination` with OpFileWriteBuiltItem. 0, 1
// when the section is absent, -100, or the first error of reading the section or of
// writing to the destination.
[[nodiscard]] Result CopySectionToOpFile(IndexedFileHandle* handle, int16_t id,
                                         OpFile* destination);

// A file-mode OpFile on the indexed file's stream for reading items at entry offsets
// with OpFileSeek and OpFileReadItem, or NULL. It never writes. FreeIndexedFileOpFile
// frees it; the stream stays open.
[[nodiscard]] OpFile* OpenIndexedFileOpFile(IFile* file);
void FreeIndexedFileOpFile(OpFile* op);

}  // namespace krpls::core
