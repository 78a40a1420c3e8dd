// The frame's Edit, Colors and View commands on the active image view, and the image
// window's results that come back to the frame: the picked colour (1033) and the font
// box's size and face changes (1042, 1043).
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::app {

inline constexpr uint16_t kCmdUndo = 120;
inline constexpr uint16_t kCmdUndoAll = 121;
inline constexpr uint16_t kCmdCrop = 126;
inline constexpr uint16_t kCmdRotate = 127;
inline constexpr uint16_t kCmdResize = 128;
inline constexpr uint16_t kCmdChangeFont = 129;
inline constexpr uint16_t kCmdChangeColour = 140;
inline constexpr uint16_t kCmdListColourChanges = 141;
inline constexpr uint16_t kCmdContrast = 142;
inline constexpr uint16_t kCmdReduceColours = 143;
inline constexpr uint16_t kCmdGrayscale = 144;
inline constexpr uint16_t kCmdAllToBlack = 145;
inline constexpr uint16_t kCmdReverseBlackWhite = 146;
inline constexpr uint16_t kCmdInvertColours = 147;
inline constexpr uint16_t kCmdRevealBackground = 148;
inline constexpr uint16_t kCmdZoomIn2 = 161;
inline constexpr uint16_t kCmdZoomIn4 = 162;
inline constexpr uint16_t kCmdZoomInCustom = 163;
inline constexpr uint16_t kCmdZoomOut2 = 165;
inline constexpr uint16_t kCmdZoomOut4 = 166;
inline constexpr uint16_t kCmdFitInWindow = 167;
inline constexpr uint16_t kCmdZoomOneToOne = 168;
inline constexpr uint16_t kCmdAutoScaleOff = 170;
inline constexpr uint16_t kCmdScaleToWindow = 171;
inline constexpr uint16_t kCmdPageInWidth = 172;
inline constexpr uint16_t kCmdCenterView = 173;
inline constexpr uint16_t kCmdImageOnly = 174;
inline constexpr uint16_t kCmdCloneView = 175;

// Templates of the dialogs these commands open.
inline constexpr uint16_t kDlgRotation = 206;
inline constexpr uint16_t kDlgResize = 241;
inline constexpr uint16_t kDlgStrokeFontOptions = 215;
inline constexpr uint16_t kDlgListColourChanges = 205;
inline constexpr uint16_t kDlgTone = 229;
inline constexpr uint16_t kDlgColourReduction = 230;
inline constexpr uint16_t kDlgVectorColourChanges = 231;
inline constexpr uint16_t kDlgColourChanges = 211;
inline constexpr uint16_t kDlgApplyColourChanges = 210;

inline constexpr uint16_t kStrCreateError = 11060;
inline constexpr uint16_t kStrInvalidColour = 11044;
inline constexpr uint16_t kStrPickColour = 11075;
inline constexpr uint16_t kStrPickReplacement = 11076;
inline constexpr uint16_t kStrFontBoxHint = 11077;
inline constexpr uint16_t kStrCenterHint = 10173;

// The Edit, Colors and View commands (120, 121, 126 to 129, 140 to 148, 161 to 175);
// false for any other command.
bool RunEditCommand(platform::HWND frame, uint16_t command);

// Messages 1033, 1042 and 1043 from an image window; false for others.
bool HandleEditMessage(platform::HWND frame, uint32_t message, platform::WPARAM wParam,
                       platform::LPARAM lParam, platform::LRESULT* result);

// Runs the dialog of a template for a command; 1 after OK. The default runs the
// template's procedure as a modal dialog, and a template whose dialog is not built yet
// ends as Cancel. Returns the runner it replaces.
using EditDialogRunner = int (*)(platform::HWND owner, uint16_t templateId);
EditDialogRunner SetEditDialogRunner(EditDialogRunner runner);

// The Undo item reads "R&edo\tEsc" while the active view's next undo steps forward.
void RefreshUndoMenuText();

}  // namespace krpls::app
