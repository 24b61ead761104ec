// The invoke key and its Z85 encoding.
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "app/app_context.hpp"
#include "bridge/bridge_settings.hpp"
#include "bridge/handle_message.hpp"
#include "bridge/invoke_key.hpp"
#include "bridge/scripts.hpp"
#include "bridge/z85.hpp"

namespace {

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

TEST(InvokeKey, FreshForEachProcessStart) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    std::optional<std::string> key = bq::generate_invoke_key();
    ASSERT_TRUE(key);
    keys.insert(*key);
  }
  EXPECT_EQ(keys.size(), 8u);
}

// What the random source was asked for, and the one byte it sets to 0xFF
// (all others 0): a plain function, as the source is one.
std::size_t requested_bytes = 0;
std::size_t flipped_byte = 0;
bool fill_with_one_byte_set(std::span<std::uint8_t> buffer) {
  requested_bytes = buffer.size();
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = i == flipped_byte ? 0xFF : 0;
  return true;
}

// 128 bits from the random source, each of them changing the key.
TEST(InvokeKey, EverySixteenRandomBytesReachTheKey) {
  flipped_byte = SIZE_MAX;
  std::set<std::string> keys = {bq::generate_invoke_key(fill_with_one_byte_set).value()};
  EXPECT_GE(requested_bytes, 16u);
  for (flipped_byte = 0; flipped_byte < requested_bytes; ++flipped_byte) {
    keys.insert(bq::generate_invoke_key(fill_with_one_byte_set).value());
  }
  EXPECT_EQ(keys.size(), requested_bytes + 1);
}

TEST(InvokeKey, EncodesWhatTheSourceGave) {
  auto fill = [](std::span<std::uint8_t> buffer) {
    const std::uint8_t vector[] = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = vector[i % 8];
    return true;
  };
  EXPECT_EQ(bq::generate_invoke_key(fill), "HelloWorldHelloWorld");
}

// A fresh key goes into the relay script as it is, needing no escape, and
// opens the bridge to messages that carry it back; one character off, it
// does not.
TEST(InvokeKey, FreshKeyTravelsToThePageAndBackUnchanged) {
  const std::string key = bq::generate_invoke_key().value();
  EXPECT_NE(bq::bridge_user_scripts("h0", key, "es").relay.find('"' + key + '"'),
            std::string::npos);

  const bq::AppContext context = bq::build_app_context(bq::embedded_assets(), "/x", "/y");
  const bq::BridgeSettings settings = bq::make_bridge_settings(context, key);
  auto handle = [&](const std::string& carried) {
    const nlohmann::json message = {
        {"cmd", "foo"}, {"callback", 1}, {"error", 2}, {"__HOST_INVOKE_KEY__", carried}};
    return bq::handle_message(message.dump(), "app://localhost/", settings, {});
  };
  const bq::Decision answered = handle(key);
  ASSERT_TRUE(std::holds_alternative<bq::EvaluateScript>(answered));
  EXPECT_EQ(std::get<bq::EvaluateScript>(answered).script,
            bq::reject_script({1, 2}, "command foo not found"));

  std::string other = key;
  other.back() = other.back() == '0' ? '1' : '0';
  EXPECT_TRUE(std::holds_alternative<bq::DropMessage>(handle(other)));
}

TEST(InvokeKey, NothingWhenTheRandomSourceFails) {
  EXPECT_FALSE(bq::generate_invoke_key([](std::span<std::uint8_t>) { return false; }));
}

}  // namespace
