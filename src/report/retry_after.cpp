/*
 * Turns a Retry-After value into the moment until which to wait. The value is trimmed, then taken
 * as a count of seconds if it holds digits alone, and otherwise tried against three date forms in
 * turn. The date parsers share a Reader whose failure sticks, so each runs straight through its
 * fields and tests for success once, at the end. A result is later than `now` and at most
 * kLongestRetryAfter after it.
 */
#include "report/retry_after.hpp"

#include <algorithm>
#include <array>
#include <ctime>
#include <string>

#include "common/ascii_text.hpp"

namespace bq {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

// Reads the text left to right; any mismatch makes it fail for good.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool ok() const { return ok_; }
  // ok() alone does not mean the whole text was read: the parsers ask for both, so that trailing
  // text after a complete date is refused.
  bool at_end() const { return text_.empty(); }

  void literal(std::string_view expected) {
    if (!ok_ || !text_.starts_with(expected)) {
      ok_ = false;
      return;
    }
    text_.remove_prefix(expected.size());
  }
  // Exactly `count` digits.
  int digits(std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!ok_ || text_.empty() || text_[0] < '0' || text_[0] > '9') {
        ok_ = false;
        return 0;
      }
      // Callers ask for four digits at most, so the value stays far inside an int.
      value = value * 10 + (text_[0] - '0');
      text_.remove_prefix(1);
    }
    return value;
  }
  // One of `names`, by its index.
  template <std::size_t N>
  int one_of(const std::array<std::string_view, N>& names) {
    // The first name that fits wins, which is unambiguous because no name in a table begins
    // another. After a failure the loop is skipped and the 0 returned is a mere placeholder.
    for (std::size_t i = 0; ok_ && i < N; ++i) {
      if (text_.starts_with(names[i])) {
        text_.remove_prefix(names[i].size());
        return static_cast<int>(i);
      }
    }
    ok_ = false;
    return 0;
  }
  bool peek(char c) const { return ok_ && !text_.empty() && text_[0] == c; }

 private:
  std::string_view text_;
  bool ok_ = true;
};

void read_time(Reader& reader, std::tm& tm) {
  tm.tm_hour = reader.digits(2);
  reader.literal(":");
  tm.tm_min = reader.digits(2);
  reader.literal(":");
  tm.tm_sec = reader.digits(2);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::tm> imf_fixdate(std::string_view text) {
  Reader reader(text);
  std::tm tm{};
  // The weekday has to be a known name, but its index is dropped and not compared with the date.
  // For "Sunday, ..." this matches "Sun", and the next literal then fails on "day".
  reader.one_of(kDays);
  reader.literal(", ");
  tm.tm_mday = reader.digits(2);
  reader.literal(" ");
  tm.tm_mon = reader.one_of(kMonths);
  reader.literal(" ");
  // tm_year counts from 1900, so 1994 becomes 94. After a failed read this is -1900, which the
  // check below discards.
  tm.tm_year = reader.digits(4) - 1900;
  reader.literal(" ");
  read_time(reader, tm);
  reader.literal(" GMT");
  if (!reader.ok() || !reader.at_end()) return std::nullopt;
  return tm;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; a two-digit year more than 50 years
// ahead is taken to be in the past century.
std::optional<std::tm> rfc850_date(std::string_view text, int this_year) {
  Reader reader(text);
  std::tm tm{};
  reader.one_of(kLongDays);
  reader.literal(", ");
  tm.tm_mday = reader.digits(2);
  reader.literal("-");
  tm.tm_mon = reader.one_of(kMonths);
  reader.literal("-");
  // With this_year 2024, "94" first becomes 2094, which is beyond 2074 and so drops to 1994, while
  // "30" stays 2030.
  int year = this_year / 100 * 100 + reader.digits(2);
  if (year > this_year + 50) year -= 100;
  tm.tm_year = year - 1900;
  reader.literal(" ");
  read_time(reader, tm);
  reader.literal(" GMT");
  if (!reader.ok() || !reader.at_end()) return std::nullopt;
  return tm;
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::tm> asctime_date(std::string_view text) {
  Reader reader(text);
  std::tm tm{};
  reader.one_of(kDays);
  reader.literal(" ");
  tm.tm_mon = reader.one_of(kMonths);
  reader.literal(" ");
  // A day below 10 is padded with a second space instead of a zero, leaving one digit to read.
  if (reader.peek(' ')) {
    reader.literal(" ");
    tm.tm_mday = reader.digits(1);
  } else {
    tm.tm_mday = reader.digits(2);
  }
  reader.literal(" ");
  read_time(reader, tm);
  reader.literal(" ");
  tm.tm_year = reader.digits(4) - 1900;
  if (!reader.ok() || !reader.at_end()) return std::nullopt;
  return tm;
}

std::optional<WallClock::time_point> http_date(std::string_view text, WallClock::time_point now) {
  const std::time_t now_seconds = WallClock::to_time_t(now);
  std::tm now_utc{};
  // The year is taken in UTC, as the dates themselves are in GMT; only the two-digit form needs
  // it.
  gmtime_r(&now_seconds, &now_utc);
  std::optional<std::tm> tm = imf_fixdate(text);
  if (!tm) tm = rfc850_date(text, now_utc.tm_year + 1900);
  if (!tm) tm = asctime_date(text);
  // timegm carries fields that are too large into the next unit, so a minute of 75 would quietly
  // become a quarter past the next hour. The day comparison further down would not notice that.
  if (!tm || tm->tm_mday < 1 || tm->tm_mday > 31 || tm->tm_hour > 23 || tm->tm_min > 59 ||
      tm->tm_sec > 60) {
    return std::nullopt;
  }
  // Kept aside because timegm rewrites the struct it is given.
  const int day = tm->tm_mday;
  const std::time_t seconds = timegm(&*tm);
  // timegm moves 31 February to March: such a date is not one.
  if (seconds == -1 || tm->tm_mday != day) return std::nullopt;
  // The clock's range ends in 2262: a date beyond the cap is the cap.
  const std::time_t latest = now_seconds + std::chrono::seconds(kLongestRetryAfter).count();
  if (seconds > latest) return now + kLongestRetryAfter;
  return WallClock::from_time_t(seconds);
}

}  // namespace

std::optional<WallClock::time_point> retry_after_time(std::string_view value,
                                                      WallClock::time_point now) {
  value = trim_ascii_whitespace(value);
  if (value.empty()) return std::nullopt;
  const auto latest = now + kLongestRetryAfter;
  std::optional<WallClock::time_point> until;
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    // Any number of digits: a value beyond the cap is the cap, without overflow.
    long long seconds = 0;
    const long long cap = std::chrono::seconds(kLongestRetryAfter).count();
    // The cap is 86400 seconds. Once past it the sum sticks at 86401: another digit 9 makes
    // 864019, which is cut back to 86401.
    for (char c : value) seconds = std::min(cap + 1, seconds * 10 + (c - '0'));
    until = now + std::chrono::seconds(seconds);
  } else {
    until = http_date(value, now);
  }
  // "0" gives exactly `now` and so counts as no wait, like a date already past.
  if (!until || *until <= now) return std::nullopt;
  return std::min(*until, latest);
}

}  // namespace bq
