// GEM VDI metafiles ("GEM"): records of {opcode, vertex count, integer count,
// sub-function}, vertices and integers, all 16-bit little-endian, ended by 0xFFFF.
//
// The reader (gem_meta_reader.cpp) turns the whole file into operators in open: lines,
// markers, text, fill areas, the generalized drawing primitives and the extensions the
// later drawing programs write (Bezier paths, RGB colours, gradient fills, clipping
// polygons, fill shades). Colours are indices of the fixed 16-colour palette. The writer
// (gem_meta_writer.cpp) writes the flavour of one of the drawing programs ("GEMFLAV").
#pragma once

#include <array>
#include <cstdint>

#include "core/result_codes.h"
#include "engine/filter_driver.h"
#include "engine/operators.h"

namespace krpls::engine {
struct ImageHeader;
}

namespace krpls::formats {

inline constexpr char kGemGradientStepsOption[] = "GEMGRADFILL";  // integer, default 20
inline constexpr char kGemFlavourOption[] = "GEMFLAV";
inline constexpr char kGemWidthOption[] = "GEMW";   // real; non-zero keeps the size
inline constexpr char kGemHeightOption[] = "GEMH";  // real; non-zero keeps the size

extern engine::FilterDriver gemMetafileReaderDriver;
extern engine::FilterDriver gemMetafileWriterDriver;

namespace gem {

inline constexpr uint16_t kEndOfFile = 0xFFFF;

// The palette every GEM metafile is drawn with; the file cannot change it.
inline constexpr std::array<engine::Rgb, 16> kDefaultPalette = {{
    {0xFF, 0xFF, 0xFF},
    {0x00, 0x00, 0x00},
    {0xFF, 0x00, 0x00},
    {0x00, 0xFF, 0x00},
    {0x00, 0x00, 0xFF},
    {0x00, 0xFF, 0xFF},
    {0xFF, 0xFF, 0x00},
    {0xFF, 0x00, 0xFF},
    {0xAA, 0xAA, 0xAA},
    {0x55, 0x55, 0x55},
    {0xAA, 0x00, 0x00},
    {0x00, 0xAA, 0x00},
    {0x00, 0x00, 0xAA},
    {0x00, 0xAA, 0xAA},
    {0xAA, 0xAA, 0x00},
    {0xAA, 0x00, 0xAA},
}};

// The faces a GEM face number names: face f is entry f - 1.
inline constexpr std::array<const char*, 17> kFaceNames = {
    "System Face",         "Swiss 721",           "Swiss 721 Thin",      "Swiss 721 Thin Ital",
    "Swiss 721 Light",     "Swiss 721 Light Ita", "Swiss 721 Italic",    "Swiss 721 Bold",
    "Swiss 721 Bold Ital", "Swiss 721 Heavy",     "Swiss 721 Heavy Ita", "Swiss 721 Black",
    "Swiss 721 Black Ita", "Dutch 801 Roman",     "Dutch 801 Italic",    "Dutch 801 Bold",
    "Dutch 801 Bold Ital",
};

// Creates the header's font dictionary of the faces, ids 1 to 17, after an entry
// {-1 "System Face"} when withDefault. 0 or -1007 (what was built stays for close).
[[nodiscard]] Result CreateFaceDictionary(engine::ImageHeader* header, bool withDefault);

// Each component c of the colour moved toward white: c + (255 - c) x (1000 - d) / 1000
// for the density d in per mille (held to 0..1000).
[[nodiscard]] engine::Rgb ShadeColor(engine::Rgb colour, int32_t densityPerMille);

}  // namespace gem
}  // namespace krpls::formats
