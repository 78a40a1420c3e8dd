// An image on screen for the tests of dialog previews: a raster document whose source is
// an image store, its conversion status and stage list, and an active window view of it
// (a top-level window on the headless backend), with DAD.RES as its resource file.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/document.h"
#include "engine/image_header.h"
#include "platform/win.h"
#include "tests/kit/filter_kit.h"

namespace krpls::core {
struct OpFile;
}
namespace krpls::engine {
struct ConversionStatus;
struct StageList;
}  // namespace krpls::engine
namespace krpls::view {
struct View;
}

namespace krpls::testkit {

class ShownImage {
 public:
  // pixel(x, y) gives a palette index (1, 4 and 8 bits) or 0xRRGGBB (24 bits); palette
  // holds RGB triples (empty for 24 bits). The window layer and the settings must exist.
  ShownImage(uint8_t bits, int width, int height, const std::vector<uint8_t>& palette,
             const std::function<uint32_t(int x, int y)>& pixel);
  ~ShownImage();
  ShownImage(const ShownImage&) = delete;
  ShownImage& operator=(const ShownImage&) = delete;

  [[nodiscard]] core::OpFile* store() const { return source_.opFile; }
  [[nodiscard]] engine::Document* document() { return &document_; }
  [[nodiscard]] view::View* view() const { return view_; }
  [[nodiscard]] engine::StageList* stageList() const { return stageList_; }
  [[nodiscard]] engine::ImageHeader* header() { return &source_; }

 private:
  FilterTestEnv env_;  // DAD.RES for the fixed palettes
  engine::ImageHeader source_{};
  engine::Document document_{};
  engine::ConversionStatus* status_ = nullptr;
  engine::StageList* stageList_ = nullptr;
  view::View* view_ = nullptr;
  bool ownList_ = false;
};

// Pixel (x, y) of an image store: a palette index or 0xRRGGBB (24 bits).
[[nodiscard]] uint32_t StorePixel(core::OpFile* store, int x, int y);
// The store's pixels row by row, as StorePixel gives them.
[[nodiscard]] std::vector<uint32_t> StorePixels(core::OpFile* store);

}  // namespace krpls::testkit
