// Decoding ahead of the TIFF reader: the LZW strips of a large chunky page are decoded
// on worker threads while the reader's own thread converts and hands out the rows of
// the strips before them.
//
// The reader's thread does every allocation and every stream read but one: a worker
// reads its strip's bytes from a read-only file itself, at their place in the file,
// without touching the stream. A worker touches only the buffers of the strip it
// decodes and a decoder of its own.
// A strip is decoded from the bytes its StripByteCounts entry counts. Where those bytes
// cannot be had (a count of zero, past the end of the file, far more than the strip's
// rows could take) or run out before the strip's rows and before an end code (the code
// stream may go on past a count too small), the strip is left to the reader's own
// strip-by-strip decoding, so the rows and the notices are those of that decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/result_codes.h"
#include "formats/tiff_fax/tiff_decoders.h"

namespace krpls::formats {

struct TiffReaderState;

class TiffStripPrefetch;

// Stops the workers and frees everything.
struct TiffStripPrefetchDeleter {
  void operator()(TiffStripPrefetch* prefetch) const;
};
using TiffStripPrefetchPtr = std::unique_ptr<TiffStripPrefetch, TiffStripPrefetchDeleter>;

// Sets decoding ahead up for the current page of `s` when it pays: chunky LZW rows,
// two strips or more, a StripByteCounts entry for each, at least kTiffPrefetchMinBytes
// decoded and strips of at most kTiffPrefetchMaxStripBytes. Null when the page does not
// qualify, or when threads or memory cannot be had (the page is then read strip by
// strip, as always).
[[nodiscard]] TiffStripPrefetchPtr StartTiffStripPrefetch(TiffReaderState& s);

// Strip `index` of the page once decoded; null when it must be decoded from the stream
// (also for a strip asked out of order). The strip stays valid until the next call.
[[nodiscard]] const TiffDecodedStrip* TakeTiffDecodedStrip(TiffStripPrefetch& prefetch,
                                                           TiffReaderState& s, uint32_t index);

inline constexpr size_t kTiffPrefetchMinBytes = 512 * 1024;
inline constexpr size_t kTiffPrefetchMaxStripBytes = 1024 * 1024;

// Tests only: the number of workers and the smallest page decoded ahead, whatever the
// machine's cores (workers 0 turns decoding ahead off; minBytes 0 keeps the default).
// Reset with (-1, 0).
void SetTiffPrefetchForTesting(int workers, size_t minBytes);
// Tests only: strips handed out decoded ahead since the process started.
[[nodiscard]] size_t TiffPrefetchStripsTakenForTesting();

}  // namespace krpls::formats
