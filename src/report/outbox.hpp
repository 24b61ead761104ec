#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/file_descriptor.hpp"

namespace bq {

// The outbox holds reports that could not be delivered, one file per report
// whose bytes are exactly the body that was POSTed. Names such as
// "0000000042-20261215T103412Z-<key>.json" (a sequence number, the UTC time
// of keeping, the report's idempotency key) sort oldest first; reports kept
// before keys existed have no "-<key>". Anything else in the directory is left
// alone: temporary files start with ".", refused reports go to "refused/".

// At most this many reports are kept; keeping one more drops the oldest.
inline constexpr std::size_t kOutboxCapacity = 100;

// No report is larger: the page's five descriptions of at most 10 000 UTF-16
// units each, and the two probes' answers of at most 64 KiB each, take at
// most 6 bytes per unit or byte in JSON ("\u0001"), about 1.1 MB with the
// rest of the report. A kept file above this is never read, only refused.
inline constexpr std::uintmax_t kKeptReportMaxBytes = 2 * 1024 * 1024;

// "<data directory>/outbox".
std::filesystem::path outbox_directory(const std::filesystem::path& data_directory);

// Whether `name` is the name of a kept report.
bool is_kept_report_name(std::string_view name);

// The kept reports, oldest first: regular files (not links) with a report
// name. Empty when the directory is missing or unreadable.
std::vector<std::filesystem::path> list_kept_reports(const std::filesystem::path& outbox);

// Points where a test can stop the keeping, as a crash would.
struct KeepSeams {
  std::function<void()> before_rename;  // the temporary file is written and synced
};

struct KeptReport {
  std::filesystem::path path;
  std::vector<std::filesystem::path> dropped;  // the oldest, over the capacity
};
struct KeepFailure {
  std::string reason;
};
using KeepOutcome = std::variant<KeptReport, KeepFailure>;

// The idempotency key in a report's name; nullopt when it has none.
std::optional<std::string> idempotency_key_of(const std::filesystem::path& report);

// Gives a report kept without a key a new one, in its name, once: its new
// path (the same when it has a key), or why it could not be renamed.
std::variant<std::filesystem::path, KeepFailure> give_idempotency_key(
    const std::filesystem::path& report);

// Writes `body` as the newest report, named with `key` (a new key when
// empty, so every kept report has one): to a temporary file in the outbox,
// synced, then renamed to its report name, and the directory synced, so a
// crash leaves the whole report or none of it. Creates the outbox (mode
// 0700) and its parents when missing. Then drops the oldest reports beyond
// kOutboxCapacity.
KeepOutcome keep_report(const std::filesystem::path& outbox, std::string_view body,
                        std::string_view key = {}, const KeepSeams& seams = {});

// The bytes of a kept report; nullopt when it cannot be read, is empty or
// is larger than kKeptReportMaxBytes.
std::optional<std::string> read_kept_report(const std::filesystem::path& report);

// Whether the file is larger than any report (kKeptReportMaxBytes), by its size alone.
bool is_oversized_kept_report(const std::filesystem::path& report);

// Removes a delivered report. A report that is gone already counts as removed.
bool remove_kept_report(const std::filesystem::path& report);

// Where a refused report went: "<outbox>/refused/<name>", or, when that
// directory cannot take it, "<outbox>/<name>.refused", a name no round sends
// (`refused_problem` then says why).
struct RefusedReport {
  std::filesystem::path path;
  std::optional<std::string> refused_problem;
};

// Moves a report that is not to be sent again out of the queue, to
// "<outbox>/refused/" or else aside in the outbox; where it went, or the
// reason it could not be moved at all.
std::variant<RefusedReport, KeepFailure> refuse_kept_report(const std::filesystem::path& report);

// Removes what keepings that were cut short (a crash, a power cut) left
// behind: temporary files older than `age`, which no keeping still writes.
void remove_abandoned_files(const std::filesystem::path& outbox,
                            std::filesystem::file_time_type::duration age);

// An exclusive lock (flock) on the outbox directory, held by one delivery
// round at a time across processes; released when the object goes.
class OutboxLock {
 public:
  explicit OutboxLock(Descriptor directory) : directory_(std::move(directory)) {}

 private:
  Descriptor directory_;  // closing the last descriptor releases the lock
};

// Waits for the lock on an existing outbox; the reason when it cannot be taken.
std::variant<OutboxLock, KeepFailure> lock_outbox(const std::filesystem::path& outbox);

}  // namespace bq
