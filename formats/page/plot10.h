// Tektronix Plot 10: the byte stream a program sends to a 4010/4014 graphics terminal
// (vector and alpha modes, addresses packed into tagged printable bytes, line styles
// chosen by ESC and a letter) with the two-letter escapes of the 4100 series for moves,
// draws, graphic text, its size and its rotation. Read only: the open decodes the whole
// stream into moves, lines, texts and styles on the terminal's screen of 1024 x 780
// units, or 4096 x 3120 when the addresses carry 12 bits.
#pragma once

#include <cstdint>

#include "engine/filter_driver.h"

namespace krpls::formats {

inline constexpr char kPlot10FontOption[] = "P10SFPLOT10";    // font used for PLOT10
inline constexpr char kPlot10BreakCharOption[] = "P10BREAKCHAR";  // ON: one item a character
inline constexpr int16_t kPlot10UnknownCommandWarning = 9;

extern engine::FilterDriver plot10ReaderDriver;

}  // namespace krpls::formats
