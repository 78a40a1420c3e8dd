// SANE scanners as TWAIN sources: the devices of sane_get_devices (local ones only, no
// network backend probed), opened with sane_open; Scan runs sane_start and
// sane_get_parameters, and sane_read fills the memory transfers with whole rows.
// Grey frames of depth 1 (Lineart) are black-and-white with 1 bits black, which is the
// vanilla flavour; depth 8 grey and 8-bit RGB frames are grey and RGB. Other frames
// (three-pass colour, 16 bits a sample) are refused.
#include "platform/twain_manager.h"

#if KRPLS_HAVE_SANE

#include <sane/sane.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace krpls::platform {
namespace {

constexpr uint32_t kPreferredBufferBytes = 0x8000;
// The well-known option names of the SANE standard.
constexpr char kModeOption[] = "mode";
constexpr char kResolutionOption[] = "resolution";

bool saneStarted = false;

bool StartSane() {
  if (saneStarted) return true;
  SANE_Int version = 0;
  saneStarted = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
  return saneStarted;
}

void CopyName(char (&to)[kTwainStringBytes], const char* from) {
  std::memset(to, 0, sizeof to);
  if (from) std::strncpy(to, from, sizeof to - 2);
}

// A frame the memory transfers can carry: grey of 1 or 8 bits or RGB of 8, in one pass
// (three-pass colour comes as separate red, green and blue frames), with pixels and a
// row length.
// Reads after a cancel before the backend is given up on.
constexpr int kMostReadsAfterCancel = 4096;

bool UsableFrame(const SANE_Parameters& p) {
  const bool grey = p.format == SANE_FRAME_GRAY && (p.depth == 1 || p.depth == 8);
  const bool rgb = p.format == SANE_FRAME_RGB && p.depth == 8;
  return (grey || rgb) && p.last_frame && p.pixels_per_line > 0 && p.bytes_per_line > 0;
}

class SaneSource final : public TwainSource {
 public:
  SaneSource(std::string name, std::string vendor, std::string model)
      : name_(std::move(name)), vendor_(std::move(vendor)), model_(std::move(model)) {}
  ~SaneSource() override { Close(); }

  void Describe(TW_IDENTITY* identity) const override {
    identity->Version = {1, 0, TWLG_USA, TWCY_USA, "SANE"};
    identity->ProtocolMajor = 1;
    identity->SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyName(identity->Manufacturer, vendor_.c_str());
    CopyName(identity->ProductFamily, model_.c_str());
    CopyName(identity->ProductName, name_.c_str());
  }

  uint16_t Open(uint16_t* condition) override {
    if (handle_) return TWRC_SUCCESS;
    if (sane_open(name_.c_str(), &handle_) != SANE_STATUS_GOOD) {
      handle_ = nullptr;
      *condition = TWCC_BUMMER;
      return TWRC_FAILURE;
    }
    return TWRC_SUCCESS;
  }

  void Close() override {
    if (!handle_) return;
    CancelScan();
    sane_close(handle_);
    handle_ = nullptr;
    scanning_ = false;
  }

  uint16_t GetCapability(uint16_t capability, uint16_t, uint16_t* itemType, int32_t* value,
                         uint16_t* condition) override {
    *itemType = TWTY_UINT16;
    switch (capability) {
      case CAP_XFERCOUNT:
        *itemType = TWTY_INT16;
        *value = xferCount_;
        return TWRC_SUCCESS;
      case ICAP_PIXELTYPE: {
        const std::string mode = Mode();
        if (mode == "Lineart" || mode == "Binary")
          *value = TWPT_BW;
        else if (mode == "Gray")
          *value = TWPT_GRAY;
        else if (mode == "Color")
          *value = TWPT_RGB;
        else
          break;
        return TWRC_SUCCESS;
      }
      case ICAP_PIXELFLAVOR:
        // Lineart marks black with 1 bits: 0 is the lightest value, the vanilla flavour.
        *value = (scanning_ ? parameters_.depth == 1 : Mode() == "Lineart") ? TWPF_VANILLA
                                                                            : TWPF_CHOCOLATE;
        return TWRC_SUCCESS;
      default:
        break;
    }
    *condition = TWCC_BADCAP;
    return TWRC_FAILURE;
  }

  uint16_t SetCapability(uint16_t capability, std::span<const uint32_t> items,
                         uint16_t* condition) override {
    const uint32_t first = items.empty() ? 0 : items[0];
    switch (capability) {
      case CAP_XFERCOUNT:
        xferCount_ = static_cast<int16_t>(first);
        return TWRC_SUCCESS;
      case ICAP_XFERMECH:
        if (first == TWSX_MEMORY) return TWRC_SUCCESS;
        break;
      case ICAP_PIXELTYPE:
        for (uint32_t type : items) {
          const char* mode = type == TWPT_RGB    ? "Color"
                             : type == TWPT_GRAY ? "Gray"
                             : type == TWPT_BW   ? "Lineart"
                                                 : nullptr;
          if (mode && SetMode(mode)) return TWRC_SUCCESS;
        }
        break;
      case ICAP_UNITS:
      case ICAP_COMPRESSION:
        if (first == 0) return TWRC_SUCCESS;
        break;
      default:
        *condition = TWCC_BADCAP;
        return TWRC_FAILURE;
    }
    *condition = TWCC_BADVALUE;
    return TWRC_FAILURE;
  }

  uint16_t StartImages(uint16_t* condition) override {
    // A frame the transfers cannot carry (three-pass colour) is known before the scan:
    // it is not started, and describing its image refuses it.
    SANE_Parameters planned{};
    // Read now: a backend answers no option while it scans.
    resolution_ = Resolution();
    if (handle_ && sane_get_parameters(handle_, &planned) == SANE_STATUS_GOOD &&
        planned.format != SANE_FRAME_GRAY && planned.format != SANE_FRAME_RGB) {
      parameters_ = planned;
      scanning_ = true;
      rowsSent_ = 0;
      ended_ = false;
      return TWRC_SUCCESS;
    }
    if (!handle_ || sane_start(handle_) != SANE_STATUS_GOOD ||
        sane_get_parameters(handle_, &parameters_) != SANE_STATUS_GOOD) {
      if (handle_) CancelScan();
      *condition = TWCC_BUMMER;
      return TWRC_FAILURE;
    }
    // Every later step divides by the row: a scan without one is refused at its start
    // (a frame of another kind is refused when its image is described).
    if (parameters_.bytes_per_line <= 0 || parameters_.pixels_per_line <= 0) {
      CancelScan();
      *condition = TWCC_BADVALUE;
      return TWRC_FAILURE;
    }
    scanning_ = true;
    rowsSent_ = 0;
    ended_ = false;
    return TWRC_SUCCESS;
  }

  uint16_t ImageInfo(TW_IMAGEINFO* info, uint16_t* condition) override {
    const SANE_Parameters& p = parameters_;
    if (!scanning_ || !UsableFrame(p)) {
      *condition = TWCC_BADVALUE;
      return TWRC_FAILURE;
    }
    const bool rgb = p.format == SANE_FRAME_RGB;
    *info = TW_IMAGEINFO{};
    info->XResolution = info->YResolution = resolution_;
    info->ImageWidth = p.pixels_per_line;
    info->ImageLength = p.lines;  // -1 for a hand scanner
    info->SamplesPerPixel = rgb ? 3 : 1;
    for (int i = 0; i < info->SamplesPerPixel; ++i)
      info->BitsPerSample[i] = static_cast<int16_t>(p.depth);
    info->BitsPerPixel = static_cast<int16_t>(rgb ? 24 : p.depth);
    info->Planar = 0;
    info->PixelType = static_cast<int16_t>(rgb ? TWPT_RGB : p.depth == 1 ? TWPT_BW : TWPT_GRAY);
    info->Compression = TWCP_NONE;
    return TWRC_SUCCESS;
  }

  uint16_t Palette(TW_PALETTE8*, uint16_t* condition) override {
    *condition = TWCC_BADPROTOCOL;
    return TWRC_FAILURE;
  }
  uint16_t GrayResponse(TW_GRAYRESPONSE*, uint16_t* condition) override {
    *condition = TWCC_BADPROTOCOL;
    return TWRC_FAILURE;
  }

  uint16_t SetupMemXfer(TW_SETUPMEMXFER* setup, uint16_t*) override {
    const uint32_t row = scanning_ ? static_cast<uint32_t>(parameters_.bytes_per_line) : 1;
    setup->MinBufSize = row;
    setup->MaxBufSize = std::max<uint32_t>(row, 0x100000);
    setup->Preferred = std::max<uint32_t>(row, kPreferredBufferBytes / row * row);
    return TWRC_SUCCESS;
  }

  uint16_t MemXfer(TW_IMAGEMEMXFER* xfer, std::span<uint8_t> buffer, uint16_t* condition) override {
    if (!scanning_) {
      *condition = TWCC_SEQERROR;
      return TWRC_FAILURE;
    }
    const size_t row = static_cast<size_t>(parameters_.bytes_per_line);
    const size_t rowsFit = buffer.size() / row;
    if (rowsFit == 0) {
      *condition = TWCC_BADVALUE;
      return TWRC_FAILURE;
    }
    size_t want = rowsFit;
    if (parameters_.lines >= 0)
      want =
          std::min(want, static_cast<size_t>(parameters_.lines) -
                             std::min<size_t>(rowsSent_, static_cast<size_t>(parameters_.lines)));
    size_t got = 0;
    while (!ended_ && got < want * row) {
      SANE_Int n = 0;
      const SANE_Status status =
          sane_read(handle_, buffer.data() + got,
                    static_cast<SANE_Int>(std::min<size_t>(want * row - got, 0x7FFFFFFF)), &n);
      if (status == SANE_STATUS_EOF) {
        ended_ = true;
        break;
      }
      if (status == SANE_STATUS_CANCELLED) return TWRC_CANCEL;
      if (status != SANE_STATUS_GOOD) {
        *condition = TWCC_BUMMER;
        return TWRC_FAILURE;
      }
      got += static_cast<size_t>(n);
    }
    // A row cut off by the end of the scan is dropped.
    const size_t rows = got / row;
    rowsSent_ += rows;
    if (parameters_.lines >= 0 && rowsSent_ >= static_cast<size_t>(parameters_.lines))
      ended_ = true;
    xfer->Compression = TWCP_NONE;
    xfer->BytesPerRow = static_cast<uint32_t>(row);
    xfer->Columns = static_cast<uint32_t>(parameters_.pixels_per_line);
    xfer->Rows = static_cast<uint32_t>(rows);
    xfer->XOffset = 0;
    xfer->YOffset = static_cast<uint32_t>(rowsSent_ - rows);
    xfer->BytesWritten = static_cast<uint32_t>(rows * row);
    return ended_ ? TWRC_XFERDONE : TWRC_SUCCESS;
  }

  uint16_t EndXfer(uint16_t* pending, uint16_t*) override {
    ResetXfers();
    *pending = 0;
    return TWRC_SUCCESS;
  }

  void ResetXfers() override {
    if (handle_ && scanning_) CancelScan();
    scanning_ = false;
  }

 private:
  // A cancel takes effect only once the backend has been read to its end: until then it
  // may still hold its buffers and its reader.
  // A scan whose rows were all delivered is read to its end first, so the backend's
  // reader finishes by itself instead of being stopped half way.
  void CancelScan() {
    SANE_Byte scrap[4096];
    SANE_Int length = 0;
    for (int i = 0; ended_ && scanning_ && i < kMostReadsAfterCancel; ++i) {
      if (sane_read(handle_, scrap, sizeof scrap, &length) != SANE_STATUS_GOOD) break;
    }
    sane_cancel(handle_);
    for (int i = 0; i < kMostReadsAfterCancel; ++i) {
      if (sane_read(handle_, scrap, sizeof scrap, &length) != SANE_STATUS_GOOD) break;
    }
  }

  int OptionIndex(const char* name, const SANE_Option_Descriptor** out) const {
    if (!handle_) return -1;
    for (SANE_Int i = 1;; ++i) {
      const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
      if (!d) return -1;
      if (d->name && std::strcmp(d->name, name) == 0) {
        *out = d;
        return i;
      }
    }
  }
  std::string Mode() const {
    const SANE_Option_Descriptor* d = nullptr;
    const int index = OptionIndex(kModeOption, &d);
    if (index < 0 || d->type != SANE_TYPE_STRING || d->size <= 0) return {};
    std::string value(static_cast<size_t>(d->size), '\0');
    if (sane_control_option(handle_, index, SANE_ACTION_GET_VALUE, value.data(), nullptr) !=
        SANE_STATUS_GOOD)
      return {};
    value.resize(std::strlen(value.c_str()));
    return value;
  }
  bool SetMode(const char* mode) {
    const SANE_Option_Descriptor* d = nullptr;
    const int index = OptionIndex(kModeOption, &d);
    if (index < 0 || d->type != SANE_TYPE_STRING || !SANE_OPTION_IS_SETTABLE(d->cap)) return false;
    std::string value(std::max<size_t>(static_cast<size_t>(d->size), std::strlen(mode) + 1), '\0');
    std::memcpy(value.data(), mode, std::strlen(mode));
    return sane_control_option(handle_, index, SANE_ACTION_SET_VALUE, value.data(), nullptr) ==
           SANE_STATUS_GOOD;
  }
  TW_FIX32 Resolution() const {
    const SANE_Option_Descriptor* d = nullptr;
    const int index = OptionIndex(kResolutionOption, &d);
    SANE_Word word = 0;
    if (index < 0 || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED) ||
        sane_control_option(handle_, index, SANE_ACTION_GET_VALUE, &word, nullptr) !=
            SANE_STATUS_GOOD)
      return {0, 0};
    const double dpi = d->type == SANE_TYPE_FIXED ? SANE_UNFIX(word) : double(word);
    if (!(dpi > 0 && dpi < 32768)) return {0, 0};
    const auto whole = static_cast<int16_t>(dpi);
    return {whole, static_cast<uint16_t>((dpi - whole) * 65536.0)};
  }

  std::string name_, vendor_, model_;
  SANE_Handle handle_ = nullptr;
  SANE_Parameters parameters_{};
  TW_FIX32 resolution_{0, 0};  // of the scan being made
  bool scanning_ = false;
  bool ended_ = false;
  size_t rowsSent_ = 0;
  int16_t xferCount_ = -1;
};

}  // namespace

void AddSaneSources(std::vector<std::unique_ptr<TwainSource>>* sources) {
  if (!StartSane()) return;
  const SANE_Device** devices = nullptr;
  if (sane_get_devices(&devices, SANE_TRUE) != SANE_STATUS_GOOD || !devices) return;
  for (size_t i = 0; devices[i]; ++i) {
    const SANE_Device* d = devices[i];
    if (!d->name) continue;
    sources->push_back(std::make_unique<SaneSource>(d->name, d->vendor ? d->vendor : "",
                                                    d->model ? d->model : ""));
  }
}

bool SaneSourcesBuilt() {
  return true;
}

void EndSaneSources() {
  if (!saneStarted) return;
  sane_exit();
  saneStarted = false;
}

}  // namespace krpls::platform

#else

namespace krpls::platform {

void AddSaneSources(std::vector<std::unique_ptr<TwainSource>>*) {}

bool SaneSourcesBuilt() {
  return false;
}

void EndSaneSources() {}

}  // namespace krpls::platform

#endif
