// The display palette manager: the palette mode, the display depth, the display palette
// and the tables derived from it kept between drawings, and the registry of views whose
// palette is realised. One per program; the frame creates it and fills the engine's
// display palette entries with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/host_services.h"
#include "engine/image_header.h"
#include "platform/gdi.h"

namespace krpls::view {

struct View;

// 0 fixed, 1 "VAR", 2 "SVAR", 3 "AUTO".
inline constexpr int16_t kPaletteFixed = 0;
inline constexpr int16_t kPaletteVariable = 1;
inline constexpr int16_t kPaletteFullSystem = 2;
inline constexpr int16_t kPaletteAutomatic = 3;

// DEFPAL's value as a mode: anything but "VAR", "SVAR" and "AUTO" is fixed.
[[nodiscard]] int16_t PaletteModeFromText(const char* text);

// 0, or -1007 without memory; nothing happens when the manager exists.
[[nodiscard]] int InitPaletteManager(int16_t displayBits);
void FreePaletteManager();
[[nodiscard]] bool PaletteManagerExists();

[[nodiscard]] int16_t GetPaletteMode();
// Leaving a mode other than fixed for fixed drops the display palette and its map.
void SetPaletteMode(int16_t mode);
[[nodiscard]] int16_t GetDisplayBitsPerPixel();
void SetDisplayBitsPerPixel(int16_t bits);

// The blocks are MemAlloc blocks the manager owns once set: a setter frees the block
// it held (unless it is the same one).
[[nodiscard]] uint8_t* GetMergedPalette();
void SetMergedPalette(uint8_t* palette);
[[nodiscard]] uint8_t* GetCachedInverseColorMap();
uint8_t* SetCachedInverseColorMap(uint8_t* map);
[[nodiscard]] uint16_t* GetCachedProcessorArrayA();
void SetCachedProcessorArrayA(uint16_t* lengths);
[[nodiscard]] int32_t* GetCachedProcessorArrayB();
void SetCachedProcessorArrayB(int32_t* values);
[[nodiscard]] uint16_t GetCachedProcessorArraySize();
void SetCachedProcessorArraySize(uint16_t capacity);

// 1 when the view's palette must be prepared again: a null view, or a view on a
// palette display (its bits x planes at most 8) not registered as realised.
[[nodiscard]] int PaletteNeedsPreparing(const View* view);
// 0 or -1007; a null view is 0.
[[nodiscard]] int RegisterImagePalette(const View* view, int16_t flag);
void ClearImagePaletteFlags();
// A view that goes leaves the registry, so a later view at its address starts unrealised.
void ForgetImagePalette(const View* view);

// Takes the whole system palette for the active image: only black and white stay
// static (SYSPAL_NOSTATIC, on the active view's DC or the screen's), and system colours
// 0..18 are saved and replaced by black and white. Taking twice keeps the first saved
// set. 0, or -1006 without memory.
[[nodiscard]] int UseFullSystemPalette();
// Gives the static colours back (SYSPAL_STATIC) and restores the saved system colours.
void RestoreSystemColors();
[[nodiscard]] bool SystemColorsTaken();

// Chooses, realises and returns the logical palette view draws with (the caller selects
// it, keeps it and deletes it when the drawing ends), and fills displayColours (a
// MemAlloc block of exactly 2^depth RGB triples of the destination) with the colour the
// display shows for each of the image's palette entries. On a display deeper than
// 8 bits the image's own palette is used; on a palette display the palette mode decides
// (fixed display palette, the active image's palette or its MERGEPAL merge, the whole
// system palette). A prepared view is registered as realised. NULL with *error 0 when
// no palette is needed; *error -1104 for a block of another size, -1006/-1007 without
// memory, or the fixed palette's load error.
[[nodiscard]] platform::HPALETTE PrepareImagePalette(View* view, engine::ImageHeader* source,
                                                     engine::ImageHeader* destination,
                                                     uint8_t* displayColours, int16_t* error);

// The system palette of a display that has none, for a destination of depth bits:
// black and white (1 bit), with magenta and cyan (2 bits), else the 16 standard colours,
// whose channels below 255 become 0 when the display method is DITH or HALF. The other
// entries (RGB triples) are black.
void FillFallbackSystemPalette(int16_t depth, bool ditherOrHalftone, uint8_t* rgb, size_t entries);

// The merged palette of an 8-bit image for a palette display (MERGEPAL): near-black
// entries and those within tolerance of a static colour (each channel closer than it)
// become black, duplicates go (at up to three bits less), more than 235 colours are cut
// to 236 by a colour tree; the kept colours come first, a grey ramp of up to 32 entries
// follows them and static colour i goes to entry 255 - i (the ramp written last).
// statics holds the 20 static colours (system entries 0..9 and 246..255). 0 or -1007.
[[nodiscard]] int MergeImagePalette(uint8_t palette[768], const uint8_t statics[60], int tolerance);

// Fills the display palette entries of the engine's table from the manager.
void FillPaletteHostServices(engine::HostServices& services);

}  // namespace krpls::view
