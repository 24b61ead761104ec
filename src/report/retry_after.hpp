#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace bq {

using WallClock = std::chrono::system_clock;

// The longest wait a Retry-After may ask for: a hostile or mistaken value
// cannot stop delivery for longer.
inline constexpr std::chrono::hours kLongestRetryAfter{24};

// Until when a Retry-After field value asks us to wait: a number of seconds
// or an HTTP date (the IMF-fixdate form, and the obsolete RFC 850 and
// asctime forms a recipient must accept), capped at `now` plus
// kLongestRetryAfter. Nothing for a value that cannot be read or that is
// not after `now`.
std::optional<WallClock::time_point> retry_after_time(std::string_view value,
                                                      WallClock::time_point now);

}  // namespace bq
