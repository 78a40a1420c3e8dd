/*
 * Runs one picture reader or writer by itself, checks that it keeps the engine's contract, and
 * supplies the images, byte fixtures, tools and private folders such tests need. A reader run
 * collects the items the driver writes and turns its bands into pixels; a writer run converts an
 * image to the depth the driver chose and feeds it band by band. The driver's result code goes
 * back to the caller, while a broken contract or a leak becomes a test failure. The poll counts,
 * environment variables and search paths are shared by the whole process, so runs and scoped
 * objects must end before others rely on them.
 */
#include "tests/kit/filter_kit.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "core/byte_cursor.h"
#include "core/files.h"
#include "core/image_store.h"
#include "core/ifile.h"
#include "core/list.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "core/stream.h"
#include "core/taglist.h"
#include "core/vmem.h"
#include "engine/conversion_status.h"
#include "engine/document.h"
#include "engine/plan.h"
#include "platform/dirs.h"
#include "platform/font_provider.h"
#include "raster/band.h"
#include "tests/kit/test_filters.h"

// POSIX leaves this declaration to the program. RunTool passes the list on as it is; StartTool
// copies it and applies its changes to the copy.
extern char** environ;

namespace krpls::testkit {
namespace {

namespace fs = std::filesystem;

using engine::FilterDriver;
using engine::ImageHeader;
using engine::Rgb;

// Everything goes through a stream, where a uint8_t would print as a character. That is why
// callers wrap depths as int{...}: depth 8 must read "8", not a backspace.
template <typename... Parts>
std::string Cat(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

// The first breach recorded wins; later ones are usually its consequences.
void Fault(std::string* fault, std::string message) {
  if (fault->empty()) *fault = std::move(message);
}

// Removing an entry needs write and search permission on the directory holding it, so the
// directory's own permissions are raised before it is listed. An error ends the walk without a
// report.
void MakeTreeWritable(const fs::path& dir) {
  std::error_code ec;
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Links to directories are not followed, so permissions outside the tree stay as they are.
    if (it->is_directory(ec) && !it->is_symlink(ec)) MakeTreeWritable(it->path());
  }
}

// --- Channels ---

uint32_t ScaleUp(uint32_t value, unsigned bits) {
  // A value of 8 bits or more is taken as an 8-bit one. Zero bits must leave here too, since max
  // would be 0 in the division below.
  if (bits >= 8 || bits == 0) return value & 0xFF;
  const uint32_t max = (1u << bits) - 1;
  // Adding half of max rounds to the nearest value: with 5 bits, 16 becomes (16 * 255 + 15) / 31 =
  // 132 and 31 becomes 255.
  return ((value & max) * 255 + max / 2) / max;
}

// The inverse of ScaleUp, rounded as well, so a value scaled up and down again is unchanged: with
// 5 bits, 132 gives (132 * 31 + 127) / 255 = 16. Zero bits give 0.
uint32_t ScaleDown(uint32_t value, unsigned bits) {
  if (bits >= 8) return value & 0xFF;
  const uint32_t max = (1u << bits) - 1;
  return ((value & 0xFF) * max + 127) / 255;
}

// The form in which Image holds direct pixels: 0x12, 0x34, 0x56 give 0x123456. The masks keep a
// channel above 255 from spilling into its neighbour.
uint32_t PackRgb(uint32_t red, uint32_t green, uint32_t blue) {
  return (red & 0xFF) << 16 | (green & 0xFF) << 8 | (blue & 0xFF);
}

std::string Hex6(uint32_t rgb) {
  // Room for '#', six digits and the terminating zero; the mask below keeps the number to six
  // digits.
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFF);
  return text;
}

// --- Progress ---

// Test-only bookkeeping of the kit's progress callback, keyed by the status the kit
// made for one run.
struct PollState {
  int polls = 0;
  // Negative means never stop. With 2, the first two polls are told to go on and all later ones to
  // stop.
  int abortAfter = -1;
  // Lets ReadWithDriver notice a driver that was told to stop and still reported success.
  int stopsAnswered = 0;
};

// The callback is given nothing but the status, so the status pointer is the key to a run's
// counts. The map is made at its first use.
std::map<const engine::ConversionStatus*, PollState>& PollStates() {
  static std::map<const engine::ConversionStatus*, PollState> states;
  return states;
}

int KitProgress(engine::ConversionStatus* status) {
  auto it = PollStates().find(status);
  // A status that no RunStatus registered is told to go on and is not counted.
  if (it == PollStates().end()) return 0;
  PollState& state = it->second;
  // The number is taken before the increment, so polls count from 0 and abortAfter 0 stops the
  // very first one.
  const int poll = state.polls++;
  if (state.abortAfter < 0 || poll < state.abortAfter) return 0;
  ++state.stopsAnswered;
  return 1;
}

// A status registered with the kit's progress callback for one run.
class RunStatus {
 public:
  explicit RunStatus(int abortAfter) {
    if (engine::CreateConversionStatus(&status_) != kOk) {
      // The constructor cannot return an error, so callers test get() for null before they use the
      // rest.
      status_ = nullptr;
      return;
    }
    PollStates()[status_].abortAfter = abortAfter;
  }
  ~RunStatus() {
    if (!status_) return;
    // The entry goes before the status is freed: a later status may be given the same address and
    // would otherwise start with this run's counts.
    PollStates().erase(status_);
    engine::FreeConversionStatus(status_);
  }
  RunStatus(const RunStatus&) = delete;
  RunStatus& operator=(const RunStatus&) = delete;

  [[nodiscard]] engine::ConversionStatus* get() const { return status_; }
  // Needs a registered status. Both run functions return early when get() is null, before they ask
  // for the counts.
  [[nodiscard]] const PollState& polls() const { return PollStates()[status_]; }
  [[nodiscard]] std::vector<int16_t> Notices() const {
    // Copies the codes out, because the list of notices hangs on the status and a result has to
    // outlive it.
    std::vector<int16_t> codes;
    if (!status_) return codes;
    for (void* node = core::ListHead(status_->notices); node; node = core::ListNext(node)) {
      codes.push_back(static_cast<engine::ConversionNotice*>(node)->code);
    }
    return codes;
  }
  [[nodiscard]] std::vector<std::pair<uint32_t, uint32_t>> Damaged() const {
    std::vector<std::pair<uint32_t, uint32_t>> counts;
    if (!status_) return counts;
    // The number of pages counted is capped at the entries the array keeps, so the loop cannot
    // read past it.
    const uint16_t kept = std::min(status_->damagedPageCount, engine::kDamagedPagesKept);
    for (uint16_t i = 0; i < kept; ++i) {
      counts.emplace_back(status_->damagedPages[i].rowsRead, status_->damagedPages[i].rowsDue);
    }
    return counts;
  }

 private:
  engine::ConversionStatus* status_ = nullptr;
};

void SetTag(ImageHeader* header, const char* tag) {
  // The field is cleared whole and at most its size less one is copied, so a long tag is cut and a
  // zero byte always follows it. A null tag leaves the field empty.
  std::memset(header->tag, 0, sizeof header->tag);
  if (tag) std::memcpy(header->tag, tag, strnlen(tag, sizeof header->tag - 1));
}

// The engine's rule: "BUFFERSIZE", or the default when absent, 0 or out of range.
uint16_t BufferSizeSetting(const core::TagList* tags) {
  const int32_t value = core::GetTagInt(tags, engine::kOptionBufferSize);
  // The header's bufferSize has 16 bits: 65535 is kept, 65536 gives the default.
  if (value <= 0 || value > 0xFFFF) return engine::kDefaultBufferSize;
  return static_cast<uint16_t>(value);
}

// Sub-heap bytes a run must give back. The records that map the swap file stay with
// virtual memory until it shuts down, for later runs to reuse, so they are not the run's.
uint32_t RunHeldBytes() {
  return core::MemAllocatedBytes() - core::VmSwapRecordBytes();
}

// What the settings list holds, measured on a copy of it: a writer may leave settings
// behind (an export records the options it used), which is no leak.
uint32_t SettingsBytes(const core::TagList* tags) {
  if (!tags) return 0;
  const uint32_t before = core::MemAllocatedBytes();
  core::TagList* copy = core::CopyTagList(tags);
  // Measured while the copy is alive, so the growth is the copy's size. The copy is destroyed
  // before returning, and the measurement itself leaves nothing behind.
  const uint32_t held = core::MemAllocatedBytes() - before;
  if (copy) (void)core::DestroyTagList(copy);
  return held;
}

// The starting figure must be taken the same way, with the settings subtracted. A run that begins
// with 1000 bytes, 200 of them settings, and ends with 1050, 250 of them settings, compares 800
// with 800 and passes.
bool LeakCheck(uint32_t before, std::string* fault, const core::TagList* tags = nullptr) {
  const uint32_t after = RunHeldBytes() - SettingsBytes(tags);
  if (after == before) return true;
  // The difference is taken in 64 signed bits, so a run that ends with fewer bytes than it began
  // with shows as a negative count.
  Fault(fault,
        Cat("memory left allocated after close: ", static_cast<int64_t>(after) - before, " bytes"));
  return false;
}

// --- Reading ---

constexpr int kMaxIdleProcessCalls = 64;
// About four million calls. This is the only bound on a reader that fills the image store, where
// calls without OpFile output are not counted as idle.
constexpr int kMaxProcessCalls = 1 << 22;

// What item collection needs of the header, taken before close.
struct PictureFrame {
  uint16_t flags;
  int16_t originX;
  int16_t originY;
  int32_t width;
  int32_t height;
  uint8_t bitsPerPixel;
};

// Takes the items of one reader in file order and holds them against the current page's frame.
// Bands are checked, placed and painted into the result's image; other items are kept as raw
// bytes. After an end of page, bands are still checked for their place but no longer painted,
// because the image belongs to the first page.
class ItemCollector {
 public:
  ItemCollector(const PictureFrame& frame, ReadResult* out, bool keepPixels, bool keepBandRows,
                bool vectorBands = false)
      : frame_(frame), out_(out), keepPixels_(keepPixels), keepBandRows_(keepBandRows),
        vectorBands_(vectorBands) {
    // Only a raster page is tracked row by row. With an empty list FirstMissingRow answers -1, so
    // a vector picture is never said to lack rows.
    if (IsRaster() && frame.height > 0 && frame.height <= 0xFFFF) {
      rowSeen_.assign(static_cast<size_t>(frame.height), false);
    }
  }

  void Add(uint16_t op, std::span<uint8_t> payload) {
    // The operator is recorded before any check, so ops lists bands and faulty items too, while
    // items leaves the bands out.
    out_->ops.push_back(op);
    const uint16_t number = engine::OpNumber(op);
    if (number == core::kOpPackedBand || number == core::kOpPlanarBand) {
      ++out_->bands;
      // The rows of successive bands are joined without their headers. A payload that is no longer
      // than a header adds nothing.
      if (keepBandRows_ && payload.size() > raster::kBandHeaderBytes) {
        out_->bandRows.insert(out_->bandRows.end(), payload.begin() + raster::kBandHeaderBytes,
                              payload.end());
      }
      AddBand(number == core::kOpPlanarBand, payload);
      return;
    }
    // A payload that does not fit its operator is a fault, but the item is still stored for the
    // test to look at.
    if (Result r = engine::CheckOpPayload(op, payload)) {
      Fault(&out_->fault, Cat("item ", out_->ops.size() - 1, " (operator word ", op, ", ",
                              payload.size(), " bytes) does not hold its operator: ", r));
    }
    if (engine::IsOp(op, engine::GraphicalOp::EndPage)) NextPage(payload);
    out_->items.push_back({op, Bytes(payload.begin(), payload.end())});
  }

  // Rows no band reached; -1 when every row was.
  [[nodiscard]] int32_t FirstMissingRow() const {
    auto it = std::find(rowSeen_.begin(), rowSeen_.end(), false);
    return it == rowSeen_.end() ? -1 : static_cast<int32_t>(it - rowSeen_.begin());
  }

 private:
  [[nodiscard]] bool IsRaster() const { return (frame_.flags & engine::kHeaderRaster) != 0; }

  // Bands after an end-of-page item belong to the next page: placed against the geometry
  // it carries, in whatever layout and depth that page has.
  void NextPage(std::span<const uint8_t> payload) {
    pageEnded_ = true;
    // A payload of another size leaves the old geometry standing; painting has stopped either way.
    // Eight bytes are four little-endian words, width, height and the two origins, so a width sent
    // as 40 01 is 320.
    if (payload.size() != 8) return;
    frame_.width = payload[0] | payload[1] << 8;
    frame_.height = payload[2] | payload[3] << 8;
    frame_.originX = static_cast<int16_t>(payload[4] | payload[5] << 8);
    frame_.originY = static_cast<int16_t>(payload[6] | payload[7] << 8);
    // Only a raster page is owed its rows; a vector page may have no bands at all.
    rowSeen_.assign(IsRaster() ? static_cast<size_t>(frame_.height) : 0, false);
  }

  void AddBand(bool planar, std::span<uint8_t> payload) {
    // Add has already counted this band, so one is taken off and the first is called band 0.
    const std::string label = Cat("band ", out_->bands - 1, ": ");
    if (!IsRaster() && !(frame_.flags & engine::kHeaderVectorWithBands)) {
      Fault(&out_->fault, label + "a band in a picture that is neither raster nor has bands");
      return;
    }
    // The header's layout flags bind the first page only.
    if (IsRaster() && !pageEnded_) {
      const uint16_t wanted = planar ? engine::kHeaderPlanarBands : engine::kHeaderPackedBands;
      if (!(frame_.flags & wanted)) {
        Fault(&out_->fault, label + (planar ? "planar" : "packed") +
                                " band, but the header does not announce that layout");
      }
    }
    if (planar) {
      AddPlanarBand(label, payload);
    } else {
      AddPackedBand(label, payload);
    }
  }

  void AddPackedBand(const std::string& label, std::span<uint8_t> payload) {
    raster::PackedBandHeader band;
    raster::PackedBandDesc desc;
    // The header supplies the geometry for the checks, the descriptor the access to pixels. Both
    // must succeed before the band is placed.
    if (Result r = raster::ReadPackedBandHeader(payload, &band)) {
      Fault(&out_->fault, Cat(label, "bad packed band header: ", r));
      return;
    }
    if (Result r = raster::InitPackedBandDesc(payload, &desc)) {
      Fault(&out_->fault, Cat(label, "packed band refused: ", r));
      return;
    }
    // Bands inside a vector picture carry their own depth.
    if (IsRaster() && !pageEnded_ &&
        raster::StorageBits(band.bitsPerPixel) != raster::StorageBits(frame_.bitsPerPixel)) {
      // Storage sizes are compared, not depths, because a band carries the depth it is stored at,
      // which need not be the header's own number.
      Fault(&out_->fault, Cat(label, "band depth ", int{band.bitsPerPixel},
                              " does not store the header's depth ", int{frame_.bitsPerPixel}));
      return;
    }
    // False also for a vector picture's bands that the caller did not ask for: these are left out
    // without a fault.
    if (!Place(label, band.x0, band.firstRow, band.width, band.rows)) return;
    const unsigned c = raster::DirectChannelBits(frame_.bitsPerPixel);
    Decode(label, band.x0, band.firstRow, band.width, band.rows, [&](uint16_t x, uint16_t y) {
      const uint32_t value = raster::GetPackedBandPixel(desc, x, y);
      // Up to 8 bits the value is a palette index and is kept as it is. Deeper pixels are split
      // into channels and brought to 8 bits, so images of different direct depths can be compared.
      if (frame_.bitsPerPixel <= 8) return value;
      const raster::ChannelValues ch = raster::SplitPackedDirectPixel(frame_.bitsPerPixel, value);
      return PackRgb(ScaleUp(ch.red, c), ScaleUp(ch.green, c), ScaleUp(ch.blue, c));
    });
  }

  void AddPlanarBand(const std::string& label, std::span<uint8_t> payload) {
    raster::PlanarBandHeader band;
    raster::PlanarBandDesc desc;
    if (Result r = raster::ReadPlanarBandHeader(payload, &band)) {
      Fault(&out_->fault, Cat(label, "bad planar band header: ", r));
      return;
    }
    if (Result r = raster::InitPlanarBandDesc(payload, &desc)) {
      Fault(&out_->fault, Cat(label, "planar band refused: ", r));
      return;
    }
    // Unlike a packed band, a planar one must match the header's depth exactly, with one plane for
    // each bit.
    if (IsRaster() && !pageEnded_ && band.planes != frame_.bitsPerPixel) {
      Fault(&out_->fault,
            Cat(label, band.planes, " planes for the header's depth ", int{frame_.bitsPerPixel}));
      return;
    }
    if (!Place(label, band.x0, band.firstRow, band.width, band.rows)) return;
    const unsigned c = raster::DirectChannelBits(frame_.bitsPerPixel);
    Decode(label, band.x0, band.firstRow, band.width, band.rows, [&](uint16_t x, uint16_t y) {
      const uint32_t value = raster::GetPlanarBandPixel(desc, x, y);
      if (frame_.bitsPerPixel <= 8) return value;
      const raster::ChannelValues ch = raster::SplitPlanarDirectPixel(frame_.bitsPerPixel, value);
      return PackRgb(ScaleUp(ch.red, c), ScaleUp(ch.green, c), ScaleUp(ch.blue, c));
    });
  }

  // Whether the band lies inside the picture; marks its rows. Band coordinates are
  // 16-bit and compared unsigned, as the band layer does.
  bool Place(const std::string& label, int16_t x0, int16_t firstRow, uint16_t width,
             uint16_t rows) {
    // A vector picture's bands count only when the caller asked for them.
    if (!IsRaster() && !vectorBands_) return false;
    const int64_t left = Offset(x0, frame_.originX);
    const int64_t top = Offset(firstRow, frame_.originY);
    // The sums are made in 64 bits, so a band at the far edge cannot wrap back into the picture.
    if (left + width > frame_.width || top + rows > frame_.height) {
      Fault(&out_->fault,
            Cat(label, "columns ", left, "..", left + width, ", rows ", top, "..", top + rows,
                " lie outside the ", frame_.width, " x ", frame_.height, " picture"));
      return false;
    }
    if (!IsRaster()) return true;
    // Rows are marked even when no pixels are kept, so a picture above the pixel limit is still
    // checked for missing rows.
    for (int64_t y = top; y < top + rows; ++y) rowSeen_[static_cast<size_t>(y)] = true;
    return true;
  }

  // Column or row inside the picture of a band coordinate.
  static int32_t Offset(int16_t coordinate, int16_t origin) {
    // A coordinate before the origin wraps to a large number and fails the bounds check in Place:
    // column 5 with origin 10 gives 65531.
    return static_cast<uint16_t>(coordinate - origin);
  }

  template <typename PixelFn>
  void Decode(const std::string& label, int16_t x0, int16_t firstRow, uint16_t width, uint16_t rows,
              PixelFn pixel) {
    if (!keepPixels_ || pageEnded_) return;
    Image& image = out_->image;
    // The first value an indexed depth cannot hold, 16 for 4 bits. Zero switches the check off for
    // direct pixels.
    const uint32_t limit = frame_.bitsPerPixel <= 8 ? 1u << frame_.bitsPerPixel : 0;
    const int32_t left = Offset(x0, frame_.originX);
    const int32_t top = Offset(firstRow, frame_.originY);
    for (uint16_t r = 0; r < rows; ++r) {
      // Going through uint16_t keeps coordinates rising past 32767: a firstRow stored as -32768
      // counts as 32768, and the next row is 32769.
      const auto y = static_cast<uint16_t>(static_cast<uint16_t>(firstRow) + r);
      for (uint16_t i = 0; i < width; ++i) {
        const auto x = static_cast<uint16_t>(static_cast<uint16_t>(x0) + i);
        const uint32_t value = pixel(x, y);
        if (limit && value >= limit) {
          Fault(&out_->fault, Cat(label, "pixel (", i, ", ", r, ") holds ", value,
                                  ", beyond the depth ", int{frame_.bitsPerPixel}));
        }
        // A value beyond the depth is stored all the same. The accessor was asked with band
        // coordinates; the image is addressed from the picture's own corner.
        image.Set(left + i, top + r, value);
      }
    }
  }

  // The current page's geometry: NextPage replaces its size and origin, while flags and depth
  // remain the first page's.
  PictureFrame frame_;
  ReadResult* out_;
  bool keepPixels_;
  bool keepBandRows_;
  bool vectorBands_;  // a vector picture's bands are placed and painted too
  // Set by the first end-of-page item and never cleared.
  bool pageEnded_ = false;
  // One flag for each row of the current raster page, started afresh by an end of page that
  // carries a geometry.
  std::vector<bool> rowSeen_;
};

// Checks what a successful open must have settled. A raster header is judged on layout, direction,
// size, depth and palette; a vector one only on whether decoding is over. A header with neither
// flag passes.
void CheckOpenedHeader(const ImageHeader* header, std::string* fault) {
  const uint16_t flags = header->flags;
  if (flags & engine::kHeaderRaster) {
    const bool packed = flags & engine::kHeaderPackedBands;
    const bool planar = flags & engine::kHeaderPlanarBands;
    // Equal means both layouts or none were announced, and both cases are wrong.
    if (packed == planar) Fault(fault, "raster header must announce exactly one band layout");
    if (!(flags & engine::kHeaderYDown)) Fault(fault, "raster header without the y-down flag");
    if (header->width < 1 || header->width > 0xFFFF || header->height < 1 ||
        header->height > 0xFFFF) {
      Fault(fault, Cat("raster size ", header->width, " x ", header->height, " outside 1..65535"));
    }
    if (header->bitsPerPixel < 1 || header->bitsPerPixel > 32) {
      Fault(fault, Cat("raster depth ", int{header->bitsPerPixel}, " outside 1..32"));
    }
    if (header->bitsPerPixel <= 8 && (header->paletteFlags & engine::kPalettePresent) &&
        !header->palette) {
      Fault(fault, "palette announced but missing");
    }
    return;
  }
  if ((flags & engine::kHeaderVector) && !header->done) {
    Fault(fault, "vector reader did not decode its file in open (done is 0)");
  }
}

// Runs once after open and again after the last process call, so it overwrites all it fills and
// clears the palette and font lists first; without that the second call would double them. The
// pixels are left alone.
void TakePicture(const ImageHeader* header, ReadResult* out) {
  out->flags = header->flags;
  out->originX = header->originX;
  out->originY = header->originY;
  out->pitchX = header->pitchX;
  out->pitchY = header->pitchY;
  out->paletteFlags = header->paletteFlags;
  out->whiteIndex = header->whiteIndex;
  out->blackIndex = header->blackIndex;
  out->image.width = header->width;
  out->image.height = header->height;
  out->image.bitsPerPixel = header->bitsPerPixel;
  out->image.palette.clear();
  out->fonts.clear();
  for (void* node = core::ListHead(header->fontDictionary); node; node = core::ListNext(node)) {
    const auto* e = static_cast<const engine::FontDictionaryEntry*>(node);
    out->fonts.emplace_back(e->id, e->name);
  }
  if (header->bitsPerPixel >= 1 && header->bitsPerPixel <= 8 && header->palette &&
      (header->paletteFlags & engine::kPalettePresent)) {
    // The palette has a full set of entries for the depth, three bytes each in the order red,
    // green, blue: 16 entries and 48 bytes for 4 bits.
    const size_t entries = size_t{1} << header->bitsPerPixel;
    for (size_t i = 0; i < entries; ++i) {
      const uint8_t* p = header->palette + 3 * i;
      out->image.palette.push_back({p[0], p[1], p[2]});
    }
  }
}

bool HasEndPage(core::OpFile* op) {
  if (!op || core::OpFileSeek(op, 0) != kOk) return false;
  bool found = false;
  // Reads on to the end even after a match. The OpFile is then left at its end, which is harmless
  // here because CollectItems rewinds it.
  while (void* item = core::OpFileReadItem(op)) {
    found = found || engine::IsOp(core::OpFileItemOperator(item), engine::GraphicalOp::EndPage);
    (void)core::OpFileFreeItem(item);
  }
  return found;
}

// A reader that writes its rows into the image store gets one, as the engine gives it.
Result InstallImageStore(ImageHeader* header) {
  if (header->width < 1 || header->width > 0xFFFF || header->height < 1 ||
      header->height > 0xFFFF) {
    return kErrValueOutOfBounds;
  }
  core::OpFile* store = nullptr;
  if (Result r = core::OpFileOpen(&store, core::kOpFileMemory | core::kOpFileImageStore)) return r;
  // The column goes into the low word and the row into the high one: (1, 2) gives 0x00020001.
  // Without the 16-bit cast a negative column would fill the high word.
  const uint32_t origin = static_cast<uint16_t>(header->originX) |
                          (uint32_t{static_cast<uint16_t>(header->originY)} << 16);
  // Items of at least one row, so a tiny buffer size still reads back.
  const uint32_t rowBytes = core::ImageStoreRowBytes(static_cast<uint32_t>(header->width),
                                                     header->bitsPerPixel);
  // With rows of 200 bytes and a buffer size of 64 the items get 200 bytes; above 65535 they are
  // capped at what 16 bits hold.
  const auto itemBytes = static_cast<uint16_t>(std::min<uint32_t>(
      0xFFFF, std::max<uint32_t>(rowBytes, header->bufferSize ? header->bufferSize
                                                              : engine::kDefaultBufferSize)));
  if (Result r = core::ImageStoreOpen(store, origin, static_cast<uint16_t>(header->width),
                                      static_cast<uint16_t>(header->height),
                                      header->bitsPerPixel, 0, itemBytes)) {
    (void)core::OpFileClose(store);
    // The new store is closed and the header keeps its old OpFile, which the caller still closes.
    return r;
  }
  (void)core::OpFileClose(header->opFile);
  // From here on the header owns the store. The plain OpFile it replaces has just been closed, so
  // the pointer the caller made it with must not be used again.
  header->opFile = store;
  return kOk;
}

// Walks every item the reader wrote. Returns the first picture row no band reached, -1
// when there is none (and for pictures that are not raster).
// `first` is the first page's picture.
int32_t CollectItems(core::OpFile* op, const PictureFrame& first, ReadResult* out,
                     uint64_t maxPixels, bool keepBandRows, bool keepVectorBands) {
  if (!op) return -1;
  // An image store hands its rows out as packed bands.
  PictureFrame frame = first;
  if (op->flags & core::kOpFileImageStore) {
    frame.flags = static_cast<uint16_t>((frame.flags & ~engine::kHeaderPlanarBands) |
                                        engine::kHeaderPackedBands);
  }
  const bool vectorBands = keepVectorBands && (frame.flags & engine::kHeaderVectorWithBands);
  // Despite its name this is also true for a vector picture whose bands were asked for: it means
  // there is a picture area of a usable size and depth to paint.
  const bool raster = (frame.flags & engine::kHeaderRaster || vectorBands) && frame.width > 0 &&
                      frame.height > 0 && frame.bitsPerPixel >= 1 && frame.bitsPerPixel <= 32;
  const uint64_t pixels = raster ? uint64_t(frame.width) * uint64_t(frame.height) : 0;
  // A picture above maxPixels is still walked and checked, but its pixel list stays empty.
  const bool keep = raster && pixels <= maxPixels;
  // Pixels that no band reaches stay 0.
  if (keep) out->image.pixels.assign(pixels, 0);
  ItemCollector collector(frame, out, keep, keepBandRows, vectorBands);
  if (Result r = core::OpFileSeek(op, 0)) {
    Fault(&out->fault, Cat("cannot rewind the reader's OpFile: ", r));
    return -1;
  }
  while (void* item = core::OpFileReadItem(op)) {
    // The payload starts at the item pointer, while operator and length are asked for by call. The
    // collector copies what it keeps, because the item is freed right after.
    auto* bytes = static_cast<uint8_t*>(item);
    collector.Add(core::OpFileItemOperator(item), {bytes, core::OpFileItemLength(item)});
    (void)core::OpFileFreeItem(item);
  }
  // A null item means either the end or an error, so the error has to be asked for after the loop.
  if (Result r = core::OpFileGetError(op)) {
    Fault(&out->fault, Cat("reading the reader's items failed: ", r));
  }
  return collector.FirstMissingRow();
}

// One complete reader run: stream, OpFile, status and header are made, open is called, process
// repeats until the header says done, the items are collected, then the driver is closed and
// everything released. The driver is taken by value, so the pointer handed to open refers to this
// run's own copy.
Result ReadWithDriver(FilterTestEnv& env, FilterDriver self, const ReaderInput& input,
                      ReadResult* out, const ReadOptions& options) {
  core::Stream* stream = nullptr;
  if (input.fromBytes) {
    if (Result r = core::OpenStream(&stream, nullptr,
                                    core::kStreamMemory | core::kStreamReadModifyWrite)) {
      return r;
    }
    // An empty input skips the write and reaches the reader as an empty stream.
    if (!input.bytes.empty() &&
        stream->write(stream, input.bytes.data(), input.bytes.size()) != input.bytes.size()) {
      // The stream's own error is read before close and preferred; a short write that left no
      // error is reported as kErrWrite.
      const Result r = stream->error ? stream->error : kErrWrite;
      (void)stream->close(stream);
      return r;
    }
    (void)stream->seek(stream, 0, core::kSeekStart);
  } else {
    if (Result r = core::OpenStream(&stream, input.path.c_str(), 0)) return r;
    (void)core::SetStreamBufferSize(stream, 4096);
  }

  core::OpFile* opFile = nullptr;
  if (Result r = core::OpFileOpen(&opFile, core::kOpFileMemory)) {
    (void)stream->close(stream);
    return r;
  }
  RunStatus status(options.abortAfterPolls);
  ImageHeader* header = engine::CreateImageHeader(stream, opFile);
  // The three objects are tested together, after all were attempted, so one block releases them.
  if (!header || !status.get() ||
      engine::SetImageHeaderFileName(header, input.fileName.c_str()) != kOk) {
    engine::DestroyImageHeader(header);
    (void)core::OpFileClose(opFile);
    (void)stream->close(stream);
    return kErrOutOfMemory;
  }
  // Settings and resource file are lent by the environment and outlive the run.
  header->tags = env.tags();
  SetTag(header, options.tag ? options.tag : self.tag);
  header->resourceFile = env.resourceFile();
  // A negative option means the environment's setting. Zero and above is handed over as given, so
  // a test can try a buffer size of 0.
  header->bufferSize = options.bufferSize < 0 ? BufferSizeSetting(env.tags())
                                              : static_cast<uint16_t>(options.bufferSize);
  // Callback and status must be in place before open, which may already poll.
  header->progress = KitProgress;
  header->status = status.get();
  status.get()->source = header;

  Result result = self.open(header, nullptr, &self);
  TakePicture(header, out);
  // Taken right after open, because a reader of several pages may have a later page's size in the
  // header by the time it is done.
  const PictureFrame openFrame{header->flags, header->originX, header->originY,
                               header->width, header->height,  header->bitsPerPixel};
  if (result == kOk) CheckOpenedHeader(header, &out->fault);
  // The store needs the size that open has just found and must be in place before the first
  // process call writes rows.
  if (result == kOk && (header->flags & engine::kHeaderWholeStore)) {
    result = InstallImageStore(header);
  }
  // A driver that was told to stop has to return an error; a 0 here means it ignored the answer.
  if (result == kOk && status.polls().stopsAnswered > 0) {
    Fault(&out->fault, "told to stop by the progress callback, open returned 0");
  }
  int idle = 0;
  while (result == kOk && !header->done) {
    // The write position measures progress: a call that leaves it unchanged has produced nothing.
    const uint32_t before = header->opFile ? header->opFile->position : 0;
    const int stopsBefore = status.polls().stopsAnswered;
    result = self.process(header);
    ++out->processCalls;
    // Comparing counts before and after blames only the call in which the stop was given.
    if (result == kOk && status.polls().stopsAnswered > stopsBefore) {
      Fault(&out->fault, "told to stop by the progress callback, process returned 0");
    }
    const uint32_t after = header->opFile ? header->opFile->position : 0;
    // A reader filling the image store may write rows anywhere in it: only the number
    // of calls bounds it.
    const bool store = header->flags & engine::kHeaderWholeStore;
    // Any output sets the count back to 0, so only an unbroken row of silent calls, the 65th at
    // the latest, ends the loop below. The call that sets done is not idle even without output.
    idle = after == before && !header->done && !store ? idle + 1 : 0;
    if (idle > kMaxIdleProcessCalls || out->processCalls >= kMaxProcessCalls) {
      Fault(&out->fault, Cat("process did not finish: ", out->processCalls, " calls, the last ",
                             idle, " without output"));
      break;
    }
  }
  // A document of several pages is described by its first page, as open left it.
  const ReadResult firstPage = *out;
  TakePicture(header, out);
  PictureFrame frame{header->flags, header->originX, header->originY,
                     header->width, header->height,  header->bitsPerPixel};
  // Without an end of page the header's final state counts, so what a reader settled only during
  // process is what the result reports.
  if (HasEndPage(header->opFile)) {
    frame = openFrame;
    out->flags = firstPage.flags;
    out->originX = firstPage.originX;
    out->originY = firstPage.originY;
    out->pitchX = firstPage.pitchX;
    out->pitchY = firstPage.pitchY;
    out->paletteFlags = firstPage.paletteFlags;
    out->whiteIndex = firstPage.whiteIndex;
    out->blackIndex = firstPage.blackIndex;
    out->image = firstPage.image;
  }
  const int32_t missingRow = CollectItems(header->opFile, frame, out, options.maxPixels, options.keepBandRows,
                                        options.keepVectorBands);
  // Noted before close, which is free to change the header.
  const bool finished = result == kOk && header->done;

  // Close is called whatever open or process returned, so a driver must cope with being closed
  // after a failed open. Its error is reported only when nothing failed earlier.
  const Result closed = self.close(header);
  if (result == kOk) result = closed;
  out->polls = status.polls().polls;
  out->notices = status.Notices();
  out->damaged = status.Damaged();

  // The header's pointers are used, not the locals: the OpFile may have been replaced by an image
  // store, and the stream may be null by now.
  if (header->stream) (void)header->stream->close(header->stream);
  (void)core::OpFileClose(header->opFile);
  engine::DestroyImageHeader(header);
  // A reader that reports success has delivered every row.
  if (finished && result == kOk && missingRow >= 0) {
    Fault(&out->fault, Cat("success, but row ", missingRow, " was never delivered"));
  }
  return result;
}

// --- Writing ---

struct DestinationPalette {
  // A single block that the source and destination headers both point at. It is freed on leaving
  // the writer run, after both headers are destroyed.
  uint8_t* block = nullptr;
  ~DestinationPalette() { (void)core::MemFree(block); }
};

bool CheckImage(const Image& image, std::string* problem) {
  // Bands carry their first row as a signed 16-bit number, so no picture may be larger than 32767.
  if (image.width < 1 || image.width > 0x7FFF || image.height < 1 || image.height > 0x7FFF) {
    *problem = Cat("image size ", image.width, " x ", image.height, " outside 1..32767");
    return false;
  }
  if (image.bitsPerPixel < 1 || image.bitsPerPixel > 32) {
    *problem = Cat("image depth ", int{image.bitsPerPixel}, " outside 1..32");
    return false;
  }
  if (image.pixels.size() != size_t(image.width) * size_t(image.height)) {
    *problem =
        Cat("image holds ", image.pixels.size(), " pixels, not ", image.width, " x ", image.height);
    return false;
  }
  // A palette shorter than the depth allows is accepted.
  if (image.indexed() && image.palette.size() > (size_t{1} << image.bitsPerPixel)) {
    *problem = "palette longer than the depth allows";
    return false;
  }
  return true;
}

// Fills the header's picture fields from the image; an indexed image's palette goes into
// a block of 3 << depth bytes.
bool DescribeImage(const Image& image, const WriteOptions& options, ImageHeader* header,
                   DestinationPalette* palette) {
  header->flags = engine::kHeaderRaster | engine::kHeaderPackedBands | engine::kHeaderYDown;
  header->width = image.width;
  header->height = image.height;
  header->bitsPerPixel = image.bitsPerPixel;
  header->pitchX = options.pitchX;
  header->pitchY = options.pitchY;
  if (!image.indexed()) return true;
  const size_t entries = size_t{1} << image.bitsPerPixel;
  // Called first for the source and then for the destination; only the first call allocates and
  // fills the block.
  if (!palette->block) {
    palette->block = static_cast<uint8_t*>(core::MemAlloc(3 * entries));
    if (!palette->block) return false;
    for (size_t i = 0; i < image.palette.size(); ++i) {
      palette->block[3 * i] = image.palette[i].red;
      palette->block[3 * i + 1] = image.palette[i].green;
      palette->block[3 * i + 2] = image.palette[i].blue;
    }
  }
  uint16_t black = 0;
  uint16_t white = 0;
  // Channel sums lie between 0 and 765, so these starting values let the first entry claim both
  // roles. The comparisons are strict, so the first of equal entries wins: a palette of white,
  // black gives black 1 and white 0.
  int darkest = 766;
  int brightest = -1;
  for (size_t i = 0; i < image.palette.size(); ++i) {
    const int sum = image.palette[i].red + image.palette[i].green + image.palette[i].blue;
    if (sum < darkest) darkest = sum, black = static_cast<uint16_t>(i);
    if (sum > brightest) brightest = sum, white = static_cast<uint16_t>(i);
  }
  header->palette = palette->block;
  header->paletteBits = 8;
  header->paletteFlags = engine::kPalettePresent;
  header->firstIndex = 0;
  // Five colours in a 4-bit image give 4; an empty palette gives 15, the last index of the depth.
  header->lastIndex =
      static_cast<uint16_t>(image.palette.empty() ? entries - 1 : image.palette.size() - 1);
  header->blackIndex = black;
  header->whiteIndex = white;
  return true;
}

// The picture at the depth the writer settled on, as the raster stage would hand it
// over: an indexed destination gets each pixel's colour as the nearest entry of the
// writer's palette (an index whose entry already shows that colour stays), a direct one
// the colour itself.
struct StoredPicture {
  uint8_t depth = 0;
  // True only when the writer announced planar bands and not packed ones; with both flags or none
  // the picture goes over packed.
  bool planar = false;
  std::vector<uint32_t> values;  // band values, width x height
};

// Works from the destination header after the writer's open, which may have changed the depth, the
// layout or the palette. Problems are described in text, because they concern what the kit can
// hand over and not the writer's result.
bool ConvertForWriter(const Image& image, const ImageHeader* dst, StoredPicture* out,
                      std::string* problem) {
  const uint8_t depth = dst->bitsPerPixel;
  if (depth < 1 || depth > 32) {
    *problem = Cat("the writer asks for depth ", int{depth});
    return false;
  }
  out->depth = depth;
  out->planar =
      (dst->flags & engine::kHeaderPlanarBands) && !(dst->flags & engine::kHeaderPackedBands);
  out->values.resize(image.pixels.size());
  // Without a palette there are no colours to match, so indexes pass unchanged if they fit: a
  // 4-bit image can go to 8 bits, an 8-bit one cannot go to 4.
  if (depth <= 8 && !dst->palette) {
    if (!image.indexed() || image.bitsPerPixel > depth) {
      *problem = Cat("the writer asks for depth ", int{depth}, " without a palette");
      return false;
    }
    out->values = image.pixels;
    return true;
  }
  const unsigned c = raster::DirectChannelBits(depth);
  const size_t entries = depth <= 8 ? size_t{1} << depth : 0;
  // Remembers the answer for each colour that had to be searched, so the palette is scanned once
  // for a colour and not once for a pixel.
  std::map<uint32_t, uint32_t> nearest;
  auto entry = [&](size_t i) {
    const uint8_t* p = dst->palette + 3 * i;
    return PackRgb(p[0], p[1], p[2]);
  };
  for (size_t i = 0; i < image.pixels.size(); ++i) {
    const auto x = static_cast<int32_t>(i % size_t(image.width));
    const auto y = static_cast<int32_t>(i / size_t(image.width));
    const Rgb colour = image.ColorAt(x, y);
    const uint32_t rgb = PackRgb(colour.red, colour.green, colour.blue);
    // A direct destination takes the colour itself, each channel cut to the bits the depth gives
    // it.
    if (depth > 8) {
      const raster::ChannelValues ch{ScaleDown(colour.red, c), ScaleDown(colour.green, c),
                                     ScaleDown(colour.blue, c)};
      out->values[i] = out->planar ? raster::MakePlanarDirectPixel(depth, ch)
                                   : raster::MakePackedDirectPixel(depth, ch);
      continue;
    }
    const uint32_t index = image.At(x, y);
    // Keeps the original index where the palette repeats a colour. If entries 0 and 3 are both
    // white, a pixel of index 3 stays 3, while a search would turn it into 0.
    if (image.indexed() && index < entries && entry(index) == rgb) {
      out->values[i] = index;
      continue;
    }
    auto [it, added] = nearest.try_emplace(rgb, 0);
    // Only a colour that is new to the map is searched for; otherwise the stored index is used at
    // once.
    if (added) {
      int64_t best = INT64_MAX;
      for (size_t k = 0; k < entries; ++k) {
        const uint32_t e = entry(k);
        const int64_t dr = int64_t(e >> 16) - colour.red;
        const int64_t dg = int64_t((e >> 8) & 0xFF) - colour.green;
        const int64_t db = int64_t(e & 0xFF) - colour.blue;
        const int64_t distance = dr * dr + dg * dg + db * db;
        // The strict comparison leaves a tie with the lowest index. The squared distances reach at
        // most 3 * 255 * 255 = 195075.
        if (distance < best) best = distance, it->second = static_cast<uint32_t>(k);
      }
    }
    out->values[i] = it->second;
  }
  return true;
}

// Lays out a band for the given picture rows and fills it pixel by pixel. Rows are numbered from
// the top of the picture here, not from the top of the band, both for reading stored values and
// for setting them.
Result BuildBand(const Image& image, const StoredPicture& stored, uint16_t firstRow, uint16_t rows,
                 Bytes* payload) {
  const auto width = static_cast<uint16_t>(image.width);
  auto value = [&](uint16_t x, uint16_t y) { return stored.values[size_t{y} * size_t{width} + x]; };
  if (stored.planar) {
    raster::PlanarBandHeader band;
    band.firstRow = static_cast<int16_t>(firstRow);
    band.width = width;
    band.rows = rows;
    band.planes = stored.depth;
    raster::PlanarBandDesc desc;
    // The payload is built to its full size before the descriptor is taken from it; the pixel
    // calls then write through the descriptor into the payload, which must not be resized in
    // between.
    if (Result r = raster::BuildPlanarBand(band, payload)) return r;
    if (Result r = raster::InitPlanarBandDesc(*payload, &desc)) return r;
    for (uint16_t y = firstRow; y < firstRow + rows; ++y) {
      for (uint16_t x = 0; x < width; ++x) {
        (void)raster::SetPlanarBandPixel(desc, x, y, value(x, y));
      }
    }
    return kOk;
  }
  raster::PackedBandHeader band;
  band.firstRow = static_cast<int16_t>(firstRow);
  band.width = width;
  band.rows = rows;
  // Producers write the storage depth, as the raster stage does.
  band.bitsPerPixel = static_cast<uint8_t>(raster::StorageBits(stored.depth));
  raster::PackedBandDesc desc;
  // Same order as for planar bands: the finished payload first, then the descriptor over it.
  if (Result r = raster::BuildPackedBand(band, payload)) return r;
  if (Result r = raster::InitPackedBandDesc(*payload, &desc)) return r;
  for (uint16_t y = firstRow; y < firstRow + rows; ++y) {
    for (uint16_t x = 0; x < width; ++x) {
      (void)raster::SetPackedBandPixel(desc, x, y, value(x, y));
    }
  }
  return kOk;
}

// Hands the picture to the writer band by band. Each band is written at the start of
// the OpFile and the position put back, so the writer's reads find it followed by an
// end item and the OpFile never grows beyond one band.
Result PushBands(FilterDriver& self, ImageHeader* dst, const Image& image,
                 const WriteOptions& options, WriteResult* out, std::string* fault) {
  // The conversion has to wait until the writer's second open, because only then are depth and
  // palette final.
  StoredPicture stored;
  std::string problem;
  if (!ConvertForWriter(image, dst, &stored, &problem)) {
    Fault(fault, "the kit cannot hand over this image: " + problem);
    return kErrInternal;
  }
  uint16_t rows = options.bandRows;
  // Zero asks for as many rows as the buffer size holds. When not even one fits, that is a fault
  // of the run and its error is returned.
  if (rows == 0) {
    const size_t itemBytes = dst->bufferSize ? dst->bufferSize : engine::kDefaultBufferSize;
    const auto width = static_cast<uint16_t>(image.width);
    const Result r = stored.planar
                         ? raster::MaxPlanarBandRows(width, stored.depth, itemBytes, &rows)
                         : raster::MaxPackedBandRows(width, stored.depth, itemBytes, &rows);
    if (r) {
      Fault(fault, Cat("no band of ", image.width, " pixels fits ", itemBytes, " bytes: ", r));
      return r;
    }
  }
  const uint16_t opWord = stored.planar ? core::kOpPlanarBand : core::kOpPackedBand;
  // The last band takes what is left: 10 rows in bands of 4 go out as 4, 4 and 2.
  for (int32_t first = 0; first < image.height; first += rows) {
    const auto count = static_cast<uint16_t>(std::min<int32_t>(rows, image.height - first));
    Bytes payload;
    if (Result r = BuildBand(image, stored, static_cast<uint16_t>(first), count, &payload)) {
      Fault(fault, Cat("cannot build a band of ", count, " rows: ", r));
      return r;
    }
    if (Result r = core::OpFileSeek(dst->opFile, 0)) return r;
    // A negative return is the failure; the reason is then asked of the OpFile.
    if (core::OpFileWriteItem(dst->opFile, opWord, payload.data(), payload.size()) < 0) {
      return core::OpFileGetError(dst->opFile);
    }
    if (Result r = core::OpFileSeek(dst->opFile, 0)) return r;
    // Counted before the call, so a band the writer refuses is included.
    ++out->bands;
    ++out->processCalls;
    if (Result r = self.process(dst)) return r;
  }
  return kOk;
}

// A writer is opened and closed once without any picture data, the stream is set back to its
// start, and only then does the real pass of open, bands and close follow. A driver must therefore
// keep nothing from the first pass that would spoil the second.
Result WriteWithDriver(FilterTestEnv& env, FilterDriver self, const Image& image,
                       const std::string& path, WriteResult* out, const WriteOptions& options) {
  std::string problem;
  if (!CheckImage(image, &problem)) {
    Fault(&out->fault, "the kit cannot write this image: " + problem);
    return kErrInternal;
  }
  core::Stream* stream = nullptr;
  if (Result r =
          core::OpenStream(&stream, path.c_str(), core::kStreamWrite | core::kStreamCreate)) {
    return r;
  }
  (void)core::SetStreamBufferSize(stream, 4096);
  core::OpFile* opFile = nullptr;
  if (Result r = core::OpFileOpen(&opFile, core::kOpFileMemory)) {
    (void)stream->close(stream);
    return r;
  }
  RunStatus status(options.abortAfterPolls);
  DestinationPalette palette;
  // The source stands for a picture already read, so it needs neither stream nor OpFile.
  ImageHeader* src = engine::CreateImageHeader(nullptr, nullptr);
  ImageHeader* dst = engine::CreateImageHeader(stream, opFile);
  // The chain stops at the first failure. The source is described first, which allocates the
  // palette block the destination then shares.
  const bool made = src && dst && status.get() && DescribeImage(image, options, src, &palette) &&
                    DescribeImage(image, options, dst, &palette) &&
                    engine::SetImageHeaderFileName(dst, path.c_str()) == kOk &&
                    engine::CreateGeometryRequest(src, dst) == kOk;
  if (!made) {
    if (dst) engine::FreeGeometryRequest(dst);
    engine::DestroyImageHeader(src);
    engine::DestroyImageHeader(dst);
    (void)core::OpFileClose(opFile);
    (void)stream->close(stream);
    return kErrOutOfMemory;
  }
  // Both headers get the same settings, callback and status, so a poll made with either one counts
  // for this run.
  for (ImageHeader* header : {src, dst}) {
    header->tags = env.tags();
    header->resourceFile = env.resourceFile();
    header->bufferSize = BufferSizeSetting(env.tags());
    header->progress = KitProgress;
    header->status = status.get();
  }
  // The destination leaves the band layout to the writer.
  dst->flags = engine::kHeaderRaster | engine::kHeaderYDown;
  SetTag(src, "KIT");
  SetTag(dst, options.tag ? options.tag : self.tag);
  status.get()->source = src;
  status.get()->page = dst;

  Result result = self.open(src, dst, &self);
  // The close runs even when open failed, as in a reader run, and its error counts only if open
  // succeeded.
  Result closed = self.close(dst);
  if (result == kOk) result = closed;
  // The second pass writes from the start again, over anything the first one left there.
  if (result == kOk && dst->stream) result = dst->stream->seek(dst->stream, 0, core::kSeekStart);
  if (result == kOk) {
    result = self.open(src, dst, &self);
    // Recorded before the result is looked at, so a test sees the layout and depth the writer
    // settled on even if this open or a later band fails.
    out->flags = dst->flags;
    out->bitsPerPixel = dst->bitsPerPixel;
    if (result == kOk) result = PushBands(self, dst, image, options, out, &out->fault);
    closed = self.close(dst);
    if (result == kOk) result = closed;
  }
  // Unlike in a reader run, the result of closing the stream counts: a write that fails only now
  // must not pass as success.
  if (dst->stream) {
    const Result streamClosed = dst->stream->close(dst->stream);
    if (result == kOk) result = streamClosed;
  }
  out->polls = status.polls().polls;
  out->notices = status.Notices();
  // The request goes before the two headers it was made for.
  engine::FreeGeometryRequest(dst);
  (void)core::OpFileClose(dst->opFile);
  engine::DestroyImageHeader(src);
  engine::DestroyImageHeader(dst);
  return result;
}

// --- PNM ---

// A cursor over PNM header text: numbers separated by blanks and '#' comments.
class PnmText {
 public:
  // Keeps a reference, so the bytes have to outlive the cursor.
  explicit PnmText(const Bytes& bytes) : bytes_(bytes) {}

  bool Number(uint32_t* value) {
    SkipBlanks();
    // Only digits start a number; a sign or the end of the data is refused.
    if (at_ >= bytes_.size() || bytes_[at_] < '0' || bytes_[at_] > '9') return false;
    uint64_t v = 0;
    while (at_ < bytes_.size() && bytes_[at_] >= '0' && bytes_[at_] <= '9') {
      v = v * 10 + (bytes_[at_++] - '0');
      // Tested after each digit, so the 64-bit sum can never overflow however long the number is.
      // 4294967295 passes and 4294967296 does not.
      if (v > 0xFFFFFFFFu) return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
  }
  // One plain bitmap digit; blanks between digits are optional.
  bool Bit(uint32_t* value) {
    // Takes one digit and not a whole number, so "0110" gives four pixels.
    SkipBlanks();
    if (at_ >= bytes_.size() || (bytes_[at_] != '0' && bytes_[at_] != '1')) return false;
    *value = bytes_[at_++] - '0';
    return true;
  }
  // The single blank that ends a raw header.
  bool EndOfHeader() {
    if (at_ >= bytes_.size() || !IsBlank(bytes_[at_])) return false;
    // Exactly one blank is consumed. The next byte is already picture data and may itself have the
    // value of a blank or a '#'.
    ++at_;
    return true;
  }
  // The next line, without its newline; false at the end.
  bool Line(std::string* line) {
    if (at_ >= bytes_.size()) return false;
    line->clear();
    while (at_ < bytes_.size() && bytes_[at_] != '\n') line->push_back(char(bytes_[at_++]));
    // Steps over the newline. A last line without one is still returned, and the call after it
    // answers false.
    if (at_ < bytes_.size()) ++at_;
    return true;
  }
  // There is no bounds check; ReadPnm has made sure of three bytes before it skips two.
  void Skip(size_t n) { at_ += n; }
  [[nodiscard]] size_t at() const { return at_; }

 private:
  static bool IsBlank(uint8_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void SkipBlanks() {
    while (at_ < bytes_.size()) {
      // Skips to the newline and stops on it; the next turn of the loop takes the newline as a
      // blank.
      if (bytes_[at_] == '#') {
        while (at_ < bytes_.size() && bytes_[at_] != '\n') ++at_;
      } else if (IsBlank(bytes_[at_]) || bytes_[at_] == '\v' || bytes_[at_] == '\f') {
        ++at_;
      } else {
        return;
      }
    }
  }

  const Bytes& bytes_;
  size_t at_ = 0;
};

enum class PnmKind { kBits, kGrey, kColour };

struct PnmLayout {
  uint32_t width = 0;
  uint32_t height = 0;
  // A bitmap header has no maxval, so a PBM keeps this 1.
  uint32_t maxval = 1;
  uint32_t depth = 1;  // samples per pixel in the data
  PnmKind kind = PnmKind::kGrey;
  bool plain = false;
  bool bitsAreBlack = true;  // PBM: 1 is black; PAM BLACKANDWHITE: 1 is white
};

::testing::AssertionResult ReadPamHeader(PnmText& text, PnmLayout* layout) {
  std::string line;
  std::string tuple;
  bool ended = false;
  while (!ended && text.Line(&line)) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    // Empty lines and comments may stand between the fields.
    if (key.empty() || key[0] == '#') continue;
    if (key == "ENDHDR") {
      ended = true;
    } else if (key == "WIDTH") {
      fields >> layout->width;
    } else if (key == "HEIGHT") {
      fields >> layout->height;
    } else if (key == "DEPTH") {
      fields >> layout->depth;
    } else if (key == "MAXVAL") {
      fields >> layout->maxval;
    } else if (key == "TUPLTYPE") {
      fields >> tuple;
    } else {
      return ::testing::AssertionFailure() << "PAM header line \"" << line << "\"";
    }
    // Catches a field whose value is missing or not a number. ENDHDR has no value to read and so
    // does not fail here.
    if (fields.fail()) return ::testing::AssertionFailure() << "PAM header line \"" << line << "\"";
  }
  if (!ended) return ::testing::AssertionFailure() << "PAM header without ENDHDR";
  // Without a tuple type the depth decides: three samples or more are colour, fewer are grey.
  if (tuple.empty()) tuple = layout->depth >= 3 ? "RGB" : "GRAYSCALE";
  // Only the start of the name is compared, so RGB_ALPHA is read as RGB and GRAYSCALE_ALPHA as
  // GRAYSCALE.
  if (tuple.rfind("BLACKANDWHITE", 0) == 0) {
    layout->kind = PnmKind::kBits;
    layout->bitsAreBlack = false;
  } else if (tuple.rfind("GRAYSCALE", 0) == 0) {
    layout->kind = PnmKind::kGrey;
  } else if (tuple.rfind("RGB", 0) == 0) {
    layout->kind = PnmKind::kColour;
  } else {
    return ::testing::AssertionFailure() << "PAM tuple type " << tuple;
  }
  const uint32_t needed = layout->kind == PnmKind::kColour ? 3 : 1;
  // One sample more than the kind needs is allowed for alpha: depth 3 or 4 for colour, 1 or 2 for
  // the others.
  if (layout->depth < needed || layout->depth > needed + 1) {
    return ::testing::AssertionFailure() << "PAM depth " << layout->depth << " for " << tuple;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ReadPnmHeader(PnmText& text, char magic, PnmLayout* layout) {
  if (magic == '7') return ReadPamHeader(text, layout);
  // P1 to P3 hold their samples as text, P4 to P6 as raw bytes.
  layout->plain = magic <= '3';
  // The two groups have the same order: for P5, '5' - '1' is 4 and 4 % 3 is 1, grey.
  const int type = (magic - '1') % 3;  // 0 bitmap, 1 grey, 2 colour
  layout->kind = type == 0 ? PnmKind::kBits : type == 1 ? PnmKind::kGrey : PnmKind::kColour;
  layout->depth = type == 2 ? 3 : 1;
  if (!text.Number(&layout->width) || !text.Number(&layout->height) ||
      (type != 0 && !text.Number(&layout->maxval))) {
    return ::testing::AssertionFailure() << "PNM header numbers missing";
  }
  if (!layout->plain && !text.EndOfHeader()) {
    return ::testing::AssertionFailure() << "PNM header not ended by a blank";
  }
  return ::testing::AssertionSuccess();
}

// Every sample of the data, row by row, scaled to 8 bits.
::testing::AssertionResult ReadPnmSamples(const Bytes& bytes, PnmText& text,
                                          const PnmLayout& layout, std::vector<uint8_t>* samples) {
  // ReadPnm has limited width times height to 2 to the 26th before calling, so this count and the
  // list sized by it stay bounded.
  const uint64_t count = uint64_t{layout.width} * layout.height * layout.depth;
  samples->resize(count);
  // Only a raw PBM packs eight pixels into a byte. A black-and-white PAM has the same kind but one
  // byte for each sample, and bitsAreBlack tells the two apart.
  if (layout.kind == PnmKind::kBits && layout.maxval == 1 && layout.depth == 1 && !layout.plain &&
      layout.bitsAreBlack) {
    // Raw PBM: rows of whole bytes, most significant bit first.
    const size_t rowBytes = (layout.width + 7) / 8;
    if (bytes.size() - text.at() < rowBytes * layout.height) {
      return ::testing::AssertionFailure() << "PBM data truncated";
    }
    const uint8_t* data = bytes.data() + text.at();
    for (uint32_t y = 0; y < layout.height; ++y) {
      // Padding bits at the end of a row are never looked at: a row of 10 pixels takes 2 bytes,
      // and pixel 9 is bit 6 of the second.
      for (uint32_t x = 0; x < layout.width; ++x) {
        (*samples)[size_t{y} * layout.width + x] = (data[y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
      }
    }
    return ::testing::AssertionSuccess();
  }
  // Above 255 a raw sample takes two bytes, high byte first.
  const size_t sampleBytes = layout.maxval > 255 ? 2 : 1;
  if (!layout.plain && bytes.size() - text.at() < count * sampleBytes) {
    return ::testing::AssertionFailure() << "PNM data truncated";
  }
  const uint8_t* data = bytes.data() + text.at();
  for (uint64_t i = 0; i < count; ++i) {
    uint32_t v = 0;
    if (layout.plain) {
      // Bitmap digits may touch, other plain numbers may not, so the two kinds need different
      // readers.
      const bool ok = layout.kind == PnmKind::kBits ? text.Bit(&v) : text.Number(&v);
      if (!ok) return ::testing::AssertionFailure() << "plain PNM data truncated at " << i;
    } else {
      v = sampleBytes == 2 ? uint32_t(data[2 * i] << 8 | data[2 * i + 1]) : data[i];
    }
    // This check also keeps the scaling below within 8 bits. With maxval 15 a sample of 7 becomes
    // (7 * 255 + 7) / 15 = 119 and 15 becomes 255; bitmap samples stay 0 or 1.
    if (v > layout.maxval) return ::testing::AssertionFailure() << "sample above maxval";
    (*samples)[i] = layout.kind == PnmKind::kBits
                        ? static_cast<uint8_t>(v)
                        : static_cast<uint8_t>((v * 255 + layout.maxval / 2) / layout.maxval);
  }
  return ::testing::AssertionSuccess();
}

}  // namespace

// --- Files and directories ---

std::vector<Item> ReadOpFileItems(core::OpFile* op) {
  std::vector<Item> items;
  if (!op) {
    ADD_FAILURE() << "no OpFile";
    return items;
  }
  // Reading starts at the first item wherever the OpFile stood, and leaves it at the end.
  EXPECT_EQ(core::OpFileSeek(op, 0), kOk);
  while (void* item = core::OpFileReadItem(op)) {
    auto* bytes = static_cast<const uint8_t*>(item);
    items.push_back({core::OpFileItemOperator(item),
                     Bytes(bytes, bytes + core::OpFileItemLength(item))});
    EXPECT_EQ(core::OpFileFreeItem(item), kOk);
  }
  // A null item ends the loop both at the end and on an error, so the error is asked for here.
  EXPECT_EQ(core::OpFileGetError(op), kOk);
  return items;
}

void WriteFileBytes(const std::string& path, const Bytes& bytes) {
  if (!WriteTestFile(path, bytes)) ADD_FAILURE() << "cannot write " << path;
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty list and no test failure, so a caller that needs
  // the file has to check.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

size_t CountDirectoryEntries(const fs::path& dir) {
  std::error_code ec;
  size_t count = 0;
  // Entries of subdirectories are not counted, and a directory that cannot be listed gives 0.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

TempDir::TempDir(std::string_view prefix) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  // mkdtemp needs six X at the end and writes the chosen name over them, so the pattern must be a
  // string that can be changed.
  std::string pattern = (base / (std::string(prefix) + "XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) {
    ADD_FAILURE() << "cannot make a temp directory " << pattern << ": " << std::strerror(errno);
    // path_ stays empty, which tells the destructor that there is nothing to remove.
    return;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  // A test may have taken permissions away inside the folder, and the removal below would then
  // leave files behind.
  MakeTreeWritable(path_);
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string TempDir::Path(std::string_view name) const {
  // Joined as a path, so the name should be relative: an absolute one would replace the folder.
  return (path_ / name).string();
}

std::string TempDir::Dir() const {
  // Ends with a slash, so a file name can be appended directly.
  return path_.string() + "/";
}

std::string TempDir::WriteFile(std::string_view name, const Bytes& bytes) const {
  std::string path = Path(name);
  if (!WriteTestFile(path, bytes)) ADD_FAILURE() << "cannot write " << path;
  return path;
}

// --- Environment ---

FilterTestEnv::FilterTestEnv(const std::string& resourcePath) {
  // The old path is copied into a string, since it has to survive until the destructor sets it
  // again.
  if (const char* saved = core::GetTempPath()) {
    hadTempPath_ = true;
    savedTempPath_ = saved;
  }
  (void)core::SetTempPath(temp_.path().c_str());
  // Virtual memory is started only if it is not running yet, and startedVm_ lets only the
  // environment that started it shut it down. An environment made inside another thus leaves the
  // outer one's virtual memory working.
  if (core::VmBlockSize() == 0) {
    (void)core::VmSetTempPath(temp_.path().c_str());
    const Result r = core::VmInit();
    startedVm_ = r == kOk;
    if (r != kOk) ADD_FAILURE() << "VmInit failed: " << r;
  }
  tags_ = core::CreateTagList();
  if (!tags_) ADD_FAILURE() << "no memory for the settings list";
  const std::string path = resourcePath.empty()
                               ? platform::ProgramDirectory() + engine::kResourceFileName
                               : resourcePath;
  // A resource file that cannot be opened is no test failure: resourceFile() is then null, and so
  // is the field in the headers made from this environment.
  if (core::OpenResourceFile(&resourceFile_, path.c_str(), core::kIFileTypeResource) != kOk) {
    resourceFile_ = nullptr;
  }
}

FilterTestEnv::~FilterTestEnv() {
  // Resource file and settings go first, while virtual memory still runs; the temp path is
  // restored last.
  if (resourceFile_) (void)core::CloseResourceFile(resourceFile_);
  core::DestroyTagList(tags_);
  if (startedVm_) {
    (void)core::VmShutdown();
    (void)core::VmSetTempPath(nullptr);
  }
  (void)core::SetTempPath(hadTempPath_ ? savedTempPath_.c_str() : nullptr);
}

void FilterTestEnv::Set(const char* key, const char* value) {
  if (Result r = core::SetTag(tags_, key, value)) {
    ADD_FAILURE() << "cannot set " << key << ": " << r;
  }
}

// --- Images ---

Rgb Image::ColorAt(int32_t x, int32_t y) const {
  const uint32_t value = At(x, y);
  if (!indexed()) {
    // The byte order is that of PackRgb: 0x123456 gives red 0x12, green 0x34, blue 0x56.
    return {static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value)};
  }
  // An index past a short palette gives a default colour in place of a read beyond the list.
  return value < palette.size() ? palette[value] : Rgb{};
}

std::vector<Rgb> GreyPalette(uint8_t bits) {
  const size_t entries = size_t{1} << bits;
  std::vector<Rgb> palette(entries);
  for (size_t i = 0; i < entries; ++i) {
    // Spreads the entries evenly from 0 to 255, so 2 bits give 0, 85, 170 and 255. A palette of a
    // single entry would divide by zero and is black.
    const auto grey = static_cast<uint8_t>(entries == 1 ? 0 : i * 255 / (entries - 1));
    palette[i] = {grey, grey, grey};
  }
  return palette;
}

Image MakeImage(int32_t width, int32_t height, uint8_t bitsPerPixel) {
  Image image;
  image.width = width;
  image.height = height;
  image.bitsPerPixel = bitsPerPixel;
  // A size of zero or less leaves the pixel list empty. Depths from 1 to 8 get a grey palette,
  // deeper ones none.
  if (width > 0 && height > 0) image.pixels.assign(size_t(width) * size_t(height), 0);
  if (bitsPerPixel >= 1 && bitsPerPixel <= 8) image.palette = GreyPalette(bitsPerPixel);
  return image;
}

Image TestRasterImage(uint16_t width, uint16_t height, uint8_t depth) {
  Image image = MakeImage(width, height, depth);
  for (uint16_t y = 0; y < height; ++y) {
    for (uint16_t x = 0; x < width; ++x) image.Set(x, y, TestRasterPixel(x, y, depth));
  }
  return image;
}

::testing::AssertionResult SamePixels(const Image& expected, const Image& actual, Compare mode,
                                      int tolerance) {
  if (expected.width != actual.width || expected.height != actual.height) {
    return ::testing::AssertionFailure()
           << "size: expected " << expected.width << " x " << expected.height << ", got "
           << actual.width << " x " << actual.height;
  }
  // Negative sizes count as 0. Both pixel lists are held against this number before any pixel is
  // read, so a picture whose pixels were not kept is reported and not read out of bounds.
  const size_t count = size_t(std::max(expected.width, 0)) * size_t(std::max(expected.height, 0));
  if (expected.pixels.size() != count || actual.pixels.size() != count) {
    return ::testing::AssertionFailure()
           << "pixels: expected " << count << ", the images hold " << expected.pixels.size()
           << " and " << actual.pixels.size();
  }
  // Raw values mean something only at the same depth. A comparison by colour lets an indexed image
  // be held against a direct one.
  if (mode == Compare::kValues && expected.bitsPerPixel != actual.bitsPerPixel) {
    return ::testing::AssertionFailure() << "depth: expected " << int{expected.bitsPerPixel}
                                         << ", got " << int{actual.bitsPerPixel};
  }
  auto describe = [mode](const Image& image, int32_t x, int32_t y) {
    const Rgb c = image.ColorAt(x, y);
    const std::string colour = Hex6(PackRgb(c.red, c.green, c.blue));
    if (!image.indexed()) return colour;
    return Cat(mode == Compare::kValues ? "index " : "", image.At(x, y), " (", colour, ")");
  };
  size_t differing = 0;
  int32_t firstX = -1;
  int32_t firstY = -1;
  for (int32_t y = 0; y < expected.height; ++y) {
    for (int32_t x = 0; x < expected.width; ++x) {
      bool same = true;
      if (mode == Compare::kValues) {
        same = expected.At(x, y) == actual.At(x, y);
      } else {
        const Rgb a = expected.ColorAt(x, y);
        const Rgb b = actual.ColorAt(x, y);
        // The tolerance applies to each channel separately and has no part in a comparison of
        // values.
        same = std::abs(a.red - b.red) <= tolerance && std::abs(a.green - b.green) <= tolerance &&
               std::abs(a.blue - b.blue) <= tolerance;
      }
      if (same) continue;
      // All differences are counted but only the first, going row by row from the top, is
      // remembered for the message.
      if (differing++ == 0) {
        firstX = x;
        firstY = y;
      }
    }
  }
  if (differing == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << differing << " of " << count << " pixels differ; the first at (" << firstX << ", "
         << firstY << "): expected " << describe(expected, firstX, firstY) << ", got "
         << describe(actual, firstX, firstY);
}

::testing::AssertionResult WritePnm(const std::string& path, const Image& image, PnmFormat format) {
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() != size_t(image.width) * size_t(image.height)) {
    return ::testing::AssertionFailure() << "no picture to write";
  }
  const std::string size = Cat(image.width, " ", image.height, "\n");
  std::string text;
  switch (format) {
    case PnmFormat::kPbm:
      // A bitmap header has no maxval line.
      text = "P4\n" + size;
      break;
    case PnmFormat::kPgm:
      text = "P5\n" + size + "255\n";
      break;
    case PnmFormat::kPpm:
      text = "P6\n" + size + "255\n";
      break;
    case PnmFormat::kPam:
      text = Cat("P7\nWIDTH ", image.width, "\nHEIGHT ", image.height,
                 "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n");
      break;
  }
  Bytes bytes(text.begin(), text.end());
  for (int32_t y = 0; y < image.height; ++y) {
    // Bits are gathered by the row, because a PBM row ends on a whole byte. For the other formats
    // this list is empty and appending it below adds nothing.
    Bytes bits(format == PnmFormat::kPbm ? size_t(image.width + 7) / 8 : 0, 0);
    for (int32_t x = 0; x < image.width; ++x) {
      const Rgb c = image.ColorAt(x, y);
      switch (format) {
        case PnmFormat::kPbm:
          // Half of the largest channel sum divides black from white: grey 127 sums to 381 and is
          // black, grey 128 sums to 384 and is white.
          if (c.red + c.green + c.blue < 384) bits[x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
          break;
        case PnmFormat::kPgm:
          // The weights add up to 1000, so white stays 255; pure red becomes 299 * 255 / 1000 =
          // 76.
          bytes.push_back(
              static_cast<uint8_t>((299 * c.red + 587 * c.green + 114 * c.blue) / 1000));
          break;
        // PPM and PAM differ only in their headers; the data is the same three bytes for each
        // pixel.
        default:
          bytes.insert(bytes.end(), {c.red, c.green, c.blue});
          break;
      }
    }
    bytes.insert(bytes.end(), bits.begin(), bits.end());
  }
  if (!WriteTestFile(path, bytes)) return ::testing::AssertionFailure() << "cannot write " << path;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ReadPnm(const std::string& path, Image* image) {
  const Bytes bytes = ReadFileBytes(path);
  // A file that could not be read arrives here empty and is refused by its length.
  if (bytes.size() < 3 || bytes[0] != 'P' || bytes[1] < '1' || bytes[1] > '7') {
    return ::testing::AssertionFailure() << path << " is no PNM file";
  }
  PnmText text(bytes);
  text.Skip(2);
  PnmLayout layout;
  // A PAM header is read by whole lines, so the rest of the magic line has to go first. For the
  // other kinds the number reader skips it as a blank.
  if (bytes[1] == '7') {
    std::string rest;
    (void)text.Line(&rest);  // the end of the magic line
  }
  if (auto header = ReadPnmHeader(text, static_cast<char>(bytes[1]), &layout); !header) {
    return header << " in " << path;
  }
  // The size is limited before anything is allocated from it. The product is made in 64 bits,
  // since 65536 x 65536 would be 0 in 32.
  if (layout.width < 1 || layout.height < 1 ||
      uint64_t{layout.width} * layout.height > (1u << 26)) {
    return ::testing::AssertionFailure()
           << path << ": size " << layout.width << " x " << layout.height;
  }
  // Bitmap samples are used directly as palette indexes, so their maxval has to be 1.
  if (layout.maxval < 1 || layout.maxval > 65535 ||
      (layout.kind == PnmKind::kBits && layout.maxval != 1)) {
    return ::testing::AssertionFailure() << path << ": maxval " << layout.maxval;
  }
  std::vector<uint8_t> samples;
  if (auto data = ReadPnmSamples(bytes, text, layout, &samples); !data)
    return data << " in " << path;

  const auto width = static_cast<int32_t>(layout.width);
  const auto height = static_cast<int32_t>(layout.height);
  const uint8_t depth = layout.kind == PnmKind::kBits ? 1 : layout.kind == PnmKind::kGrey ? 8 : 24;
  *image = MakeImage(width, height, depth);
  // MakeImage gave a grey palette with black at 0; a bitmap has white at 0 and black at 1.
  if (layout.kind == PnmKind::kBits) image->palette = {{255, 255, 255}, {0, 0, 0}};
  for (size_t i = 0; i < image->pixels.size(); ++i) {
    // The step is the number of samples in the data, so an alpha sample is passed over without
    // being used.
    const uint8_t* s = samples.data() + i * layout.depth;
    switch (layout.kind) {
      case PnmKind::kBits:
        // In a black-and-white PAM 1 is white, so the value is flipped to fit the palette set
        // above.
        image->pixels[i] = layout.bitsAreBlack ? s[0] : s[0] ^ 1u;
        break;
      case PnmKind::kGrey:
        image->pixels[i] = s[0];
        break;
      case PnmKind::kColour:
        image->pixels[i] = PackRgb(s[0], s[1], s[2]);
        break;
    }
  }
  return ::testing::AssertionSuccess();
}

// --- Readers ---

ReaderInput FileInput(const std::string& path) {
  ReaderInput input;
  input.path = path;
  input.fileName = path;
  return input;
}

ReaderInput BytesInput(Bytes bytes, std::string fileName) {
  ReaderInput input;
  input.bytes = std::move(bytes);
  // A flag and not the length marks input from memory, so an empty list of bytes still counts as
  // such and no path is opened.
  input.fromBytes = true;
  input.fileName = std::move(fileName);
  return input;
}

Result RunReader(FilterTestEnv& env, const FilterDriver& driver, const ReaderInput& input,
                 ReadResult* out, const ReadOptions& options) {
  *out = ReadResult{};
  // A reader may store a default in the settings, which is no leak.
  const uint32_t allocated = RunHeldBytes() - SettingsBytes(env.tags());
  const Result result = ReadWithDriver(env, driver, input, out, options);
  // Has to run after ReadWithDriver has returned, when its stream, header and status are released
  // and only a real leak is left to measure.
  LeakCheck(allocated, &out->fault, env.tags());
  // A driver's error code is only returned, because a test may expect it. A fault is a breach of
  // the contract and fails the test whatever the code was.
  if (!out->fault.empty()) {
    ADD_FAILURE() << "reader " << (options.tag ? options.tag : driver.tag) << " on "
                  << input.fileName << ": " << out->fault;
  }
  return result;
}

Result RunReaderOnBytes(const engine::FilterDriver& driver, const Bytes& bytes, ReadResult* out) {
  // The environment lives for this call only, so settings made elsewhere do not reach the reader.
  FilterTestEnv env;
  return RunReader(env, driver, BytesInput(bytes), out);
}

Result RunReader(FilterTestEnv& env, const char* tag, const ReaderInput& input, ReadResult* out,
                 const ReadOptions& options) {
  FilterDriver driver{};
  // When no reader is found the result is still emptied, so a test cannot mistake an earlier run's
  // data for this one's.
  if (Result r = engine::FindReaderForTag(tag, env.tags(), &driver)) {
    *out = ReadResult{};
    return r;
  }
  return RunReader(env, driver, input, out, options);
}

Result RunWriter(FilterTestEnv& env, const FilterDriver& driver, const Image& image,
                 const std::string& path, WriteResult* out, const WriteOptions& options) {
  WriteResult local;
  // The caller may pass no result; faults are then gathered in the local one and still reported.
  WriteResult* result = out ? out : &local;
  *result = WriteResult{};
  const uint32_t allocated = RunHeldBytes() - SettingsBytes(env.tags());
  const Result code = WriteWithDriver(env, driver, image, path, result, options);
  LeakCheck(allocated, &result->fault, env.tags());
  if (!result->fault.empty()) {
    ADD_FAILURE() << "writer " << (options.tag ? options.tag : driver.tag) << " to " << path << ": "
                  << result->fault;
  }
  return code;
}

Result RunWriter(FilterTestEnv& env, const char* tag, const Image& image, const std::string& path,
                 WriteResult* out, const WriteOptions& options) {
  FilterDriver driver{};
  if (Result r = engine::FindWriterForTag(tag, env.tags(), &driver)) {
    // As for readers, a failed lookup leaves an empty result and not an old one.
    if (out) *out = WriteResult{};
    return r;
  }
  return RunWriter(env, driver, image, path, out, options);
}

// --- Byte fixtures ---

ByteFixture& ByteFixture::U8(uint8_t v) {
  core::ByteWriter(bytes_).PutU8(v);
  return *this;
}
ByteFixture& ByteFixture::U16Le(uint16_t v) {
  core::ByteWriter(bytes_).PutU16Le(v);
  return *this;
}
ByteFixture& ByteFixture::U16Be(uint16_t v) {
  core::ByteWriter(bytes_).PutU16Be(v);
  return *this;
}
ByteFixture& ByteFixture::U32Le(uint32_t v) {
  core::ByteWriter(bytes_).PutU32Le(v);
  return *this;
}
ByteFixture& ByteFixture::U32Be(uint32_t v) {
  core::ByteWriter(bytes_).PutU32Be(v);
  return *this;
}
ByteFixture& ByteFixture::Text(std::string_view text) {
  core::ByteWriter(bytes_).PutBytes(text.data(), text.size());
  return *this;
}
ByteFixture& ByteFixture::Fill(uint8_t v, size_t n) {
  core::ByteWriter(bytes_).PutFill(v, n);
  return *this;
}
ByteFixture& ByteFixture::Append(std::span<const uint8_t> bytes) {
  core::ByteWriter(bytes_).PutBytes(bytes.data(), bytes.size());
  return *this;
}

bool ByteFixture::CanPatch(size_t offset, size_t n) const {
  // Written as a subtraction so that a huge offset or length cannot wrap. With 8 bytes written, 4
  // bytes at offset 6 are refused because only 2 remain.
  if (offset <= bytes_.size() && n <= bytes_.size() - offset) return true;
  ADD_FAILURE() << "patch of " << n << " bytes at " << offset << " beyond the " << bytes_.size()
                << " bytes written";
  return false;
}

// The patching calls overwrite bytes already written and never lengthen the fixture. A refused
// patch records a test failure and changes nothing, and the chain goes on.
ByteFixture& ByteFixture::PatchU16Le(size_t offset, uint16_t v) {
  if (CanPatch(offset, 2)) core::ByteWriter(std::span(bytes_).subspan(offset)).PutU16Le(v);
  return *this;
}
ByteFixture& ByteFixture::PatchU16Be(size_t offset, uint16_t v) {
  if (CanPatch(offset, 2)) core::ByteWriter(std::span(bytes_).subspan(offset)).PutU16Be(v);
  return *this;
}
ByteFixture& ByteFixture::PatchU32Le(size_t offset, uint32_t v) {
  if (CanPatch(offset, 4)) core::ByteWriter(std::span(bytes_).subspan(offset)).PutU32Le(v);
  return *this;
}
ByteFixture& ByteFixture::PatchU32Be(size_t offset, uint32_t v) {
  if (CanPatch(offset, 4)) core::ByteWriter(std::span(bytes_).subspan(offset)).PutU32Be(v);
  return *this;
}

// Looks a tag up in the first directory of a TIFF file in either byte order. The answer 0 stands
// for a file that is too short or has no byte-order mark, for an absent tag, and for a stored
// value of 0.
uint32_t TiffFirstDirectoryValue(const Bytes& file, uint16_t tag) {
  if (file.size() < 8 || file[0] != file[1] || (file[0] != 'I' && file[0] != 'M')) return 0;
  const bool little = file[0] == 'I';
  const auto u16 = [&](size_t at) -> uint32_t {
    // A read beyond the end gives 0, so a damaged offset ends in an empty directory or a missing
    // tag and not in a bad access.
    if (at + 2 > file.size()) return 0;
    return little ? uint32_t(file[at] | file[at + 1] << 8) : uint32_t(file[at] << 8 | file[at + 1]);
  };
  const auto u32 = [&](size_t at) {
    return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
  };
  const uint32_t directory = u32(4);
  const uint32_t count = u16(directory);
  for (uint32_t i = 0; i < count; ++i) {
    // A directory is a 2-byte count followed by entries of 12 bytes: with the directory at 8, the
    // second entry starts at 8 + 2 + 12 = 22.
    const size_t entry = size_t{directory} + 2 + 12 * size_t{i};
    if (u16(entry) != tag) continue;
    // The value lies 8 bytes into the entry. Type 4 is a 32-bit LONG; any other type is read as 16
    // bits. The entry's count is not looked at, so for several LONG values this is the offset of
    // their data.
    return u16(entry + 2) == 4 ? u32(entry + 8) : u16(entry + 8);
  }
  return 0;
}

// --- Outside tools ---

bool ToolAvailable(const std::string& name) {
  auto executable = [](const std::string& path) {
    struct stat info;
    // Directories usually carry the execute bit too, so a regular file is asked for as well.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
  };
  if (name.empty()) return false;
  // As in a shell, a name with a slash is a path and is not searched for.
  if (name.find('/') != std::string::npos) return executable(name);
  const char* pathList = std::getenv("PATH");
  std::string_view rest = pathList ? pathList : "/usr/bin:/bin";
  while (true) {
    const size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    // An empty element of PATH stands for the current directory.
    if (executable((dir.empty() ? std::string(".") : std::string(dir)) + "/" + name)) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

std::string FirstAvailableTool(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (ToolAvailable(name)) return name;
  }
  // With none available the first name is returned all the same, so the attempt to run it fails
  // under a name that can be recognised. An empty list gives "".
  return names.size() ? *names.begin() : "";
}

std::string ImageMagickConvert() {
  return FirstAvailableTool({"convert-im6.q16", "convert"});
}

// Starts a tool and returns without waiting. The process id must go to WaitTool, which collects
// the child; -1 means it did not start.
int StartTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
  if (argv.empty()) return -1;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const std::string& change : environment) {
    // "NAME=value" replaces a variable and "NAME" alone only removes it. In both cases the old
    // entry is dropped first.
    std::string name = change.substr(0, change.find('='));
    std::erase_if(env, [&](const std::string& entry) {
      // The '=' is part of the comparison, so changing HOME does not also drop HOMEPAGE.
      return entry.compare(0, name.size() + 1, name + "=") == 0;
    });
    if (change.find('=') != std::string::npos) env.push_back(change);
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  // The pointers are taken once the list is complete, because adding or erasing entries may move
  // the strings.
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Input is empty, so a tool that asks a question meets the end of file and does not wait for a
  // terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Descriptor 1 must already be open on /dev/null here, because 2 becomes a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? static_cast<int>(pid) : -1;
}

// The condition is tested before the clock, so it runs at least once even with a timeout of 0, and
// again after each sleep. The steady clock is not moved by changes of the system time.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs, int stepMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
  return true;
}

int WaitTool(int pid, int timeoutMs) {
  // Keeps a failed start away from waitpid and kill, where 0 and -1 do not mean one process but a
  // group or all that can be reached.
  if (pid <= 0) return -1;
  int status = 0;
  pid_t done = 0;
  (void)WaitUntil([&] { return (done = ::waitpid(pid, &status, WNOHANG)) != 0; }, timeoutMs, 10);
  // waitpid with WNOHANG gave 0 while the tool was running. Its own id means it has ended; 0 left
  // over means the time ran out.
  if (done == pid) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // The shell's convention: a tool ended by signal 15 gives 143.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // The wait after the kill collects the child, so no zombie stays behind.
  return -1;
}

::testing::AssertionResult RunShell(const std::string& command) {
  std::string output;
  const int status = RunTool({"sh", "-c", command}, &output);
  if (status == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << command << " exited " << status << "\n" << output;
}

// Runs a tool to its end. Output and errors go into one string in the order they arrive, or to
// /dev/null when no string is given. A tool that could not start or was ended by a signal gives
// -1.
int RunTool(const std::vector<std::string>& argv, std::string* output) {
  if (argv.empty()) return -1;
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copies made by dup2 below
  // do not carry the flag and stay open.
  if (output && ::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output) {
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's writing end is closed first, or the read would never see the end. The pipe is
  // emptied before waitpid, because a tool with more output than the pipe holds would block and
  // never finish.
  if (output) {
    ::close(pipeFds[1]);
    output->clear();
    char chunk[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], chunk, sizeof chunk)) != 0) {
      if (n < 0) {
        // A signal that interrupts the read is no end of output.
        if (errno == EINTR) continue;
        break;
      }
      output->append(chunk, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
  }
  // Tested only here, after the pipe is closed, so a failed start leaves no descriptors open.
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Asks Pillow for the two densities of a picture in dots per inch. A density of 118 per centimetre
// comes back as 118 * 2.54 = 299.72, and a picture without a density gives an empty list.
std::vector<double> PillowDpi(const std::string& path) {
  // Pillow gives a JFIF density per centimetre as it stands.
  static constexpr char kScript[] =
      "import sys\nfrom PIL import Image\ninfo = Image.open(sys.argv[1]).info\n"
      "dpi = info.get('dpi')\nif info.get('jfif_unit') == 2:\n"
      "    dpi = [v * 2.54 for v in info['jfif_density']]\n"
      "print('%.4f %.4f' % tuple(dpi) if dpi else '', end='')";
  std::string output;
  const int status = RunTool({"/usr/bin/python3", "-c", kScript, path}, &output);
  EXPECT_EQ(status, 0) << path << ": " << output;
  std::vector<double> dpi;
  std::istringstream in(output);
  for (double v; in >> v;) dpi.push_back(v);
  return dpi;
}

std::string ProgramPath() {
  return std::string(KRPLS_BIN_DIR) + "/krpls";
}

int RunProgram(const TempDir& home, std::vector<std::string> args, std::string* output) {
  // The run is a batch whatever the caller's session has: no display, no backend asked
  // for, so a command line without a file destination cannot open a window and wait.
  const char* const names[] = {"KRPLS_HOME", "DISPLAY", "KRPLS_BACKEND"};
  // Copies of the values, since the pointers from getenv need not survive the changes below. An
  // empty optional marks a variable that was absent, which is not the same as one set to "".
  std::optional<std::string> saved[std::size(names)];
  for (size_t i = 0; i < std::size(names); ++i) {
    if (const char* value = std::getenv(names[i])) saved[i] = value;
    ::unsetenv(names[i]);
  }
  ::setenv("KRPLS_HOME", home.path().c_str(), 1);
  // args was taken by value, so the program's path goes into this copy and the caller's list stays
  // as it was.
  args.insert(args.begin(), ProgramPath());
  const int status = RunTool(args, output);
  // Restored before returning: the changes were made to this process's own environment, from which
  // the child inherited them.
  for (size_t i = 0; i < std::size(names); ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
  return status;
}

// --- Environment variables and fonts ---

ScopedEnvVar::ScopedEnvVar(const char* name, const char* value) : name_(name) {
  // The old value is copied before it is replaced. Objects for the same variable must end in the
  // reverse order of their making, or an older value is put back over a newer one.
  if (const char* old = std::getenv(name)) {
    had_ = true;
    saved_ = old;
  }
  // A null value removes the variable for the lifetime of the object, while "" sets it to empty.
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnvVar::~ScopedEnvVar() {
  if (had_) {
    ::setenv(name_.c_str(), saved_.c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedFontDirectories::ScopedFontDirectories() {
  std::filesystem::create_directories(windows_);
  std::filesystem::create_directories(program_);
  home_ = std::make_unique<ScopedEnvVar>("KRPLS_HOME", windows_.c_str());
  // The search path is given the path of a program inside the folder; no such file is made here.
  core::SetSearchPath((program_ / "krpls").c_str());
}

ScopedFontDirectories::~ScopedFontDirectories() {
  // The variable is put back before the search path is set up again.
  home_.reset();
  UseProgramSearchPath();
}

std::string ScopedFontDirectories::InWindows(std::string_view name) const {
  return (windows_ / name).string();
}

std::string ScopedFontDirectories::InProgram(std::string_view name) const {
  return (program_ / name).string();
}

namespace {

// The DejaVu directory is in every configuration, the given ones come after it, and missing
// include files are passed over. The cache goes to the caller's folder and not to the user's own.
// Paths are put into the XML as they stand, so they must hold no & or <.
std::string FontConfigText(const std::vector<std::string>& dirs, const std::string& cache,
                           const std::vector<std::string>& includes = {}) {
  std::string conf =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
  conf += std::string("  <dir>") + kDejaVuDirectory + "</dir>\n";
  for (const std::string& dir : dirs) conf += "  <dir>" + dir + "</dir>\n";
  for (const std::string& file : includes) conf += "  <include ignore_missing=\"yes\">" + file + "</include>\n";
  return conf + "  <cachedir>" + cache + "</cachedir>\n</fontconfig>\n";
}

// Every test program sees only the DejaVu faces unless a test chooses others: text that
// looks for a TrueType face by name must never find the machine's fonts.
const bool kDejaVuOnly = [] {
  char dir[] = "/tmp/krpls_fc_XXXXXX";
  // A configuration chosen by the caller's environment is respected. This runs during static
  // initialisation, before main and so before any test.
  if (std::getenv("FONTCONFIG_FILE") || !::mkdtemp(dir)) return false;
  // Static because the exit handler is a plain function without captures. It is constructed before
  // the handler is registered, so it is destroyed only after the handler has run.
  static const std::string root = dir;
  const std::string conf = FontConfigText({}, root + "/cache");
  const std::string path = root + "/fonts.conf";
  if (!WriteTestFile(path, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(conf.data()),
                                                    conf.size()))) {
    return false;
  }
  ::setenv("FONTCONFIG_FILE", path.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
  return true;
}();

// The folders below are made by the test program ctest starts. A death test's child (the
// program started again by a test, inheriting its environment) takes its parent's: it
// ends by a signal, which no exit handler outlives, so folders of its own would stay.
constexpr char kFoldersOwner[] = "KRPLS_TEST_FOLDERS_OWNER";
// Objects of one file are initialised from top to bottom, so this must stay above the initialisers
// that read it and the one that sets the variable. It therefore tells what the process was started
// with.
const bool kInheritsFolders = std::getenv(kFoldersOwner) != nullptr;

// Every test program has a runtime directory of its own, so the copies of the program its
// tests start hand command lines only to each other, never to another test's frame.
const bool kPrivateRuntimeDir = [] {
  // A child started by a test goes on with its parent's directory and registers no removal, so the
  // parent's files stay while it runs.
  if (kInheritsFolders && std::getenv("XDG_RUNTIME_DIR")) return true;
  char dir[] = "/tmp/krpls_run_XXXXXX";
  if (!::mkdtemp(dir)) return false;
  static const std::string root = dir;
  ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  // No scanner of the machine is looked for: SANE reads its backends from a directory
  // without any.
  ::setenv("SANE_CONFIG_DIR", root.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
  return true;
}();

// Every test program has a settings directory (KRPLS_HOME) and a program directory of
// its own: the files the program writes beside itself (the PCL soft-font index and the
// fonts it downloads) never meet another test program's. The program directory holds
// links to everything the build put beside the programs.
const bool kPrivateProgramDirs = [] {
  // Both variables have to be present; otherwise the process makes a folder of its own.
  if (kInheritsFolders && std::getenv("KRPLS_HOME") && std::getenv("KRPLS_DATADIR")) return true;
  char dir[] = "/tmp/krpls_prog_XXXXXX";
  if (!::mkdtemp(dir)) return false;
  static const std::string root = dir;
  std::error_code ec;
  std::filesystem::create_directories(root + "/home", ec);
  std::filesystem::create_directories(root + "/bin", ec);
  // A value the caller has already set is kept, here and for the program directory below.
  if (!std::getenv("KRPLS_HOME")) ::setenv("KRPLS_HOME", (root + "/home/").c_str(), 1);
  if (!std::getenv("KRPLS_DATADIR")) {
    for (const auto& entry : std::filesystem::directory_iterator(KRPLS_BIN_DIR, ec)) {
      // Links cost no copying, and a file written later under a new name lands in this folder and
      // not in the build's.
      std::filesystem::create_symlink(entry.path(), root + "/bin/" + entry.path().filename().string(), ec);
    }
    ::setenv("KRPLS_DATADIR", (root + "/bin").c_str(), 1);
  }
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  });
  ::setenv(kFoldersOwner, std::to_string(::getpid()).c_str(), 1);
  // The mark set above is for processes started from here. This one fixed its own answer in
  // kInheritsFolders earlier, so InheritsTestFolders does not change.
  return true;
}();

}  // namespace

bool InheritsTestFolders() {
  return kInheritsFolders;
}

PrivateFontConfig::PrivateFontConfig(const std::vector<std::string>& extraDirs,
                                     const std::vector<std::string>& includes) {
  (void)kDejaVuOnly;
  (void)kPrivateRuntimeDir;
  (void)kPrivateProgramDirs;
  const std::string conf = FontConfigText(extraDirs, dir_.Path("cache"), includes);
  const std::string path = dir_.WriteFile("fonts.conf", Bytes(conf.begin(), conf.end()));
  file_ = std::make_unique<ScopedEnvVar>("FONTCONFIG_FILE", path.c_str());
  // The font configuration is read again because the variable now names another file; setting it
  // alone does not touch what is already loaded.
  platform::ReloadFontConfiguration();
}

PrivateFontConfig::~PrivateFontConfig() {
  // The variable goes back first, so that the reload reads the earlier configuration and not the
  // file about to be removed with its folder.
  file_.reset();
  platform::ReloadFontConfiguration();
}

// Writes a font of one glyph, character 65 ('A'), with the given family name. The bitmap has eight
// rows of one byte: 18 is 00011000, the two pixels in the middle.
std::string WriteTinyBdfFont(const TempDir& dir, std::string_view name, std::string_view family) {
  std::string bdf = "STARTFONT 2.1\nFONT -misc-" + std::string(family) +
                    "-medium-r-normal--8-80-75-75-c-80-iso8859-1\nSIZE 8 75 75\n"
                    "FONTBOUNDINGBOX 8 8 0 0\nSTARTPROPERTIES 3\nFAMILY_NAME \"" +
                    std::string(family) +
                    "\"\nFONT_ASCENT 8\nFONT_DESCENT 0\nENDPROPERTIES\nCHARS 1\n"
                    "STARTCHAR A\nENCODING 65\nSWIDTH 500 0\nDWIDTH 8 0\nBBX 8 8 0 0\n"
                    "BITMAP\n18\n24\n42\n7E\n42\n42\n42\n00\nENDCHAR\nENDFONT\n";
  return dir.WriteFile(name, Bytes(bdf.begin(), bdf.end()));
}

// --- A writer driven by hand ---

namespace {

size_t LimitedWrite(core::Stream* s, const void* data, size_t n) {
  // HandExport keeps the address of its limits in this field, which is how a plain function finds
  // them.
  auto* limits = static_cast<HandExport::WriteLimit*>(s->pageTable);
  // A write that would pass the limit is refused whole: with 90 of 100 bytes used, 20 more write
  // nothing, set the error and are not counted.
  if (limits->written + n > limits->limit) {
    s->error = kErrShortWrite;
    return 0;
  }
  limits->written += n;
  return limits->write(s, data, n);
}

}  // namespace

HandExport::HandExport(FilterTestEnv& env, const engine::FilterDriver& driver, const char* srcTag,
                       const char* dstTag, uint16_t pitch, size_t writeLimit)
    : driver_(driver) {
  EXPECT_EQ(core::OpenStream(&stream_, "", core::kStreamWrite | core::kStreamMemory), kOk);
  // The stream's own write must be saved before it is replaced, or LimitedWrite would have nothing
  // to pass the data on to.
  limits_.write = stream_->write;
  limits_.limit = writeLimit;
  // The stream now points into this object, so the object must stay where it is while the stream
  // is open.
  stream_->pageTable = &limits_;
  stream_->write = LimitedWrite;
  EXPECT_EQ(core::OpFileOpen(&opFile_, core::kOpFileMemory), kOk);
  EXPECT_EQ(engine::CreateConversionStatus(&status_), kOk);
  src_ = engine::CreateImageHeader(nullptr, nullptr);
  dst_ = engine::CreateImageHeader(stream_, opFile_);
  for (ImageHeader* h : {src_, dst_}) {
    h->tags = env.tags();
    h->resourceFile = env.resourceFile();
    h->bufferSize = engine::kDefaultBufferSize;
    h->status = status_;
    h->flags = engine::kHeaderRaster | engine::kHeaderYDown;
    h->pitchX = h->pitchY = pitch;
  }
  SetTag(src_, srcTag);
  SetTag(dst_, dstTag);
  status_->source = src_;
  status_->page = dst_;
  EXPECT_EQ(engine::CreateGeometryRequest(src_, dst_), kOk);
}

HandExport::~HandExport() {
  // A test may end between Open and Close. State left in the header shows that the driver is still
  // open, and it is closed while headers, OpFile and stream still exist.
  if (dst_->filterState) (void)driver_.close(dst_);
  engine::FreeGeometryRequest(dst_);
  engine::DestroyImageHeader(src_);
  engine::DestroyImageHeader(dst_);
  engine::FreeConversionStatus(status_);
  (void)core::OpFileClose(opFile_);
  if (stream_) (void)stream_->close(stream_);
}

Result HandExport::Open(int32_t width, int32_t height, uint8_t depth) {
  // Both headers get the same size and depth, so the writer is not asked to scale or convert.
  for (ImageHeader* h : {src_, dst_}) {
    h->width = width;
    h->height = height;
    h->bitsPerPixel = depth;
  }
  return driver_.open(src_, dst_, &driver_);
}

// Builds a band of one bit for each pixel and hands it to the writer. The function is asked with
// rows of the whole picture, first + y, while the payload's rows count from 0.
Result HandExport::Rows(int32_t first, int32_t rows, const PixelFn& black, bool planar) {
  std::vector<uint8_t> payload;
  const auto width = static_cast<uint16_t>(dst_->width);
  if (planar) {
    raster::PlanarBandHeader band;
    band.firstRow = static_cast<int16_t>(first);
    band.width = width;
    band.rows = static_cast<uint16_t>(rows);
    band.planes = 1;
    EXPECT_EQ(raster::BuildPlanarBand(band, &payload), kOk);
  } else {
    raster::PackedBandHeader band;
    band.firstRow = static_cast<int16_t>(first);
    band.width = width;
    band.rows = static_cast<uint16_t>(rows);
    band.bitsPerPixel = 1;
    EXPECT_EQ(raster::BuildPackedBand(band, &payload), kOk);
  }
  // The two layouts may pad their rows differently, so the step between rows is asked of the
  // layout in use.
  const uint32_t rowBytes = planar ? raster::PlanarRowBytes(width) : raster::PackedRowBytes(width, 1);
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < dst_->width; ++x) {
      // The destination's indexes decide which colour sets a bit. With black 0 and white 1 it is
      // the white pixels, so a driver that swaps the two in open still gets the right picture.
      const uint16_t index = black(x, first + y) ? dst_->blackIndex : dst_->whiteIndex;
      if (index) payload[raster::kBandHeaderBytes + y * rowBytes + x / 8] |= 0x80 >> (x % 8);
    }
  }
  return Push(planar ? core::kOpPlanarBand : core::kOpPackedBand, payload);
}

Result HandExport::EndPage(int32_t width, int32_t height) {
  // The next page's size is in the headers before the item arrives, so both agree when the driver
  // handles the end of page.
  for (ImageHeader* h : {src_, dst_}) {
    h->width = width;
    h->height = height;
  }
  std::vector<uint8_t> next(8, 0);
  // Little-endian words, width and then height: 640 goes out as 80 02. The last four bytes, the
  // origin, stay 0.
  next[0] = uint8_t(width), next[1] = uint8_t(width >> 8);
  next[2] = uint8_t(height), next[3] = uint8_t(height >> 8);
  return Push(engine::MakeOpWord(engine::GraphicalOp::EndPage), next);
}

Result HandExport::Push(uint16_t op, const std::vector<uint8_t>& payload) {
  // The item is written at the start and the position put back, so process reads exactly what was
  // pushed and the next push overwrites it.
  EXPECT_EQ(core::OpFileSeek(opFile_, 0), kOk);
  EXPECT_GE(core::OpFileWriteItem(opFile_, op, payload.data(), payload.size()), 0);
  EXPECT_EQ(core::OpFileSeek(opFile_, 0), kOk);
  return driver_.process(dst_);
}

Result HandExport::PushItems(const std::vector<Item>& items) {
  // Puts all the items in a row before a single process call, for a driver that is to meet several
  // at once.
  EXPECT_EQ(core::OpFileSeek(opFile_, 0), kOk);
  for (const Item& item : items) {
    EXPECT_GE(core::OpFileWriteItem(opFile_, item.op, item.payload.data(), item.payload.size()), 0);
  }
  EXPECT_EQ(core::OpFileSeek(opFile_, 0), kOk);
  return driver_.process(dst_);
}

Result HandExport::Close() {
  return driver_.close(dst_);
}

Bytes HandExport::bytes() const {
  // Copies the memory block up to the stream's position, so the result stays valid after the
  // stream is closed. Without a block it is empty.
  return stream_->block ? Bytes(stream_->block, stream_->block + stream_->osPosition) : Bytes{};
}

}  // namespace krpls::testkit

namespace krpls::testkit {

Image BilevelImage(int32_t width, int32_t height,
                   const std::function<bool(int32_t x, int32_t y)>& black) {
  Image image = MakeImage(width, height, 1);
  // Replaces the grey palette, where 0 is black, by white at 0 and black at 1, so that a set pixel
  // is a black one.
  image.palette = {{255, 255, 255}, {0, 0, 0}};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) image.Set(x, y, black(x, y) ? 1 : 0);
  }
  return image;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t n) {
  // The start is limited first, so the subtraction after it cannot wrap. Of 10 bytes, 5 from
  // offset 8 give the last 2, and any slice from offset 20 is empty.
  from = std::min(from, bytes.size());
  n = std::min(n, bytes.size() - from);
  return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
               bytes.begin() + static_cast<std::ptrdiff_t>(from + n));
}

Bytes Concat(Bytes a, const Bytes& b) {
  // The first list is the function's own copy, so the caller's bytes are not changed.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes WriteToBytes(FilterTestEnv& env, const char* tag, const Image& image,
                   const WriteOptions& options) {
  // The name depends on the tag alone, so a second call with the same tag and environment writes
  // to the same path. The bytes are read back before returning, and an earlier result is not
  // affected.
  const std::string path = env.Path(std::string("written.") + tag);
  EXPECT_EQ(RunWriter(env, tag, image, path, nullptr, options), kOk) << tag;
  return ReadFileBytes(path);
}

}  // namespace krpls::testkit
