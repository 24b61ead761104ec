#pragma once

#include <filesystem>
#include <optional>

#include "report/retry_after.hpp"

namespace bq {

// When the user last made a report that was delivered or kept, in
// "<data directory>/last-report" (seconds since 1970, in text). With a
// check period (BQ_CHECK_EVERY) the check is not shown again before the
// period has passed since then.

std::filesystem::path last_report_file(const std::filesystem::path& data_directory);

// Writes the time atomically (a temporary file synced, then renamed); a
// line on standard error when it cannot.
void record_last_report(const std::optional<std::filesystem::path>& data_directory,
                        WallClock::time_point time);

// The time written last; nullopt when there is none or it cannot be read.
std::optional<WallClock::time_point> read_last_report(const std::filesystem::path& data_directory);

// When the check is next due after a report at `last` with a period of
// `period`: nullopt when it is due at `now` (no report, the period is over,
// no period, or a report time after `now`, as when the clock was put back).
std::optional<WallClock::time_point> next_check_due(std::optional<WallClock::time_point> last,
                                                    std::chrono::seconds period,
                                                    WallClock::time_point now);

}  // namespace bq
