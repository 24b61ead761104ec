/*
 * Stores one time as decimal seconds in a small file and works out from it when the next check is
 * due. The writer replaces the file by renaming a finished temporary one, so a reader finds the
 * old text or the new, not a part of it. A time that cannot be read comes back as nullopt, which
 * next_check_due treats as due now.
 */
#include "report/last_report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "common/file_descriptor.hpp"
#include "common/output.hpp"
#include "common/process_status.hpp"

namespace bq {

namespace fs = std::filesystem;

fs::path last_report_file(const fs::path& data_directory) { return data_directory / "last-report"; }

void record_last_report(const std::optional<fs::path>& data_directory, WallClock::time_point time) {
  if (!data_directory) return;
  const fs::path file = last_report_file(*data_directory);
  const std::string text =
      std::to_string(std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count()) +
      "\n";
  std::error_code error;
  fs::create_directories(*data_directory, error);  // as the program does at start-up
  // The temporary file is in the same directory as its target because rename() cannot cross file
  // systems.
  std::string name = (*data_directory / ".last-report-XXXXXX").string();
  const int raw = mkostemp(name.data(), O_CLOEXEC);
  if (raw == -1) {
    write_line(Stream::err, "[ERROR] Time of the last report not saved: cannot create a file in " +
                                data_directory->string() + ": " + os_error_text(errno));
    return;
  }
  const Descriptor fd(raw);
  if (!write_all(fd.get(), text) || fsync(fd.get()) != 0 ||
      rename(name.c_str(), file.c_str()) != 0) {
    // Saved before unlink(), which may overwrite errno.
    const int error = errno;
    unlink(name.c_str());
    write_line(Stream::err, "[ERROR] Time of the last report not saved: cannot write " +
                                file.string() + ": " + os_error_text(error));
  }
}

std::optional<WallClock::time_point> read_last_report(const fs::path& data_directory) {
  const Descriptor fd(
      open(last_report_file(data_directory).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() == -1) return std::nullopt;
  char buffer[32];
  ssize_t got = -1;
  do {
    got = read(fd.get(), buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  // A full buffer may mean that the file is longer than what was read, so it is refused rather
  // than cut.
  if (got <= 0 || got == sizeof buffer) return std::nullopt;
  std::string text(buffer, static_cast<std::size_t>(got));
  if (text.back() == '\n') text.pop_back();
  // Digits alone are accepted: a sign, a space or a second line makes the text count as no time.
  if (text.empty() || text.size() > 12 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return WallClock::from_time_t(static_cast<std::time_t>(std::stoll(text)));
}

std::optional<WallClock::time_point> next_check_due(std::optional<WallClock::time_point> last,
                                                    std::chrono::seconds period,
                                                    WallClock::time_point now) {
  // With `last` at 1000 s and a period of 3600 s, a `now` of 2000 s gives 4600 s; from a `now` of
  // 4600 s on the result is nullopt.
  if (!last || period.count() == 0 || *last > now) return std::nullopt;
  const auto due = *last + period;
  if (due <= now) return std::nullopt;
  return due;
}

}  // namespace bq
