// The check period's values: BQ_CHECK_EVERY and its built-in default.
#include "app/check_every.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using namespace std::chrono_literals;

// A null period means the text must be refused. PrintTo is a friend, not a member, so the braces
// of a case still fill name, value and period in that order.
struct PeriodCase {
  const char* name;
  friend void PrintTo(const PeriodCase& c, std::ostream* os) { *os << c.name; }
  const char* value;
  std::optional<std::chrono::seconds> period;
};

class CheckEvery : public testing::TestWithParam<PeriodCase> {};

// Comparing optionals keeps "0", a valid period of zero seconds, apart from a refused text, which
// must give no value at all.
TEST_P(CheckEvery, ReadsZeroHoursOrDays) {
  EXPECT_EQ(bq::parse_check_every(GetParam().value), GetParam().period);
}

// The largest number of days shown as accepted is 3660; 3661 is refused. The "huge" case has more
// digits than a 64-bit integer holds, so it must be refused, not wrapped round to a small period.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckEvery,
    testing::Values(
        PeriodCase{"zero", "0", 0s}, PeriodCase{"hours", "12h", 12h},
        PeriodCase{"days", "7d", 7 * 24h}, PeriodCase{"leading_zero", "012h", 12h},
        PeriodCase{"ten_years", "3660d", 3660 * 24h},
        PeriodCase{"beyond_ten_years", "3661d", std::nullopt},
        PeriodCase{"huge", "99999999999999999999999h", std::nullopt},
        PeriodCase{"empty", "", std::nullopt}, PeriodCase{"no_unit", "12", std::nullopt},
        PeriodCase{"unit_only", "h", std::nullopt}, PeriodCase{"upper_case", "12H", std::nullopt},
        PeriodCase{"minutes", "30m", std::nullopt}, PeriodCase{"fraction", "1.5d", std::nullopt},
        PeriodCase{"negative", "-1d", std::nullopt}, PeriodCase{"blank", " 12h", std::nullopt},
        PeriodCase{"word", "weekly", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
