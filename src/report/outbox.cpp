/*
 * Keeps report bodies as files in one directory that serves as a queue ordered by file name.
 * keep_report writes a temporary file, publish gives it the next sequence number, and the oldest
 * reports beyond the capacity are then removed. Delivery lists the queue, reads a report's bytes,
 * and removes the file or moves it out of the queue. No index exists beside the directory: order
 * and key come from the names, so the code that builds names and the code that parses them must
 * agree. New names are taken by calls that refuse to replace an existing file.
 */
#include "report/outbox.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "common/process_status.hpp"
#include "report/idempotency_key.hpp"
#include "report/outbox_calls.hpp"

namespace bq {
namespace {

namespace fs = std::filesystem;

// Must match the "%010llu" in report_name; the fixed width with leading zeros is what lets text
// order stand for number order.
constexpr std::size_t kSequenceDigits = 10;
constexpr std::string_view kTimeForm = "YYYYMMDDTHHMMSSZ";
constexpr std::string_view kSuffix = ".json";
// "-" and a UUID.
constexpr std::size_t kKeyPartLength = 37;
constexpr std::string_view kTemporaryPrefix = ".keep-";

bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The name must have passed is_kept_report_name: stoull throws when the text does not start with a
// number.
unsigned long long sequence_of(const fs::path& report) {
  return std::stoull(report.filename().string().substr(0, kSequenceDigits));
}

// Sequence 42 with an empty key gives a name such as "0000000042-20261215T103412Z.json"; a key
// goes in before the suffix.
std::string report_name(unsigned long long sequence, std::string_view key) {
  char time_text[32] = "";
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  if (gmtime_r(&now, &utc)) std::strftime(time_text, sizeof time_text, "%Y%m%dT%H%M%SZ", &utc);
  char name[64];
  std::snprintf(name, sizeof name, "%010llu-%s", sequence, time_text);
  std::string text = name;
  if (!key.empty()) text += "-" + std::string(key);
  return text + std::string(kSuffix);
}

std::string failure(const std::string& what, const fs::path& path, int error_number) {
  return what + " " + path.string() + ": " + os_error_text(error_number);
}

// Makes a new or removed directory entry survive a power cut.
bool sync_directory(const fs::path& directory) {
  const Descriptor fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd.get() != -1 && outbox_calls().fsync(fd.get()) == 0;
}

// The outbox, created with mode 0700 (reports name their user) when missing.
std::optional<std::string> make_outbox(const fs::path& outbox) {
  std::error_code error;
  fs::create_directories(outbox.parent_path(), error);
  if (error) return "cannot create " + outbox.parent_path().string() + ": " + error.message();
  // mkdir() is used for the last level because it sets the mode at creation. An outbox that exists
  // already is accepted with the mode it has.
  if (outbox_calls().mkdir(outbox.c_str(), 0700) == 0) {
    sync_directory(outbox.parent_path());
  } else if (errno != EEXIST) {
    return failure("cannot create", outbox, errno);
  }
  return std::nullopt;
}

// Gives the temporary file the next report name without ever replacing a
// report: another process may be keeping one at the same moment.
std::variant<fs::path, KeepFailure> publish(const fs::path& outbox, const fs::path& temporary,
                                            std::string_view key) {
  // The directory is listed again at each try, so a name taken in the meantime leads to a fresh
  // sequence number. After 100 tries the caller gets a failure and still has the temporary file to
  // remove.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::vector<fs::path> reports = list_kept_reports(outbox);
    // The list is sorted, so the last entry has the highest number: after 0000000042 comes 43. An
    // empty outbox starts again at 1.
    const unsigned long long next = reports.empty() ? 1 : sequence_of(reports.back()) + 1;
    const fs::path target = outbox / report_name(next, key);
    if (outbox_calls().renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(),
                                 RENAME_NOREPLACE) == 0) {
      return target;
    }
    if (errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: link() refuses to replace too.
      if (outbox_calls().link(temporary.c_str(), target.c_str()) == 0) {
        unlink(temporary.c_str());
        return target;
      }
    }
    // errno comes from link() if that was tried, otherwise from renameat2(). In both cases EEXIST
    // means the name is taken and the loop goes on.
    if (errno != EEXIST) return KeepFailure{failure("cannot rename", temporary, errno)};
  }
  return KeepFailure{"no free report name in " + outbox.string()};
}

}  // namespace

fs::path outbox_directory(const fs::path& data_directory) { return data_directory / "outbox"; }

bool is_kept_report_name(std::string_view name) {
  // "0000000042-20261215T103412Z-<key>.json", or without the key as kept
  // before reports had keys.
  constexpr std::size_t kBareLength = kSequenceDigits + 1 + kTimeForm.size() + kSuffix.size();
  // A bare name has 10 + 1 + 16 + 5 = 32 characters and one with a key 69. The key part then
  // starts at index 27 with its dash.
  if (name.size() == kBareLength + kKeyPartLength) {
    const std::string_view key_part = name.substr(kBareLength - kSuffix.size(), kKeyPartLength);
    if (key_part[0] != '-' || !is_idempotency_key(key_part.substr(1))) return false;
    const std::string bare =
        std::string(name.substr(0, kBareLength - kSuffix.size())) + std::string(kSuffix);
    // The name without its key has 32 characters, so this call takes the other branch and does not
    // recurse again.
    return is_kept_report_name(bare);
  }
  if (name.size() != kBareLength) return false;
  const std::string_view time = name.substr(kSequenceDigits + 1, kTimeForm.size());
  // Only the form is tested: digits and separators must be in place, but the date and time need
  // not exist in the calendar.
  return all_digits(name.substr(0, kSequenceDigits)) && name[kSequenceDigits] == '-' &&
         all_digits(time.substr(0, 8)) && time[8] == 'T' && all_digits(time.substr(9, 6)) &&
         time[15] == 'Z' && name.substr(name.size() - kSuffix.size()) == kSuffix;
}

std::vector<fs::path> list_kept_reports(const fs::path& outbox) {
  std::vector<fs::path> reports;
  std::error_code error;
  // The error_code forms keep the iterator from throwing on a directory error. If the outbox
  // cannot be opened the loop does not run; an error midway ends it with the reports found so far.
  for (fs::directory_iterator it(outbox, error), end; !error && it != end; it.increment(error)) {
    std::error_code type_error;
    // is_regular_file follows links, so a link to a regular file would pass without the separate
    // is_symlink test.
    if (is_kept_report_name(it->path().filename().string()) && it->is_regular_file(type_error) &&
        !it->is_symlink(type_error)) {
      reports.push_back(it->path());
    }
  }
  // Equal-length names of digits first: text order is age order.
  std::sort(reports.begin(), reports.end());
  return reports;
}

std::optional<std::string> idempotency_key_of(const fs::path& report) {
  const std::string name = report.filename().string();
  // The length test sorts out names without a key, as 32 is less than 5 + 37. In a name of 69
  // characters the key is the 36 characters from index 28.
  if (!is_kept_report_name(name) || name.size() < kSuffix.size() + kKeyPartLength) {
    return std::nullopt;
  }
  std::string key =
      name.substr(name.size() - kSuffix.size() - kKeyPartLength + 1, kKeyPartLength - 1);
  if (!is_idempotency_key(key)) return std::nullopt;
  return key;
}

std::variant<fs::path, KeepFailure> give_idempotency_key(const fs::path& report) {
  // A report that has a key keeps it: a new key on a later call would make a server take a second
  // delivery for another report.
  if (idempotency_key_of(report)) return report;
  const std::optional<std::string> key = make_idempotency_key();
  if (!key) return KeepFailure{"no random source for a key"};
  std::string name = report.filename().string();
  name.insert(name.size() - kSuffix.size(), "-" + *key);
  const fs::path target = report.parent_path() / name;
  // On EINVAL the file gets its new name by link() before the old one is unlinked, so the report
  // is not without a name in between. The order of the && operands matters, as unlink() may run
  // only after link() succeeded.
  if (outbox_calls().renameat2(AT_FDCWD, report.c_str(), AT_FDCWD, target.c_str(),
                               RENAME_NOREPLACE) != 0 &&
      !(errno == EINVAL && outbox_calls().link(report.c_str(), target.c_str()) == 0 &&
        unlink(report.c_str()) == 0)) {
    return KeepFailure{failure("cannot rename", report, errno)};
  }
  sync_directory(report.parent_path());
  return target;
}

KeepOutcome keep_report(const fs::path& outbox, std::string_view body, std::string_view key,
                        const KeepSeams& seams) {
  if (auto problem = make_outbox(outbox)) return KeepFailure{*problem};
  std::optional<std::string> own_key;
  if (key.empty()) own_key = make_idempotency_key();
  // `key` is a view, so own_key has to live as long as it is used. If no random bytes could be
  // had, `key` stays empty and the report is kept without one rather than lost.
  if (own_key) key = *own_key;

  // The leading dot keeps the unfinished file out of list_kept_reports, and being in the outbox
  // lets it be renamed within one file system.
  std::string name = (outbox / (std::string(kTemporaryPrefix) + "XXXXXX")).string();
  Descriptor fd(mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() == -1) return KeepFailure{failure("cannot create a file in", outbox, errno)};
  const fs::path temporary = name;
  // The data is synced before the rename; otherwise a power cut could leave a report name on a
  // file with missing contents.
  const bool written =
      outbox_calls().write_all(fd.get(), body) && outbox_calls().fsync(fd.get()) == 0;
  // Taken before close_now(), which could change errno. It has meaning only when `written` is
  // false; the failure below picks the matching error.
  const int write_error = errno;
  const int close_error = fd.close_now();
  if (close_error != 0 || !written) {
    unlink(temporary.c_str());
    return KeepFailure{failure("cannot write", temporary, written ? close_error : write_error)};
  }
  if (seams.before_rename) seams.before_rename();

  // A key that is not a UUID in the expected form is left out of the name, since
  // is_kept_report_name would not recognise a file named with it.
  auto published = publish(outbox, temporary, is_idempotency_key(key) ? key : std::string_view());
  if (auto* problem = std::get_if<KeepFailure>(&published)) {
    unlink(temporary.c_str());
    return *problem;
  }
  KeptReport kept{std::get<fs::path>(published), {}};
  std::vector<fs::path> reports = list_kept_reports(outbox);
  // With 102 reports and a capacity of 100, i runs over 0 and 1, the two oldest. The report just
  // kept is skipped even if it sorts among them, and one that could not be removed is not listed
  // as dropped.
  for (std::size_t i = 0; reports.size() - i > kOutboxCapacity; ++i) {
    if (reports[i] != kept.path && remove_kept_report(reports[i])) {
      kept.dropped.push_back(reports[i]);
    }
  }
  sync_directory(outbox);
  return kept;
}

std::optional<std::string> read_kept_report(const fs::path& report) {
  // O_NOFOLLOW makes the open fail if the name has become a link since the listing.
  const Descriptor fd(open(report.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() == -1) return std::nullopt;
  std::string bytes;
  char buffer[65536];
  while (true) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
    // A file that grew past the bound after its size was looked at.
    if (bytes.size() > kKeptReportMaxBytes) return std::nullopt;
  }
  if (bytes.empty()) return std::nullopt;
  return bytes;
}

bool is_oversized_kept_report(const fs::path& report) {
  struct stat status = {};
  // lstat() measures a link itself, not its target. A file that cannot be examined counts as not
  // oversized, and exactly 2 MiB is still allowed, as in read_kept_report.
  return lstat(report.c_str(), &status) == 0 &&
         static_cast<std::uintmax_t>(status.st_size) > kKeptReportMaxBytes;
}

bool remove_kept_report(const fs::path& report) {
  // ENOENT counts as success, so a repeated removal, or one by another process, does no harm.
  if (unlink(report.c_str()) != 0 && errno != ENOENT) return false;
  sync_directory(report.parent_path());
  return true;
}

namespace {

// Moves `report` to `target`, or to "<target>.<n>" when that name is taken:
// sequence numbers start again once the outbox is empty, and an earlier
// refused report of the same name is never replaced.
std::variant<fs::path, KeepFailure> move_without_replacing(const fs::path& report,
                                                           const fs::path& target) {
  // The first try uses the plain name and the second adds ".2"; the numbers go up to 999 before
  // this gives up.
  for (int copy = 1; copy < 1000; ++copy) {
    fs::path name = target;
    if (copy > 1) name += "." + std::to_string(copy);
    if (outbox_calls().renameat2(AT_FDCWD, report.c_str(), AT_FDCWD, name.c_str(),
                                 RENAME_NOREPLACE) == 0 ||
        (errno == EINVAL && outbox_calls().link(report.c_str(), name.c_str()) == 0 &&
         unlink(report.c_str()) == 0)) {
      // The receiving directory is synced first, so that the new entry is written out before the
      // removal of the old one.
      sync_directory(name.parent_path());
      sync_directory(report.parent_path());
      return name;
    }
    if (errno != EEXIST) return KeepFailure{failure("cannot move", report, errno)};
  }
  return KeepFailure{"no free name for " + target.string()};
}

}  // namespace

std::variant<RefusedReport, KeepFailure> refuse_kept_report(const fs::path& report) {
  const fs::path refused = report.parent_path() / "refused";
  std::variant<fs::path, KeepFailure> moved = KeepFailure{};
  // EEXIST is the usual case after the first refusal. If something other than a directory has that
  // name, the move below fails and the report is set aside instead.
  if (outbox_calls().mkdir(refused.c_str(), 0700) != 0 && errno != EEXIST) {
    moved = KeepFailure{failure("cannot create", refused, errno)};
  } else {
    moved = move_without_replacing(report, refused / report.filename());
  }
  if (const auto* path = std::get_if<fs::path>(&moved)) return RefusedReport{*path, std::nullopt};
  // Left in the queue it would be sent again at every round: a name that is
  // no report's name takes it out.
  const std::string problem = std::get<KeepFailure>(moved).reason;
  // The added ".refused" changes the length and the ending, so is_kept_report_name rejects the
  // name and the listing passes it over.
  auto aside = move_without_replacing(report, fs::path(report) += ".refused");
  if (const auto* path = std::get_if<fs::path>(&aside)) return RefusedReport{*path, problem};
  // Both moves failed, so the report is still in the queue under its old name; the reason joins
  // both errors.
  return KeepFailure{problem + "; " + std::get<KeepFailure>(aside).reason};
}

void remove_abandoned_files(const fs::path& outbox, fs::file_time_type::duration age) {
  const auto now = fs::file_time_type::clock::now();
  std::error_code error;
  for (fs::directory_iterator it(outbox, error), end; !error && it != end; it.increment(error)) {
    std::error_code file_error;
    // The age limit protects a file that another process is still writing. file_error is tested
    // after last_write_time sets it, so a file whose time cannot be read stays.
    if (it->path().filename().string().starts_with(kTemporaryPrefix) &&
        it->is_regular_file(file_error) && !it->is_symlink(file_error) &&
        now - it->last_write_time(file_error) > age && !file_error) {
      fs::remove(it->path(), file_error);
    }
  }
}

std::variant<OutboxLock, KeepFailure> lock_outbox(const fs::path& outbox) {
  // O_CLOEXEC keeps a program started during the round from inheriting the descriptor and holding
  // the lock after the round ends.
  Descriptor directory(open(outbox.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() == -1) return KeepFailure{failure("cannot open", outbox, errno)};
  // This waits without a time limit while another holder has the lock; a signal merely restarts
  // the wait.
  while (flock(directory.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return KeepFailure{failure("cannot lock", outbox, errno)};
  }
  // Moving the descriptor hands over the lock, which would be released if `directory` closed it
  // here.
  return OutboxLock(std::move(directory));
}

}  // namespace bq
