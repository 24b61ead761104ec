// The file scope and the file operations, on a real file system in a
// temporary directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <ostream>
#include <string>

#include "bridge/file_operations.hpp"
#include "bridge/file_scope.hpp"
#include "bridge/held_scripts.hpp"
#include "support/temp_files.hpp"

namespace {

namespace fs = std::filesystem;

// A scope with "$HOME" as <tmp>/home and one chosen file <tmp>/home/chosen.txt.
struct ScopeFixture {
  bq::test::TempDir dir;
  fs::path home = dir.path() / "home";
  fs::path chosen = home / "chosen.txt";
  bq::FileScope scope;

  ScopeFixture() {
    fs::create_directories(home / "sub");
    constexpr std::string_view entries[] = {"$DESKTOP", "$DOCUMENT", "$DOWNLOAD", "$HOME"};
    bq::UserDirectories directories;
    directories.home = home;
    scope = bq::build_file_scope(entries, directories);
    scope.admit(chosen);
  }
};

struct ScopeCase {
  const char* name;
  // The path to ask about, given the fixture.
  std::function<fs::path(ScopeFixture&)> path;
  bool allowed;
};

// Test names in CTest show the row's name, not its bytes.
void PrintTo(const ScopeCase& c, std::ostream* os) { *os << c.name; }

class FileScopeRows : public testing::TestWithParam<ScopeCase> {};

TEST_P(FileScopeRows, AdmitsExactlyTheEntries) {
  ScopeFixture f;
  EXPECT_EQ(f.scope.allows(GetParam().path(f)), GetParam().allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FileScopeRows,
    testing::Values(
        ScopeCase{"home_itself", [](ScopeFixture& f) { return f.home; }, true},
        ScopeCase{"home_trailing_slash",
                  [](ScopeFixture& f) { return fs::path(f.home.string() + "/"); }, true},
        ScopeCase{"home_with_dot_and_double_slash",
                  [](ScopeFixture& f) { return fs::path(f.home.string() + "/.//"); }, true},
        ScopeCase{"file_inside_home", [](ScopeFixture& f) { return f.home / "x.txt"; }, false},
        ScopeCase{"directory_inside_home", [](ScopeFixture& f) { return f.home / "sub"; }, false},
        ScopeCase{"parent_of_home", [](ScopeFixture& f) { return f.dir.path(); }, false},
        ScopeCase{"chosen_file", [](ScopeFixture& f) { return f.chosen; }, true},
        ScopeCase{"chosen_file_via_dotdot",
                  [](ScopeFixture& f) { return f.home / "sub" / ".." / "chosen.txt"; }, false},
        ScopeCase{"home_via_dotdot", [](ScopeFixture& f) { return f.home / "sub" / ".."; }, false},
        ScopeCase{"relative", [](ScopeFixture&) { return fs::path("home"); }, false},
        ScopeCase{"empty", [](ScopeFixture&) { return fs::path(); }, false},
        ScopeCase{"root", [](ScopeFixture&) { return fs::path("/"); }, false},
        ScopeCase{"nul_byte",
                  [](ScopeFixture& f) {
                    return fs::path(f.chosen.string() + std::string(1, '\0') + "x");
                  },
                  false},
        ScopeCase{"chosen_file_through_a_link_to_its_directory",
                  [](ScopeFixture& f) {
                    fs::create_directory_symlink(f.home, f.dir.path() / "link");
                    return f.dir.path() / "link" / "chosen.txt";
                  },
                  false},
        ScopeCase{"chosen_file_replaced_by_a_link",
                  [](ScopeFixture& f) {
                    bq::test::write_file(f.dir.path() / "secret", "s");
                    fs::create_symlink(f.dir.path() / "secret", f.chosen);
                    return f.chosen;
                  },
                  false},
        ScopeCase{"chosen_file_created_after_the_choice",
                  [](ScopeFixture& f) {
                    bq::test::write_file(f.chosen, "now it exists");
                    return f.chosen;
                  },
                  true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileScope, UnknownDirectoriesAreLeftOutAndUnknownEntriesAreFatal) {
  bq::test::TempDir dir;
  constexpr std::string_view entries[] = {"$DESKTOP", "$HOME"};
  bq::UserDirectories directories;
  directories.desktop = dir.path();
  bq::FileScope scope = bq::build_file_scope(entries, directories);
  EXPECT_TRUE(scope.allows(dir.path()));
  constexpr std::string_view broken[] = {"$TEMP"};
  EXPECT_THROW(bq::build_file_scope(broken, {}), std::invalid_argument);
}

TEST(FileScope, ChosenRelativePathIsIgnored) {
  bq::FileScope scope;
  scope.admit("informe.txt");
  EXPECT_FALSE(scope.allows("informe.txt"));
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
  EXPECT_FALSE(held.submit("a()"));
  EXPECT_FALSE(held.submit("b()"));
  EXPECT_EQ(held.release(), (std::vector<std::string>{"a()", "b()"}));
  EXPECT_EQ(held.submit("c()"), "c()");
  EXPECT_TRUE(held.release().empty());
}

}  // namespace
