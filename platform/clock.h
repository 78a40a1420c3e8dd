// The local calendar date and time, for the dates writers put into their files. Tests
// set a fixed time so that the bytes written do not follow the wall clock.
#pragma once

namespace krpls::platform {

struct CalendarTime {
  int year = 0;   // e.g. 1994
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The fixed time while one is set, else SOURCE_DATE_EPOCH (seconds since 1970, taken in
// UTC) when the environment holds a valid one, else the system clock in local time.
[[nodiscard]] CalendarTime LocalCalendarTime();
// Makes LocalCalendarTime answer *fixed (copied); NULL returns it to the system clock.
void SetFixedCalendarTime(const CalendarTime* fixed);

}  // namespace krpls::platform
