// The one moment every scripted console of the tests and fuzzers shows on its date-and-time line.
#pragma once

#include <ctime>

namespace gemmora::testing {

// Tue Dec 22 09:30:00 2026, local time.
std::time_t fixed_clock();

}  // namespace gemmora::testing
