// The outbox when the disk fails under it: the system calls of
// report/outbox_calls.hpp made to fail one at a time, as a full or broken
// disk would, on a real outbox in a temporary directory. Each failure says
// so in its line and loses no report: neither those kept before nor the one
// being kept or moved.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "common/process_status.hpp"
#include "report/outbox.hpp"
#include "report/outbox_calls.hpp"
#include "report/outbox_delivery.hpp"
#include "report/outbox_keeping.hpp"
#include "report_test_support.hpp"
#include "support/process_state.hpp"
#include "support/temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using bq::test::answer;
using bq::test::names_in;
using bq::test::read_file;
using bq::test::ScriptedServer;
using bq::test::TempDir;

// Failing calls, each with the errno a broken disk gives.
bool write_fails(int, std::string_view) {
  errno = ENOSPC;
  return false;
}
int sync_fails(int) {
  errno = EIO;
  return -1;
}
int mkdir_fails(const char*, mode_t) {
  errno = EACCES;
  return -1;
}
// Takes the parameters of renameat2, so it fits that slot of the table. Its EACCES is reported as
// it stands, while the EINVAL of the next function makes the outbox try link.
int rename_fails(int, const char*, int, const char*, unsigned) {
  errno = EACCES;
  return -1;
}
// A file system without RENAME_NOREPLACE (some network ones).
int rename_unsupported(int, const char*, int, const char*, unsigned) {
  errno = EINVAL;
  return -1;
}
int link_fails(const char*, const char*) {
  errno = EPERM;
  return -1;
}
// Fails only a move whose target path has "/refused/" in it. For a report x.json the move to
// refused/x.json gets EIO, while the later move to x.json.refused has no slash after the word and
// goes to the real renameat2, so setting it aside can succeed.
int rename_fails_into_refused(int from_directory, const char* from, int to_directory,
                              const char* to, unsigned flags) {
  if (std::string_view(to).find("/refused/") == std::string_view::npos) {
    return renameat2(from_directory, from, to_directory, to, flags);
  }
  errno = EIO;
  return -1;
}

class BrokenDisk : public testing::Test {
 protected:
  static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }

  fs::path data() const { return dir_.path() / "data"; }
  fs::path outbox() const { return bq::outbox_directory(data()); }
  // Kept with the real calls, before anything breaks.
  fs::path keep(const std::string& body) {
    auto outcome = bq::keep_report(outbox(), body);
    EXPECT_TRUE(std::holds_alternative<bq::KeptReport>(outcome));
    return std::get<bq::KeptReport>(outcome).path;
  }
  // The real calls but those `breaking` replaces.
  static bq::OutboxCalls broken(void (*breaking)(bq::OutboxCalls&)) {
    // Works on a copy of the table, so the real calls stay in force until a test puts the copy in
    // place. breaking is a plain function pointer, which a lambda without captures converts to.
    bq::OutboxCalls calls = bq::outbox_calls();
    breaking(calls);
    return calls;
  }

  TempDir dir_;
};

struct KeepCase {
  const char* name;
  friend void PrintTo(const KeepCase& c, std::ostream* os) { *os << c.name; }
  void (*breaking)(bq::OutboxCalls&);
  const char* what;  // the reason's start, before the temporary file
  int error_number;
};

// BrokenDisk already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class KeepingOnABrokenDisk : public BrokenDisk, public testing::WithParamInterface<KeepCase> {};

TEST_P(KeepingOnABrokenDisk, SaysWhyAndLeavesTheKeptReportsAsTheyWere) {
  const fs::path earlier = keep(R"({"n":1})");
  const bq::OutboxCalls calls = broken(GetParam().breaking);
  std::string err;
  {
    // The block limits how long in_place and capture live: the checks run after both are gone, so
    // a failed check is not written into the captured streams. calls is declared outside the block
    // and outlives in_place.
    const bq::OutboxCallsInPlace in_place(calls);
    bq::test::OutputCapture capture;
    bq::keep_unsent_report(data(), R"({"n":2})", "");
    err = capture.finish().second;
  }

  // The temporary name ends in characters the test cannot know, so the line is checked in parts:
  // its head up to ".keep-", its tail with the error text, and one newline in all.
  const std::string head = "[ERROR] Report not kept: " + std::string(GetParam().what) + " " +
                           (outbox() / ".keep-").string();
  const std::string tail = ": " + bq::os_error_text(GetParam().error_number) + "\n";
  EXPECT_EQ(err.substr(0, head.size()), head) << err;
  // The sizes are unsigned: with err shorter than tail the subtraction would wrap and substr would
  // throw, so this check has to end the test first.
  ASSERT_GE(err.size(), tail.size()) << err;
  EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  // Nothing half-kept, no temporary file left, the earlier report whole.
  EXPECT_EQ(names_in(outbox()), std::vector<std::string>{earlier.filename().string()});
  EXPECT_EQ(read_file(earlier), R"({"n":1})");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeepingOnABrokenDisk,
    testing::Values(KeepCase{"cannot_write", [](bq::OutboxCalls& c) { c.write_all = write_fails; },
                             "cannot write", ENOSPC},
                    KeepCase{"cannot_sync", [](bq::OutboxCalls& c) { c.fsync = sync_fails; },
                             "cannot write", EIO},
                    KeepCase{"cannot_rename",
                             [](bq::OutboxCalls& c) { c.renameat2 = rename_fails; },
                             "cannot rename", EACCES},
                    KeepCase{"cannot_rename_nor_link",
                             [](bq::OutboxCalls& c) {
                               // With EINVAL from renameat2 the outbox turns to link. Both fail
                               // here, and the reason gives the last error, EPERM from link, not
                               // EINVAL.
                               c.renameat2 = rename_unsupported;
                               c.link = link_fails;
                             },
                             "cannot rename", EPERM}),
    [](const auto& info) { return std::string(info.param.name); });

// A hard link leaves the file under two names, the temporary one and the report's. A rename would
// drop the first by itself; here it takes a step of its own, which the count of names at the end
// checks.
TEST_F(BrokenDisk, WithoutRenameNoReplaceAReportIsKeptByLink) {
  const fs::path earlier = keep(R"({"n":1})");
  const bq::OutboxCalls calls =
      broken([](bq::OutboxCalls& c) { c.renameat2 = rename_unsupported; });
  std::string err;
  {
    const bq::OutboxCallsInPlace in_place(calls);
    bq::test::OutputCapture capture;
    bq::keep_unsent_report(data(), R"({"n":2})", "");
    err = capture.finish().second;
  }

  const auto reports = bq::list_kept_reports(outbox());
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], earlier);
  EXPECT_EQ(err, "[ERROR] Report kept for a later delivery: " + reports[1].string() + "\n");
  EXPECT_EQ(read_file(earlier), R"({"n":1})");
  EXPECT_EQ(read_file(reports[1]), R"({"n":2})");
  EXPECT_EQ(names_in(outbox()).size(), 2u);  // the temporary name is gone
}

struct RefuseCase {
  const char* name;
  friend void PrintTo(const RefuseCase& c, std::ostream* os) { *os << c.name; }
  void (*breaking)(bq::OutboxCalls&);
  // Where the refused report ends, and the end of its line after "; ".
  fs::path (*destination)(const fs::path& report);
  // Both functions take the report's path because its name is made when the report is kept, after
  // the cases are built.
  std::string (*where)(const fs::path& report);
};

fs::path into_refused(const fs::path& report) {
  return report.parent_path() / "refused" / report.filename();
}
// += appends without a separator, so x.json becomes x.json.refused, where /= would give
// x.json/.refused. It changes its left side, hence the copy of report.
fs::path aside(const fs::path& report) { return fs::path(report) += ".refused"; }
fs::path left_in_the_queue(const fs::path& report) { return report; }

class RefusingOnABrokenDisk : public BrokenDisk, public testing::WithParamInterface<RefuseCase> {};

TEST_P(RefusingOnABrokenDisk, SaysWhereTheReportWentAndKeepsItsBytes) {
  // Kept before the calls break. A 400 is not worth another try, so the round has to take the
  // report out of the queue, and that is where the broken calls come in.
  const fs::path report = keep(R"({"n":1})");
  ScriptedServer server({{"/v1/report", answer(400, "Bad Request")}});
  bq::RoundSettings settings;
  settings.url = server.url("/v1/report");
  const bq::OutboxCalls calls = broken(GetParam().breaking);
  std::pair<std::string, std::string> lines;
  {
    const bq::OutboxCallsInPlace in_place(calls);
    bq::test::OutputCapture capture;
    bq::deliver_kept_reports(outbox(), settings);
    lines = capture.finish();
  }

  EXPECT_EQ(lines.first, "");
  EXPECT_EQ(lines.second, "[ERROR] Kept report " + report.string() +
                              " refused with status: 400 Bad Request; " + GetParam().where(report) +
                              "\n");
  const fs::path destination = GetParam().destination(report);
  EXPECT_EQ(read_file(destination), R"({"n":1})");
  // In the cannot_move_at_all case the destination is the report's own path, so the old path has
  // to be gone only when the two differ.
  if (destination != report) {
    EXPECT_FALSE(fs::exists(report));
  }
  EXPECT_EQ(server.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusingOnABrokenDisk,
    testing::Values(
        RefuseCase{"moved_by_link_without_rename_no_replace",
                   [](bq::OutboxCalls& c) { c.renameat2 = rename_unsupported; }, into_refused,
                   [](const fs::path& r) { return "moved to " + into_refused(r).string(); }},
        RefuseCase{"refused_cannot_be_made", [](bq::OutboxCalls& c) { c.mkdir = mkdir_fails; },
                   aside,
                   [](const fs::path& r) {
                     // The reason in brackets names the directory, not the report, since mkdir is
                     // the call that failed; the rename to the .refused name still uses the real
                     // call.
                     return "set aside as " + aside(r).string() + " (cannot create " +
                            (r.parent_path() / "refused").string() + ": " +
                            bq::os_error_text(EACCES) + ")";
                   }},
        RefuseCase{"cannot_move_into_refused",
                   [](bq::OutboxCalls& c) { c.renameat2 = rename_fails_into_refused; }, aside,
                   [](const fs::path& r) {
                     return "set aside as " + aside(r).string() + " (cannot move " + r.string() +
                            ": " + bq::os_error_text(EIO) + ")";
                   }},
        RefuseCase{"cannot_move_at_all", [](bq::OutboxCalls& c) { c.renameat2 = rename_fails; },
                   left_in_the_queue,
                   [](const fs::path& r) {
                     // rename_fails hits both attempts, into refused and then aside, with the same
                     // source and the same EACCES. So the line carries the same reason twice, once
                     // for each attempt.
                     const std::string reason =
                         "cannot move " + r.string() + ": " + bq::os_error_text(EACCES);
                     return "not moved: " + reason + "; " + reason;
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
