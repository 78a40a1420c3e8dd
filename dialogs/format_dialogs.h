// Option dialogs of particular formats: whether a destination that takes both kinds of
// picture is written as raster (Force To Raster, 224), the Photo CD source's resolution
// and scaling (240), and the raster-type dialogs of fax types (220), TIFF (221), EPS
// (222), icons (238) and JPEG (239), built on the raster options' shared routines
// (raster_options.h) with a few controls of their own.
#pragma once

#include <cstdint>

#include "platform/win.h"

namespace krpls::dialogs {

inline constexpr uint16_t kForceToRasterTemplate = 224;
inline constexpr uint16_t kPhotoCdSourceTemplate = 240;
inline constexpr int kForceYes = 3604;
inline constexpr int kForceNo = 3605;
inline constexpr int kPhotoCdResolutionList = 2600;

// Their templates are the catalogue's kDialogFaxOptions, kDialogTiffOptions,
// kDialogEpsOptions, kDialogIconOptions and kDialogJpegOptions (engine/format_catalogue.h).
// Fax types: offsets, multi-page, fine or coarse.
inline constexpr int kFaxHorzOffset = 3200, kFaxHorzOffsetLabel = 3201, kFaxVertOffset = 3202,
                     kFaxVertOffsetLabel = 3203, kFaxMultiPage = 3204, kFaxFine = 3206,
                     kFaxCoarse = 3207;
// The pixel pitches a fax is stored with: 205 dpi across, 196 (fine) or 98 (coarse) down.
inline constexpr int kFaxHorzPitch = 1245, kFaxFinePitch = 1296, kFaxCoarsePitch = 2592;
// TIFF: the flavour made from a sample file.
inline constexpr int kTiffCustomButton = 3300;
// EPS.
inline constexpr int kEpsCheck = 3400, kEpsFormFeed = 3401, kEpsGreyLabel = 3402,
                     kEpsGreyReplacement = 3403, kEpsRgb = 3405, kEpsCmyk = 3406,
                     kEpsEmbeddedView = 3408, kEpsCurveQuality = 3410;
// JPEG quality: label, scroll bar and the field that shows its position.
inline constexpr int kJpegQualityLabel = 4700, kJpegQualityScroll = 4701, kJpegQualityEdit = 4702;
inline constexpr int kJpegQualityLowest = 2, kJpegQualityHighest = 255;

// P + "RVFORCE": "R" for Yes, "V" for No; P is the destination tag.
platform::LRESULT ForceToRasterDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                       platform::LPARAM lParam);
// S + "RES" and S's scaling keys; S is the chosen source tag, its alias resolved, in upper case.
platform::LRESULT PhotoCdSourceOptionsDlgProc(platform::HWND dialog, uint32_t message, platform::WPARAM wParam,
                                              platform::LPARAM lParam);

// P is the destination tag, resolved through the aliases (so "FAX" is the fax type); F
// is the value of FAXTYPE, or P. F + "CF" the resolution button, F + "HOFF"/"VOFF" the
// offsets, P + "MPAGE"; OK stores P + "HR" and P + "VR" as the fax pitches.
platform::LRESULT FaxRasterOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                          platform::WPARAM wParam, platform::LPARAM lParam);
// The flavour names of the list and one entry per P + "_" key after them; P + "FLAV"
// is the entry's name, P + "TYPE" the flavour string it stands for.
platform::LRESULT TiffOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                     platform::WPARAM wParam, platform::LPARAM lParam);
// Raster or vector by the source (or P + "RVFORCE"); P + "CURVE", "EMBVIEW", "UCR" (a
// fraction shown as a percentage), "FF", "MODEL" and the smoothing or stroke-font box.
platform::LRESULT EpsOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                    platform::WPARAM wParam, platform::LPARAM lParam);
// The icon size as P + "FLAV" and the switches of the raster options; no size fields.
platform::LRESULT IconOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                     platform::WPARAM wParam, platform::LPARAM lParam);
// The raster options and the quality P + "Q" (2 to 255, "20" when absent).
platform::LRESULT JpegOptionsDlgProc(platform::HWND dialog, uint32_t message,
                                     platform::WPARAM wParam, platform::LPARAM lParam);

}  // namespace krpls::dialogs
