/*
 * Checks four UTF-8 string helpers against exact byte strings: repair of malformed input, trimming
 * of white space, cutting to a byte limit and conversion from Latin-1. The first three each have a
 * row struct, a parameterised fixture and one test body that compares the helper's result with the
 * row's expected text, so a new case needs only a new row. The Latin-1 conversion is checked
 * directly.
 */
#include "common/utf8.hpp"

#include <gtest/gtest.h>

namespace {

using bq::latin1_to_utf8;
using bq::repair_utf8;
using bq::trim_unicode_whitespace;
using bq::utf8_prefix;

// A std::string, so that the tables can join it to literals with +, as in "a" + R; two bare
// literals cannot be added.
const std::string R = "\xEF\xBF\xBD";  // U+FFFD

struct RepairCase {
  // Ends up in the test's name, so it must be unique in its table and hold only ASCII letters,
  // digits and underscores.
  const char* name;
  std::string input;
  std::string expected;
};

class RepairUtf8 : public testing::TestWithParam<RepairCase> {};

TEST_P(RepairUtf8, ReplacesEachMaximalSubpartOnce) {
  EXPECT_EQ(repair_utf8(GetParam().input), GetParam().expected);
}

// A subpart ends before the first byte that cannot continue it. E2 82 is a good start cut short,
// so it gives one R; after ED only 80 to 9F may follow, so ED A0 80 gives three. The ff_byte
// literal is split because a hex escape takes in every hex digit after it, and b is one.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepairUtf8,
    testing::Values(RepairCase{"ascii", "plain text", "plain text"},
                    RepairCase{"valid_multibyte", "Rat\xC3\xB3n \xE2\x82\xAC \xF0\x9F\x96\xA5",
                               "Rat\xC3\xB3n \xE2\x82\xAC \xF0\x9F\x96\xA5"},
                    // The example of the Unicode Standard, table 3-8.
                    RepairCase{"unicode_table_3_8",
                               "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                               "a" + R + R + R + "b" + R + "c" + R + R + "d"},
                    RepairCase{"lone_continuation", "\x80", R},
                    RepairCase{"overlong_c0", "\xC0\xAF", R + R},
                    RepairCase{"overlong_e0", "\xE0\x80\xAF", R + R + R},
                    RepairCase{"surrogate", "\xED\xA0\x80", R + R + R},
                    RepairCase{"above_u10ffff", "\xF4\x90\x80\x80", R + R + R + R},
                    RepairCase{"f5_lead", "\xF5\x80", R + R},
                    RepairCase{"truncated_three_byte_at_end", "ab\xE2\x82", "ab" + R},
                    RepairCase{"truncated_four_byte_then_ascii", "\xF0\x9F\x96z", R + "z"},
                    RepairCase{"ff_byte",
                               "a\xFF"
                               "b",
                               "a" + R + "b"}),
    [](const auto& info) { return std::string(info.param.name); });

struct TrimCase {
  const char* name;
  std::string input;
  std::string expected;
};

class TrimWhitespace : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimWhitespace, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  EXPECT_EQ(trim_unicode_whitespace(GetParam().input), GetParam().expected);
}

// U+200A (E2 80 8A) is trimmed and U+200B (E2 80 8B) is kept, so the last byte decides.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimWhitespace,
    testing::Values(
        TrimCase{"ascii_controls", " \t\n\v\f\rid-42\r\n", "id-42"},
        TrimCase{"inner_space_stays", "  a b\nc  ", "a b\nc"},
        TrimCase{"nel_nbsp_ogham", "\xC2\x85\xC2\xA0\xE1\x9A\x80x\xC2\xA0", "x"},
        TrimCase{"en_quad_to_hair_space", "\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\x85", "x"},
        TrimCase{"line_paragraph_separators", "\xE2\x80\xA8x\xE2\x80\xA9", "x"},
        TrimCase{"narrow_nbsp_math_ideographic", "\xE2\x80\xAF\xE2\x81\x9Fx\xE3\x80\x80", "x"},
        TrimCase{"only_white_space", " \xC2\xA0\n\xE3\x80\x80 ", ""},
        TrimCase{"zero_width_space_is_not_white_space", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},
        TrimCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

struct PrefixCase {
  const char* name;
  std::string input;
  // The limit counts bytes, not characters.
  std::size_t bytes;
  std::string expected;
};

class Utf8Prefix : public testing::TestWithParam<PrefixCase> {};

TEST_P(Utf8Prefix, TakesTheLongestStartThatSplitsNoCharacter) {
  EXPECT_EQ(utf8_prefix(GetParam().input, GetParam().bytes), GetParam().expected);
}

// A limit inside a character drops all of it: in inside_four_byte, 5 falls after the third of four
// bytes, so the result ends at byte 2.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Prefix,
                         testing::Values(PrefixCase{"fits", "a\xC3\xB1", 3, "a\xC3\xB1"},
                                         PrefixCase{"ascii_cut", "abcdef", 4, "abcd"},
                                         PrefixCase{"inside_two_byte", "a\xC3\xB1z", 2, "a"},
                                         PrefixCase{"after_two_byte", "a\xC3\xB1z", 3, "a\xC3\xB1"},
                                         PrefixCase{"inside_four_byte", "ab\xF0\x9F\x94\x8B", 5,
                                                    "ab"},
                                         PrefixCase{"nothing_fits", "\xF0\x9F\x94\x8B", 3, ""},
                                         PrefixCase{"zero", "abc", 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// F1 becomes C3 B1: C0 plus its top two bits (3), then 80 plus its low six (31 hex). 7F is the
// highest value that stays one byte.
TEST(Latin1ToUtf8, EncodesTheUpperHalfInTwoBytes) {
  EXPECT_EQ(latin1_to_utf8("a\xF1\xA0\xFF\x7F"), "a\xC3\xB1\xC2\xA0\xC3\xBF\x7F");
  EXPECT_EQ(latin1_to_utf8(""), "");
}

}  // namespace
