#pragma once
// Calendar fields of a point in time in UTC, safe to call from any thread. Header-only, so that the
// shared helpers below the platform library (the log output) can use it too.

#include <ctime>

namespace tolven::platform {

// The UTC calendar time of `seconds` (years from 1900, months from 0, as std::tm counts them).
inline std::tm utc_calendar_time(std::time_t seconds) {
    std::tm tm{};
#ifdef _WIN32
    ::gmtime_s(&tm, &seconds);
#else
    ::gmtime_r(&seconds, &tm);
#endif
    return tm;
}

}  // namespace tolven::platform
