// The TWAIN source manager: DSM_Entry answers the triplets an application sends (open
// and close of the manager, identities and the source selection dialog, open, enable,
// disable and close of a source, capabilities, events, image information, palette,
// grey response, memory transfers, pending transfers, status) and hands what concerns
// the data to the source in use through the TwainSource interface.
//
// The manager keeps the sources' common part: the states of the standard (3 manager
// open, 4 source open, 5 enabled, 6 image ready, 7 transferring), the source's own
// small dialog (Scan posts the event that MSG_PROCESSEVENT turns into MSG_XFERREADY;
// Cancel during a transfer makes the next memory transfer answer TWRC_CANCEL, and
// otherwise asks the application to close the source), the condition codes, and the
// capability containers and transfer buffers in global memory. A triplet out of its
// state's sequence answers TWRC_FAILURE with TWCC_SEQERROR.
//
// Sources: the list set by SetTwainSources, or else, at the first need, the SANE
// scanners found by sane_get_devices (only when built with libsane, and not on the
// headless backend, which has no person to scan for).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/twain.h"
#include "platform/win.h"

namespace krpls::platform {

uint16_t DSM_Entry(TW_IDENTITY* origin, TW_IDENTITY* destination, uint32_t group, uint16_t dat,
                   uint16_t msg, void* data);

// One data source. Every call answers a TWRC_ code; a failure also sets *condition.
class TwainSource {
 public:
  virtual ~TwainSource() = default;
  // Fills the identity's texts and version (the Id is the manager's).
  virtual void Describe(TW_IDENTITY* identity) const = 0;
  // Whether the source refuses this triplet before doing anything (a scripted
  // failure), and with which condition code. capability is 0 outside DAT_CAPABILITY.
  virtual bool Refuses(uint16_t dat, uint16_t msg, uint16_t capability, uint16_t* condition);
  virtual uint16_t Open(uint16_t* condition) = 0;
  virtual void Close() = 0;
  // MSG_GET and MSG_GETCURRENT: one value and its item type.
  virtual uint16_t GetCapability(uint16_t capability, uint16_t msg, uint16_t* itemType,
                                 int32_t* value, uint16_t* condition) = 0;
  // MSG_SET with the items of a one-value container (one item) or an enumeration
  // (all items, current first).
  virtual uint16_t SetCapability(uint16_t capability, std::span<const uint32_t> items,
                                 uint16_t* condition) = 0;
  // The user asked for a scan: the first image is to be made ready.
  virtual uint16_t StartImages(uint16_t* condition) = 0;
  virtual uint16_t ImageInfo(TW_IMAGEINFO* info, uint16_t* condition) = 0;
  virtual uint16_t Palette(TW_PALETTE8* palette, uint16_t* condition) = 0;
  virtual uint16_t GrayResponse(TW_GRAYRESPONSE* response, uint16_t* condition) = 0;
  virtual uint16_t SetupMemXfer(TW_SETUPMEMXFER* setup, uint16_t* condition) = 0;
  // Fills buffer (the application's, of the length it gave) with the next rows and
  // the record's BytesPerRow, Columns, Rows, offsets and BytesWritten. TWRC_SUCCESS
  // while rows follow, TWRC_XFERDONE with the last.
  virtual uint16_t MemXfer(TW_IMAGEMEMXFER* xfer, std::span<uint8_t> buffer,
                           uint16_t* condition) = 0;
  // The current image is over (transferred or abandoned): the images still pending.
  virtual uint16_t EndXfer(uint16_t* pending, uint16_t* condition) = 0;
  // MSG_RESET of the pending transfers: every pending image dropped.
  virtual void ResetXfers() = 0;
};

// The sources the manager offers, the first being the default until one is selected.
// Replaces the list (also the SANE one); allowed only while the manager is closed.
void SetTwainSources(std::vector<std::unique_ptr<TwainSource>> sources);
// Closes whatever is open, drops the sources and forgets that a list was set (tests).
void ResetTwainManager();

// Options of the manager for tests: refuse MSG_OPENDSM with this condition code (0:
// accept).
void SetTwainManagerRefusal(uint16_t openCondition);

// The source's own dialog while the source is enabled, else kNoWindow; its buttons.
HWND TwainSourceWindow();
inline constexpr int kTwainScanButton = 1;    // IDOK
inline constexpr int kTwainCancelButton = 2;  // IDCANCEL
// What a press of one of those buttons does (also without the dialog, for a source
// that scans without it): true when id is one of them and the state allowed it.
bool PressTwainSourceButton(int id);
// The manager's state (1 to 7) and the triplets it answered so far, oldest first,
// for tests.
[[nodiscard]] int TwainManagerState();
struct TwainTriplet {
  bool toSource;
  uint32_t group;
  uint16_t dat;
  uint16_t msg;
  uint16_t result;
};
[[nodiscard]] const std::vector<TwainTriplet>& TwainTriplets();
void ClearTwainTriplets();

// Built with libsane: the local SANE scanners as sources (none when sane_init fails).
void AddSaneSources(std::vector<std::unique_ptr<TwainSource>>* sources);
[[nodiscard]] bool SaneSourcesBuilt();
// Ends the SANE library once no source of it is left (ResetTwainManager does), so that
// the next AddSaneSources reads its configuration again.
void EndSaneSources();

}  // namespace krpls::platform
