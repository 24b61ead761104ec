/*
 * Works out when the next delivery round may send and keeps that in a small text file in the
 * outbox. After a submit, record_submit_result loads the old pace with read_pace, passes it with
 * the result to next_pace, and stores the outcome with write_pace. The file is the only state
 * carried from one call to the next. Clock and random source can be replaced through PaceSeams.
 */
#include "report/delivery_pace.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <sstream>

#include "common/file_descriptor.hpp"
#include "common/output.hpp"
#include "common/process_status.hpp"
#include "report/outbox.hpp"

namespace bq {
namespace {

namespace fs = std::filesystem;

// Written with the prefix of the outbox's temporary files, so a write cut
// short is removed with theirs.
constexpr const char* kTemporaryName = ".keep-pace-XXXXXX";

// Takes 64 random bits, keeps the upper 53, which a double holds exactly, and divides by 2^53, so
// the result stays below 1.
double random_uniform() {
  std::uint64_t bits = 0;
  std::size_t filled = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&bits);
  while (filled < sizeof bits) {
    const ssize_t got = getrandom(bytes + filled, sizeof bits - filled, 0);
    // A signal may interrupt the call, and a short result is completed by the next pass, which
    // starts at `filled`.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return 0.5;  // no randomness: still a wait, half the limit
    filled += static_cast<std::size_t>(got);
  }
  return static_cast<double>(bits >> 11) / static_cast<double>(std::uint64_t{1} << 53);
}

// One failed round gives 60 s, two give 120 s, nine give 15360 s; ten would give 30720 s and are
// cut to 21600 s. The loop stops at the cap, so a huge count cannot overflow the limit.
std::chrono::seconds backoff_limit(unsigned failed_rounds) {
  auto limit = kBackoffBase;
  for (unsigned i = 1; i < failed_rounds && limit < kBackoffCap; ++i) limit *= 2;
  return std::min(limit, kBackoffCap);
}

}  // namespace

WallClock::time_point pace_now(const PaceSeams& seams) {
  return seams.now ? seams.now() : WallClock::now();
}

DeliveryPace next_pace(const DeliveryPace& before, const DeliveryResult& result,
                       const PaceSeams& seams) {
  if (!result.kept) return {};
  DeliveryPace pace;
  // One delivery resets the count even if other reports stay; without a Retry-After no wait is set
  // then.
  pace.failed_rounds = result.delivered ? 0 : before.failed_rounds + 1;
  // Retry-After takes precedence over the random wait, also after a delivery. The failure count is
  // still carried on, so a later round without the field continues the doubling.
  if (result.retry_after) {
    pace.not_before = result.retry_after;
    pace.server_asked = true;
  } else if (!result.delivered) {
    // For example, a third failed round has a limit of 240 s, and 0.25 makes that a wait of 60 s.
    // The clamp keeps a replaced source within the limit.
    const double u = std::clamp(seams.uniform ? seams.uniform() : random_uniform(), 0.0, 1.0);
    const auto wait = std::chrono::duration_cast<WallClock::duration>(
        std::chrono::duration<double>(backoff_limit(pace.failed_rounds)) * u);
    pace.not_before = pace_now(seams) + wait;
  }
  return pace;
}

fs::path pace_file(const fs::path& outbox) { return outbox / "delivery-pace"; }

PaceRead read_pace(const fs::path& outbox, WallClock::time_point now) {
  const fs::path file = pace_file(outbox);
  // With O_NOFOLLOW a symbolic link in this place makes the open fail and is reported as a
  // problem.
  const Descriptor fd(open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() == -1) {
    if (errno == ENOENT) return {};
    return {{}, "cannot open " + file.string() + ": " + os_error_text(errno)};
  }
  char buffer[512];
  std::string text;
  ssize_t got = 0;
  while ((got = read(fd.get(), buffer, sizeof buffer)) != 0) {
    if (got < 0 && errno == EINTR) continue;
    // Checked before each append, so `text` never grows beyond 4096 + 512 bytes.
    if (got < 0 || text.size() > 4096) return {{}, "cannot read " + file.string()};
    text.append(buffer, static_cast<std::size_t>(got));
  }
  // "not-before <seconds since 1970, 0 for none>\nserver-asked <0|1>\nfailed-rounds <n>\n"
  std::istringstream lines(text);
  std::string name[3];
  long long not_before = -1;
  int server_asked = -1;
  long long failed = -1;
  std::string rest;
  lines >> name[0] >> not_before >> name[1] >> server_asked >> name[2] >> failed;
  // The fail check must come before the attempt to read `rest`, which itself sets the fail state
  // when the text ends as expected. The upper bound on `failed` keeps the cast to unsigned exact.
  const bool ok = !lines.fail() && !(lines >> rest) && name[0] == "not-before" &&
                  name[1] == "server-asked" && name[2] == "failed-rounds" && not_before >= 0 &&
                  (server_asked == 0 || server_asked == 1) && failed >= 0 && failed < 1000000;
  if (!ok) return {{}, file.string() + " is not a delivery pace"};
  DeliveryPace pace;
  pace.failed_rounds = static_cast<unsigned>(failed);
  pace.server_asked = server_asked == 1;
  // When the wait is dropped, the failure count and server_asked stay as read.
  if (not_before > 0) {
    const auto until = WallClock::from_time_t(static_cast<std::time_t>(not_before));
    // Further ahead than any wait we set: the clock was put back since.
    if (until <= now + std::max<WallClock::duration>(kLongestRetryAfter, kBackoffCap) +
                     std::chrono::minutes(1)) {
      pace.not_before = until;
    }
  }
  return {pace, std::nullopt};
}

std::optional<std::string> write_pace(const fs::path& outbox, const DeliveryPace& pace) {
  long long not_before = 0;
  if (pace.not_before) {
    // Rounded up: a round never starts before the time asked for.
    not_before =
        std::chrono::ceil<std::chrono::seconds>(pace.not_before->time_since_epoch()).count();
  }
  const std::string text = "not-before " + std::to_string(not_before) + "\nserver-asked " +
                           (pace.server_asked ? "1" : "0") + "\nfailed-rounds " +
                           std::to_string(pace.failed_rounds) + "\n";
  // Created in the outbox itself, since rename cannot cross file systems. mkostemp writes the
  // chosen name into this string.
  std::string name = (outbox / kTemporaryName).string();
  const int raw = mkostemp(name.data(), O_CLOEXEC);
  if (raw == -1) return "cannot create a file in " + outbox.string() + ": " + os_error_text(errno);
  const Descriptor fd(raw);
  // The order matters: the text is synced before the rename, so the final name does not come to
  // stand for half-written data.
  if (!write_all(fd.get(), text) || fsync(fd.get()) != 0 ||
      rename(name.c_str(), pace_file(outbox).c_str()) != 0) {
    // Saved first, because unlink may change errno.
    const int error = errno;
    unlink(name.c_str());
    return "cannot write " + pace_file(outbox).string() + ": " + os_error_text(error);
  }
  return std::nullopt;
}

// Rounds up as write_pace does: 07:30:11.2 is shown as 07:30:12Z. A time gmtime_r cannot convert
// gives an empty string.
std::string utc_time_text(WallClock::time_point time) {
  const std::time_t seconds =
      std::chrono::ceil<std::chrono::seconds>(time.time_since_epoch()).count();
  std::tm utc{};
  char text[32] = "";
  if (gmtime_r(&seconds, &utc)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

void record_submit_result(const std::optional<fs::path>& data_directory,
                          const DeliveryResult& result) {
  if (!data_directory) return;
  const fs::path outbox = outbox_directory(*data_directory);
  std::error_code error;
  if (!fs::is_directory(outbox, error)) return;  // nothing kept, nothing to pace
  const PaceSeams seams;
  // A read problem is dropped here, and the pace then counts as empty.
  const DeliveryPace before = read_pace(outbox, pace_now(seams)).pace;
  // Nothing waits and nothing will: the file need not be written.
  if (!result.kept && !before.not_before && before.failed_rounds == 0) return;
  if (auto problem = write_pace(outbox, next_pace(before, result, seams))) {
    write_line(Stream::err, "[ERROR] Delivery pace not saved: " + *problem);
  }
}

}  // namespace bq
