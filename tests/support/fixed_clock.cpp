/*
 * Turns one fixed local date and time into a time_t, leaving daylight saving to mktime.
 */
#include "support/fixed_clock.h"

namespace gemmora::testing {

std::time_t fixed_clock() {
  std::tm moment{};
  moment.tm_year = 2026 - 1900;
  moment.tm_mon = 11;
  moment.tm_mday = 22;
  moment.tm_hour = 9;
  moment.tm_min = 30;
  moment.tm_isdst = -1;
  return std::mktime(&moment);
}

}  // namespace gemmora::testing
