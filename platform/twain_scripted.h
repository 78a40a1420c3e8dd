// A TWAIN data source that delivers what a test scripted: images with their
// information, rows, palettes and grey responses, the capabilities it answers, the
// buffer sizes it prefers, the triplets it refuses with their condition codes, and a
// press of Cancel in its dialog during a transfer. The script is shared: the test
// keeps it to read what the application set.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/twain_manager.h"

namespace krpls::platform {

struct ScriptedTwainImage {
  TW_IMAGEINFO info{};        // what DAT_IMAGEINFO answers
  uint32_t stride = 0;        // bytes of one row in rows
  std::vector<uint8_t> rows;  // the rows delivered, stride bytes each
  // BytesPerRow each transfer reports; nullopt: the stride.
  std::optional<uint32_t> reportedBytesPerRow;
  std::vector<TW_ELEMENT8> palette;  // DAT_PALETTE8; empty: refused
  // DAT_GRAYRESPONSE: the result, and the grey levels written into the response (none
  // written when empty).
  uint16_t grayResponseResult = TWRC_FAILURE;
  std::vector<uint8_t> grayResponse;
  int cancelAfterBuffer = -1;  // Cancel pressed in the dialog after this transfer (from 0)
  int failAtBuffer = -1;       // this transfer answers TWRC_FAILURE with failCondition
  uint16_t failCondition = TWCC_BUMMER;
};

struct ScriptedRefusal {
  uint16_t dat;
  uint16_t msg;
  uint16_t capability;  // 0: any
  uint16_t condition;
};

struct ScriptedTwainScript {
  std::string productName = "Scripted Source";
  std::vector<ScriptedTwainImage> images;
  int32_t xferCount = -1;                   // CAP_XFERCOUNT
  int32_t pixelType = TWPT_RGB;             // ICAP_PIXELTYPE's current value
  std::optional<int32_t> flavour;           // ICAP_PIXELFLAVOR; nullopt: refused
  uint16_t flavourCondition = TWCC_BADCAP;  // its condition code then
  TW_SETUPMEMXFER setup{1024, 0x100000, 0x8000};
  std::vector<ScriptedRefusal> refusals;
  // What happened: capabilities set (capability, items), transfers answered, images
  // whose transfer ended, and whether the source is open.
  std::vector<std::pair<uint16_t, std::vector<uint32_t>>> capabilitiesSet;
  int transfers = 0;
  int imagesEnded = 0;
  bool open = false;
};

[[nodiscard]] std::unique_ptr<TwainSource> MakeScriptedTwainSource(
    std::shared_ptr<ScriptedTwainScript> script);

// An image of pixelType (TWPT_BW, TWPT_GRAY, TWPT_PALETTE with bitsPerPixel, or
// TWPT_RGB with 24), its rows at (bits x width + 7) / 8 bytes each, 300 dpi.
[[nodiscard]] ScriptedTwainImage MakeScriptedImage(int16_t pixelType, int16_t bitsPerPixel,
                                                   int32_t width, int32_t height,
                                                   std::vector<uint8_t> rows);

}  // namespace krpls::platform
