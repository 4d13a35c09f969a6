// The clock that dates log lines. The server never changes it; tests point it at a chosen
// instant (a save at exactly midnight) and set it back to the system clock.
#pragma once

#include <atomic>
#include <chrono>

namespace log_clock {

using NowFn = std::chrono::system_clock::time_point (*)();
extern std::atomic<NowFn> Now;

}  // namespace log_clock
