#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "report/retry_after.hpp"

namespace bq {

// When the next delivery round may send. A fleet whose report server sheds
// load must not come back all at once: after a round that delivered nothing
// the next one waits a random time up to a limit that doubles with each such
// round (full jitter), and a Retry-After from the server says the wait
// itself. One delivered report ends the waiting.

inline constexpr std::chrono::seconds kBackoffBase{60};
inline constexpr std::chrono::seconds kBackoffCap{6 * 3600};

struct DeliveryPace {
  std::optional<WallClock::time_point> not_before;  // no round sends before this
  bool server_asked = false;                        // not_before came from Retry-After
  unsigned failed_rounds = 0;                       // rounds in a row that delivered nothing
};

// Where a test or a benchmark puts its own clock and dice.
struct PaceSeams {
  std::function<WallClock::time_point()> now;  // the wall clock when empty
  std::function<double()> uniform;             // in [0, 1); the OS random source when empty
};

WallClock::time_point pace_now(const PaceSeams& seams);

// How a round or a person's submit ended, as far as pacing cares.
struct DeliveryResult {
  bool delivered = false;  // the server took at least one report (2xx)
  bool kept = false;       // a report stays because of no answer or a keeping answer
  std::optional<WallClock::time_point> retry_after;  // of that answer, when readable
};

// The pace after `result`: nothing waits when nothing was kept; a readable
// Retry-After is the wait; else a round that delivered nothing waits a
// random time in [0, min(kBackoffCap, kBackoffBase * 2^(n-1))) after the
// n-th such round in a row.
DeliveryPace next_pace(const DeliveryPace& before, const DeliveryResult& result,
                       const PaceSeams& seams);

// "<outbox>/delivery-pace".
std::filesystem::path pace_file(const std::filesystem::path& outbox);

struct PaceRead {
  DeliveryPace pace;
  std::optional<std::string> problem;  // the file was unreadable or corrupt and is ignored
};

// The pace kept in the outbox; none when there is no file. A wait further
// ahead than any we set (the clock was put back) is dropped.
PaceRead read_pace(const std::filesystem::path& outbox, WallClock::time_point now);

// Replaces the pace file atomically (a temporary file synced, then renamed);
// the reason when it could not. Does not create the outbox.
std::optional<std::string> write_pace(const std::filesystem::path& outbox,
                                      const DeliveryPace& pace);

// "2026-12-15T07:30:12Z".
std::string utc_time_text(WallClock::time_point time);

// The submit's outcome updates the pace of the outbox of the data
// directory (a line on standard error when the file cannot be written).
void record_submit_result(const std::optional<std::filesystem::path>& data_directory,
                          const DeliveryResult& result);

}  // namespace bq
