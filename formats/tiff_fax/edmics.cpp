// EDMICS (tag ED5, read only): big-endian width and height (32-bit) at 24 and 28 and the
// resolution in dpi (16-bit) at 34, then one T.6 image from offset 512, most significant
// bit first. A resolution of 0 reads as 300 dpi.
#include <cstring>

#include "core/byte_cursor.h"
#include "core/stream.h"
#include "engine/image_header.h"
#include "formats/filter_helpers.h"
#include "formats/tiff_fax/cals.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr size_t kFieldsEnd = 36;
constexpr size_t kWidthAt = 24;
constexpr size_t kResolutionAt = 34;
constexpr uint64_t kDataAt = 512;
constexpr char kTag[] = "ED5";

[[nodiscard]] Result OpenReader(ImageHeader* src) {
  if (!src || !src->stream) return kErrInternal;
  uint8_t header[kFieldsEnd];
  if (ReadExact(src->stream, header, sizeof header) != kOk) return kErrUnexpectedEnd;
  core::ByteCursor cursor(header, sizeof header);
  cursor.Seek(kWidthAt);
  const uint32_t width = cursor.U32Be();
  const uint32_t height = cursor.U32Be();
  cursor.Seek(kResolutionAt);
  const uint16_t dpi = cursor.U16Be();
  if (!cursor.ok()) return kErrUnexpectedEnd;
  if (Result r = CheckG4Size(width, height)) return r;
  if (Result r = CreateG4ReaderState(src, kG4KindOther, static_cast<int32_t>(width),
                                     static_cast<int32_t>(height), kCcittReadMsbFirst)) {
    return r;
  }
  std::memcpy(src->tag, kTag, sizeof kTag);
  const uint16_t pitch =
      dpi == 0 ? engine::kDefaultPitch
               : engine::DensityToHeaderPitch(dpi, 1, engine::kPitchUnitsPerInch);
  src->pitchX = pitch;
  src->pitchY = pitch;
  if (Result r = SeekFromStart(src->stream, kDataAt)) return r;
  InitFaxStreamReader(static_cast<G4ReaderState*>(src->filterState)->reader, src->stream);
  return kOk;
}

}  // namespace

Result OpenEdmicsReader(ImageHeader* src, ImageHeader*, engine::FilterDriver*) {
  return OpenReader(src);
}

engine::FilterDriver edmicsReaderDriver = {OpenEdmicsReader, ReadG4Band, CloseG4Reader, ""};

}  // namespace krpls::formats
