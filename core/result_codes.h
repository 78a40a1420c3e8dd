// The system's result codes: 0 is success, negative numbers are errors, 2..14 are
// warnings. Every code the code base returns is named here, grouped by range; the
// text of error -N is string N of the string table.
#pragma once

#include <cstdint>

namespace krpls {

// Results are signed 16-bit values; int keeps arithmetic on them simple.
using Result = int;

inline constexpr Result kOk = 0;

// -100s: memory.
inline constexpr Result kErrNoMemory = -100;
inline constexpr Result kErrVirtualMemory = -101;
inline constexpr Result kErrNoMemoryBlock = -105;
inline constexpr Result kErrBadFree = -106;
inline constexpr Result kErrHeapCorrupt = -108;

// -200s: files (-200 minus the system error on an open failure).
inline constexpr Result kErrOpenBase = -200;
inline constexpr Result kErrFileNotFound = -202;
inline constexpr Result kErrPathNotFound = -203;
inline constexpr Result kErrAccessDenied = -205;
inline constexpr Result kErrTooManyFiles = -224;
inline constexpr Result kErrNoSpace = -228;
inline constexpr Result kErrSharing = -232;
inline constexpr Result kErrOpenOther = -250;
inline constexpr Result kErrWrite = -251;  // general write error
inline constexpr Result kErrRead = -252;   // general read error
inline constexpr Result kErrClose = -253;
inline constexpr Result kErrShortWrite = -254;  // sticky until close
inline constexpr Result kErrShortRead = -255;
inline constexpr Result kErrEndOfFile = -256;
inline constexpr Result kErrSeek = -257;
inline constexpr Result kErrNoFileOffset = -258;  // no stream to offset
inline constexpr Result kErrMemoryStream = -259;  // memory block lost or cannot grow
inline constexpr Result kErrResourceMissing = -298;
inline constexpr Result kErrResourceBad = -299;
inline constexpr Result kErrImageStore = -300;

// -600s: tag lists and set files.
inline constexpr Result kErrTagFileWrite = -602;
inline constexpr Result kErrSetFileOpen = -603;
inline constexpr Result kErrTagListMemory = -604;
inline constexpr Result kErrTagListArgument = -605;
inline constexpr Result kErrSetFileCreate = -606;
inline constexpr Result kErrTagListNoParent = -607;

// -650: indexed file type.
inline constexpr Result kErrIndexedFileType = -650;

// -700s: file names and directories.
inline constexpr Result kErrNameBufferSmall = -700;
inline constexpr Result kErrBadParameter = -701;
inline constexpr Result kErrPathMissing = -702;
inline constexpr Result kErrDriveNotReady = -703;

// -800s: lists.
inline constexpr Result kErrInvalidList = -801;
inline constexpr Result kErrInvalidNode = -802;

// -900s: compressed data.
inline constexpr Result kErrCompressedData = -900;
inline constexpr Result kErrCompressedEnd = -901;  // read past the end code

// -1: anything without a code of its own.
inline constexpr Result kErrUndefined = -1;

// -1000s: conversion and format filters.
inline constexpr Result kErrOpenSource = -1000;
inline constexpr Result kErrOpenDestination = -1001;
inline constexpr Result kErrSourceTypeUnsupported = -1002;  // no reader for the tag
inline constexpr Result kErrSourceFlavor = -1003;
inline constexpr Result kErrDestinationTypeUnsupported = -1004;  // no writer for the tag
inline constexpr Result kErrFontFileNotFound = -1005;
inline constexpr Result kErrOutOfMemory = -1006;
inline constexpr Result kErrInsufficientMemory = -1007;
inline constexpr Result kErrDiskFull = -1008;
inline constexpr Result kErrBadFontFile = -1009;
inline constexpr Result kErrUnexpectedEnd = -1010;
inline constexpr Result kErrUserAbort = -1011;
inline constexpr Result kErrRasterToVector = -1012;
inline constexpr Result kErrPartNotFound = -1013;
inline constexpr Result kErrMetafileEnded = -1014;
inline constexpr Result kErrTooManyNestedBlocks = -1015;
inline constexpr Result kErrPatternDefinition = -1016;
inline constexpr Result kErrSourceCorrupt = -1017;
inline constexpr Result kErrBadTagCombination = -1018;
inline constexpr Result kErrResourceFileMissing = -1019;
inline constexpr Result kErrResourceNotInFile = -1020;
inline constexpr Result kErrSoftFontsEmpty = -1021;
inline constexpr Result kErrSoftFontHeader = -1022;
inline constexpr Result kErrSpawn = -1023;
inline constexpr Result kErrPostScript = -1024;
inline constexpr Result kErrInternal = -1025;
inline constexpr Result kErrTooManyImages = -1026;
inline constexpr Result kErrTwain = -1027;
inline constexpr Result kErrPhotoCd = -1029;
inline constexpr Result kErrJpeg = -1030;
inline constexpr Result kErrRealPrecisionCgm = -1031;
inline constexpr Result kErrVideoMode = -1032;
inline constexpr Result kErrFontMatrix = -1033;
inline constexpr Result kErrTempDiskSpace = -1034;
inline constexpr Result kErrSoftFontOrgMissing = -1035;

// -1100s: operator files and graphical operators.
inline constexpr Result kErrUndeclaredOp = -1101;
inline constexpr Result kErrColorMapNotAllocated = -1103;  // no palette buffer
inline constexpr Result kErrValueOutOfBounds = -1104;
inline constexpr Result kErrInvalidOp = -1105;
inline constexpr Result kErrInvalidFlavor = -1106;
inline constexpr Result kErrItemRead = -1107;      // an item cannot be read: memory or file
inline constexpr Result kErrIndexedWrite = -1108;  // a write to an indexed file failed
inline constexpr Result kErrAddToFile = -1109;
inline constexpr Result kErrCreateFile = -1111;
inline constexpr Result kErrImageTooWide = -1110;
// No Windows font of that face name (a font-file name is tried next); never shown.
inline constexpr Result kErrWindowsFontNotFound = -1114;

// Warnings are positive, 2 to 15: notices on the conversion status, never failures.
inline constexpr Result kWarnPclMaybePcl5 = 2;
inline constexpr Result kWarnPclNoDefaultFont = 3;
inline constexpr Result kWarnPclCleanHeader = 4;
inline constexpr Result kWarnPclMultiplePages = 5;
inline constexpr Result kWarnTiffNoColor = 6;
inline constexpr Result kWarnWpgRotatedRaster = 7;
inline constexpr Result kWarnGifText = 8;
inline constexpr Result kWarnP10UnknownEscape = 9;
inline constexpr Result kWarnBadTempPath = 10;
inline constexpr Result kWarnMetaToVectorLosesRaster = 11;
inline constexpr Result kWarnEpsViewablePortion = 12;
inline constexpr Result kWarnTiffStripsCorrupt = 13;
inline constexpr Result kWarnDxfLaterEntities = 14;
// A picture whose data ends or breaks early: the rows before it were delivered.
inline constexpr Result kWarnDataEndsEarly = 15;

inline constexpr bool IsWarning(Result code) {
  return code >= 2 && code <= 15;
}

}  // namespace krpls
