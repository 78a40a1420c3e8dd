// TWAIN acquisition: the program-wide TWAIN state (the application's and the source's
// identities, the source manager's library and entry, the negotiated transfer buffer
// size, the availability answer), loading the manager, Select Source, Acquire, the
// event filter of the message loops, the transfer of the images a source delivers into
// documents shown in windows titled "Twain", closing the source and the error boxes.
// Everything runs on the program's one thread.
#pragma once

#include <cstdint>

#include "core/result_codes.h"
#include "engine/image_header.h"
#include "platform/twain.h"
#include "platform/win.h"

namespace krpls::interop {

// The manager's entry, loaded and opened once (MSG_OPENDSM with the frame window);
// later calls return the kept address. NULL when "TWAIN.DLL" is missing, has no
// "DSM_ENTRY", or refuses the open; with report set the refusal and a missing manager
// are shown (ShowTwainError), the start-up probe loads quietly.
platform::DSMENTRYPROC LoadTwainManager(bool report = true);
// 1 when a source can be used: worked out at the first call (never with TWAIN "OFF")
// and kept.
[[nodiscard]] int IsTwainAvailable();
// The manager's selection dialog: 0, or -1027 when the manager is missing or its close
// fails. Cancel keeps the source in use.
[[nodiscard]] Result TwainSelectSource();
// Opens the default source, negotiates and enables it with its own window: 0, or -1027
// (the source closed again). The images arrive through TwainFilterMessage.
[[nodiscard]] Result TwainAcquire();
// 1 when the open source took msg (the caller neither translates nor dispatches it).
int TwainFilterMessage(platform::MSG* msg);
// One document and window a pending image: 0, or the code that ended the transfers.
[[nodiscard]] Result TwainTransferImages();
// Disables and closes the source and closes and unloads the manager: 0.
Result TwainCloseSource();
// The capability negotiation of an opened source: 0 or -1027.
[[nodiscard]] Result TwainNegotiateCaps();
[[nodiscard]] uint32_t GetTwainBufferSize();
// A box with the string stringId (answer 1), or for -1 the manager's status: no box
// for condition 0 (answer 0) and 5 (answer 5), else its text; the answer is the
// condition code (1 for boxes 11192 and 11193).
int ShowTwainError(int stringId);

// The identities and the manager's entry while it is open (NULL otherwise), for the
// TWN reader.
[[nodiscard]] platform::TW_IDENTITY* TwainApplicationIdentity();
[[nodiscard]] platform::TW_IDENTITY* TwainSourceIdentity();
// A triplet to the manager (destination NULL) or the source; TWRC_FAILURE when the
// manager is not open.
uint16_t SendTwainTriplet(platform::TW_IDENTITY* destination, uint32_t group, uint16_t dat,
                          uint16_t msg, void* data);
// The result convention of a step: 0, or -1027 when the triplet failed and the status
// says so (ShowTwainError(-1) non-zero).
[[nodiscard]] Result TwainStepResult(uint16_t twainResult);

// The progress callback the documents of acquired images get (the frame's).
void SetTwainDocumentProgress(engine::ProgressFn progress);
// Forgets everything (tests): the manager closed and unloaded, the identities, the
// buffer size and the availability answer.
void ResetTwainState();

// String ids.
inline constexpr uint16_t kStrTwainInfo = 11097, kStrTwainManufacturer = 11098,
                          kStrTwainFamily = 11099, kStrTwainProduct = 11001;
inline constexpr uint16_t kStrTwainUnknownError = 11100, kStrTwainErrorCaption = 11191,
                          kStrTwainNoStatus = 11192, kStrTwainNoManager = 11193,
                          kStrTwainTitle = 11194;
inline constexpr uint16_t kStrCreateImageError = 11060, kStrRenderImageError = 11080;

}  // namespace krpls::interop
