// Everex EFAX 3 (tag EF3, writer only; the TIFF reader reads it back): the TIFF writer
// with a class F flavour of its own (NewSubfileType 2, PhotometricInterpretation 0,
// FillOrder 2, one strip) at 204 x 196 or 204 x 98 dpi. The TIFF writer reads its
// options under TIF names, so the EF3 options stand in for the user's TIF options while
// the file is written.
#include <cstring>
#include <string>

#include "core/taglist.h"
#include "engine/conversion_status.h"
#include "engine/image_header.h"
#include "formats/tiff_fax/ftf.h"
#include "formats/tiff_fax/tiff_writer.h"

namespace krpls::formats {
namespace {

using engine::ImageHeader;

constexpr char kTif[] = "TIF";
constexpr char kEf3[] = "EF3";
constexpr char kSavedTif[] = "VSKTMP";
constexpr char kSavedSourceTif[] = "SSSVSKTMP";
constexpr char kPitchXKey[] = "TIFHR";
constexpr char kPitchYKey[] = "TIFVR";

// The conversion's source tag, as open and close both find it.
[[nodiscard]] std::string SourceTag(const ImageHeader* dst, const ImageHeader* src) {
  if (dst->status && dst->status->source) src = dst->status->source;
  return src ? std::string(src->tag, strnlen(src->tag, sizeof src->tag)) : std::string();
}

[[nodiscard]] bool KeysMoved(const ImageHeader* dst) {
  return std::strncmp(dst->tag, kTif, sizeof kTif) == 0;
}

void MoveKeysIn(core::TagList* tags, const std::string& s) {
  (void)core::CopyTagsToPrefix(tags, kSavedTif, kTif);
  (void)core::CopyTagsToPrefix(tags, kSavedSourceTif, (s + kTif).c_str());
  (void)core::DeleteTagsWithPrefix(tags, kTif);
  (void)core::DeleteTagsWithPrefix(tags, (s + kTif).c_str());
  (void)core::CopyTagsToPrefix(tags, kTif, kEf3);
  (void)core::CopyTagsToPrefix(tags, (s + kTif).c_str(), (s + kEf3).c_str());
}

// The EF3 options take the TIF keys' values, the user's TIF options come back, and the
// header's tag says the keys are in place again.
void MoveKeysOut(ImageHeader* dst, const std::string& s) {
  core::TagList* tags = dst->tags;
  (void)core::CopyTagsToPrefix(tags, kEf3, kTif);
  (void)core::CopyTagsToPrefix(tags, (s + kEf3).c_str(), (s + kTif).c_str());
  (void)core::DeleteTagsWithPrefix(tags, kTif);
  (void)core::DeleteTagsWithPrefix(tags, (s + kTif).c_str());
  (void)core::CopyTagsToPrefix(tags, kTif, kSavedTif);
  (void)core::CopyTagsToPrefix(tags, (s + kTif).c_str(), kSavedSourceTif);
  (void)core::DeleteTagsWithPrefix(tags, kSavedTif);
  (void)core::DeleteTagsWithPrefix(tags, kSavedSourceTif);
  std::memcpy(dst->tag, kEf3, sizeof kEf3);
}

}  // namespace

Result OpenEfax3Writer(ImageHeader* src, ImageHeader* dst, engine::FilterDriver* self) {
  if (!dst || !dst->tags) return kErrInternal;
  std::memcpy(dst->tag, kTif, sizeof kTif);
  const std::string s = SourceTag(dst, src);
  MoveKeysIn(dst->tags, s);
  (void)core::SetTag(dst->tags, kTiffFlavourKey, kEfax3Flavour);
  SetFaxResolution(dst);
  (void)core::SetTagInt(dst->tags, kPitchXKey, static_cast<int16_t>(dst->pitchX));
  (void)core::SetTagInt(dst->tags, kPitchYKey, static_cast<int16_t>(dst->pitchY));
  const Result r = OpenTiffWriter(src, dst, self);
  // A failed open may see no close: the keys go back now, and only once.
  if (r != kOk) MoveKeysOut(dst, s);
  return r;
}

Result CloseEfax3Writer(ImageHeader* dst) {
  if (!dst) return kOk;
  if (dst->tags && KeysMoved(dst)) {
    MoveKeysOut(dst, SourceTag(dst, nullptr));
  }
  return CloseTiffWriter(dst);
}

engine::FilterDriver ef3WriterDriver = {OpenEfax3Writer, WriteTiffStrips, CloseEfax3Writer, ""};

}  // namespace krpls::formats
