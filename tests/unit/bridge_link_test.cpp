// Link opening: the pattern check and the desktop openers, run as real child
// processes: recording scripts in a temporary directory stand in for them.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <ostream>
#include <string>

#include "app/app_context.hpp"
#include "bridge/background_task.hpp"
#include "bridge/link_opening.hpp"
#include "support/temp_files.hpp"

namespace {

// The pattern of the application's own context. The context is static because the returned
// reference points into it and is used again by each row.
const std::regex& link_pattern() {
  static const bq::AppContext context = bq::build_app_context(bq::embedded_assets(), "/x", "/y");
  return context.facilities.link_pattern;
}

struct LinkCase {
  const char* name;
  std::string url;
  bool allowed;
};

// Test names in CTest show the row's name, not its bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkAllowed : public testing::TestWithParam<LinkCase> {};

TEST_P(LinkAllowed, FollowsThePattern) {
  EXPECT_EQ(bq::link_allowed(GetParam().url, link_pattern()), GetParam().allowed);
}

// The 9 characters before the padding and 4096 - 9 more make exactly 4096, which passes; one more
// makes 4097, which does not. A host of one character is refused alone but passes with a slash
// after it, as two characters then follow the prefix. The zero bytes need the explicit lengths 23
// and 20, since the constructor from a C string would stop at them.
INSTANTIATE_TEST_SUITE_P(
    Targets, LinkAllowed,
    testing::Values(LinkCase{"mailto_two_letters", "mailto:ab", true},
                    LinkCase{"mailto_one_letter", "mailto:a", false},
                    LinkCase{"mailto_address", "mailto:soporte@example.org", true},
                    LinkCase{"tel", "tel:944000000", true},
                    LinkCase{"tel_one_digit", "tel:1", false},
                    LinkCase{"https", "https://example.org/ruta?q=1", true},
                    LinkCase{"http", "http://example.org", true},
                    LinkCase{"http_one_character_host", "http://x", false},
                    LinkCase{"one_character_host_and_path", "http://h/", true},
                    LinkCase{"https_without_host", "https://", false},
                    LinkCase{"file", "file:///etc/passwd", false},
                    LinkCase{"file_host", "file://host/etc/passwd", false},
                    LinkCase{"javascript", "javascript:alert(1)", false},
                    LinkCase{"data", "data:text/html,hi", false},
                    LinkCase{"leading_space", " https://example.org", false},
                    LinkCase{"option_like", "--help https://example.org", false},
                    LinkCase{"upper_case_scheme", "HTTPS://example.org", false},
                    LinkCase{"at_length_limit", "https://e" + std::string(4096 - 9, 'x'), true},
                    LinkCase{"over_length_limit", "https://e" + std::string(4096 - 8, 'x'), false},
                    LinkCase{"empty", "", false},
                    LinkCase{"nul_byte", std::string("https://example.org/a\0b", 23), false},
                    LinkCase{"nul_byte_at_end", std::string("https://example.org\0", 20), false},
                    LinkCase{"line_feed", "https://example.org/a\nb", false},
                    LinkCase{"tab", "https://example.org/a\tb", false},
                    LinkCase{"escape", "https://example.org/\x1b[31m", false},
                    LinkCase{"delete", "https://example.org/\x7f", false},
                    LinkCase{"c1_control", "https://example.org/\xc2\x85", false},
                    LinkCase{"latin_letters_fine", "https://example.org/ñandú", true}),
    [](const auto& info) { return std::string(info.param.name); });

// A directory of recording openers: each appends "name|arg|arg..." and the
// path of its standard input to the log, then exits with its status.
class Openers : public testing::Test {
 protected:
  // Writes a script that logs first and then runs the given body, so an opener that fails or kills
  // itself still leaves its line. The braces let the pieces share one append to the log. For gio
  // with the arguments open and mailto:ab the line reads gio|open|mailto:ab|stdin=/dev/null.
  void add(const std::string& program, const std::string& body_after_logging) {
    bq::test::write_script(dir.path() / program,
                           "{ printf '%s' \"" + program +
                               "\"; for a in \"$@\"; do printf '|%s' \"$a\"; done; "
                               "printf '|stdin=%s\\n' \"$(readlink /proc/self/fd/0)\"; } >> '" +
                               log().string() + "'\n" + body_after_logging);
  }
  std::filesystem::path log() const { return dir.path() / "log"; }
  std::string logged() const {
    return std::filesystem::exists(log()) ? bq::test::read_file(log()) : "";
  }
  // The search path is the temporary directory alone, so openers installed on the machine are
  // neither found nor started.
  bq::OpenOutcome open(const std::string& url) {
    return bq::run_openers(url, bq::desktop_openers(), dir.path().string());
  }

  bq::test::TempDir dir;
};

TEST_F(Openers, FirstThatSucceedsEndsTheSearch) {
  add("xdg-open", "exit 0");
  add("gio", "exit 0");
  bq::OpenOutcome outcome = open("https://example.org/");
  EXPECT_TRUE(outcome.opened);
  EXPECT_EQ(outcome.detail, "xdg-open");
  EXPECT_EQ(logged(), "xdg-open|https://example.org/|stdin=/dev/null\n");
}

// Three ways to fail in a row: a status other than 0, an absent program, and one ended by a
// signal, as gnome-open kills its own shell. wslview would succeed too but must not appear in the
// log, because kde-open ends the search.
TEST_F(Openers, FailuresAndMissingProgramsFallThroughInOrder) {
  add("xdg-open", "exit 3");
  // no gio
  add("gnome-open", "kill -KILL $$");
  add("kde-open", "exit 0");
  add("wslview", "exit 0");
  bq::OpenOutcome outcome = open("tel:944000000");
  EXPECT_TRUE(outcome.opened);
  EXPECT_EQ(outcome.detail, "kde-open");
  EXPECT_EQ(logged(),
            "xdg-open|tel:944000000|stdin=/dev/null\n"
            "gnome-open|tel:944000000|stdin=/dev/null\n"
            "kde-open|tel:944000000|stdin=/dev/null\n");
}

TEST_F(Openers, GioGetsOpenBeforeTheUrl) {
  add("gio", "exit 0");
  EXPECT_TRUE(open("mailto:ab").opened);
  EXPECT_EQ(logged(), "gio|open|mailto:ab|stdin=/dev/null\n");
}

TEST_F(Openers, NoShellTheUrlIsOneArgument) {
  add("xdg-open", "exit 0");
  // Characters a shell would act on. If one saw them, the space would split the argument or touch
  // would create a file, in the working directory or next to the openers, where the two checks
  // below look.
  const std::string url = "https://example.org/a b';$(touch pwned)`touch pwned2`\"|x";
  EXPECT_TRUE(open(url).opened);
  EXPECT_EQ(logged(), "xdg-open|" + url + "|stdin=/dev/null\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned"));
}

// The opener checks itself: its last command sets the exit status, so it counts as opened just
// when both output descriptors lead to /dev/null. $$ names the script's own shell; inside the
// command substitution, self would name a process whose output is a pipe.
TEST_F(Openers, OutputGoesNowhere) {
  add("xdg-open",
      "echo visible; echo also >&2; [ \"$(readlink /proc/$$/fd/1)\" = /dev/null ] && "
      "[ \"$(readlink /proc/$$/fd/2)\" = /dev/null ]");
  EXPECT_TRUE(open("https://example.org/").opened);
}

TEST_F(Openers, StartWithDefaultSignalHandling) {
  // As in the program, which ignores SIGPIPE and may run this on a thread
  // with signals blocked.
  struct sigaction ignore {
  }, previous{};
  // An ignored signal and a blocked mask both survive fork and exec, so the opener would inherit
  // these two settings unless they are reset for it.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);
  // exec: the masks are read by the opener's own process, not by a shell that
  // blocks every signal around its forks.
  add("xdg-open", "exec grep -E '^Sig(Ign|Blk)' /proc/self/status >> '" + log().string() + "'");
  // The result is kept, and the thread's mask and the SIGPIPE action are put back first, because a
  // failing ASSERT leaves the test at once.
  const bool opened = open("https://example.org/").opened;
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(opened);
  // Masks in hexadecimal, bit n-1 for signal n: SIGPIPE is 13, SIGTERM 15.
  const std::string log_text = logged();
  // Reads one mask from the logged status lines: it skips the field name, the colon and the tab,
  // and stoull stops at the line end. SIGPIPE is then tested with 1 << 12, 0x1000, and SIGTERM
  // with 1 << 14, 0x4000.
  auto mask = [&](const std::string& field) {
    const auto at = log_text.find(field + ":\t");
    EXPECT_NE(at, std::string::npos) << log_text;
    return std::stoull(log_text.substr(at + field.size() + 2), nullptr, 16);
  };
  EXPECT_EQ(mask("SigIgn") & (1ull << (SIGPIPE - 1)), 0u) << log_text;
  EXPECT_EQ(mask("SigBlk") & (1ull << (SIGTERM - 1)), 0u) << log_text;
}

TEST_F(Openers, NothingOpensWhenAllFail) {
  add("xdg-open", "exit 1");
  // Its body would succeed, so the result shows that a file without execute permission is passed
  // over and reported as not found.
  bq::test::write_file(dir.path() / "wslview", "#!/bin/sh\nexit 0\n");  // not executable
  bq::OpenOutcome outcome = open("https://example.org/");
  EXPECT_FALSE(outcome.opened);
  EXPECT_EQ(outcome.detail,
            "xdg-open exited with status 1; gio not found; gnome-open not found; kde-open not "
            "found; wslview not found");
}

TEST_F(Openers, UnstartableProgramFallsThrough) {
  // The file exists and is executable, but its interpreter does not exist, so the exec itself
  // fails and nothing is logged for it.
  bq::test::write_file(dir.path() / "xdg-open", "#!/nonexistent/interpreter\n", 0755);
  add("gio", "exit 0");
  bq::OpenOutcome outcome = open("https://example.org/");
  EXPECT_TRUE(outcome.opened);
  EXPECT_EQ(logged(), "gio|open|https://example.org/|stdin=/dev/null\n");
}

TEST_F(Openers, SearchPathIsFollowedInOrder) {
  bq::test::TempDir second;
  add("xdg-open", "exit 0");
  bq::test::write_script(second.path() / "xdg-open", "exit 1");
  // second comes first and its xdg-open exits with 1. The run fails although dir holds a copy that
  // would succeed: the first match on the path is taken and later ones are not tried.
  const std::string path = second.path().string() + "::" + dir.path().string();
  EXPECT_FALSE(bq::run_openers("https://example.org/", {{"xdg-open", {}}}, path).opened);
  EXPECT_TRUE(
      bq::run_openers("https://example.org/", {{"xdg-open", {}}}, dir.path().string()).opened);
}

// The task's answer is a script for the page that settles the call with the given ids: a rejection
// carrying the details of the search, or a resolution with null.
TEST_F(Openers, BackgroundTaskRepliesWithTheOutcome) {
  const bq::ReplyIds ids{5, 6};
  EXPECT_EQ(
      bq::run_background_task(
          {bq::OpenLinkTask{"https://example.org/", bq::desktop_openers()}, ids},
          dir.path().string()),
      bq::reject_script(ids,
                        "failed to open https://example.org/: xdg-open not found; gio not "
                        "found; gnome-open not found; kde-open not found; wslview not found"));
  add("wslview", "exit 0");
  EXPECT_EQ(bq::run_background_task(
                {bq::OpenLinkTask{"https://example.org/", bq::desktop_openers()}, ids},
                dir.path().string()),
            bq::resolve_script(ids, nullptr));
}

}  // namespace
