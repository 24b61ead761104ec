// The invoke key and its Z85 encoding.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "bridge/invoke_key.hpp"
#include "bridge/z85.hpp"

namespace {

constexpr std::string_view kZ85Alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

TEST(Z85, PublishedTestVector) {
  const std::array<std::uint8_t, 8> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(bq::z85_encode(bytes), "HelloWorld");
}

TEST(Z85, Extremes) {
  const std::array<std::uint8_t, 4> zero = {0, 0, 0, 0}, full = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(bq::z85_encode(zero), "00000");
  EXPECT_EQ(bq::z85_encode(full), "%nSc0");
  EXPECT_EQ(bq::z85_encode({}), "");
}

TEST(Z85, LengthMustBeAMultipleOfFour) {
  const std::array<std::uint8_t, 5> bytes{};
  EXPECT_FALSE(bq::z85_encode(bytes));
}

TEST(InvokeKey, TwentyZ85CharactersFreshForEachProcessStart) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    std::optional<std::string> key = bq::generate_invoke_key();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 20u);
    EXPECT_EQ(key->find_first_not_of(kZ85Alphabet), std::string::npos) << *key;
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 8u);
}

TEST(InvokeKey, EncodesWhatTheSourceGave) {
  auto fill = [](std::span<std::uint8_t> buffer) {
    const std::uint8_t vector[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = vector[i % 8];
    return true;
  };
  EXPECT_EQ(bq::generate_invoke_key(fill), "HelloWorldHelloWorld");
}

TEST(InvokeKey, NothingWhenTheRandomSourceFails) {
  EXPECT_FALSE(bq::generate_invoke_key([](std::span<std::uint8_t>) { return false; }));
  EXPECT_EQ(bq::kInvokeKeyFailure, "failed to generate invoke key");
}

}  // namespace
