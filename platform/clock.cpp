#include "platform/clock.h"

#include <ctime>
#include <mutex>

namespace krpls::platform {
namespace {

std::mutex fixedMutex;
bool hasFixed = false;
CalendarTime fixedTime;

}  // namespace

CalendarTime LocalCalendarTime() {
  {
    std::lock_guard<std::mutex> lock(fixedMutex);
    if (hasFixed) return fixedTime;
  }
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  CalendarTime t;
  if (!::localtime_r(&now, &local)) return t;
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
