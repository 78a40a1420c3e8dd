// The fonts of a PCL page prepared for the raster destination it is drawn into. The PCL
// reader keeps each downloaded bitmap font as a stroke-font file whose glyphs are
// PlanarBand records made for the page's own pixel size, and records it in the
// soft-font cache. Before the page is drawn at another pixel size, each such font is
// made once more for that size (its bands scaled by replicating or dropping pixels, or
// as grey levels when smooth fonts are asked for)
// into a new font file, remembered in the cache so that later conversions to the same
// size reuse it, and the option naming the font's file (source tag + "SF" + name) is
// pointed at it. Then each font of the page gets the text matrix, and up to seven fonts
// the loaded font, that the rasterizer uses when it meets SelectFont.
#pragma once

#include <cstdint>
#include <string>

#include "core/result_codes.h"
#include "vector/affine.h"
#include "vector/fonts/soft_font_cache.h"
#include "vector/fonts/tpf_font.h"

namespace krpls::core {
struct List;
}
namespace krpls::engine {
struct ImageHeader;
}

namespace krpls::vector {

struct PrimitivePipelineContext;

inline constexpr char kPclSourceTag[] = "PCL";
inline constexpr char kOptionSmoothFonts[] = "PCLSMOOTHFONT";
// With this many fonts or more none is loaded beforehand; the rasterizer loads them.
inline constexpr size_t kPclPreloadedFontLimit = 8;

// One node of the source's conversion status list pclFonts.
struct PclFontEntry {
  int16_t fontId;
  AffineMatrix matrix;  // source to destination pixels
  FontHeader* font;     // or NULL
  TpfFontFile* file;    // or NULL
};

// The option that names a font's file: source tag + "SF" + face name.
[[nodiscard]] std::string FontFileOptionKey(const engine::ImageHeader* src, const char* name);

// Prepares every bitmap font of a PCL source's font dictionary for the destination's
// width and height (see above); nothing for other sources or when no font is a bitmap
// font. Fonts without glyphs are left as they are. 0, the load error of a
// font, -1009 when a bitmap font has no cache record, -1011 on abort, the cache's or the
// rendering's error. ctx may be NULL.
[[nodiscard]] Result PrepareResolutionFonts(engine::ImageHeader* src, engine::ImageHeader* dst,
                                            PrimitivePipelineContext* ctx);

// Writes the font (loaded as header and file, its characters those of record's map)
// made for the destination's size to newPath, through a temporary file beside it, and
// points the font's option at it. Nothing when the font has no page size or was made
// for this one. 0, -1011 on abort, -1009 for a glyph that cannot be read, or the error
// of a band or of the new file.
[[nodiscard]] Result RenderFontPlain(engine::ImageHeader* src, engine::ImageHeader* dst,
                                     PrimitivePipelineContext* ctx, const char* fontName,
                                     const std::string& newPath, const FontHeader& header,
                                     TpfFontFile* file, const SoftFontRecord& record);

// The same for "PCLSMOOTHFONT" = "ON": every glyph from code 1 on, each band made as an
// 8-bit PackedBand of grey levels (0 no ink, 255 all ink: the share of each destination
// pixel the glyph covers), which the rasterizer mixes with the text colour.
[[nodiscard]] Result RenderFontSmooth(engine::ImageHeader* src, engine::ImageHeader* dst,
                                      PrimitivePipelineContext* ctx, const char* fontName,
                                      const std::string& newPath, const FontHeader& header,
                                      TpfFontFile* file, const SoftFontRecord& record);

// The entries of a PCL source's fonts (the source's status pclFonts, created here),
// each with its text matrix and, for fewer than 8 fonts, its font loaded from the file
// its option names. 0, -1007 when memory is short, -1009 for a missing option, or a
// load error other than -224 (too many open files: the fonts loaded so far are released
// and no more are loaded) and -1021 (a font without characters keeps its matrix alone).
// Nothing for other sources.
[[nodiscard]] Result BuildPclFontMatrices(engine::ImageHeader* src, engine::ImageHeader* dst);

// Releases the entries' fonts and destroys the list; NULL is accepted.
void FreePclFontList(core::List* list);

}  // namespace krpls::vector
