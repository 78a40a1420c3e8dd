/*
 * Walks the bands of a view's destination image and reads their stored payloads. InitBandCursor
 * takes the file and the band table from the view's destination header; the caller then sets
 * offsets, limits and a position before FirstBandInArea and NextBandInArea search the table. Both
 * convert table entries to device coordinates and hand the match to Found, which records it and
 * fills the rectangle. The cursor owns neither file nor table, so both must outlive it or be
 * fetched again with InitBandCursor.
 */
#include "view/band_cursor.h"

#include <new>

#include "core/memory.h"
#include "core/opfile.h"
#include "engine/image_header.h"
#include "raster/band_table.h"
#include "view/view.h"

namespace krpls::view {
namespace {

// Starting distance of the nearest-edge searches; a band containing the position replaces it as
// long as its edge is less than 30000 away.
constexpr int32_t kFarAway = 30000;

struct Span {
  int32_t top, bottom, left, right;
};

// Bottom and right are exclusive. The subtraction is done in 32 bits, because a table position
// minus the offset may not fit 16.
Span DeviceSpan(const BandCursor& cursor, const raster::BandEntry& e) {
  return {static_cast<int32_t>(e.firstRow) - cursor.rowOffset,
          static_cast<int32_t>(e.endRow) - cursor.rowOffset,
          static_cast<int32_t>(e.firstColumn) - cursor.columnOffset,
          static_cast<int32_t>(e.endColumn) - cursor.columnOffset};
}

// number counts from 1, so its entry is at number - 1. Pass a null out when the number alone is
// wanted.
int16_t Found(BandCursor* cursor, int16_t number, BandRect* out) {
  cursor->lastBand = number;
  if (!out) return number;
  const Span s = DeviceSpan(*cursor, cursor->table->entries[number - 1]);
  const View* view = cursor->view;
  out->x = static_cast<int16_t>(s.left);
  out->y = static_cast<int16_t>(s.top);
  out->width = static_cast<int16_t>(s.right - s.left);
  out->height = static_cast<int16_t>(s.bottom - s.top);
  out->bitsPerPixel =
      static_cast<int16_t>(view && view->destination ? view->destination->bitsPerPixel : 0);
  return number;
}

bool AtLimit(const BandCursor& cursor) {
  return cursor.column >= cursor.rightLimit || cursor.row >= cursor.bottomLimit;
}

int16_t BandCount(const BandCursor& cursor) {
  return cursor.table ? static_cast<int16_t>(cursor.table->count) : 0;
}

}  // namespace

BandCursor* NewBandCursor(View* view) {
  void* block = core::MemAlloc(sizeof(BandCursor));
  if (!block) return nullptr;
  auto* cursor = new (block) BandCursor{};
  InitBandCursor(cursor, view);
  return cursor;
}

void InitBandCursor(BandCursor* cursor, View* view) {
  if (!cursor) return;
  cursor->view = view;
  const engine::ImageHeader* header = view ? view->destination : nullptr;
  cursor->opFile = header ? header->opFile : nullptr;
  cursor->table = header ? header->bandTable : nullptr;
}

void FreeBandCursor(BandCursor* cursor) {
  if (cursor) (void)core::MemFree(cursor);
}

void* ReadBandItem(BandCursor* cursor, int16_t band) {
  // BandCount is 0 without a table, so this range test also stops a null table from being used
  // below.
  if (!cursor || !cursor->opFile || band < 1 || band > BandCount(*cursor)) return nullptr;
  if (core::OpFileSeek(cursor->opFile, cursor->table->entries[band - 1].position) != kOk)
    return nullptr;
  return core::OpFileReadItem(cursor->opFile);
}

int16_t FirstBandInArea(BandCursor* cursor, BandRect* out) {
  if (!cursor) return 0;
  const int16_t count = BandCount(*cursor);
  // In sequential mode this method is also the one that advances: with bottomLimit 0 the first
  // call returns band 1, the second band 2, and once bottomLimit equals the count the result is 0.
  if (cursor->rightLimit == 0) {
    if (cursor->bottomLimit < 0 || cursor->bottomLimit >= count) return 0;
    const auto number = static_cast<int16_t>(++cursor->bottomLimit);
    return Found(cursor, number, out);
  }
  int16_t best = 0;
  int32_t bestDistance = kFarAway;
  for (int16_t i = 0; i < count; ++i) {
    const Span s = DeviceSpan(*cursor, cursor->table->entries[i]);
    if (cursor->row < s.top || cursor->row >= s.bottom) continue;
    if (cursor->column < s.left || cursor->column >= s.right) continue;
    // Of several bands holding the position, the one whose top lies closest above the row wins; on
    // a tie the earlier entry stays.
    if (cursor->row - s.top < bestDistance) {
      bestDistance = cursor->row - s.top;
      best = static_cast<int16_t>(i + 1);
    }
  }
  if (best == 0 || AtLimit(*cursor)) return 0;
  return Found(cursor, best, out);
}

// Nothing here moves the position: the caller must advance column or row between calls, or the
// same band is found again.
int16_t NextBandInArea(BandCursor* cursor, BandRect* out) {
  if (!cursor || AtLimit(*cursor)) return 0;
  const int16_t count = BandCount(*cursor);
  int16_t best = 0;
  int32_t rowDistance = kFarAway;
  int32_t columnDistance = kFarAway;
  for (int16_t i = 0; i < count; ++i) {
    const Span s = DeviceSpan(*cursor, cursor->table->entries[i]);
    if (cursor->row < s.top || cursor->row >= s.bottom) continue;
    if (cursor->row - s.top > rowDistance) continue;
    rowDistance = cursor->row - s.top;
    if (cursor->column < s.left || cursor->column >= s.right) continue;
    if (cursor->column - s.left < columnDistance) {
      columnDistance = cursor->column - s.left;
      best = static_cast<int16_t>(i + 1);
    }
  }
  if (best == 0) return 0;
  return Found(cursor, best, out);
}

}  // namespace krpls::view
