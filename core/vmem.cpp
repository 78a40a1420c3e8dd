// The virtual-memory manager. Block contents come from malloc, not from MemAlloc:
// they are large (the sub-heap is meant for records), and a swapped-out block's memory
// is really returned, so a pointer kept past VmUnlock faults under AddressSanitizer.
//
// Resident bytes count exactly the blocks present in memory: a block read back adds its
// size again, and freeing a block subtracts it only while it is present. The limit
// therefore bounds what is really held, and the total cannot run below zero.
//
// Swap records tile the swap file in list order. A record freed by a change keeps its
// place and is reused first-fit; the file never shrinks while it is open.
#include "core/vmem.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/taglist.h"
#include "platform/speaker.h"

namespace krpls::core {

namespace {

constexpr uint32_t kProbeBlockSize = uint32_t{2} << 20;
constexpr size_t kMaxHandles = std::numeric_limits<VmHandle>::max();
// VmAlloc tries this often; VmLock and VmReAlloc try this often with an alarm after
// every failed attempt, and then give up.
constexpr int kAllocAttempts = 3;
constexpr int kRetryAttempts = 3;
constexpr uint16_t kRetryAlarmHz = 2000;
constexpr uint16_t kRetryAlarmUnits = 500;
// Left to the rest of the system when the free memory is estimated.
constexpr uint64_t kFreeMemoryReserve = 2'200'000;

struct SwapRecord {
  VmHandle handle;  // 0: free
  uint32_t size;
  uint64_t offset;
};

struct FreeDeleter {
  void operator()(std::byte* p) const { std::free(p); }
};
using BlockBytes = std::unique_ptr<std::byte, FreeDeleter>;

struct Block {
  BlockBytes bytes;  // null while swapped out
  uint32_t size = 0;
  uint32_t lockCount = 0;
  SwapRecord* record = nullptr;  // a payload of the swap record list
  // Recency links among the resident blocks; 0 ends the chain.
  VmHandle newer = 0;
  VmHandle older = 0;
  bool live = false;
  bool inRecency = false;
};

uint32_t Saturate32(uint64_t value) {
  return static_cast<uint32_t>(std::min<uint64_t>(value, std::numeric_limits<uint32_t>::max()));
}

// Whole-buffer positional I/O: a short transfer is continued, 0 bytes is a failure.
bool WriteAllAt(int fd, const std::byte* data, size_t size, uint64_t offset) {
  while (size > 0) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
    ssize_t done = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<size_t>(done);
    offset += static_cast<uint64_t>(done);
  }
  return true;
}

bool ReadAllAt(int fd, std::byte* data, size_t size, uint64_t offset) {
  while (size > 0) {
    if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return false;
    ssize_t done = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    data += done;
    size -= static_cast<size_t>(done);
    offset += static_cast<uint64_t>(done);
  }
  return true;
}

// The open swap file. Its name is removed as soon as it is made, so the file goes with
// its descriptor however the process ends: a killed run leaves no swap file behind for
// later runs' temp-name searches to step over.
class SwapFile {
 public:
  SwapFile() = default;
  SwapFile(const SwapFile&) = delete;
  SwapFile& operator=(const SwapFile&) = delete;
  ~SwapFile() { Close(); }

  void Adopt(int fd, const std::string& path) {
    Close();
    fd_ = fd;
    if (!path.empty()) ::unlink(path.c_str());
  }
  void Close() {
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    length_ = 0;
  }
  [[nodiscard]] bool IsOpen() const { return fd_ >= 0; }
  [[nodiscard]] uint64_t Length() const { return length_; }

  [[nodiscard]] bool Write(const std::byte* data, uint32_t size, uint64_t offset) {
    if (fd_ < 0 || !WriteAllAt(fd_, data, size, offset)) return false;
    length_ = std::max(length_, offset + size);
    return true;
  }
  [[nodiscard]] bool Read(std::byte* data, uint32_t size, uint64_t offset) const {
    return fd_ >= 0 && ReadAllAt(fd_, data, size, offset);
  }

 private:
  int fd_ = -1;
  uint64_t length_ = 0;
};

// The directory of the swap file: the one set for virtual memory, else the temp
// directory, else the system's choice; it ends in a separator.
std::string SwapDirectory(const std::string& vmTempPath) {
  if (!vmTempPath.empty()) return vmTempPath;
  const char* tempPath = GetTempPath();
  std::string directory =
      tempPath != nullptr && *tempPath != '\0' ? tempPath : ChooseTempDirectory(nullptr);
  if (!directory.empty() && directory.back() != '/' && directory.back() != '\\') {
    directory += '/';
  }
  return directory;
}

// A new file only this process may read: one without a name where the file system
// makes those, else a unique name, reserved by creating it (a name taken between the
// search and the create is searched again).
Result OpenSwapFile(const std::string& vmTempPath, std::string* path, int* fd) {
  constexpr int kCreateAttempts = 8;
  const std::string directory = SwapDirectory(vmTempPath);
  if (const int unnamed = OpenUnnamedFile(directory); unnamed >= 0) {
    *fd = unnamed;
    path->clear();
    return kOk;
  }
  for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
    std::string candidate = directory + "VSK.TMP";
    if (MakeTempFileName(candidate) != kOk) return kErrOpenOther;
    int opened = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (opened >= 0) {
      *fd = opened;
      *path = std::move(candidate);
      return kOk;
    }
    if (errno != EEXIST) return kErrOpenOther;
  }
  return kErrOpenOther;
}

class VirtualMemory {
 public:
  VirtualMemory() { blocks_.resize(1); }
  // Process exit without VmShutdown: the block memory goes with the vector and the
  // swap file is deleted. Record nodes are left to the allocator, which may already be
  // gone.
  ~VirtualMemory() = default;

  Result Init();
  void Shutdown();

  VmHandle Alloc(uint32_t size, bool cleared);
  void* Lock(VmHandle handle);
  Result Unlock(VmHandle handle);
  VmHandle ReAlloc(VmHandle handle, uint32_t size);
  Result Free(VmHandle handle);
  void MarkDirty(VmHandle handle);
  int Discard(VmHandle handle);

  void SetTempPath(const char* directory);
  void SetSwapFailHandler(SwapFailHandler handler) { failHandler_ = handler; }
  void SetLimit(uint32_t bytes) { limit_ = bytes; }
  void FailNextBlockAllocations(int count) { failNextAllocations_ = std::max(count, 0); }

  [[nodiscard]] uint32_t Limit() const { return limit_; }
  [[nodiscard]] uint32_t BlockSize() const { return blockSize_; }
  [[nodiscard]] uint64_t Allocated() const { return allocated_; }
  [[nodiscard]] uint64_t Peak() const { return peak_; }
  [[nodiscard]] uint64_t Resident() const { return resident_; }
  [[nodiscard]] uint64_t SwapFileSize() const { return swap_.Length(); }
  [[nodiscard]] uint64_t RecordHeapBytes() const { return recordHeapBytes_; }

 private:
  Block* Live(VmHandle handle);
  VmHandle NewHandle();
  BlockBytes AllocBytes(uint32_t size, int attempts, bool alarm, bool cleared);
  bool ResizeBytes(Block& block, uint32_t size);
  Result CreateSwapFile();
  Result Reload(VmHandle handle);
  bool WriteSwapRecord(Block& block, VmHandle handle);
  SwapRecord* NewRecord();
  void DropRecord(SwapRecord* record);
  SwapRecord* FirstFreeRecord(uint32_t size);
  void FreeRecord(Block& block);
  void Touch(VmHandle handle);
  void Unlink(VmHandle handle);
  void Trim();

  std::vector<Block> blocks_;  // indexed by handle; entry 0 is never used
  std::vector<VmHandle> freeHandles_;
  VmHandle newest_ = 0;
  VmHandle oldest_ = 0;
  size_t residentCount_ = 0;

  SwapFile swap_;
  List* records_ = nullptr;
  std::string tempPath_;

  bool initialised_ = false;
  std::thread::id initThread_;
  SwapFailHandler failHandler_ = nullptr;
  bool failureReported_ = false;
  int failNextAllocations_ = 0;

  uint32_t limit_ = kVmDefaultLimit;
  uint32_t blockSize_ = 0;
  uint64_t allocated_ = 0;
  uint64_t peak_ = 0;
  uint64_t resident_ = 0;
  uint64_t recordHeapBytes_ = 0;
};

VirtualMemory& Manager() {
  static VirtualMemory manager;
  return manager;
}

Block* VirtualMemory::Live(VmHandle handle) {
  if (handle == 0 || handle >= blocks_.size() || !blocks_[handle].live) return nullptr;
  return &blocks_[handle];
}

// Handles of freed blocks are reused before the table grows; a full table refuses.
VmHandle VirtualMemory::NewHandle() {
  if (!freeHandles_.empty()) {
    VmHandle handle = freeHandles_.back();
    freeHandles_.pop_back();
    return handle;
  }
  if (blocks_.size() > kMaxHandles) return 0;
  blocks_.emplace_back();
  return static_cast<VmHandle>(blocks_.size() - 1);
}

BlockBytes VirtualMemory::AllocBytes(uint32_t size, int attempts, bool alarm, bool cleared) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (failNextAllocations_ > 0) {
      --failNextAllocations_;
    } else if (void* p = cleared ? std::calloc(size, 1) : std::malloc(size)) {
      return BlockBytes(static_cast<std::byte*>(p));
    }
    if (alarm) platform::SpeakerBeep(kRetryAlarmHz, kRetryAlarmUnits);
  }
  return nullptr;
}

bool VirtualMemory::ResizeBytes(Block& block, uint32_t size) {
  for (int attempt = 0; attempt < kRetryAttempts; ++attempt) {
    if (failNextAllocations_ > 0) {
      --failNextAllocations_;
    } else if (void* p = std::realloc(block.bytes.get(), size)) {
      (void)block.bytes.release();
      block.bytes.reset(static_cast<std::byte*>(p));
      if (size > block.size) std::memset(block.bytes.get() + block.size, 0, size - block.size);
      return true;
    }
    platform::SpeakerBeep(kRetryAlarmHz, kRetryAlarmUnits);
  }
  return false;
}

void VirtualMemory::Unlink(VmHandle handle) {
  Block& block = blocks_[handle];
  if (!block.inRecency) return;
  if (block.newer != 0) blocks_[block.newer].older = block.older;
  if (block.older != 0) blocks_[block.older].newer = block.newer;
  if (newest_ == handle) newest_ = block.older;
  if (oldest_ == handle) oldest_ = block.newer;
  block.newer = block.older = 0;
  block.inRecency = false;
  --residentCount_;
}

void VirtualMemory::Touch(VmHandle handle) {
  Unlink(handle);
  Block& block = blocks_[handle];
  block.older = newest_;
  if (newest_ != 0) blocks_[newest_].newer = handle;
  newest_ = handle;
  if (oldest_ == 0) oldest_ = handle;
  block.inRecency = true;
  ++residentCount_;
}

// One block per call, the least recently used unlocked one; while two or fewer blocks
// are resident nothing goes.
void VirtualMemory::Trim() {
  if (resident_ <= limit_ || residentCount_ <= 2) return;
  for (VmHandle handle = oldest_; handle != 0; handle = blocks_[handle].newer) {
    if (blocks_[handle].lockCount == 0) {
      (void)Discard(handle);
      return;
    }
  }
}

// Record nodes are measured as the sub-heap counts them, so that VmSwapRecordBytes
// stays exact whatever a node costs.
SwapRecord* VirtualMemory::NewRecord() {
  const uint32_t heapBefore = MemAllocatedBytes();
  auto* record = static_cast<SwapRecord*>(ListNewNode(sizeof(SwapRecord)));
  if (record != nullptr) recordHeapBytes_ += MemAllocatedBytes() - heapBefore;
  return record;
}

void VirtualMemory::DropRecord(SwapRecord* record) {
  const uint32_t heapBefore = MemAllocatedBytes();
  (void)ListFreeNode(record);
  recordHeapBytes_ -= heapBefore - MemAllocatedBytes();
}

SwapRecord* VirtualMemory::FirstFreeRecord(uint32_t size) {
  for (void* node = ListHead(records_); node != nullptr; node = ListNext(node)) {
    auto* record = static_cast<SwapRecord*>(node);
    if (record->handle == 0 && record->size >= size) return record;
  }
  return nullptr;
}

void VirtualMemory::FreeRecord(Block& block) {
  if (block.record == nullptr) return;
  block.record->handle = 0;
  block.record = nullptr;
}

// True when the swap file holds the block's whole contents. A failed write leaves the
// block without a record, so the next attempt writes again.
bool VirtualMemory::WriteSwapRecord(Block& block, VmHandle handle) {
  if (!swap_.IsOpen() || records_ == nullptr) return false;
  if (block.record != nullptr && block.record->size == block.size) return true;
  FreeRecord(block);

  SwapRecord* record = FirstFreeRecord(block.size);
  if (record != nullptr) {
    if (record->size > block.size) {
      // Without a node for the rest, that space is simply not reused.
      SwapRecord* rest = NewRecord();
      if (rest != nullptr) {
        *rest = SwapRecord{0, record->size - block.size, record->offset + block.size};
        if (ListInsertAfter(records_, record, rest) != kOk) DropRecord(rest);
      }
    }
  } else {
    auto* last = static_cast<const SwapRecord*>(ListTail(records_));
    uint64_t offset = last != nullptr ? last->offset + last->size : 0;
    record = NewRecord();
    if (record == nullptr) return false;
    *record = SwapRecord{0, 0, offset};
    if (ListAppend(records_, record) != kOk) {
      DropRecord(record);
      return false;
    }
  }
  record->size = block.size;
  if (!swap_.Write(block.bytes.get(), block.size, record->offset)) return false;
  record->handle = handle;
  block.record = record;
  return true;
}

Result VirtualMemory::Reload(VmHandle handle) {
  Block& block = blocks_[handle];
  if (block.record == nullptr) return kErrVirtualMemory;
  // The swap copy fills every byte.
  BlockBytes bytes = AllocBytes(block.size, kRetryAttempts, true, false);
  if (!bytes) return kErrVirtualMemory;
  if (!swap_.Read(bytes.get(), block.size, block.record->offset)) return kErrRead;
  block.bytes = std::move(bytes);
  resident_ += block.size;
  Touch(handle);
  return kOk;
}

Result VirtualMemory::CreateSwapFile() {
  records_ = ListCreate();
  if (records_ == nullptr) return kErrInsufficientMemory;
  std::string path;
  int fd = -1;
  Result result = OpenSwapFile(tempPath_, &path, &fd);
  if (result != kOk) {
    (void)ListDestroy(records_);
    records_ = nullptr;
    return result;
  }
  swap_.Adopt(fd, path);
  return kOk;
}

Result VirtualMemory::Init() {
  if (initialised_) return kOk;
  Result result = CreateSwapFile();
  if (result != kOk) return result;
  initialised_ = true;
  initThread_ = std::this_thread::get_id();
  failureReported_ = false;
  if (blockSize_ != 0) return kOk;
  for (uint32_t size = kProbeBlockSize; size > 0; size /= 2) {
    VmHandle handle = Alloc(size, false);
    if (handle == 0) continue;
    (void)Free(handle);
    blockSize_ = std::max<uint32_t>(size / 2, 1);
    return kOk;
  }
  Shutdown();
  return kErrVirtualMemory;
}

void VirtualMemory::Shutdown() {
  blocks_.clear();
  blocks_.resize(1);
  freeHandles_.clear();
  newest_ = oldest_ = 0;
  residentCount_ = 0;
  if (records_ != nullptr) (void)ListDestroy(records_);
  records_ = nullptr;
  recordHeapBytes_ = 0;
  swap_.Close();
  initialised_ = false;
  initThread_ = std::thread::id();
  failureReported_ = false;
  allocated_ = peak_ = resident_ = 0;
  blockSize_ = 0;
}

void VirtualMemory::SetTempPath(const char* directory) {
  tempPath_ = directory != nullptr ? directory : "";
  if (!tempPath_.empty() && tempPath_.back() != '/' && tempPath_.back() != '\\') {
    tempPath_ += '/';
  }
}

VmHandle VirtualMemory::Alloc(uint32_t size, bool cleared) {
  if (size == 0) return 0;
  BlockBytes bytes = AllocBytes(size, kAllocAttempts, false, cleared);
  if (!bytes) return 0;
  VmHandle handle = NewHandle();
  if (handle == 0) return 0;
  Block& block = blocks_[handle];
  block = Block{};
  block.bytes = std::move(bytes);
  block.size = size;
  block.live = true;
  allocated_ += size;
  peak_ = std::max(peak_, allocated_);
  resident_ += size;
  Touch(handle);
  Trim();
  return handle;
}

void* VirtualMemory::Lock(VmHandle handle) {
  Block* block = Live(handle);
  if (block == nullptr || block->lockCount == std::numeric_limits<uint32_t>::max()) return nullptr;
  bool reloaded = false;
  if (!block->bytes) {
    if (Reload(handle) != kOk) return nullptr;
    reloaded = true;
  }
  ++block->lockCount;
  Touch(handle);
  // The block read back counts again; it is locked, so it cannot be the one trimmed.
  if (reloaded) Trim();
  return block->bytes.get();
}

Result VirtualMemory::Unlock(VmHandle handle) {
  Block* block = Live(handle);
  if (block == nullptr) return kErrBadFree;
  if (block->lockCount > 0) --block->lockCount;
  return kOk;
}

VmHandle VirtualMemory::ReAlloc(VmHandle handle, uint32_t size) {
  Block* block = Live(handle);
  if (block == nullptr || size == 0) return 0;
  // A swapped-out block has no bytes to keep until it is read back.
  if (!block->bytes && Reload(handle) != kOk) return 0;
  uint32_t oldSize = block->size;
  if (!ResizeBytes(*block, size)) return 0;
  block->size = size;
  allocated_ = allocated_ - oldSize + size;
  resident_ = resident_ - oldSize + size;
  peak_ = std::max(peak_, allocated_);
  MarkDirty(handle);
  Trim();
  return handle;
}

Result VirtualMemory::Free(VmHandle handle) {
  Block* block = Live(handle);
  if (block == nullptr) return kErrBadFree;
  FreeRecord(*block);
  if (block->bytes) {
    resident_ -= block->size;
    Unlink(handle);
  }
  allocated_ -= block->size;
  *block = Block{};
  freeHandles_.push_back(handle);
  return kOk;
}

void VirtualMemory::MarkDirty(VmHandle handle) {
  Block* block = Live(handle);
  if (block == nullptr || !block->bytes) return;
  FreeRecord(*block);
  Touch(handle);
}

int VirtualMemory::Discard(VmHandle handle) {
  if (initialised_ && std::this_thread::get_id() != initThread_) return 0;
  Block* block = Live(handle);
  if (block == nullptr || !block->bytes || block->lockCount > 0) return 0;
  if (!WriteSwapRecord(*block, handle)) {
    if (!failureReported_) {
      failureReported_ = true;
      if (failHandler_ != nullptr) failHandler_();
    }
    return 0;
  }
  failureReported_ = false;
  resident_ -= block->size;
  Unlink(handle);
  block->bytes.reset();
  return 1;
}

// "VMEMMAX" as a whole unsigned decimal number, blanks around it allowed.
bool ParseLimit(const char* text, uint32_t* out) {
  if (text == nullptr) return false;
  std::string_view view(text);
  size_t first = view.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  size_t last = view.find_last_not_of(" \t");
  view = view.substr(first, last - first + 1);
  uint32_t value = 0;
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (error != std::errc() || end != view.data() + view.size()) return false;
  *out = value;
  return true;
}

}  // namespace

Result VmInit(const void* /*instance*/) {
  return Manager().Init();
}

Result VmShutdown() {
  Manager().Shutdown();
  return kOk;
}

Result VmSetTempPath(const char* directory) {
  Manager().SetTempPath(directory);
  return kOk;
}

void VmSetSwapFailHandler(SwapFailHandler handler) {
  Manager().SetSwapFailHandler(handler);
}

void VmConfigureFromTags(const TagList* tags) {
  uint32_t limit = 0;
  if (tags != nullptr && ParseLimit(GetTag(tags, "VMEMMAX"), &limit)) {
    Manager().SetLimit(limit);
    return;
  }
  Manager().SetLimit(std::max(GetFreeMemoryBytes(), kVmMinimumLimit));
}

uint64_t MeminfoKilobytes(std::string_view meminfo, std::string_view key) {
  size_t at = 0;
  while (at < meminfo.size()) {
    size_t end = meminfo.find('\n', at);
    if (end == std::string_view::npos) end = meminfo.size();
    std::string_view line = meminfo.substr(at, end - at);
    at = end + 1;
    if (!line.starts_with(key) || line.substr(key.size()).substr(0, 1) != ":") continue;
    line.remove_prefix(key.size() + 1);
    size_t digits = line.find_first_not_of(' ');
    if (digits == std::string_view::npos) return 0;
    line.remove_prefix(digits);
    uint64_t kilobytes = 0;
    auto [rest, error] = std::from_chars(line.data(), line.data() + line.size(), kilobytes);
    if (error != std::errc() || std::string_view(rest, line.data() + line.size()) != " kB") {
      return 0;
    }
    return kilobytes;
  }
  return 0;
}

uint32_t FreeMemoryFromMeminfo(std::string_view meminfo) {
  const uint64_t kilobytes = MeminfoKilobytes(meminfo, "MemAvailable");
  if (kilobytes > std::numeric_limits<uint64_t>::max() / 1024) return 0;
  uint64_t bytes = kilobytes * 1024;
  if (bytes > kFreeMemoryReserve) bytes -= kFreeMemoryReserve;
  return Saturate32(bytes);
}

std::string MeminfoText() {
  std::ifstream file("/proc/meminfo");
  if (!file) return "";
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

uint32_t GetFreeMemoryBytes() {
  return FreeMemoryFromMeminfo(MeminfoText());
}

void VmSetLimit(uint32_t bytes) {
  Manager().SetLimit(bytes);
}

uint32_t VmLimit() {
  return Manager().Limit();
}

uint32_t VmBlockSize() {
  return Manager().BlockSize();
}

uint32_t VmAllocatedBytes() {
  return Saturate32(Manager().Allocated());
}

uint32_t VmPeakBytes() {
  return Saturate32(Manager().Peak());
}

uint32_t VmResidentBytes() {
  return Saturate32(Manager().Resident());
}

uint32_t VmSwapFileSize() {
  return Saturate32(Manager().SwapFileSize());
}

uint32_t VmSwapRecordBytes() {
  return Saturate32(Manager().RecordHeapBytes());
}

VmHandle VmAlloc(uint16_t flags, uint32_t size) {
  return Manager().Alloc(size, (flags & kVmUncleared) == 0);
}

void* VmLock(VmHandle handle) {
  return Manager().Lock(handle);
}

Result VmUnlock(VmHandle handle) {
  return Manager().Unlock(handle);
}

VmHandle VmReAlloc(VmHandle handle, uint32_t size) {
  return Manager().ReAlloc(handle, size);
}

Result VmFree(VmHandle handle) {
  return Manager().Free(handle);
}

void VmMarkDirty(VmHandle handle) {
  Manager().MarkDirty(handle);
}

int VmDiscardNotify(VmHandle handle) {
  return Manager().Discard(handle);
}

void VmFailNextBlockAllocations(int count) {
  Manager().FailNextBlockAllocations(count);
}

}  // namespace krpls::core
