// The progress function of the frame's operations. Progress shows in the status line:
// the operation's text, its warnings, page captions and the raster output geometry; a
// registered DDE window is told the percentage (2021).
#pragma once

#include <cstdint>
#include <string>

namespace krpls::engine {
struct ConversionStatus;
struct Document;
}  // namespace krpls::engine

namespace krpls::app {

inline constexpr uint32_t kMsgOperationEnded = 1025;
inline constexpr uint32_t kMsgDdePercent = 2021;
// Timer ticks of 54.9 ms between two refreshes of what the progress shows.
inline constexpr uint32_t kProgressRefreshTicks = 4;

// 0 to go on, else the code the operation stops with (-1011 after a cancel).
int ConversionProgressCallback(engine::ConversionStatus* status);
// Starts the progress state of a new operation: the paths of the oldest queued operation
// and its text in the status line.
void SetProgressCaption();
// Runs the waiting messages as the frame's loop would, without scrolling and never
// inside itself.
void PumpProgressMessages();

// The end of an operation of document with code: 1025 to a progress window, else 1055
// to the frame.
void DocumentOperationFinished(engine::Document* document, int code);

// The word of an operation kind in the failure box ("Opening", "Saving", ...).
[[nodiscard]] std::string OperationWordOfKind(int16_t kind);

// The tick count the progress function reads (steady time in 54.9 ms ticks); tests give
// their own clock, NULL restores the real one.
using ProgressClock = uint32_t (*)();
void SetProgressClock(ProgressClock clock);
// Forgets the last refresh time, so the next call refreshes.
void ResetProgressRefresh();

}  // namespace krpls::app
