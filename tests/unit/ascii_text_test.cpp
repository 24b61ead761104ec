// ASCII case mapping and trimming for protocol text, the same in every
// locale.
#include "common/ascii_text.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <string>

#include "support/child_run.hpp"
#include "support/process_state.hpp"
#include "support/temp_files.hpp"

namespace {

std::string all_bytes() {
  std::string bytes;
  for (int byte = 0; byte < 256; ++byte) bytes.push_back(static_cast<char>(byte));
  return bytes;
}

// What ascii_lower gives for every byte: A-Z become a-z, nothing else moves.
void expect_only_capitals_lowered() {
  const std::string lowered = bq::ascii_lower(all_bytes());
  ASSERT_EQ(lowered.size(), 256u);
  for (int byte = 0; byte < 256; ++byte) {
    const int expected = byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte;
    EXPECT_EQ(static_cast<unsigned char>(lowered[byte]), expected) << "byte " << byte;
  }
}

TEST(AsciiText, LowersOnlyCapitalLettersAndLeavesEveryOtherByte) { expect_only_capitals_lowered(); }

struct CaseComparison {
  const char* name;
  friend void PrintTo(const CaseComparison& c, std::ostream* os) { *os << c.name; }
  std::string a;
  std::string b;
  bool equal;
};

class EqualsIgnoringAsciiCase : public testing::TestWithParam<CaseComparison> {};

TEST_P(EqualsIgnoringAsciiCase, ComparesLettersWithoutCaseAndOtherBytesExactly) {
  EXPECT_EQ(bq::equals_ignoring_ascii_case(GetParam().a, GetParam().b), GetParam().equal);
  EXPECT_EQ(bq::equals_ignoring_ascii_case(GetParam().b, GetParam().a), GetParam().equal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EqualsIgnoringAsciiCase,
    testing::Values(CaseComparison{"mixed_case", "Content-Type", "content-TYPE", true},
                    CaseComparison{"different_length", "<HTML", "<HTM", false},
                    CaseComparison{"non_letters_exact", "a-1", "a_1", false},
                    // Latin-1 É and é: not ASCII, so not the same letter here.
                    CaseComparison{"latin1_letters_differ", "\xC9", "\xE9", false},
                    CaseComparison{"utf8_letters_differ", "\xC3\x89", "\xC3\xA9", false},
                    CaseComparison{"dotless_i_is_no_i", "\xFD", "I", false}));

TEST(AsciiText, TrimsSpacesTabsAndLineEndsOnly) {
  EXPECT_EQ(bq::trim_ascii_whitespace(" \t\r\nutf-8 \n"), "utf-8");
  EXPECT_EQ(bq::trim_ascii_whitespace("\v\fx\xC2\xA0"), "\v\fx\xC2\xA0");
}

// In a single-byte Turkish locale the C library lowers 'I' to the dotless
// 0xFD and the Latin capitals above 0x7F too; the protocol helpers must not.
TEST(AsciiText, SameMappingUnderATurkishSingleByteLocale) {
  const bq::test::TempDir locales;
  const bq::test::ChildResult made = bq::test::run_child(
      {"/usr/bin/localedef", "-i", "tr_TR", "-f", "ISO-8859-9", locales.file("tr_TR.ISO-8859-9")});
  ASSERT_TRUE(made.exited_with(0)) << made.err;
  const bq::test::ScopedEnv locale_path("LOCPATH", locales.path().string());
  const std::string previous = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "tr_TR.ISO-8859-9"), nullptr);
  // Read at run time: the compiler would fold tolower('I') as in the C locale.
  volatile int capital_i = 'I';
  const int c_library_lower_i = std::tolower(capital_i);

  expect_only_capitals_lowered();
  EXPECT_TRUE(bq::equals_ignoring_ascii_case("TITLE", "title"));

  std::setlocale(LC_CTYPE, previous.c_str());
  EXPECT_EQ(c_library_lower_i, 0xFD) << "the locale made is not the Turkish one";
}

}  // namespace
