// Reply scripts: the value's JSON text as a literal or, for long objects and
// arrays, as JSON.parse('...'); and the callback check. The scripts are also
// run in node to prove that what arrives is the value, and nothing else runs.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "bridge/reply.hpp"
#include "common/json_text.hpp"
#include "support/child_run.hpp"
#include "support/temp_files.hpp"

namespace {

using Json = nlohmann::ordered_json;

TEST(JsonText, CompactUtf8KeptInvalidBytesReplaced) {
  Json value = Json::parse(R"({"b":[1,2.5,null,true],"a":"ñ 😀 \u2028"})");
  EXPECT_EQ(bq::json_text_replacing_invalid_utf8(value),
            "{\"b\":[1,2.5,null,true],\"a\":\"ñ 😀 \xE2\x80\xA8\"}");
  // The C++ literal is split after \xFF because a hex escape takes in as many hex digits as
  // follow, and the next letter, b, is one. The lone FF byte becomes U+FFFD (EF BF BD), while the
  // closing script tag passes unescaped.
  EXPECT_EQ(bq::js_string_literal("a\xFF"
                                  "b\"\\\n</script>"),
            "\"a\xEF\xBF\xBD"
            "b\\\"\\\\\\n</script>\"");
}

// A JSON object of exactly `size` bytes of text: {"k":"xxx..."}.
std::string object_text(std::size_t size, char fill = 'x') {
  // The fixed parts take 8 bytes, 6 before the filling and 2 after it, so a size of 10241 gives
  // 10233 filling characters. A size below 8 would wrap round, because size_t is unsigned.
  return "{\"k\":\"" + std::string(size - 8, fill) + "\"}";
}

struct LiteralCase {
  const char* name;
  std::string json;
  // Greatest length of the escaped text, not counting the JSON.parse wrapper, that may still take
  // the JSON.parse form; a longer one goes out as plain JSON text. This is separate from the 10240
  // bytes above which that form is first considered for objects and arrays.
  std::size_t max_literal;
  std::string expected;
};

// Test names in CTest show the row's name, not its bytes.
void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.name; }

class ReplyLiteral : public testing::TestWithParam<LiteralCase> {};

// Long texts: on a mismatch show only their ends.
std::string ends(const std::string& text) {
  if (text.size() < 100) return text;
  return text.substr(0, 40) + " ... " + text.substr(text.size() - 40);
}

TEST_P(ReplyLiteral, ChoosesTheForm) {
  const LiteralCase& c = GetParam();
  const std::string literal = bq::reply_literal(c.json, c.max_literal);
  EXPECT_TRUE(literal == c.expected) << ends(literal) << "\nexpected\n" << ends(c.expected);
}

// Objects and arrays of up to 10240 bytes stay literals and one more byte switches to JSON.parse,
// while a string stays a literal at 20000. A "__proto__" key brings JSON.parse at a small size
// too, because in a JavaScript object literal it would set the prototype instead of making a
// property. Single quotes and backslashes gain a backslash, so three backslashes become six;
// double quotes stay as they are.
INSTANTIATE_TEST_SUITE_P(
    Forms, ReplyLiteral,
    testing::Values(
        LiteralCase{"short_string", "\"command foo not found\"", bq::kMaxStringLiteral,
                    "\"command foo not found\""},
        LiteralCase{"object_at_threshold", object_text(10240), bq::kMaxStringLiteral,
                    object_text(10240)},
        LiteralCase{"object_over_threshold", object_text(10241), bq::kMaxStringLiteral,
                    "JSON.parse('" + object_text(10241) + "')"},
        LiteralCase{"array_over_threshold", "[" + std::string(10240, '1') + "]",
                    bq::kMaxStringLiteral, "JSON.parse('[" + std::string(10240, '1') + "]')"},
        LiteralCase{"long_string_stays_literal", "\"" + std::string(20000, 'x') + "\"",
                    bq::kMaxStringLiteral, "\"" + std::string(20000, 'x') + "\""},
        LiteralCase{"quotes_and_backslashes_escaped",
                    "[\"" + std::string(10240, 'x') + "'\\\\\\\"\"]", bq::kMaxStringLiteral,
                    "JSON.parse('[\"" + std::string(10240, 'x') + R"(\'\\\\\\""]'))"},
        LiteralCase{"short_object_with_proto_key", R"({"__proto__":{"x":1}})",
                    bq::kMaxStringLiteral, R"(JSON.parse('{"__proto__":{"x":1}}'))"},
        LiteralCase{"escaped_form_at_the_limit", object_text(10241, '\''), 10241 + 10233,
                    "JSON.parse('" +
                        [] {
                          std::string s = object_text(10241, '\'');
                          std::string e;
                          // The 10233 quotes gain a backslash each, so 10241 bytes grow to 20474,
                          // exactly this row's limit; the next row allows 20473 and expects the
                          // plain text. Backslashes need no branch, as the text holds none.
                          for (char c : s) {
                            if (c == '\'') e += '\\';
                            e += c;
                          }
                          return e;
                        }() +
                        "')"},
        LiteralCase{"escaped_form_over_the_limit_falls_back_to_plain", object_text(10241, '\''),
                    10241 + 10232, object_text(10241, '\'')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplyScript, CallsTheCallbackOnlyWhenItExists) {
  EXPECT_EQ(bq::reply_script(42, "ok"),
            "if (window[\"_42\"]) { window[\"_42\"](\"ok\"); } else { console.warn(\"[bridge] no "
            "callback _42: the page was reloaded while the native side was still working on the "
            "call\"); }");
}

// Runs reply scripts in node with a window that has callback _7 and
// alert(); prints what the callback received, or the console warning.
class ReplyInNode : public testing::Test {
 protected:
  void SetUp() override {
    node = bq::test::find_node();
    if (!node) GTEST_SKIP() << "node is not installed";
  }

  // In the program, process.argv[2] is the path of received.json, where the callback writes the
  // value as JSON; console output and errors both land in the result's out. As window is the
  // global object, the script's window["_7"] finds the property defined here.
  bq::test::ChildResult run(const std::string& script, bool with_callback = true) {
    std::string program =
        "globalThis.window = globalThis;\n"
        "globalThis.alert = () => { console.log('ALERT RAN'); };\n"
        "console.warn = (m) => console.log('WARN ' + m);\n";
    if (with_callback) {
      program +=
          "Object.defineProperty(window, '_7', { configurable: true, value: (v) => "
          "require('fs').writeFileSync(process.argv[2], JSON.stringify(v)) });\n";
    }
    program += script + "\n";
    bq::test::write_file(dir.path() / "reply.js", program);
    return bq::test::run_child({*node, dir.file("reply.js"), dir.file("received.json")}, {},
                               bq::test::ErrorStream::merged);
  }

  // Call it after a run whose callback fired, since the callback is what writes the file.
  Json received() { return Json::parse(bq::test::read_file(dir.path() / "received.json")); }

  std::optional<std::string> node;
  bq::test::TempDir dir;
};

TEST_F(ReplyInNode, InjectedCodeInAValueDoesNotRunInEitherForm) {
  const std::string attack = "'); alert(1); ('\\'); alert(2); //\"); alert(3); (\"";
  for (std::size_t padding : {0, 20000}) {
    Json value = {{"pad", std::string(padding, 'p')}, {"attack", attack}, {"nested", {attack}}};
    const std::string script = bq::reply_script(7, value);
    // Padding 0 must give the literal and 20000 the JSON.parse form; without this check both
    // rounds could test the same form.
    ASSERT_EQ(script.find("JSON.parse(") != std::string::npos, padding > 0);
    bq::test::ChildResult result = run(script);
    EXPECT_TRUE(result.exited_with(0)) << result.out;
    EXPECT_EQ(result.out.find("ALERT RAN"), std::string::npos) << result.out;
    EXPECT_EQ(received(), value);
  }
}

TEST_F(ReplyInNode, ValuesArriveUnchanged) {
  const Json values[] = {
      "command foo not found",
      nullptr,
      Json::parse(R"({"z":1,"a":{"y":[true,false,null,-1.5e300]},"b":"\\\\n \u2028 \u2029 ñ 😀"})"),
      Json::array({std::string(12000, '\\'), std::string(3, '\''), "</script><!--"}),
      Json::parse(R"({"__proto__":{"polluted":true},"a":1})"),
  };
  for (const Json& value : values) {
    bq::test::ChildResult result = run(bq::reply_script(7, value));
    EXPECT_TRUE(result.exited_with(0)) << result.out;
    // Key order survives both ways, and "__proto__" stays an ordinary key.
    EXPECT_EQ(received().dump(), value.dump());
  }
}

TEST_F(ReplyInNode, GoneCallbackLeavesAWarningNamingTheId) {
  bq::test::ChildResult result = run(bq::reply_script(7, "late"), false);
  EXPECT_TRUE(result.exited_with(0)) << result.out;
  // Comparing the whole output shows that the script printed the warning and nothing else, such as
  // a TypeError from calling a missing function.
  EXPECT_EQ(result.out,
            "WARN [bridge] no callback _7: the page was reloaded while the native side was still "
            "working on the call\n");
}

}  // namespace
