#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace bq {

// How often the check is shown: BQ_CHECK_EVERY at run time, else the
// built-in default (BQ_DEFAULT_CHECK_EVERY at build time). "0" shows it at
// every start; "<n>h" or "<n>d" only when the last report was made at least
// that long ago.

// The period a value names: "0", or whole hours or days up to ten years
// ("12h", "7d"); nullopt for anything else.
std::optional<std::chrono::seconds> parse_check_every(std::string_view value);

struct CheckEvery {
  std::chrono::seconds period{0};
  std::optional<std::string> invalid;  // a value set but unreadable, taken as "0"
};

// BQ_CHECK_EVERY read now (when set), else the built-in default.
CheckEvery check_every_from_environment();

}  // namespace bq
