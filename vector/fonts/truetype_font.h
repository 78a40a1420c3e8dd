// Installed TrueType faces as fonts of the vector engine, through the platform's font
// provider: the lookup that LoadFontFile tries first (LookupWindowsFont, declared with
// the stroke fonts) and the listing of every face into a picture's font dictionary.
#pragma once

#include <cstdint>
#include <memory>

#include "core/result_codes.h"
#include "vector/fonts/tpf_font.h"

namespace krpls::engine {
struct ImageHeader;
}
namespace krpls::platform {
class FontFace;
}

namespace krpls::vector {

// Ids 0..14 of a font dictionary are the built-in font names.
inline constexpr int16_t kFirstScreenFontId = 15;

// Appends every installed TrueType face that the header's font dictionary does not
// hold yet (names compared byte for byte, cut to 31 characters), numbered from 15 on
// past the ids in use. 0, or -1006 when the dictionary cannot grow.
[[nodiscard]] Result EnumScreenFonts(engine::ImageHeader* header);

// EnumScreenFonts put off until CompleteScreenFonts: listing the faces reads
// fontconfig's whole configuration, most of the time a drawing that names no font
// takes. Whatever reads the dictionary past its own fonts completes it first.
void DeferScreenFonts(engine::ImageHeader* header);
// EnumScreenFonts once, when it was put off and the dictionary has not been freed
// since; else nothing. 0, or -1006 when the dictionary cannot grow.
[[nodiscard]] Result CompleteScreenFonts(engine::ImageHeader* header);

// The Windows font's face opened at a cell of that height and width in pixels (height
// < 0: an em of -height), or NULL when it is gone or cannot be opened.
[[nodiscard]] std::unique_ptr<platform::FontFace> OpenWindowsFace(const FontHeader& font,
                                                                  int32_t height, int32_t width);

}  // namespace krpls::vector
