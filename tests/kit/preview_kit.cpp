/*
 * Builds a small picture in a memory-backed image store, asking a callback for each pixel, and
 * wraps it in a source header, conversion status, stage list and document. It then makes that
 * document and a window view of it active, so code under test finds them through the engine's and
 * view layer's global pointers. The header, document, status and view hold pointers to one another
 * and to the same stage list, so the destructor unhooks the shared ones before it frees anything.
 * The two free functions at the end read a store back as pixel values for comparison.
 */
#include "tests/kit/preview_kit.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/image_store.h"
#include "core/memory.h"
#include "core/opfile.h"
#include "engine/conversion_status.h"
#include "engine/stage_list.h"
#include "platform/headless.h"
#include "view/app_state.h"
#include "view/view.h"

namespace krpls::testkit {

namespace {

constexpr char kShownClass[] = "ShownImageWin";

// The 4-bit and 1-bit cases only OR bits in, so the row must be zeroed first. The leftmost pixel
// takes the high bits: at 4 bits x = 5 goes to the low half of row[2], and at 1 bit x = 10 sets
// 0x20 in row[1]. 24-bit values 0xRRGGBB are stored blue first.
void PutPixel(uint8_t* row, int bits, int x, uint32_t value) {
  switch (bits) {
    case 24:
      row[3 * x] = uint8_t(value);
      row[3 * x + 1] = uint8_t(value >> 8);
      row[3 * x + 2] = uint8_t(value >> 16);
      break;
    case 8: row[x] = uint8_t(value); break;
    case 4: row[x / 2] |= uint8_t((value & 15) << (x % 2 ? 0 : 4)); break;
    default:
      if (value & 1) row[x / 8] |= uint8_t(0x80 >> (x % 8));
  }
}

}  // namespace

ShownImage::ShownImage(uint8_t bits, int width, int height, const std::vector<uint8_t>& palette,
                       const std::function<uint32_t(int x, int y)>& pixel) {
  using namespace platform;
  core::OpFile* op = nullptr;
  EXPECT_EQ(core::OpFileOpen(&op, core::kOpFileMemory | core::kOpFileImageStore), kOk);
  EXPECT_EQ(core::ImageStoreOpen(op, 0, uint16_t(width), uint16_t(height), bits, 0, 4096), kOk);
  if (!palette.empty()) {
    op->descriptor->palette = static_cast<uint8_t*>(core::MemAlloc(palette.size()));
    std::memcpy(op->descriptor->palette, palette.data(), palette.size());
  }
  std::vector<uint8_t> row(op->descriptor->rowBytes);
  for (int y = 0; y < height; ++y) {
    // The buffer is reused, so without this clearing, bits of the row above would show through at
    // 1 and 4 bits. It also zeroes bytes past the last pixel, as rowBytes may exceed the pixel
    // data.
    std::fill(row.begin(), row.end(), uint8_t{0});
    for (int x = 0; x < width; ++x) PutPixel(row.data(), bits, x, pixel(x, y));
    EXPECT_EQ(core::ImageStoreSeekRow(op, y, 0), kOk);
    EXPECT_GE(core::OpFileWriteRaw(op, row.data(), row.size()), 0);
  }
  EXPECT_EQ(core::OpFileSeek(op, 0), kOk);

  EXPECT_EQ(engine::CreateConversionStatus(&status_), kOk);
  stageList_ = engine::CreateStageList(0, nullptr);
  status_->stageList = stageList_;
  source_.opFile = op;
  source_.width = width;
  source_.height = height;
  source_.bitsPerPixel = bits;
  source_.flags = engine::kHeaderRaster;
  std::memcpy(source_.tag, "BMP", 4);
  source_.tags = view::Frame().settingsTags;
  source_.bufferSize = engine::kDefaultBufferSize;
  source_.resourceFile = env_.resourceFile();
  source_.status = status_;
  // The header shares the descriptor's palette rather than copying it, so a change made through
  // one is seen through the other.
  source_.palette = op->descriptor->palette;
  if (source_.palette) source_.paletteFlags = engine::kPalettePresent;
  status_->source = &source_;
  status_->document = &document_;
  document_.srcHeader = &source_;
  document_.kind = engine::kDocumentRaster;
  document_.width = width;
  document_.height = height;
  std::strcpy(document_.code, "BMP");
  document_.stageList = stageList_;
  engine::SetActiveDocument(&document_);

  if (!view::GetViewList()) {
    view::ViewList* list = nullptr;
    EXPECT_EQ(view::CreateViewList(&list, view::kViewListCapacity), 0);
    view::SetViewList(list);
    // Remembers that the list was created here; a list that already existed is left in place by
    // the destructor.
    ownList_ = true;
  }
  WNDCLASS wc{};
  wc.lpfnWndProc = DefWindowProc;
  wc.lpszClassName = kShownClass;
  RegisterClass(wc);
  EXPECT_EQ(view::CreateView(&view_, view::kViewWindow, view::kViewTag, nullptr), 0);
  view_->windowHandle = CreateWindow(kShownClass, "shown", WS_POPUP | WS_VISIBLE, 0, 0, width,
                                     height, kNoWindow, HMENU{}, HINSTANCE{}, nullptr);
  view_->device = {0, 0, width, height};
  view_->vectorExtent = {0, 0, width, height};
  view_->document = &document_;
  view_->stageList = stageList_;
  view::SetActiveView(view_);
  PumpWaitingMessages();
}

ShownImage::~ShownImage() {
  using namespace platform;
  // The global pointers go first, so nothing can reach the view or document through them during
  // the teardown.
  view::SetActiveView(nullptr);
  engine::SetActiveDocument(nullptr);
  if (view_) {
    // The handle is kept in a local because the view's copy is cleared and the view released
    // before the window is destroyed.
    const HWND window = view_->windowHandle;
    view_->windowHandle = kNoWindow;
    view_->stageList = nullptr;
    view_->document = nullptr;
    view::ReleaseView(view_);
    DestroyWindow(window);
  }
  if (ownList_) {
    view::FreeViewList(view::GetViewList());
    view::SetViewList(nullptr);
  }
  UnregisterClass(kShownClass, HINSTANCE{});
  // The stage list is freed on its own in the next step, so the status must no longer point to it
  // when it is freed in turn.
  status_->stageList = nullptr;
  engine::FreeStageList(stageList_);
  engine::FreeConversionStatus(status_);
  (void)core::OpFileClose(source_.opFile);
}

uint32_t StorePixel(core::OpFile* store, int x, int y) {
  const core::ImageDescriptor& d = *store->descriptor;
  std::vector<uint8_t> row(d.rowBytes);
  // Kept so that a successful read leaves the store where the caller had it, even in the middle of
  // a sequential read.
  const uint32_t position = store->position;
  // y counts from the descriptor's first row: with firstRow 8, y = 2 reads stored row 10.
  if (core::ImageStoreSeekRow(store, d.firstRow + y, 0) != kOk ||
      core::ImageStoreReadRowData(store, row.data(), row.size()) != kOk) {
    ADD_FAILURE() << "row " << y << " not read";
    return 0;
  }
  (void)core::ImageStoreSeek(store, position);
  switch (d.bitsPerPixel) {
    case 24:
      return uint32_t{row[3 * x]} | uint32_t{row[3 * x + 1]} << 8 | uint32_t{row[3 * x + 2]} << 16;
    case 8: return row[x];
    case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
    default: return (row[x / 8] >> (7 - x % 8)) & 1;
  }
}

std::vector<uint32_t> StorePixels(core::OpFile* store) {
  std::vector<uint32_t> out;
  const core::ImageDescriptor& d = *store->descriptor;
  for (int y = 0; y < d.height; ++y)
    for (int x = 0; x < d.width; ++x) out.push_back(StorePixel(store, x, y));
  return out;
}

}  // namespace krpls::testkit
