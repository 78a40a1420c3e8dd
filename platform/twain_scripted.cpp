/*
 * Plays the device side of a TWAIN session from a script held in shared memory. Opening starts at
 * the first image, StartImages resets the row position, MemXfer hands out rows until the image is
 * exhausted, and EndXfer moves to the next image. Settings and results live in the shared script,
 * so a change made on either side is seen at the next call; only the position in the sequence is
 * private to the source. MakeScriptedImage builds images whose row size fits their pixel format.
 */
#include "platform/twain_scripted.h"

#include <algorithm>
#include <cstring>

namespace krpls::platform {
namespace {

class ScriptedSource final : public TwainSource {
 public:
  explicit ScriptedSource(std::shared_ptr<ScriptedTwainScript> script) : s_(std::move(script)) {}

  // Bytes from kTwainStringBytes - 2 onward are not written here, and strncpy adds no terminator
  // to a name that fills its limit, so the end of each string relies on what the caller put there.
  void Describe(TW_IDENTITY* identity) const override {
    identity->Version = {1, 0, TWLG_USA, TWCY_USA, "1.0"};
    identity->ProtocolMajor = 1;
    identity->SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strncpy(identity->Manufacturer, "Test Bench", kTwainStringBytes - 2);
    std::strncpy(identity->ProductFamily, "Scripted", kTwainStringBytes - 2);
    std::strncpy(identity->ProductName, s_->productName.c_str(), kTwainStringBytes - 2);
  }

  // The first matching entry decides. An entry with capability 0 matches whatever capability is
  // asked, and condition stays untouched when nothing matches.
  bool Refuses(uint16_t dat, uint16_t msg, uint16_t capability, uint16_t* condition) override {
    for (const ScriptedRefusal& r : s_->refusals) {
      if (r.dat == dat && r.msg == msg && (r.capability == 0 || r.capability == capability)) {
        *condition = r.condition;
        return true;
      }
    }
    return false;
  }

  uint16_t Open(uint16_t*) override {
    s_->open = true;
    // Reopening replays the images from the first; the script's counters and recorded capabilities
    // carry on.
    next_ = 0;
    return TWRC_SUCCESS;
  }
  void Close() override { s_->open = false; }

  uint16_t GetCapability(uint16_t capability, uint16_t, uint16_t* itemType, int32_t* value,
                         uint16_t* condition) override {
    switch (capability) {
      case CAP_XFERCOUNT:
        *itemType = TWTY_INT16;
        *value = s_->xferCount;
        return TWRC_SUCCESS;
      case ICAP_PIXELTYPE:
        *itemType = TWTY_UINT16;
        *value = s_->pixelType;
        return TWRC_SUCCESS;
      case ICAP_PIXELFLAVOR:
        if (!s_->flavour) {
          *condition = s_->flavourCondition;
          return TWRC_FAILURE;
        }
        *itemType = TWTY_UINT16;
        *value = *s_->flavour;
        return TWRC_SUCCESS;
      default:
        *condition = TWCC_BADCAP;
        return TWRC_FAILURE;
    }
  }

  uint16_t SetCapability(uint16_t capability, std::span<const uint32_t> items, uint16_t*) override {
    // Every call is recorded, including unknown capabilities and empty item lists, which still
    // answer success.
    s_->capabilitiesSet.emplace_back(capability, std::vector<uint32_t>(items.begin(), items.end()));
    // The cast to 16 bits restores the sign: an item of 0xFFFF becomes -1.
    if (capability == CAP_XFERCOUNT && !items.empty())
      s_->xferCount = static_cast<int16_t>(items[0]);
    if (capability == ICAP_PIXELTYPE && !items.empty())
      s_->pixelType = static_cast<int32_t>(items[0]);
    return TWRC_SUCCESS;
  }

  uint16_t StartImages(uint16_t* condition) override {
    if (next_ >= s_->images.size()) {
      *condition = TWCC_OPERATIONERROR;
      return TWRC_FAILURE;
    }
    StartImage();
    return TWRC_SUCCESS;
  }

  uint16_t ImageInfo(TW_IMAGEINFO* info, uint16_t* condition) override {
    if (!Current(condition)) return TWRC_FAILURE;
    *info = Current(condition)->info;
    return TWRC_SUCCESS;
  }

  uint16_t Palette(TW_PALETTE8* palette, uint16_t* condition) override {
    const ScriptedTwainImage* image = Current(condition);
    if (!image) return TWRC_FAILURE;
    if (image->palette.empty()) {
      *condition = TWCC_BADPROTOCOL;
      return TWRC_FAILURE;
    }
    // Colors holds 256 entries, so the copy stops there, while NumColors keeps the script's own
    // count.
    const size_t n = std::min<size_t>(image->palette.size(), 256);
    palette->NumColors = static_cast<uint16_t>(image->palette.size());
    palette->PaletteType = 0;
    std::copy_n(image->palette.begin(), n, palette->Colors);
    return TWRC_SUCCESS;
  }

  uint16_t GrayResponse(TW_GRAYRESPONSE* response, uint16_t* condition) override {
    const ScriptedTwainImage* image = Current(condition);
    if (!image) return TWRC_FAILURE;
    const size_t n = std::min<size_t>(image->grayResponse.size(), 256);
    // The levels are written before the result is looked at, so a scripted failure can still leave
    // data in the response.
    for (size_t i = 0; i < n; ++i) {
      const uint8_t grey = image->grayResponse[i];
      response->Response[i] = {static_cast<uint8_t>(i), grey, grey, grey};
    }
    if (image->grayResponseResult == TWRC_FAILURE) *condition = TWCC_BADPROTOCOL;
    return image->grayResponseResult;
  }

  uint16_t SetupMemXfer(TW_SETUPMEMXFER* setup, uint16_t*) override {
    *setup = s_->setup;
    return TWRC_SUCCESS;
  }

  uint16_t MemXfer(TW_IMAGEMEMXFER* xfer, std::span<uint8_t> buffer, uint16_t* condition) override {
    const ScriptedTwainImage* image = Current(condition);
    if (!image) return TWRC_FAILURE;
    // Counted before any check, so a failing transfer also uses up an index. buffers_ restarts
    // with each image, whereas transfers runs over the whole script.
    const int index = buffers_++;
    ++s_->transfers;
    if (index == image->failAtBuffer) {
      *condition = image->failCondition;
      return TWRC_FAILURE;
    }
    const size_t stride = image->stride;
    const size_t total = stride ? image->rows.size() / stride : 0;
    const size_t fit = stride ? buffer.size() / stride : 0;
    // A buffer too small for one row is refused while rows remain; otherwise the caller would get
    // successful transfers of zero rows without end.
    if (stride == 0 || (fit == 0 && rowsSent_ < total)) {
      *condition = TWCC_BADVALUE;
      return TWRC_FAILURE;
    }
    // Only whole rows are sent. With a stride of 100, 250 rows and a 10000-byte buffer, the calls
    // deliver 100, 100 and 50 rows, and the third answers TWRC_XFERDONE.
    const size_t rows = std::min(fit, total - rowsSent_);
    if (rows > 0)
      std::memcpy(buffer.data(), image->rows.data() + rowsSent_ * stride, rows * stride);
    xfer->Compression = TWCP_NONE;
    xfer->BytesPerRow = image->reportedBytesPerRow.value_or(image->stride);
    xfer->Columns = static_cast<uint32_t>(image->info.ImageWidth);
    xfer->Rows = static_cast<uint32_t>(rows);
    xfer->XOffset = 0;
    xfer->YOffset = static_cast<uint32_t>(rowsSent_);
    xfer->BytesWritten = static_cast<uint32_t>(rows * stride);
    rowsSent_ += rows;
    // The row position and xfer are already final here, because SendMessage runs the window
    // procedure before returning. The cancel does not alter this transfer's own result.
    if (index == image->cancelAfterBuffer) {
      // The person presses Cancel in the source's dialog while the page comes in.
      if (TwainSourceWindow() != kNoWindow) {
        SendMessage(TwainSourceWindow(), WM_COMMAND, kTwainCancelButton, 0);
      } else {
        (void)PressTwainSourceButton(kTwainCancelButton);
      }
    }
    return rowsSent_ >= total ? TWRC_XFERDONE : TWRC_SUCCESS;
  }

  uint16_t EndXfer(uint16_t* pending, uint16_t*) override {
    // With three images, the first call leaves 2 pending. After the last, next_ equals the image
    // count and further calls change nothing.
    if (next_ < s_->images.size()) {
      ++next_;
      ++s_->imagesEnded;
    }
    *pending = static_cast<uint16_t>(s_->images.size() - next_);
    // The next image follows without another StartImages, so its counters must be reset here.
    if (*pending > 0) StartImage();
    return TWRC_SUCCESS;
  }

  // Skips the remaining images without adding to imagesEnded; StartImages then fails until the
  // source is opened again.
  void ResetXfers() override { next_ = s_->images.size(); }

 private:
  void StartImage() {
    buffers_ = 0;
    rowsSent_ = 0;
  }
  // Gives the image at next_, or null with TWCC_SEQERROR once all are used. The pointer refers
  // into the script's vector, so it must not be kept across changes to images.
  const ScriptedTwainImage* Current(uint16_t* condition) const {
    if (next_ < s_->images.size()) return &s_->images[next_];
    *condition = TWCC_SEQERROR;
    return nullptr;
  }

  // Must not be null: the methods dereference it unchecked.
  std::shared_ptr<ScriptedTwainScript> s_;
  size_t next_ = 0;
  int buffers_ = 0;
  size_t rowsSent_ = 0;
};

}  // namespace

std::unique_ptr<TwainSource> MakeScriptedTwainSource(std::shared_ptr<ScriptedTwainScript> script) {
  return std::make_unique<ScriptedSource>(std::move(script));
}

ScriptedTwainImage MakeScriptedImage(int16_t pixelType, int16_t bitsPerPixel, int32_t width,
                                     int32_t height, std::vector<uint8_t> rows) {
  ScriptedTwainImage image;
  image.info.XResolution = {300, 0};
  image.info.YResolution = {300, 0};
  image.info.ImageWidth = width;
  image.info.ImageLength = height;
  image.info.SamplesPerPixel = pixelType == TWPT_RGB ? 3 : 1;
  image.info.BitsPerSample[0] = pixelType == TWPT_RGB ? 8 : bitsPerPixel;
  image.info.BitsPerPixel = bitsPerPixel;
  image.info.PixelType = pixelType;
  image.info.Compression = TWCP_NONE;
  // Rounds up to whole bytes: 10 pixels at 1 bit take 2 bytes, at 24 bits 30. The 64-bit product
  // keeps large widths from overflowing.
  image.stride = static_cast<uint32_t>((int64_t{bitsPerPixel} * width + 7) / 8);
  // The size is not compared with height; MemXfer derives the number of rows from these bytes and
  // the stride.
  image.rows = std::move(rows);
  return image;
}

}  // namespace krpls::platform
