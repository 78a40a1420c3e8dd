// The vector destination options (dialog 203): flavour, curve quality, units, maximum
// size, distortion, stroke fonts, compression and the grey, black, reverse and inversion
// switches of a vector or metafile destination. The same options modes and prefixes as
// the raster options (raster_options.h).
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::dialogs {

inline constexpr uint16_t kVectorOptionsTemplate = 203;

inline constexpr int kVectorFlavourList = 1400, kVectorCurveList = 1401, kVectorFlavourLabel = 1402,
                     kVectorCurveLabel = 1403, kVectorWidth = 1404, kVectorWidthLabel = 1405,
                     kVectorHeight = 1406, kVectorHeightLabel = 1407, kVectorAspect = 1408,
                     kVectorAspectLabel = 1409, kVectorUnitsLabel = 1410, kVectorUnitsList = 1411,
                     kVectorStrokeFonts = 1412, kVectorGrayscale = 1413, kVectorBlack = 1414,
                     kVectorReverse = 1415, kVectorInvert = 1416, kVectorReveal = 1417,
                     kVectorContrastButton = 1418, kVectorReduceButton = 1419,
                     kVectorRotateButton = 1420, kVectorColorChangesButton = 1421,
                     kVectorCompress = 1422;

platform::LRESULT VectorOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                       platform::WPARAM wParam, platform::LPARAM lParam);

}  // namespace krpls::dialogs
