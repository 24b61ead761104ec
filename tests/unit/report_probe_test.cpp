// The identity probes against real child programs written into temporary directories.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <thread>
#include <variant>

#include "common/process_status.hpp"
#include "report/child_process.hpp"
#include "report/identity_probes.hpp"
#include "support/child_run.hpp"
#include "support/process_state.hpp"
#include "support/temp_files.hpp"

namespace {

using bq::test::OutputCapture;
using bq::test::ScopedEnv;
using bq::test::TempDir;
using bq::test::write_file;
using bq::test::write_script;

// The UTF-8 bytes of U+FFFD, the replacement character, as one three-byte string. The expected
// texts below add one copy per invalid sequence, so the number of copies shows how the decoder
// splits bad input.
const std::string kReplacement = "\xEF\xBF\xBD";

struct StatusCase {
  const char* name;
  // GoogleTest finds PrintTo by argument-dependent lookup when it prints a parameter. Without it
  // the struct would be shown as a dump of its raw bytes.
  friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
  int wait_status;
  std::string expected;
};

class ExitStatusText : public testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatusText, ReadsAsTheLogLineShowsIt) {
  EXPECT_EQ(bq::exit_status_text(GetParam().wait_status), GetParam().expected);
}

// W_EXITCODE(code, signal) builds the status word that waitpid would give: the code in the second
// byte, the signal in the low bits. exit_255 is therefore 0xFF00, and a SIGSEGV with the core flag
// is 11 | 0x80 = 139. Signal 40 lies in the real-time range, which has no fixed names, so only its
// number is expected.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExitStatusText,
    testing::Values(StatusCase{"exit_0", W_EXITCODE(0, 0), "exit status: 0"},
                    StatusCase{"exit_1", W_EXITCODE(1, 0), "exit status: 1"},
                    StatusCase{"exit_255", W_EXITCODE(255, 0), "exit status: 255"},
                    StatusCase{"sigkill", W_EXITCODE(0, SIGKILL), "signal: 9 (SIGKILL)"},
                    StatusCase{"sigterm", W_EXITCODE(0, SIGTERM), "signal: 15 (SIGTERM)"},
                    StatusCase{"sigsegv_core", W_EXITCODE(0, SIGSEGV) | WCOREFLAG,
                               "signal: 11 (SIGSEGV) (core dumped)"},
                    StatusCase{"sigabrt_core", W_EXITCODE(0, SIGABRT) | WCOREFLAG,
                               "signal: 6 (SIGABRT) (core dumped)"},
                    StatusCase{"realtime_signal", W_EXITCODE(0, 40), "signal: 40"}),
    [](const auto& info) { return std::string(info.param.name); });

// The numbers are the Linux errno values ENOENT (2) and EACCES (13). The start-failure lines
// expected further down are built from these same two texts.
TEST(OsErrorText, NamesTheMessageAndTheNumber) {
  EXPECT_EQ(bq::os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(bq::os_error_text(13), "Permission denied (os error 13)");
}

// A computer-id program, how it is installed, and what the probe makes of it.
struct ComputerIdCase {
  const char* name;
  friend void PrintTo(const ComputerIdCase& c, std::ostream* os) { *os << c.name; }
  std::string script;  // empty: no file at all
  // Permission bits for the written file. 0644 has no execute bit, so the start fails with EACCES
  // even though the file exists; the missing case writes no file and leaves the value unused.
  unsigned mode;
  std::string expected_id;
  std::string expected_out;  // with "PROGRAM" for the program's path
  std::string expected_err;
};

class ComputerIdProbe : public testing::TestWithParam<ComputerIdCase> {};

std::string with_program(std::string text, const std::string& program) {
  const std::string placeholder = "PROGRAM";
  // The search resumes after the inserted path, not at its start. A temporary path that itself
  // contained the placeholder would otherwise be found again and again, and the loop would not
  // end.
  for (size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + program.size())) {
    text.replace(at, placeholder.size(), program);
  }
  return text;
}

TEST_P(ComputerIdProbe, AnswersAndLogsOneLine) {
  const auto& c = GetParam();
  TempDir dir;
  const std::string program = dir.file("migasfree-cid");
  // The interpreter line is added here, so the cases hold only the shell commands. With an empty
  // script nothing is written and the start must fail with ENOENT.
  if (!c.script.empty()) write_file(program, "#!/bin/sh\n" + c.script + "\n", c.mode);

  OutputCapture capture;
  const std::string id = bq::get_computer_id_from(program);
  // Capturing ends before the expectations run, so their failure messages reach the real output
  // and do not mix with the text under test.
  const auto [out, err] = capture.finish();

  EXPECT_EQ(id, c.expected_id);
  EXPECT_EQ(out, with_program(c.expected_out, program));
  EXPECT_EQ(err, with_program(c.expected_err, program));
}

// Octal \302\240 is a no-break space in UTF-8 and is trimmed like ASCII white space. In
// invalid_utf8, \377 gives one replacement; \340\200 gives two, because E0 cannot be followed by
// 80, so both bytes are bad on their own; \300 gives one and the x after it stays. Neither a
// non-zero exit nor a signal discards the output: "partial" is still the answer after SIGKILL, and
// standard error is the answer when standard output is empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, ComputerIdProbe,
    testing::Values(
        ComputerIdCase{"missing", "", 0, "", "",
                       "[ERROR] PROGRAM not found: No such file or directory (os error 2)\n"},
        ComputerIdCase{"not_executable", "echo ID", 0644, "", "",
                       "[ERROR] PROGRAM not found: Permission denied (os error 13)\n"},
        ComputerIdCase{"identifier_and_line_feed", "echo 'CID-0042'", 0755, "CID-0042",
                       "[DEBUG] PROGRAM exit=exit status: 0 stdout='CID-0042' stderr=''\n", ""},
        ComputerIdCase{"only_stderr_exit_1", "echo 'migasfree: no server' >&2; exit 1", 0755,
                       "migasfree: no server",
                       "[DEBUG] PROGRAM exit=exit status: 1 stdout='' "
                       "stderr='migasfree: no server'\n",
                       ""},
        ComputerIdCase{"stdout_wins_over_stderr", "echo out; echo err >&2", 0755, "out",
                       "[DEBUG] PROGRAM exit=exit status: 0 stdout='out' stderr='err'\n", ""},
        ComputerIdCase{"only_white_space",
                       "printf ' \\t\\n\\302\\240\\r\\n'; printf '\\302\\240 \\v\\f' >&2", 0755, "",
                       "[DEBUG] PROGRAM exit=exit status: 0 stdout='' stderr=''\n", ""},
        ComputerIdCase{"inner_white_space_and_quotes_stay", "printf \"\\302\\240 it's  a\\tb \\n\"",
                       0755, "it's  a\tb",
                       "[DEBUG] PROGRAM exit=exit status: 0 stdout='it's  a\tb' stderr=''\n", ""},
        ComputerIdCase{"invalid_utf8", "printf 'ab\\377cd\\340\\200\\n'; printf '\\300x' >&2", 0755,
                       "ab" + kReplacement + "cd" + kReplacement + kReplacement,
                       "[DEBUG] PROGRAM exit=exit status: 0 stdout='ab" + kReplacement + "cd" +
                           kReplacement + kReplacement + "' stderr='" + kReplacement + "x'\n",
                       ""},
        ComputerIdCase{"killed_by_signal", "printf partial; kill -KILL $$", 0755, "partial",
                       "[DEBUG] PROGRAM exit=signal: 9 (SIGKILL) stdout='partial' stderr=''\n",
                       ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Error 8 is ENOEXEC. The execvp family would hand such a file to /bin/sh and the echo would run,
// so this pins that the probe reports the refusal instead. It is a plain TEST without a parameter;
// the parameterised suite is registered apart, as Cases/ComputerIdProbe.
TEST(ComputerIdProbe, ProgramWithoutInterpreterLineIsRefused) {
  TempDir dir;
  const std::string program = dir.file("migasfree-cid");
  write_file(program, "echo not a script\n", 0755);  // no "#!" line: exec refuses it
  OutputCapture capture;
  EXPECT_EQ(bq::get_computer_id_from(program), "");
  const auto [out, err] = capture.finish();
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "[ERROR] " + program + " not found: Exec format error (os error 8)\n");
}

// The shipped command asks /usr/bin/migasfree-cid, by that absolute path: seen
// in a private mount namespace whose /usr/bin shows the test's stand-in over
// the real directory (nothing is written to the system).
TEST(ComputerIdProbe, ShippedCommandRunsTheSystemsManagementClient) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("probes"));
  write_script(dir.file("probes/migasfree-cid"), "echo CID-STAND-IN");
  write_script(dir.file("probes/bq-usuario-grafico"), "echo ana.garcia");
  write_file(dir.file("report.json"), R"({"resumen":{}})");
  // Private propagation keeps the mount made inside the new namespace from spreading back to the
  // host's mount table.
  std::vector<std::string> argv = {"/usr/bin/unshare", "--mount", "--propagation", "private"};
  // Mounting needs privileges, so an ordinary user first gets a user namespace in which it is
  // mapped to root. The two options go in right after the program name, ahead of --mount.
  if (geteuid() != 0) argv.insert(argv.begin() + 1, {"--user", "--map-root-user"});
  argv.insert(argv.end(),
              {"--", "/bin/sh", "-c",
               R"(mount -t overlay overlay -o "lowerdir=$1:/usr/bin" /usr/bin || exit 90;)"
               R"( shift; exec "$@")",
               "sh", dir.file("probes"), BQ_SUBMIT_DRIVER, dir.file("report.json"), "--dry-run"});

  const bq::test::ChildResult result = bq::test::run_child(argv, {{"BQ_TEST_CID_PROGRAM", {}}});

  EXPECT_TRUE(result.exited_with(0)) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(result.out.starts_with(
      "[DEBUG] /usr/bin/migasfree-cid exit=exit status: 0 stdout='CID-STAND-IN' stderr=''\n"))
      << result.out;
  EXPECT_NE(result.out.find(R"("migasfree_cid":"CID-STAND-IN")"), std::string::npos) << result.out;
}

// The script reports its argument count, the marked variable and whether a read meets end of file,
// then its working directory on standard error. With null input the read fails at once and prints
// eof; an inherited terminal would make it wait for a line.
TEST(ChildProcess, StartsWithoutArgumentsWithNullInputAndInheritedEnvironment) {
  TempDir dir;
  const std::string program = dir.file("probe");
  write_script(program,
               "printf '%s|%s|' \"$#\" \"$BQ_PROBE_MARK\"\n"
               "if read line; then echo input; else echo eof; fi\n"
               "pwd -P >&2");
  ScopedEnv mark("BQ_PROBE_MARK", "inherited");
  const auto run = bq::run_program(program, bq::kProbeLimit);
  // std::get throws when the variant holds another outcome, such as a time-out, so the test then
  // fails here and not on misleading empty output.
  const auto& output = std::get<bq::ProgramOutput>(run);
  EXPECT_EQ(output.out, "0|inherited|eof\n");
  EXPECT_EQ(output.err, std::filesystem::current_path().string() + "\n");
}

// The child writes 3,000,000 e, then 4,000,000 o, then 1,000,000 E, far more than a pipe holds.
// The kept standard error must be all e, so the late E bytes are read but thrown away. Exit status
// 0 shows that reading went on beyond the bound: had the pipe been closed there, the last tr would
// have died of SIGPIPE and the shell would report that.
TEST(ChildProcess, DrainsMegabytesOnBothStreamsKeepingTheFirstSixtyFourKibibytes) {
  TempDir dir;
  const std::string program = dir.file("chatty");
  // Standard error first: a reader that waited for standard output to end
  // would leave this child blocked on a full pipe for ever.
  write_script(program,
               "head -c 3000000 /dev/zero | tr '\\0' e >&2\n"
               "head -c 4000000 /dev/zero | tr '\\0' o\n"
               "head -c 1000000 /dev/zero | tr '\\0' E >&2");
  const auto run = bq::run_program(program, bq::kProbeLimit);
  const auto& output = std::get<bq::ProgramOutput>(run);
  EXPECT_EQ(output.out, std::string(bq::kKeptOutputBytes, 'o'));
  EXPECT_EQ(output.err, std::string(bq::kKeptOutputBytes, 'e'));
  EXPECT_EQ(bq::exit_status_text(output.wait_status), "exit status: 0");
}

TEST(ProbeText, LeavesOutTheCharacterCutInTwoAtTheBound) {
  // The bound falls inside "é" (two bytes): its first byte is no character.
  const std::string kept = std::string(bq::kKeptOutputBytes - 1, 'a') + "\xC3";
  // The text is exactly kKeptOutputBytes long, which marks it as possibly cut, so the lone lead
  // byte is dropped without a replacement. The two-byte text below cannot have been cut, and there
  // the same byte becomes U+FFFD.
  EXPECT_EQ(bq::probe_text(kept), std::string(bq::kKeptOutputBytes - 1, 'a'));
  // Below the bound the same byte is repaired, as any invalid byte.
  EXPECT_EQ(bq::probe_text("a\xC3"), "a" + kReplacement);
}

TEST(ChildProcess, ChildGetsTheDefaultBrokenPipeSignal) {
  // We ignore SIGPIPE; a child must not inherit that.
  TempDir dir;
  const std::string program = dir.file("pipe");
  // The self in the path is grep, not the shell. That still answers the question, since an ignored
  // signal stays ignored across fork and exec and would pass through the shell to grep.
  write_script(program, "grep SigIgn /proc/self/status");
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  const auto run = bq::run_program(program, bq::kProbeLimit);
  // The old disposition is put back before the first check, because a failing ASSERT returns from
  // the test and would leave SIGPIPE ignored for the tests after it.
  std::signal(SIGPIPE, previous);
  const std::string& out = std::get<bq::ProgramOutput>(run).out;
  // SIGPIPE is signal 13: bit 12 of the mask, in the fourth hexadecimal digit from the right.
  ASSERT_GE(out.size(), 5u);
  // The line has the form SigIgn, a colon, a tab and a hexadecimal mask. std::stoul skips the tab
  // and reads base 16; with SIGPIPE ignored the mask would contain 1 << 12 = 0x1000.
  const unsigned long ignored = std::stoul(out.substr(out.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1ul << (SIGPIPE - 1)), 0ul) << out;
}

// True when the process is gone or only a zombie waiting for its reaper.
bool has_ended(const std::string& pid) {
  const std::string stat = bq::test::read_file("/proc/" + pid + "/stat");
  if (stat.empty()) return true;
  // The stat line is the process id, the name in parentheses, then the state letter. A name may
  // itself hold spaces and parentheses, so the last one is taken: in "42 (a) b) Z 1" it is the one
  // before Z, and two characters further stands the state.
  const size_t after_name = stat.rfind(')');
  return after_name != std::string::npos && stat.substr(after_name + 2, 1) == "Z";
}

// A final line feed adds no empty entry: "12\n34\n" gives two lines. Empty text gives an empty
// list, which the caller checks for.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

struct LeftoverCase {
  const char* name;
  friend void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }
  std::string script;  // writes the process ids it starts, one a line, to "$1"
  bool times_out;
};

class ChildProcessGroup : public testing::TestWithParam<LeftoverCase> {};

TEST_P(ChildProcessGroup, LeavesNoProcessBehind) {
  TempDir dir;
  const std::string program = dir.file("probe");
  // The path of the list reaches the script as the shell variable pids, assigned on a line put
  // ahead of the case's own commands.
  write_script(program, "pids=" + dir.file("pids") + "\n" + GetParam().script);
  const auto run = bq::run_program(program, std::chrono::milliseconds(1500));
  EXPECT_EQ(std::holds_alternative<bq::ProgramTimedOut>(run), GetParam().times_out);
  const auto pids = lines_of(bq::test::read_file(dir.file("pids")));
  // Without this check an empty list would skip the loop and the test would pass without having
  // looked at a single process.
  ASSERT_FALSE(pids.empty());
  for (const auto& pid : pids) {
    // A process reparented to init may take a moment to be reaped.
    bool ended = false;
    // Up to 100 looks, 20 ms apart, give a process about two seconds to disappear before it counts
    // as left behind.
    for (int attempt = 0; attempt < 100 && !ended; ++attempt) {
      ended = has_ended(pid);
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(ended) << "process " << pid << " still runs";
  }
}

// In the first case exec keeps the shell's process id, so $$ names the sleep itself and the time
// limit must end it. In the second the background sleep holds the output pipe open; expecting no
// time-out means the run must not wait for end of file. In the third the sleep has let go of both
// pipes, so nothing in the output hints that it still runs.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChildProcessGroup,
    testing::Values(
        LeftoverCase{"sleeps_for_ever", "echo $$ > \"$pids\"\nexec sleep infinity", true},
        LeftoverCase{"child_keeps_the_output_open",
                     "sleep infinity &\necho $! > \"$pids\"\necho started", false},
        LeftoverCase{"ends_leaving_a_background_child",
                     "sleep infinity > /dev/null 2>&1 &\necho $! > \"$pids\"\necho done", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The text printed before the limit must not be taken as an answer: the identifier is empty and
// the user is the fallback name. The limits also pin the wording, as 300 ms stays in milliseconds
// while 2000 ms is written as 2 s.
TEST(IdentityProbes, TimedOutProbesGiveTheirFallbacksAndSaySo) {
  TempDir dir;
  const std::string program = dir.file("stuck");
  write_script(program, "echo partial; exec sleep infinity");
  OutputCapture capture;
  const std::string computer_id = bq::get_computer_id_from(program, std::chrono::milliseconds(300));
  const std::string user = bq::get_graphical_user_from(program, std::chrono::milliseconds(2000));
  const auto [out, err] = capture.finish();
  EXPECT_EQ(computer_id, "");
  EXPECT_EQ(user, "MOCK_USER_ZUMELDA");
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "[ERROR] " + program + " timed out after 300 ms; its processes were ended\n" +
                     "[ERROR] " + program + " timed out after 2 s; its processes were ended\n");
}

// The graphical-user probe, searched in PATH.
struct UserCase {
  const char* name;
  friend void PrintTo(const UserCase& c, std::ostream* os) { *os << c.name; }
  std::string script;
  std::string expected;
};

class GraphicalUserProbe : public testing::TestWithParam<UserCase> {};

TEST_P(GraphicalUserProbe, AnswersAndWritesNothing) {
  TempDir dir;
  write_script(dir.file("bq-usuario-grafico"), GetParam().script);
  // PATH holds nothing but the temporary directory, so an installed command of that name cannot be
  // picked up. The case scripts therefore keep to shell built-ins such as printf, echo and exit.
  ScopedEnv path("PATH", dir.path().string());

  OutputCapture capture;
  const std::string user = bq::get_graphical_user();
  const auto [out, err] = capture.finish();

  EXPECT_EQ(user, GetParam().expected);
  EXPECT_EQ(out, "");
  EXPECT_EQ(err, "");
}

// Unlike the identifier probe, this one takes nothing from standard error. A program that ran and
// printed nothing gives an empty name, whatever its exit status, and not the fallback name. Octal
// \351 is a Latin-1 é, which is invalid UTF-8 here and becomes one replacement.
INSTANTIATE_TEST_SUITE_P(
    Cases, GraphicalUserProbe,
    testing::Values(UserCase{"name_trimmed", "printf '  maria.lopez\\n'", "maria.lopez"},
                    UserCase{"nothing_and_exit_1", "exit 1", ""},
                    UserCase{"stderr_ignored", "echo 'no session' >&2; exit 3", ""},
                    UserCase{"invalid_utf8", "printf 'jos\\351\\n'", "jos" + kReplacement}),
    [](const auto& info) { return std::string(info.param.name); });

// A user-lookup command that cannot be started gives the fallback name and
// one line, as the identifier probe does.
struct UserStartFailureCase {
  const char* name;
  friend void PrintTo(const UserStartFailureCase& c, std::ostream* os) { *os << c.name; }
  bool present;  // a file that is not executable, or nothing at all
  std::string reason;
};

class GraphicalUserStartFailure : public testing::TestWithParam<UserStartFailureCase> {};

TEST_P(GraphicalUserStartFailure, FallsBackAndSaysWhy) {
  TempDir dir;
  if (GetParam().present) write_file(dir.file("bq-usuario-grafico"), "#!/bin/sh\necho ana\n", 0644);
  ScopedEnv path("PATH", dir.path().string());

  OutputCapture capture;
  const std::string user = bq::get_graphical_user();
  const auto [out, err] = capture.finish();

  EXPECT_EQ(user, "MOCK_USER_ZUMELDA");
  EXPECT_EQ(out, "");
  // The line names the bare command, not a path, since the search in PATH found nothing it could
  // start.
  EXPECT_EQ(err, "[ERROR] bq-usuario-grafico not found: " + GetParam().reason + "\n");
}

// A PATH search that meets a file without execute permission, and nothing usable after it, ends in
// EACCES and not ENOENT. That is why the two cases give different reasons.
INSTANTIATE_TEST_SUITE_P(
    Cases, GraphicalUserStartFailure,
    testing::Values(
        UserStartFailureCase{"not_in_path", false, "No such file or directory (os error 2)"},
        UserStartFailureCase{"not_executable", true, "Permission denied (os error 13)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
