// The file scope and the file operations, on a real file system in a
// temporary directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "bridge/file_operations.hpp"
#include "bridge/file_scope.hpp"
#include "bridge/held_scripts.hpp"
#include "bridge/no_follow_open.hpp"
#include "support/temp_files.hpp"

namespace {

namespace fs = std::filesystem;

// A scope with "$HOME" as <tmp>/home, one chosen file <tmp>/home/chosen.txt
// and one chosen file in a directory, <tmp>/home/sub/inner.txt; outside the
// scope the file <tmp>/secret.
struct ScopeFixture {
  bq::test::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path chosen = home / "chosen.txt";
  fs::path inner = home / "sub" / "inner.txt";
  fs::path secret = dir.path() / "secret";
  bq::FileScope scope;

  // Creates the directories and the secret, but neither chosen.txt nor inner.txt: both are
  // admitted by name alone, so the first write or open that succeeds creates them.
  ScopeFixture() {
    fs::create_directories(home / "sub");
    bq::test::write_file(secret, "secret");
    constexpr std::string_view entries[] = {"$DESKTOP", "$DOCUMENT", "$DOWNLOAD", "$HOME"};
    bq::UserDirectories directories;
    // Only home is filled in; the other three names among the entries stay without a directory and
    // add nothing to the scope.
    directories.home = home;
    scope = bq::build_file_scope(entries, directories);
    scope.admit(chosen);
    scope.admit(inner);
  }
};

struct ScopeCase {
  const char* name;
  // The path to ask about, given the fixture (which it may change first).
  std::function<fs::path(ScopeFixture&)> path;
  bool admitted;
  // Whether writing through the scope then succeeds.
  bool written;
};

// Test names in CTest show the row's name, not its bytes.
void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }

class FileScopeRows : public testing::TestWithParam<ScopeCase> {};

// The row's path is admitted or not by its spelling; a write to its place
// succeeds only on a regular file reached without links, and nothing outside
// the scope is ever touched.
TEST_P(FileScopeRows, AdmitsExactlyTheEntriesAndWritesOnlyThere) {
  ScopeFixture f;
  // The row's function runs first, so a link, FIFO or file it puts on disk is in place before the
  // scope is asked.
  const fs::path path = GetParam().path(f);
  const std::optional<fs::path> place = f.scope.place_of(path);
  EXPECT_EQ(place.has_value(), GetParam().admitted);
  // The second question must get the same answer: asking neither admits a path nor uses one up.
  EXPECT_EQ(f.scope.place_of(path).has_value(), GetParam().admitted);
  // The && skips the write for a path without a place, so written stays false there. The monostate
  // alternative of write_file means success, the other is a FileError.
  const bool written =
      place && std::holds_alternative<std::monostate>(bq::write_file(*place, {'w'}));
  EXPECT_EQ(written, GetParam().written);
  EXPECT_EQ(bq::test::read_file(f.secret), "secret");
  EXPECT_FALSE(fs::exists(f.dir.path() / "made-outside"));
}

// Puts a symbolic link to target at the path and returns that path, so a row can pass it straight
// on. remove_all accepts a path that does not exist yet, clears a directory with its content, and
// removes a link itself rather than its target, so calls can follow one another on the same path.
fs::path replaced_by_link_to(const fs::path& at, const fs::path& target) {
  fs::remove_all(at);
  fs::create_symlink(target, at);
  return at;
}

// The home entry covers the directory itself, not what lies below it; it is admitted, but a
// directory cannot be written as a file. A trailing slash, a dot or a doubled slash still matches
// the entry, while a .. component is refused even where it leads back to an admitted path, as in
// home/sub/../chosen.txt.
INSTANTIATE_TEST_SUITE_P(
    Rows, FileScopeRows,
    testing::Values(
        ScopeCase{"home_itself", [](ScopeFixture& f) { return f.home; }, true, false},
        ScopeCase{"home_trailing_slash",
                  [](ScopeFixture& f) { return fs::path(f.home.string() + "/"); }, true, false},
        ScopeCase{"home_with_dot_and_double_slash",
                  [](ScopeFixture& f) { return fs::path(f.home.string() + "/.//"); }, true, false},
        ScopeCase{"file_inside_home", [](ScopeFixture& f) { return f.home / "x.txt"; }, false,
                  false},
        ScopeCase{"directory_inside_home", [](ScopeFixture& f) { return f.home / "sub"; }, false,
                  false},
        ScopeCase{"parent_of_home", [](ScopeFixture& f) { return f.dir.path(); }, false, false},
        ScopeCase{"chosen_file", [](ScopeFixture& f) { return f.chosen; }, true, true},
        ScopeCase{"chosen_file_via_dotdot",
                  [](ScopeFixture& f) { return f.home / "sub" / ".." / "chosen.txt"; }, false,
                  false},
        ScopeCase{"home_via_dotdot", [](ScopeFixture& f) { return f.home / "sub" / ".."; }, false,
                  false},
        ScopeCase{"relative", [](ScopeFixture&) { return fs::path("home"); }, false, false},
        ScopeCase{"empty", [](ScopeFixture&) { return fs::path(); }, false, false},
        ScopeCase{"root", [](ScopeFixture&) { return fs::path("/"); }, false, false},
        ScopeCase{"nul_byte",
                  [](ScopeFixture& f) {
                    // As a C string this path would end at the zero byte and equal the chosen
                    // file; the refusal shows that the bytes after it count.
                    return fs::path(f.chosen.string() + std::string(1, '\0') + "x");
                  },
                  false, false},
        ScopeCase{"very_long_path", [](ScopeFixture& f) { return f.home / std::string(5000, 'a'); },
                  false, false},
        ScopeCase{"chosen_file_through_a_link_to_its_directory",
                  [](ScopeFixture& f) {
                    fs::create_directory_symlink(f.home, f.dir.path() / "link");
                    return f.dir.path() / "link" / "chosen.txt";
                  },
                  false, false},
        ScopeCase{"chosen_file_replaced_by_a_link",
                  [](ScopeFixture& f) { return replaced_by_link_to(f.chosen, f.secret); }, true,
                  false},
        ScopeCase{"chosen_file_replaced_by_a_dangling_link",
                  [](ScopeFixture& f) {
                    // The target does not exist. An open that followed the link with permission to
                    // create would make it, which the test body looks for.
                    return replaced_by_link_to(f.chosen, f.dir.path() / "made-outside");
                  },
                  true, false},
        ScopeCase{"chosen_file_with_its_directory_replaced_by_a_link",
                  [](ScopeFixture& f) {
                    // inner.txt keeps its admitted spelling, but sub now leads to an existing
                    // directory, so the write is stopped by the refusal of links in the middle of
                    // the path.
                    fs::create_directory(f.dir.path() / "elsewhere");
                    replaced_by_link_to(f.home / "sub", f.dir.path() / "elsewhere");
                    return f.inner;
                  },
                  true, false},
        ScopeCase{"chosen_file_replaced_by_a_fifo",
                  [](ScopeFixture& f) {
                    // Nobody reads from this FIFO, so an ordinary blocking open for writing would
                    // wait for ever; the row needs the write to come back with an error.
                    EXPECT_EQ(mkfifo(f.chosen.c_str(), 0600), 0);
                    return f.chosen;
                  },
                  true, false},
        ScopeCase{"chosen_file_created_after_the_choice",
                  [](ScopeFixture& f) {
                    bq::test::write_file(f.chosen, "now it exists");
                    return f.chosen;
                  },
                  true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each way of walking a path, on a path whose file or directory is replaced
// by a link: the open fails and creates nothing at the link's target.
class NoFollowOpen : public testing::TestWithParam<bq::PathWalk> {};

TEST_P(NoFollowOpen, RefusesLinksAnywhereOnThePath) {
  ScopeFixture f;
  const bq::PathWalk walk = GetParam();
  const int flags = O_WRONLY | O_CREAT;
  // The same flags work on the plain path and create the file, so the refusals below come from the
  // links and not from flags or permissions.
  int fd = bq::open_no_follow(f.chosen, flags, 0600, walk);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(bq::open_no_follow(replaced_by_link_to(f.chosen, f.secret), flags, 0600, walk), -ELOOP);
  EXPECT_EQ(bq::open_no_follow(replaced_by_link_to(f.chosen, f.dir.path() / "made-outside"), flags,
                               0600, walk),
            -ELOOP);
  fs::create_directory(f.dir.path() / "elsewhere");
  replaced_by_link_to(f.home / "sub", f.dir.path() / "elsewhere");
  // Either error will do: Linux reports a refused link as ELOOP, or as ENOTDIR when that component
  // was opened as a directory without following links.
  const int through_directory = bq::open_no_follow(f.inner, flags, 0600, walk);
  EXPECT_TRUE(through_directory == -ELOOP || through_directory == -ENOTDIR) << through_directory;
  // No link is involved here and the file exists; the .. component alone gets EINVAL.
  EXPECT_EQ(bq::open_no_follow(f.home / ".." / "secret", O_RDONLY, 0, walk), -EINVAL);
  EXPECT_EQ(bq::test::read_file(f.secret), "secret");
  EXPECT_FALSE(fs::exists(f.dir.path() / "made-outside"));
  EXPECT_TRUE(fs::is_empty(f.dir.path() / "elsewhere"));
}

INSTANTIATE_TEST_SUITE_P(Walks, NoFollowOpen,
                         testing::Values(bq::PathWalk::best, bq::PathWalk::by_component),
                         [](const auto& info) {
                           return info.param == bq::PathWalk::best ? "best" : "by_component";
                         });

// Another program flips the chosen file between a regular file and a link
// to a file outside the scope, a fixed number of times, while the page's
// operations go on: they succeed or fail, but never reach the outside file.
class FileScopeRace : public testing::TestWithParam<bq::PathWalk> {};

// One thread swaps the file while this one writes and reads it. Single attempts may end either
// way; what must hold is that no read yields the secret and that the secret is unchanged at the
// end.
TEST_P(FileScopeRace, FlippingBetweenFileAndLinkNeverReachesOutside) {
  constexpr int kFlips = 3000;
  ScopeFixture f;
  const fs::path place = *f.scope.place_of(f.chosen);
  // The spares lie in the same directory as the chosen file, so the renames stay within one file
  // system and replace the name in one step.
  const fs::path spare_link = f.home / "spare-link", spare_file = f.home / "spare-file";
  std::atomic<bool> flipping{true};
  // Each round makes two swaps, 6000 in all. Building the link or file under a spare name and
  // renaming it means that, after the first swap, the chosen name exists as one or the other at
  // any moment. The rename also frees the spare name, without which the next create_symlink would
  // fail.
  std::thread flipper([&] {
    for (int i = 0; i < kFlips; ++i) {
      fs::create_symlink(f.secret, spare_link);
      fs::rename(spare_link, f.chosen);
      bq::test::write_file(spare_file, "inside");
      fs::rename(spare_file, f.chosen);
    }
    flipping = false;
  });
  int attempts = 0, written = 0;
  while (flipping) {
    ++attempts;
    if (GetParam() == bq::PathWalk::best) {
      // The page's own operations.
      if (std::holds_alternative<std::monostate>(bq::write_file(place, {'w'}))) ++written;
      auto read = bq::read_file_bytes(place);
      if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&read)) {
        EXPECT_NE(std::string(bytes->begin(), bytes->end()), "secret");
      }
    } else {
      const int fd = bq::open_no_follow(place, O_WRONLY | O_CREAT, 0600, GetParam());
      if (fd >= 0) {
        // Opened without O_TRUNC, so one byte is overwritten in place: inside becomes wnside. The
        // same write on the secret would give wecret and fail the comparison below.
        EXPECT_EQ(write(fd, "w", 1), 1);
        close(fd);
        ++written;
      }
    }
  }
  // Joined before the secret is read and before the fixture goes away; destroying a thread that is
  // still joinable would end the program.
  flipper.join();
  EXPECT_EQ(bq::test::read_file(f.secret), "secret");
  EXPECT_GT(attempts, 0);
  // Both outcomes happen; the count says nothing about speed.
  RecordProperty("attempts", attempts);
  RecordProperty("written", written);
}

INSTANTIATE_TEST_SUITE_P(Walks, FileScopeRace,
                         testing::Values(bq::PathWalk::best, bq::PathWalk::by_component),
                         [](const auto& info) {
                           return info.param == bq::PathWalk::best ? "best" : "by_component";
                         });

TEST(FileScope, UnknownDirectoriesAreLeftOutAndUnknownEntriesAreFatal) {
  bq::test::TempDir dir;
  constexpr std::string_view entries[] = {"$DESKTOP", "$HOME"};
  bq::UserDirectories directories;
  // Desktop is known and home is not: $HOME is passed over without an error, and $DESKTOP still
  // works.
  directories.desktop = dir.path();
  bq::FileScope scope = bq::build_file_scope(entries, directories);
  EXPECT_TRUE(scope.place_of(dir.path()).has_value());
  constexpr std::string_view broken[] = {"$TEMP"};
  EXPECT_THROW(bq::build_file_scope(broken, {}), std::invalid_argument);
}

TEST(FileScope, ChosenRelativePathIsIgnored) {
  bq::FileScope scope;
  scope.admit("informe.txt");
  EXPECT_FALSE(scope.place_of("informe.txt").has_value());
}

TEST(FileOperations, WriteReadAndErrors) {
  bq::test::TempDir dir;
  const fs::path file = dir.path() / "f.bin";
  const std::vector<std::uint8_t> bytes = {0, 0xFF, '\n', 'a'};
  EXPECT_TRUE(std::holds_alternative<std::monostate>(bq::write_file(file, bytes)));
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(bq::read_file_bytes(file)), bytes);
  // 0xFF is no UTF-8: the text read refuses instead of altering it.
  EXPECT_EQ(std::get<bq::FileError>(bq::read_file_text(file)).error,
            file.string() + " is not valid UTF-8 text");
  // Writing again truncates.
  ASSERT_TRUE(std::holds_alternative<std::monostate>(bq::write_file(file, {'o', 'k'})));
  // Four bytes were there and two were written; without truncation the old line feed and a would
  // follow ok.
  EXPECT_EQ(std::get<std::string>(bq::read_file_text(file)), "ok");

  EXPECT_EQ(std::get<bq::FileError>(bq::read_file_bytes(dir.path() / "none")).error,
            "cannot open " + (dir.path() / "none").string() + ": No such file or directory");
  EXPECT_EQ(std::get<bq::FileError>(bq::write_file(dir.path() / "no" / "f", {})).error,
            "cannot open " + (dir.path() / "no" / "f").string() + ": No such file or directory");
}

TEST(FileOperations, NewFilesFollowTheUmask) {
  bq::test::TempDir dir;
  const mode_t old = umask(022);
  ASSERT_TRUE(std::holds_alternative<std::monostate>(bq::write_file(dir.path() / "f", {})));
  umask(old);
  struct stat info;
  ASSERT_EQ(stat((dir.path() / "f").c_str(), &info), 0);
  // A file requested with 0666 loses the two write bits in 022 and ends up as 0644.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(FileOperations, CreateDirectory) {
  bq::test::TempDir dir;
  const fs::path deep = dir.path() / "a" / "b";
  EXPECT_EQ(std::get<bq::FileError>(bq::create_directory(deep, false)).error,
            "cannot create " + deep.string() + ": No such file or directory");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(bq::create_directory(deep, true)));
  EXPECT_TRUE(fs::is_directory(deep));
  // With parents an existing directory is fine; without, it is an error.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(bq::create_directory(deep, true)));
  EXPECT_EQ(std::get<bq::FileError>(bq::create_directory(deep, false)).error,
            "cannot create " + deep.string() + ": File exists");
}

TEST(HeldScripts, HeldUntilTheFirstLoadCommitsThenPassedStraightOn) {
  bq::HeldScripts held;
  // While held, submit stores the script and returns nothing. release hands out the stored ones in
  // order and ends the holding, so that submit then gives a script back to its caller.
  EXPECT_FALSE(held.submit("a()"));
  EXPECT_FALSE(held.submit("b()"));
  EXPECT_EQ(held.release(), (std::vector<std::string>{"a()", "b()"}));
  EXPECT_EQ(held.submit("c()"), "c()");
  EXPECT_TRUE(held.release().empty());
}

}  // namespace
