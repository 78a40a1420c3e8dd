// The TWAIN 1.x interface between an application, the source manager and its data
// sources: the records and codes of the published standard that this program uses.
// Every triplet goes through DSM_Entry (twain_manager.h). Records pass by pointer
// within the process; capability containers are global memory blocks whose bytes
// follow the standard's packed layout (twain_containers.h reads and writes them).
#pragma once

#include <cstdint>

#include "platform/global_memory.h"
#include "platform/win.h"

namespace krpls::platform {

// --- Data groups, data argument types, messages ---
inline constexpr uint32_t DG_CONTROL = 0x0001, DG_IMAGE = 0x0002;

inline constexpr uint16_t DAT_CAPABILITY = 0x0001, DAT_EVENT = 0x0002, DAT_IDENTITY = 0x0003,
                          DAT_PARENT = 0x0004, DAT_PENDINGXFERS = 0x0005, DAT_SETUPMEMXFER = 0x0006,
                          DAT_STATUS = 0x0008, DAT_USERINTERFACE = 0x0009;
inline constexpr uint16_t DAT_IMAGEINFO = 0x0101, DAT_IMAGEMEMXFER = 0x0103,
                          DAT_GRAYRESPONSE = 0x0107, DAT_PALETTE8 = 0x010A;

inline constexpr uint16_t MSG_NULL = 0x0000, MSG_GET = 0x0001, MSG_GETCURRENT = 0x0002,
                          MSG_GETDEFAULT = 0x0003, MSG_SET = 0x0006, MSG_RESET = 0x0007;
inline constexpr uint16_t MSG_XFERREADY = 0x0101, MSG_CLOSEDSREQ = 0x0102;
inline constexpr uint16_t MSG_OPENDSM = 0x0301, MSG_CLOSEDSM = 0x0302;
inline constexpr uint16_t MSG_OPENDS = 0x0401, MSG_CLOSEDS = 0x0402, MSG_USERSELECT = 0x0403;
inline constexpr uint16_t MSG_DISABLEDS = 0x0501, MSG_ENABLEDS = 0x0502;
inline constexpr uint16_t MSG_PROCESSEVENT = 0x0601;
inline constexpr uint16_t MSG_ENDXFER = 0x0701;

// --- Return codes and condition codes ---
inline constexpr uint16_t TWRC_SUCCESS = 0, TWRC_FAILURE = 1, TWRC_CHECKSTATUS = 2, TWRC_CANCEL = 3,
                          TWRC_DSEVENT = 4, TWRC_NOTDSEVENT = 5, TWRC_XFERDONE = 6;
inline constexpr uint16_t TWCC_SUCCESS = 0, TWCC_BUMMER = 1, TWCC_LOWMEMORY = 2, TWCC_NODS = 3,
                          TWCC_MAXCONNECTIONS = 4, TWCC_OPERATIONERROR = 5, TWCC_BADCAP = 6,
                          TWCC_BADPROTOCOL = 9, TWCC_BADVALUE = 10, TWCC_SEQERROR = 11,
                          TWCC_BADDEST = 12;

// --- Capabilities and their values ---
inline constexpr uint16_t CAP_XFERCOUNT = 0x0001;
inline constexpr uint16_t ICAP_COMPRESSION = 0x0100, ICAP_PIXELTYPE = 0x0101, ICAP_UNITS = 0x0102,
                          ICAP_XFERMECH = 0x0103, ICAP_PIXELFLAVOR = 0x111F;
inline constexpr uint16_t TWON_ENUMERATION = 4, TWON_ONEVALUE = 5;
inline constexpr uint16_t TWTY_INT8 = 0, TWTY_INT16 = 1, TWTY_INT32 = 2, TWTY_UINT8 = 3,
                          TWTY_UINT16 = 4, TWTY_UINT32 = 5, TWTY_BOOL = 6;
inline constexpr uint16_t TWSX_NATIVE = 0, TWSX_FILE = 1, TWSX_MEMORY = 2;
inline constexpr uint16_t TWPT_BW = 0, TWPT_GRAY = 1, TWPT_RGB = 2, TWPT_PALETTE = 3;
inline constexpr uint16_t TWUN_INCHES = 0;
inline constexpr uint16_t TWCP_NONE = 0;
inline constexpr uint16_t TWPF_CHOCOLATE = 0, TWPF_VANILLA = 1;

inline constexpr uint32_t TWMF_APPOWNS = 0x0001, TWMF_POINTER = 0x0008, TWMF_HANDLE = 0x0010;

inline constexpr uint16_t TWLG_USA = 13;
inline constexpr uint16_t TWCY_USA = 1;

// --- Records ---
inline constexpr size_t kTwainStringBytes = 34;  // TW_STR32: 32 characters, NUL, pad

struct TW_FIX32 {
  int16_t Whole;
  uint16_t Frac;
};

struct TW_VERSION {
  uint16_t MajorNum;
  uint16_t MinorNum;
  uint16_t Language;
  uint16_t Country;
  char Info[kTwainStringBytes];
};

struct TW_IDENTITY {
  uint32_t Id;
  TW_VERSION Version;
  uint16_t ProtocolMajor;
  uint16_t ProtocolMinor;
  uint32_t SupportedGroups;
  char Manufacturer[kTwainStringBytes];
  char ProductFamily[kTwainStringBytes];
  char ProductName[kTwainStringBytes];
};

struct TW_USERINTERFACE {
  uint16_t ShowUI;
  uint16_t ModalUI;
  HWND hParent;
};

struct TW_EVENT {
  void* pEvent;  // the MSG the application received
  uint16_t TWMessage;
};

struct TW_CAPABILITY {
  uint16_t Cap;
  uint16_t ConType;
  HGLOBAL hContainer;
};

struct TW_STATUS {
  uint16_t ConditionCode;
  uint16_t Reserved;
};

struct TW_PENDINGXFERS {
  uint16_t Count;  // 0xFFFF: the source does not know how many follow
  uint32_t Reserved;
};

struct TW_SETUPMEMXFER {
  uint32_t MinBufSize;
  uint32_t MaxBufSize;
  uint32_t Preferred;
};

struct TW_IMAGEINFO {
  TW_FIX32 XResolution;
  TW_FIX32 YResolution;
  int32_t ImageWidth;
  int32_t ImageLength;  // -1: not known before the transfer ends
  int16_t SamplesPerPixel;
  int16_t BitsPerSample[8];
  int16_t BitsPerPixel;
  uint16_t Planar;
  int16_t PixelType;
  uint16_t Compression;
};

struct TW_MEMORY {
  uint32_t Flags;
  uint32_t Length;
  void* TheMem;  // a pointer, or a global handle (GlobalHandleAsPointer) with TWMF_HANDLE
};

struct TW_IMAGEMEMXFER {
  uint16_t Compression;
  uint32_t BytesPerRow;
  uint32_t Columns;
  uint32_t Rows;
  uint32_t XOffset;
  uint32_t YOffset;
  uint32_t BytesWritten;
  TW_MEMORY Memory;
};

struct TW_ELEMENT8 {
  uint8_t Index;
  uint8_t Channel1;
  uint8_t Channel2;
  uint8_t Channel3;
};

struct TW_PALETTE8 {
  uint16_t NumColors;
  uint16_t PaletteType;
  TW_ELEMENT8 Colors[256];
};

struct TW_GRAYRESPONSE {
  TW_ELEMENT8 Response[256];
};

using DSMENTRYPROC = uint16_t (*)(TW_IDENTITY* origin, TW_IDENTITY* destination, uint32_t group,
                                  uint16_t dat, uint16_t msg, void* data);

}  // namespace krpls::platform
