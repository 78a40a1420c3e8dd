// The system's result codes: 0 is success, negative numbers are errors, 2..13 are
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
inline constexpr Result kErrNoMemoryBlock = -105;
inline constexpr Result kErrBadFree = -106;
inline constexpr Result kErrHeapCorrupt = -108;

// -200s: files (-200 minus the system error on an open failure).
inline constexpr Result kErrOpenBase = -200;
inline constexpr Result kErrFileNotFound = -202;
inline constexpr Result kErrPathNotFound = -203;
inline constexpr Result kErrAccessDenied = -205;
inline constexpr Result kErrTooManyFiles = -224;
inline constexpr Result kErrSharing = -232;
inline constexpr Result kErrOpenOther = -250;
inline constexpr Result kErrRead = -251;
inline constexpr Result kErrWrite = -252;
inline constexpr Result kErrSeek = -253;
inline constexpr Result kErrClose = -254;
inline constexpr Result kErrEndOfFile = -255;
inline constexpr Result kErrStream256 = -256;
inline constexpr Result kErrStream257 = -257;
inline constexpr Result kErrMemoryStream = -259;
inline constexpr Result kErrResourceMissing = -298;
inline constexpr Result kErrResourceBad = -299;
inline constexpr Result kErrImageStore = -300;

// -650: indexed file type.
inline constexpr Result kErrIndexedFileType = -650;

// -800s: lists.
inline constexpr Result kErrInvalidList = -801;
inline constexpr Result kErrInvalidNode = -802;

// -900s: compressed data.
inline constexpr Result kErrCompressedData = -900;

// -1000s: conversion and format filters.
inline constexpr Result kErrInsufficientMemory = -1007;
inline constexpr Result kErrUserAbort = -1011;

// -1100s: operator files and graphical operators.
inline constexpr Result kErrUndeclaredOp = -1101;
inline constexpr Result kErrValueOutOfBounds = -1104;
inline constexpr Result kErrInvalidOp = -1105;
inline constexpr Result kErrInvalidFlavor = -1106;
inline constexpr Result kErrImageTooWide = -1110;

// Warnings are positive, 2 to 13.
inline constexpr bool IsWarning(Result code) { return code >= 2 && code <= 13; }

}  // namespace krpls
