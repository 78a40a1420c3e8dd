// Operator files: item framing, memory blocks, temp files and sections in indexed
// files. The image store's own row handling lives in image_store.cpp.
#include "core/opfile.h"

#include <algorithm>
#include <cstring>

#include "core/files.h"
#include "core/ifile.h"
#include "core/image_store.h"
#include "core/list.h"
#include "core/lzw.h"
#include "core/stream.h"

namespace krpls::core {

namespace {

// A temp file that is written and read back.
constexpr uint16_t kTempStreamFlags = kStreamCreate | kStreamCreateNew | kStreamReadModifyWrite;

// An item needs room for its own end-of-block mark after it.
constexpr size_t kEndOfBlockRoom = 4;

// The flag is set once in OpFileOpen and picks the mode in every item call: blocks in virtual
// memory when set, a stream otherwise.
bool IsMemory(const OpFile* op) {
  return (op->flags & kOpFileMemory) != 0;
}
bool IsImageStore(const OpFile* op) {
  // The descriptor is tested as well as the flag, because the row code reads the image's layout
  // from it.
  return IsMemory(op) && (op->flags & kOpFileImageStore) != 0 && op->descriptor != nullptr;
}

uint32_t BlockPosition(const BlockNode* block) {
  // The number takes the 12 high bits and the byte offset the 20 below, so block 3 at offset 16
  // gives 0x300010. OpFileSyncBlock compares this value with op->position, so whoever moves
  // block->offset must update the position too.
  return (uint32_t{block->number} << kOpBlockShift) | block->offset;
}

// Written byte by byte, low byte first, so the framing is the same on every host: length 0x0102 is
// stored as 02 01.
void PutHeader(uint8_t* out, uint16_t operatorWord, uint16_t length) {
  out[0] = static_cast<uint8_t>(operatorWord);
  out[1] = static_cast<uint8_t>(operatorWord >> 8);
  out[2] = static_cast<uint8_t>(length);
  out[3] = static_cast<uint8_t>(length >> 8);
}

uint16_t GetU16(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

// Bits outside the number mask are ignored, so an end item is recognised whatever else its
// operator word carries.
bool IsEndItem(uint16_t operatorWord) {
  return (operatorWord & kOpNumberMask) == kOpEndItem;
}

// Positions are 32 bits wide and returned in 64, so the failure value can never be mistaken for a
// start position; callers test the sign.
int64_t FailWrite(OpFile* op, Result code) {
  (void)OpFileSetError(op, code);
  return kOpWriteFailed;
}

void* FailRead(OpFile* op, Result code) {
  (void)OpFileSetError(op, code);
  return nullptr;
}

// Copies an optional header and then the data to `offset`. Bounds are not checked here: the caller
// must have made sure that header and data end within block->size.
Result BlockWrite(BlockNode* block, uint32_t offset, const uint8_t* header, const void* data,
                  size_t n) {
  auto* base = static_cast<uint8_t*>(VmLock(block->handle));
  if (!base) return kErrVirtualMemory;
  uint8_t* at = base + offset;
  if (header) {
    std::memcpy(at, header, kOpItemHeaderBytes);
    at += kOpItemHeaderBytes;
  }
  // End items and marks come with a null data pointer, which memcpy must not be given even for
  // zero bytes.
  if (n) std::memcpy(at, data, n);
  (void)VmUnlock(block->handle);
  VmMarkDirty(block->handle);
  // A high-water mark that only grows: four header bytes and 6 data bytes at offset 16 raise it to
  // 26, while rewriting an earlier item leaves it alone. ReadMemory and CopyMemoryOpFile rely on
  // it to stay off bytes that were never written.
  block->filled = std::max(block->filled, static_cast<uint32_t>(at + n - base));
  return kOk;
}

// Ends the data of a block so that readers go on at the next one.
Result WriteEndOfBlockMark(BlockNode* block, uint32_t offset) {
  // With fewer than four bytes left ReadMemory cannot fetch a header and moves on by itself. The
  // sum is made in 64 bits so that it cannot wrap.
  if (uint64_t{offset} + kEndOfBlockRoom > block->size) return kOk;  // reads as ended anyway
  uint8_t mark[kOpItemHeaderBytes];
  // The length is a filler; ReadMemory acts on the operator word before it looks at the length.
  PutHeader(mark, kOpEndOfBlock, 0xFFFF);
  return BlockWrite(block, offset, mark, nullptr, 0);
}

// Memory mode --------------------------------------------------------------------------

int64_t WriteMemory(OpFile* op, uint16_t operatorWord, const void* data, size_t n) {
  // An error sticks: once one is recorded no further item reaches a block, so a caller may write a
  // whole run and ask for the error at the end.
  if (op->error) return kOpWriteFailed;
  const bool raw = operatorWord == kOpRawBytes;
  const bool store = (op->flags & kOpFileImageStore) != 0;
  // Stored rows are packed back to back, so a row needs exactly its own bytes.
  const size_t room = raw && (n >= 8 || store) ? n : n + kOpItemHeaderBytes + kEndOfBlockRoom;

  // Null in a new file and after OpFileFreeBlocks; the write then goes straight to appending a
  // block.
  BlockNode* block = op->currentBlock;
  if (block) {
    block = OpFileSyncBlock(op);
    if (!block) return kOpWriteFailed;
  }
  // For a framed item of 4 bytes the room is 4 + 4 + 4 = 12, so at offset 90 of a 100-byte block
  // the item moves on, since 102 is past the end.
  if (block && uint64_t{block->offset} + room > block->size) {
    if (!store) {
      Result r = WriteEndOfBlockMark(block, block->offset);
      if (r) return FailWrite(op, r);
    }
    // After a seek back, later blocks already exist and are written over in list order; a new one
    // is appended only when none of them is large enough.
    block = static_cast<BlockNode*>(ListNext(block));
    while (block && block->size < room) {
      // A skipped block must not replay what it held before.
      if (!store) {
        Result r = WriteEndOfBlockMark(block, 0);
        if (r) return FailWrite(op, r);
      }
      block->offset = 0;
      block = static_cast<BlockNode*>(ListNext(block));
    }
    // The offset still stands where the block was last read or written, so it goes back to 0
    // before the block is filled again.
    if (block) block->offset = 0;
  }
  if (!block) {
    // An item larger than the usual capacity gets a block of its own size: with a capacity of
    // 1000, a framed item of 1500 bytes gets 1508.
    const uint32_t size = static_cast<uint32_t>(std::max<size_t>(op->blockCapacity, room));
    Result r = OpFileAppendBlock(op, size, &block);
    if (r) return FailWrite(op, r);
  }
  op->currentBlock = block;

  // Taken before the offset advances, so the caller gets the position of the item itself and can
  // hand it to OpFileSeek.
  const uint32_t start = BlockPosition(block);
  uint8_t header[kOpItemHeaderBytes];
  // The cast loses nothing, because OpFileWriteItem has already refused payloads that do not fit
  // 16 bits.
  PutHeader(header, operatorWord, static_cast<uint16_t>(n));
  Result r = BlockWrite(block, block->offset, raw ? nullptr : header, data, n);
  if (r) return FailWrite(op, r);
  // The room for the end-of-block mark is reserved but not consumed: an item of 10 bytes asks for
  // 18 and advances by 14, and the next item starts where the mark would have gone.
  block->offset += static_cast<uint32_t>(raw ? n : n + kOpItemHeaderBytes);
  op->position = BlockPosition(block);
  return start;
}

// A block for an item of itemBytes: the earlier item's block when it holds it, else a
// new one (the earlier block is freed). The bytes past the item are zero either way, as
// in a new block. `reuse` is given up in every case.
uint8_t* ItemBlock(size_t itemBytes, uint8_t*& reuse) {
  // `reuse` points at the header, not the payload. It is a reference so that OpFileReadNextItem
  // can tell from a null that the block has been taken over and must not be freed again.
  uint8_t* block = reuse;
  reuse = nullptr;
  if (block && MemUsableSize(block) >= itemBytes) {
    // The earlier length must be read now, before the caller copies the new header over it. Going
    // from a 20-byte payload to a 10-byte one clears bytes 14 to 23 of the block.
    const size_t before = size_t{OpFileItemLength(block + kOpItemHeaderBytes)} + kOpItemHeaderBytes;
    if (before > itemBytes) std::memset(block + itemBytes, 0, before - itemBytes);
    return block;
  }
  if (block) (void)MemFree(block);
  return static_cast<uint8_t*>(MemAlloc(itemBytes));
}

void* ReadMemory(OpFile* op, uint8_t*& reuse) {
  // A file without blocks reads as ended; no error is recorded for it.
  if (op->error || !op->currentBlock) return nullptr;
  BlockNode* block = OpFileSyncBlock(op);
  if (!block) return nullptr;
  // The store builds its items itself and does not take `reuse`, which OpFileReadNextItem then
  // frees.
  if (IsImageStore(op)) return ImageStoreReadItem(op);

  for (;;) {
    // Each pass looks at one header and repeats only after stepping to the next block, so the loop
    // ends with the list. The block stays locked until its item is copied, and every way out has
    // to unlock it.
    auto* base = static_cast<uint8_t*>(VmLock(block->handle));
    if (!base) return FailRead(op, kErrVirtualMemory);
    // The default covers a block whose remaining bytes cannot hold a header: it counts as ended.
    uint16_t operatorWord = kOpEndOfBlock;
    uint16_t length = 0;
    if (uint64_t{block->offset} + kOpItemHeaderBytes <= block->size) {
      // Bytes no write has reached are zero: an end item.
      uint8_t header[kOpItemHeaderBytes] = {};
      // Blocks of item files are allocated uncleared, so only written bytes may be copied. With
      // filled at 10 and the offset at 8, two bytes are copied and the rest of the header stays
      // zero.
      if (block->filled > block->offset) {
        std::memcpy(header, base + block->offset,
                    std::min<size_t>(block->filled - block->offset, kOpItemHeaderBytes));
      }
      operatorWord = GetU16(header);
      length = GetU16(header + 2);
    }
    if (operatorWord == kOpEndOfBlock) {
      (void)VmUnlock(block->handle);
      auto* next = static_cast<BlockNode*>(ListNext(block));
      // A mark in the last block ends the reading without an error, and the position stays on the
      // mark.
      if (!next) return nullptr;
      next->offset = 0;
      block = next;
      op->currentBlock = block;
      op->position = BlockPosition(block);
      continue;
    }
    if (IsEndItem(operatorWord)) {
      (void)VmUnlock(block->handle);
      return nullptr;  // the end item stays the next item
    }
    const size_t itemBytes = size_t{length} + kOpItemHeaderBytes;
    // A length that runs past the block means the framing is broken, and copying by it would read
    // beyond the block's memory.
    if (uint64_t{block->offset} + itemBytes > block->size) {
      (void)VmUnlock(block->handle);
      return FailRead(op, kErrImageStore);
    }
    uint8_t* item = ItemBlock(itemBytes, reuse);
    if (!item) {
      (void)VmUnlock(block->handle);
      return FailRead(op, kErrNoMemoryBlock);
    }
    // The header is copied along with the payload, because OpFileItemOperator and OpFileItemLength
    // find their values through the payload pointer.
    std::memcpy(item, base + block->offset, itemBytes);
    (void)VmUnlock(block->handle);
    block->offset += static_cast<uint32_t>(itemBytes);
    op->position = BlockPosition(block);
    // The result points past the header and so is not the start of a heap block: MemFree would
    // refuse it. It must go to OpFileFreeItem or back into OpFileReadNextItem as `previous`.
    return item + kOpItemHeaderBytes;
  }
}

Result SeekMemory(OpFile* op, uint32_t position) {
  // Any position is accepted while there are no blocks. The list can be missing or merely empty,
  // the latter after OpFileFreeBlocks or a failed append.
  if (!op->blocks || !ListHead(op->blocks)) return kOk;
  BlockNode* block = OpFileFindBlock(op, position >> kOpBlockShift);
  const uint32_t offset = position & kOpOffsetMask;
  // An offset equal to the size is valid: it is the place right after a full block, from which
  // reads and writes both go on to the next one.
  if (!block || offset > block->size) {
    (void)OpFileSetError(op, kErrImageStore);
    return kErrImageStore;
  }
  block->offset = offset;
  op->currentBlock = block;
  op->position = position;
  return kOk;
}

// File mode ------------------------------------------------------------------------------

uint32_t StreamPosition(const Stream* stream) {
  return static_cast<uint32_t>(stream->position - stream->baseOffset);
}

// The decoder is asked first because it sits on top of the stream. The fallback covers a short
// transfer for which no layer recorded an error.
Result StreamFailure(const OpFile* op, Result fallback) {
  if (op->lzw && op->lzw->error) return op->lzw->error;
  if (op->stream->error) return op->stream->error;
  if (op->stream->writeError) return op->stream->writeError;
  return fallback;
}

// The reader and the writer of an indexed file share one stream, so each OpFile keeps its own
// position and restores it here before it transfers anything.
Result PlaceStream(OpFile* op) {
  Stream* stream = op->stream;
  if (StreamPosition(stream) == op->position) return kOk;
  return stream->seek(stream, op->position, kSeekStart);
}

bool WriteBytes(OpFile* op, const void* data, size_t n) {
  if (n == 0) return true;
  if (op->lzw) return LzwStreamWrite(op->lzw, data, n) == n;
  return op->stream->write(op->stream, data, n) == n;
}

bool ReadBytes(OpFile* op, void* data, size_t n) {
  if (n == 0) return true;
  if (op->lzw) return LzwStreamRead(op->lzw, data, n) == n;
  return op->stream->read(op->stream, data, n) == n;
}

int64_t WriteFile(OpFile* op, uint16_t operatorWord, const void* data, size_t n) {
  if (!op->stream) return FailWrite(op, kErrWrite);
  Result r = PlaceStream(op);
  if (r) return FailWrite(op, r);
  uint8_t header[kOpItemHeaderBytes];
  PutHeader(header, operatorWord, static_cast<uint16_t>(n));
  if (!WriteBytes(op, header, sizeof header) || !WriteBytes(op, data, n)) {
    return FailWrite(op, StreamFailure(op, kErrWrite));
  }
  // The position moves only after header and data have both been written; after a failure it still
  // names the start of the item.
  const uint32_t start = op->position;
  // Read back from the stream instead of adding the item size, since compressed items take a
  // different number of bytes there.
  op->position = StreamPosition(op->stream);
  return start;
}

void* ReadFile(OpFile* op, uint8_t*& reuse) {
  if (!op->stream) return FailRead(op, kErrRead);
  Result r = PlaceStream(op);
  if (r) return FailRead(op, r);
  uint8_t header[kOpItemHeaderBytes];
  if (!ReadBytes(op, header, sizeof header)) return FailRead(op, StreamFailure(op, kErrShortRead));
  const uint16_t operatorWord = GetU16(header);
  const uint16_t length = GetU16(header + 2);
  // In an uncompressed file the position stays on the end item: PlaceStream returns there and the
  // next read ends again.
  if (IsEndItem(operatorWord)) {
    // A compressed section cannot be re-read from the middle; the next read goes on
    // past the end code and fails instead of restarting the decoder there.
    if (op->lzw) op->position = StreamPosition(op->stream);
    return nullptr;
  }
  uint8_t* item = ItemBlock(size_t{length} + kOpItemHeaderBytes, reuse);
  if (!item) return FailRead(op, kErrNoMemoryBlock);
  std::memcpy(item, header, sizeof header);
  // ItemBlock has already taken over the earlier item's block, so on failure this is the only
  // place left that can free it.
  if (!ReadBytes(op, item + kOpItemHeaderBytes, length)) {
    (void)MemFree(item);
    return FailRead(op, StreamFailure(op, kErrShortRead));
  }
  op->position = StreamPosition(op->stream);
  return item + kOpItemHeaderBytes;
}

// Frees the record and what hangs on it, but neither stream nor decoder. OpFileClose ends those,
// and frees the virtual memory of the blocks, before it calls this.
void FreeRecord(OpFile* op) {
  if (op->descriptor) {
    // A store of direct colours has no palette: freeing NULL would sound the bad-free alarm.
    if (op->descriptor->rowBuffer) (void)MemFree(op->descriptor->rowBuffer);
    if (op->descriptor->palette) (void)MemFree(op->descriptor->palette);
    (void)MemFree(op->descriptor);
  }
  (void)ListDestroy(op->blocks);
  (void)MemFree(op);
}

// Ends a pending write with an end item; 0 or the error of that write.
Result EndPendingWrite(OpFile* op) {
  if (!op->lastWasWrite) return kOk;
  const int64_t written = OpFileWriteItem(op, kOpEndItem, nullptr, 0);
  // Cleared after the write, because OpFileWriteItem sets the flag again for the end item itself.
  op->lastWasWrite = 0;
  if (written >= 0) return kOk;
  return op->error ? op->error : kErrWrite;
}

}  // namespace

// Block access ------------------------------------------------------------------------------

Result OpFileSetError(OpFile* op, Result code) {
  // The first error wins and is also what comes back: after -106, reporting -108 changes nothing
  // and returns -106.
  if (!op->error) op->error = static_cast<int16_t>(code);
  return op->error;
}

BlockNode* OpFileFindBlock(const OpFile* op, uint32_t number) {
  if (!op->blocks) return nullptr;
  for (auto* block = static_cast<BlockNode*>(ListHead(op->blocks)); block;
       block = static_cast<BlockNode*>(ListNext(block))) {
    if (block->number == number) return block;
  }
  return nullptr;
}

BlockNode* OpFileSyncBlock(OpFile* op) {
  BlockNode* block = op->currentBlock;
  if (!block) return nullptr;
  // op->position is the authority and the current block only a shortcut. When the two disagree,
  // the block is looked up by number and its offset set from the position.
  if (BlockPosition(block) == op->position) return block;
  block = OpFileFindBlock(op, op->position >> kOpBlockShift);
  const uint32_t offset = op->position & kOpOffsetMask;
  if (!block || offset > block->size) {
    (void)OpFileSetError(op, kErrImageStore);
    return nullptr;
  }
  block->offset = offset;
  op->currentBlock = block;
  return block;
}

Result OpFileAppendBlock(OpFile* op, uint32_t size, BlockNode** out) {
  *out = nullptr;
  // The block number must fit the 12 high bits of a position.
  if (op->blockCount >= kOpMaxBlocks || size > kOpMaxBlockBytes) return kErrVirtualMemory;
  if (!op->blocks) {
    op->blocks = ListCreate();
    if (!op->blocks) return kErrInsufficientMemory;
  }
  auto* block = static_cast<BlockNode*>(ListNewNode(sizeof(BlockNode)));
  if (!block) return kErrInsufficientMemory;
  // Stored rows are read back whether written or not, so only a store's blocks start
  // cleared; item readers stop where writes did.
  block->handle = VmAlloc(IsImageStore(op) ? 0 : kVmUncleared, size);
  if (!block->handle) {
    (void)ListFreeNode(block);
    return kErrVirtualMemory;
  }
  // Blocks are only ever appended, so the numbers run from 0 in list order, and a position finds
  // its block by number.
  block->number = op->blockCount;
  block->size = size;
  block->offset = 0;
  block->filled = 0;
  (void)ListAppend(op->blocks, block);
  ++op->blockCount;
  *out = block;
  return kOk;
}

void OpFileFreeBlocks(OpFile* op) {
  if (op->blocks) {
    // The handle is stored in the node, so the memory it names has to be released before the node.
    // The list itself is kept, and the next write starts again at block 0.
    while (void* block = ListPopHead(op->blocks)) {
      (void)VmFree(static_cast<BlockNode*>(block)->handle);
      (void)ListFreeNode(block);
    }
  }
  op->blockCount = 0;
  op->currentBlock = nullptr;
  op->position = 0;
  op->endItemPosition = 0;
}

Result OpFileReadBlock(const BlockNode* block, uint32_t offset, void* destination, size_t n) {
  auto* base = static_cast<const uint8_t*>(VmLock(block->handle));
  if (!base) return kErrVirtualMemory;
  // The caller answers for offset + n staying within the block; nothing here checks it.
  if (n) std::memcpy(destination, base + offset, n);
  (void)VmUnlock(block->handle);
  return kOk;
}

// Items -------------------------------------------------------------------------------------

void* OpFileAllocItem(uint16_t operatorWord, size_t n) {
  // Checked before the header is added, because the length must fit the header's 16 bits. The
  // payload starts out as zeros, as MemAlloc clears it.
  if (n > kOpItemMaxPayload) return nullptr;
  auto* item = static_cast<uint8_t*>(MemAlloc(n + kOpItemHeaderBytes));
  if (!item) return nullptr;
  PutHeader(item, operatorWord, static_cast<uint16_t>(n));
  return item + kOpItemHeaderBytes;
}

Result OpFileOpen(OpFile** out, uint16_t flags) {
  *out = nullptr;
  // Only a temp file can be kept, so that request overrides memory mode. The store flag, in turn,
  // means nothing without memory mode and is dropped on the next line.
  if ((flags & kOpFileMemory) && (flags & kOpFileKeepTemp)) flags &= ~kOpFileMemory;
  if (!(flags & kOpFileMemory)) flags &= ~kOpFileImageStore;

  // MemAlloc clears the record, so pointers, error and positions start at zero and FreeRecord can
  // run at any point from here on.
  auto* op = static_cast<OpFile*>(MemAlloc(sizeof(OpFile)));
  if (!op) return kErrNoMemory;
  op->flags = flags;
  op->blockCapacity = std::min(VmBlockSize(), kOpMaxBlockBytes);
  if (flags & kOpFileImageStore) {
    op->descriptor = static_cast<ImageDescriptor*>(MemAlloc(sizeof(ImageDescriptor)));
    if (!op->descriptor) {
      FreeRecord(op);
      return kErrNoMemoryBlock;
    }
  }
  if (!(flags & kOpFileMemory)) {
    Result r = OpenTempFileStream(&op->stream, kTempStreamFlags, (flags & kOpFileKeepTemp) != 0);
    if (r) {
      FreeRecord(op);
      return r;
    }
  }
  *out = op;
  return kOk;
}

Result OpFileClose(OpFile* op) {
  if (!op) return kOk;
  Result result = kOk;
  if (IsMemory(op)) {
    // A pending end item is not written in memory mode, since the blocks are thrown away at once.
    OpFileFreeBlocks(op);
  } else {
    // The order matters: the end item still passes through the compressor, and the compressor must
    // finish before its stream is closed. Later steps run even after a failure, and the first
    // error is the one returned.
    result = EndPendingWrite(op);
    if (op->lzw) {
      Result r = DestroyLzwStream(op->lzw);
      op->lzw = nullptr;
      if (!result) result = r;
    }
    if (op->stream) {
      Result r = op->stream->close(op->stream);
      op->stream = nullptr;
      if (!result) result = r;
    }
  }
  FreeRecord(op);
  return result;
}

int64_t OpFileWriteItem(OpFile* op, uint16_t operatorWord, const void* data, size_t n) {
  if (!op) return kOpWriteFailed;
  // The item length is 16 bits.
  if (n > kOpItemMaxPayload) return FailWrite(op, kErrValueOutOfBounds);
  // Band items become rows of an image store, whoever wrote them.
  if (IsImageStore(op)) {
    const uint16_t number = operatorWord & kOpNumberMask;
    // A planar band becomes rows only at 1 bit per pixel; at other depths it is stored as an
    // ordinary item.
    if (number == kOpPackedBand || (number == kOpPlanarBand && op->descriptor->bitsPerPixel == 1)) {
      op->lastWasWrite = 1;
      return ImageStoreWriteRasterBand(op, operatorWord, data, n);
    }
  }
  // Noted before the write moves the position. If the item does not fit the current memory block,
  // this place gets an end-of-block mark or is too short for a header, and a reader starting there
  // still reaches the end item in the next block.
  if (IsEndItem(operatorWord)) op->endItemPosition = op->position;
  op->lastWasWrite = 1;
  if (IsMemory(op)) return WriteMemory(op, operatorWord, data, n);
  return WriteFile(op, operatorWord, data, n);
}

int64_t OpFileWriteRaw(OpFile* op, const void* data, size_t n) {
  return OpFileWriteItem(op, kOpRawBytes, data, n);
}

int64_t OpFileWriteBuiltItem(OpFile* op, const void* payload) {
  if (!op || !payload) return kOpWriteFailed;
  // Operator and length come from the header in front of the payload, so the payload must be one
  // made by OpFileAllocItem or returned by a read.
  return OpFileWriteItem(op, OpFileItemOperator(payload), payload, OpFileItemLength(payload));
}

void* OpFileReadItem(OpFile* op) {
  return OpFileReadNextItem(op, nullptr);
}

void* OpFileReadNextItem(OpFile* op, void* previous) {
  uint8_t* reuse = previous ? static_cast<uint8_t*>(previous) - kOpItemHeaderBytes : nullptr;
  void* item = nullptr;
  if (op) {
    // A read cancels the pending end item; otherwise the next seek or close would write one at the
    // reading position.
    op->lastWasWrite = 0;
    item = IsMemory(op) ? ReadMemory(op, reuse) : ReadFile(op, reuse);
  }
  // Still set when the reader stopped before it needed a block, as at an end item. `previous` is
  // therefore used up in every case and the caller must not touch it again.
  if (reuse) (void)MemFree(reuse);
  return item;
}

Result OpFileSeek(OpFile* op, uint32_t position) {
  if (!op) return kErrNoMemory;
  (void)EndPendingWrite(op);
  if (IsImageStore(op)) return ImageStoreSeek(op, position);
  if (IsMemory(op)) return SeekMemory(op, position);
  op->position = position;
  if (!op->stream) return kErrSeek;
  return op->stream->seek(op->stream, position, kSeekStart);
}

Result OpFileSeekToEndMarker(OpFile* op) {
  if (!op) return kErrNoMemory;
  // The end item that a pending write gets is the last one.
  (void)EndPendingWrite(op);
  // The argument is evaluated before OpFileSeek runs, so leaving the pending write to that
  // function would pass the old end position.
  return OpFileSeek(op, op->endItemPosition);
}

Result OpFileGetError(const OpFile* op) {
  if (!op) return kOk;
  // For a store the record's own error is the whole answer, zero included; a file-backed OpFile
  // also asks its stream and then its decoder.
  if (IsImageStore(op) || op->error) return op->error;
  if (op->stream && op->stream->error) return op->stream->error;
  if (op->lzw) return op->lzw->error;
  return kOk;
}

int64_t OpFileFlushImageRows(OpFile* op) {
  if (!op || !IsMemory(op)) return 0;
  return ImageStoreFlushRow(op);
}

Result CopyMemoryOpFile(OpFile* source, OpFile** copy) {
  *copy = nullptr;
  if (!source) return kErrInsufficientMemory;
  if (IsImageStore(source)) return CloneImageStore(source, copy);
  if (!IsMemory(source)) return kErrInsufficientMemory;

  auto* op = static_cast<OpFile*>(MemAlloc(sizeof(OpFile)));
  if (!op) return kErrInsufficientMemory;
  op->flags = source->flags;
  // Carried over so that a copy taken in the middle of writing adds its own end item at its first
  // seek.
  op->lastWasWrite = source->lastWasWrite;
  op->error = source->error;
  op->position = source->position;
  op->endItemPosition = source->endItemPosition;
  op->blockCapacity = source->blockCapacity;
  op->blocks = ListCreate();
  Result result = op->blocks ? kOk : kErrInsufficientMemory;
  for (auto* from = source->blocks ? static_cast<BlockNode*>(ListHead(source->blocks)) : nullptr;
       from && !result; from = static_cast<BlockNode*>(ListNext(from))) {
    auto* to = static_cast<BlockNode*>(ListNewNode(sizeof(BlockNode)));
    if (!to) {
      result = kErrInsufficientMemory;
      break;
    }
    *to = *from;
    // The node was copied whole, so until this line its handle names the source's memory. On
    // failure only the node is freed, never that handle.
    to->handle = VmAlloc(IsImageStore(source) ? 0 : kVmUncleared, from->size);
    if (!to->handle) {
      (void)ListFreeNode(to);
      result = kErrVirtualMemory;
      break;
    }
    (void)ListAppend(op->blocks, to);
    const void* bytes = VmLock(from->handle);
    void* target = bytes ? VmLock(to->handle) : nullptr;
    if (target) {
      // Bytes past `filled` were never written and readers treat them as zero, so they need not be
      // copied.
      std::memcpy(target, bytes, IsImageStore(source) ? from->size : from->filled);
      (void)VmUnlock(to->handle);
      VmMarkDirty(to->handle);
    }
    if (bytes) (void)VmUnlock(from->handle);
    if (!target) result = kErrVirtualMemory;
    // The copy must point at its own node; keeping the source's pointer would let reads and writes
    // move the other file's block.
    if (from == source->currentBlock) op->currentBlock = to;
  }
  op->blockCount = source->blockCount;
  if (result) {
    (void)OpFileClose(op);
    return result;
  }
  *copy = op;
  return kOk;
}

// Sections in indexed files -------------------------------------------------------------

namespace {

Result NewHandle(IndexedFileHandle** out) {
  *out = static_cast<IndexedFileHandle*>(MemAlloc(sizeof(IndexedFileHandle)));
  // The handle is cleared memory, but 0 is a valid directory index, so both entry fields are set
  // to -1 to mean none.
  if (!*out) return kErrNoMemory;
  (*out)->writeEntry = -1;
  (*out)->readEntry = -1;
  return kOk;
}

// Wraps an opened indexed file, or closes it again when the handle cannot be made.
Result FinishHandle(IndexedFileHandle** out, IFile* file, Result opened, bool ownsStream) {
  // When the opening itself failed there is no file to close. Otherwise `ownsStream` decides
  // whether a failure here also closes the stream or leaves it to the caller who supplied it.
  if (opened) return opened;
  Result r = NewHandle(out);
  if (r) {
    (void)(ownsStream ? CloseIndexedFileAndStream(file) : CloseIndexedFile(file));
    return r;
  }
  (*out)->file = file;
  return kOk;
}

bool IsCompressed(const IFile* file) {
  return (file->typeWord & kIFileCompressedSections) != 0;
}

// A file-mode OpFile on the indexed file's stream at `position`; NULL without memory.
OpFile* NewStreamOpFile(IFile* file, uint32_t position, bool compressed) {
  auto* op = static_cast<OpFile*>(MemAlloc(sizeof(OpFile)));
  if (!op) return nullptr;
  op->stream = file->stream;
  // With the memory flags masked out, the item functions always take the stream path, whatever the
  // indexed file's flags hold.
  op->flags = file->streamFlags & ~(kOpFileMemory | kOpFileImageStore);
  op->position = position;
  if (compressed && CreateLzwStream(&op->lzw, file->stream) != kOk) {
    (void)MemFree(op);
    return nullptr;
  }
  return op;
}

// The stream belongs to the indexed file and stays open. No end item is written either, so a
// writer has to go through EndOpFileSection.
void FreeStreamOpFile(OpFile* op) {
  if (!op) return;
  (void)DestroyLzwStream(op->lzw);
  (void)MemFree(op);
}

// The reading OpFile of a section; 1 when absent.
Result OpenSectionReader(IndexedFileHandle* handle, int16_t id, OpFile** out, int32_t* index) {
  *out = nullptr;
  IFile* file = handle->file;
  // The free id marks unused directory entries, so a search for it could turn up an empty slot as
  // if it were a section.
  IFileEntry* entry = id == kIFileFreeId ? nullptr : FindIndexedEntry(file, id);
  if (!entry) return 1;
  OpFile* op = NewStreamOpFile(file, entry->offset, IsCompressed(file));
  if (!op) return kErrNoMemory;
  Result r = file->stream->seek(file->stream, entry->offset, kSeekStart);
  if (r) {
    FreeStreamOpFile(op);
    return r;
  }
  // The handle keeps an index instead of a pointer into the directory, and EndOpFileSection finds
  // the entry again through it.
  if (index) *index = static_cast<int32_t>(entry - file->directory);
  *out = op;
  return kOk;
}

Result EndOpenSections(IndexedFileHandle* handle) {
  // Both sections use the file's stream and have to be finished before the callers close it. Only
  // ending the writer can give an error.
  Result r = EndOpFileSection(handle);
  CloseOpFileSection(handle);
  return r;
}

}  // namespace

Result OpenIndexedFileHandle(IndexedFileHandle** out, const char* path, uint16_t streamFlags,
                             uint16_t type) {
  *out = nullptr;
  IFile* file = nullptr;
  Result r = OpenIndexedFileByName(&file, path, streamFlags, type);
  return FinishHandle(out, file, r, true);
}

Result CreateTempIndexedFileHandle(IndexedFileHandle** out) {
  *out = nullptr;
  IFile* file = nullptr;
  Result r = CreateTempIndexedFile(&file);
  return FinishHandle(out, file, r, true);
}

Result OpenIndexedFileHandleOnStream(IndexedFileHandle** out, Stream* stream, uint16_t type) {
  *out = nullptr;
  IFile* file = nullptr;
  Result r = OpenIndexedFile(&file, stream, type);
  return FinishHandle(out, file, r, false);
}

Result CloseIndexedFileHandle(IndexedFileHandle* handle) {
  if (!handle) return kOk;
  Result result = EndOpenSections(handle);
  // The section has been ended by now, so its size is in the directory before the file is closed.
  // The file is closed even when that step failed, and the earlier error is returned.
  Result r = CloseIndexedFileAndStream(handle->file);
  (void)MemFree(handle);
  return result ? result : r;
}

Result FreeIndexedFileHandle(IndexedFileHandle* handle) {
  if (!handle) return kOk;
  Result result = EndOpenSections(handle);
  Result r = CloseIndexedFile(handle->file);
  (void)MemFree(handle);
  return result ? result : r;
}

Result BeginOpFileSection(IndexedFileHandle* handle, int16_t id, OpFile** out) {
  *out = nullptr;
  // One writer at a time: sections are appended at the end of the file, and a second one would run
  // into the first.
  if (!handle || handle->writer || id == kIFileFreeId) return kErrNoMemory;
  IFile* file = handle->file;
  Stream* stream = file->stream;
  Result r = stream->seek(stream, 0, kSeekEnd);
  if (r) return r;
  // Made before the directory is touched, so that running out of memory here leaves no half-filled
  // entry behind.
  OpFile* op = NewStreamOpFile(file, StreamPosition(stream), IsCompressed(file));
  if (!op) return kErrNoMemory;
  IFileEntry* entry = AddIndexedEntry(file);
  if (!entry) {
    FreeStreamOpFile(op);
    return kErrNoMemory;
  }
  // The first entry with an id wins, so an earlier section of that id would hide this one.
  for (IFileEntry* old = FindIndexedEntry(file, id); old; old = FindIndexedEntry(file, id)) {
    old->id = kIFileFreeId;
  }
  // Set only after the loop, which would otherwise find the new entry as well and mark it free.
  entry->id = id;
  entry->size = 0;
  entry->offset = op->position;
  handle->writeEntry = static_cast<int32_t>(entry - file->directory);
  handle->writer = op;
  // Even an empty section ends with an end item; without one a reader would go on into
  // whatever follows it in the file.
  op->lastWasWrite = 1;
  *out = op;
  return kOk;
}

Result EndOpFileSection(IndexedFileHandle* handle) {
  if (!handle || !handle->writer) return kOk;
  OpFile* op = handle->writer;
  IFile* file = handle->file;
  (void)EndPendingWrite(op);
  // Fetched while the decoder still exists, because the error may be recorded only there.
  Result result = OpFileGetError(op);
  if (op->lzw) {
    Result r = DestroyLzwStream(op->lzw);
    op->lzw = nullptr;
    if (!result) result = r;
  }
  // Measured after the end item and the compressed tail, so that moving the section
  // inside the file moves all of it.
  IFileEntry& entry = file->directory[handle->writeEntry];
  // Stream positions include the base offset while entry offsets do not: position 5000, base 1000
  // and offset 3200 give a size of 800.
  const int64_t size = file->stream->position - file->stream->baseOffset - entry.offset;
  // The sign is tested first, since a negative size would turn into a huge unsigned one in the
  // comparison.
  if (size < 0 || static_cast<uint64_t>(size) > MaxIndexedItemSize(file)) {
    if (!result) result = kErrValueOutOfBounds;
  }
  if (result) {
    // A section that is not whole, or whose size the directory cannot hold, is dropped.
    entry.id = kIFileFreeId;
    entry.size = 0;
  } else {
    entry.size = static_cast<uint32_t>(size);
  }
  (void)MemFree(op);
  handle->writer = nullptr;
  handle->writeEntry = -1;
  return result;
}

Result OpenOpFileSection(IndexedFileHandle* handle, int16_t id, OpFile** out) {
  *out = nullptr;
  if (!handle || handle->reader) return kErrNoMemory;
  int32_t index = -1;
  Result r = OpenSectionReader(handle, id, out, &index);
  if (r) return r;
  handle->reader = *out;
  handle->readEntry = index;
  return kOk;
}

void CloseOpFileSection(IndexedFileHandle* handle) {
  if (!handle || !handle->reader) return;
  FreeStreamOpFile(handle->reader);
  handle->reader = nullptr;
  handle->readEntry = -1;
}

Result CopySectionToOpFile(IndexedFileHandle* handle, int16_t id, OpFile* destination) {
  if (!handle || !destination) return kErrNoMemory;
  OpFile* section = nullptr;
  // Uses a reader of its own, so handle->reader and a section opened through it stay as they are.
  Result r = OpenSectionReader(handle, id, &section, nullptr);
  if (r) return r;
  // A null ends the loop both at the end item and on an error; asking the section for its error
  // afterwards tells them apart. The end item is not copied: the destination adds its own when it
  // is next sought or, in file mode, closed.
  while (void* item = OpFileReadItem(section)) {
    const int64_t written = OpFileWriteBuiltItem(destination, item);
    (void)OpFileFreeItem(item);
    if (written < 0) {
      r = OpFileGetError(destination);
      break;
    }
  }
  if (!r) r = OpFileGetError(section);
  FreeStreamOpFile(section);
  return r;
}

OpFile* OpenIndexedFileOpFile(IFile* file) {
  if (!file || !file->stream) return nullptr;
  // Reads only: an end item written at its first seek would land wherever the stream
  // stood, in the middle of the file.
  return NewStreamOpFile(file, StreamPosition(file->stream), false);
}

void FreeIndexedFileOpFile(OpFile* op) {
  FreeStreamOpFile(op);
}

}  // namespace krpls::core
