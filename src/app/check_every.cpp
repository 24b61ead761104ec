#include "app/check_every.hpp"

#include <cstdlib>

#include "app/default_check_every.hpp"

namespace bq {

std::optional<std::chrono::seconds> parse_check_every(std::string_view value) {
  if (value == "0") return std::chrono::seconds(0);
  if (value.size() < 2) return std::nullopt;
  const char unit = value.back();
  const std::string_view digits = value.substr(0, value.size() - 1);
  if ((unit != 'h' && unit != 'd') ||
      digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  // Ten years at most: more is a mistake, and would overflow soon after.
  constexpr long long kLongestHours = 10LL * 366 * 24;
  long long count = 0;
  for (char c : digits) {
    count = count * 10 + (c - '0');
    if (count > kLongestHours) return std::nullopt;
  }
  const long long hours = unit == 'd' ? count * 24 : count;
  if (hours > kLongestHours) return std::nullopt;
  return std::chrono::hours(hours);
}

CheckEvery check_every_from_environment() {
  const char* value = std::getenv("BQ_CHECK_EVERY");
  if (!value) {
    // Checked at configure time; read the same way all the same.
    return {parse_check_every(kDefaultCheckEvery).value_or(std::chrono::seconds(0)), std::nullopt};
  }
  if (auto period = parse_check_every(value)) return {*period, std::nullopt};
  return {std::chrono::seconds(0), std::string(value)};
}

}  // namespace bq
