#include "platform/clock.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

namespace krpls::platform {
namespace {

std::mutex fixedMutex;
bool hasFixed = false;
CalendarTime fixedTime;

// SOURCE_DATE_EPOCH, seconds since 1970 in UTC, stands for the clock in reproducible
// runs; a value that is not a whole number of seconds is ignored.
bool SourceDateEpoch(std::time_t* out) {
  const char* text = std::getenv("SOURCE_DATE_EPOCH");
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  const long long seconds = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || seconds < 0) return false;
  *out = static_cast<std::time_t>(seconds);
  return true;
}

}  // namespace

CalendarTime LocalCalendarTime() {
  {
    std::lock_guard<std::mutex> lock(fixedMutex);
    if (hasFixed) return fixedTime;
  }
  std::time_t now = std::time(nullptr);
  std::tm local{};
  CalendarTime t;
  if (SourceDateEpoch(&now)) {
    if (!::gmtime_r(&now, &local)) return t;
  } else if (!::localtime_r(&now, &local)) {
    return t;
  }
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  return t;
}

void SetFixedCalendarTime(const CalendarTime* fixed) {
  std::lock_guard<std::mutex> lock(fixedMutex);
  hasFixed = fixed != nullptr;
  if (fixed) fixedTime = *fixed;
}

}  // namespace krpls::platform
