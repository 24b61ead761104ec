// The native half's judgement of posted messages: parsing, the invoke key,
// the origin check and the routes to the application's commands.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "app/app_context.hpp"
#include "bridge/bridge_settings.hpp"
#include "bridge/handle_message.hpp"
#include "bridge/message.hpp"
#include "bridge/origin.hpp"

namespace {

using Json = nlohmann::ordered_json;

// Twenty characters, none of which JSON would escape, so the tests can paste the key into message
// text as it is.
constexpr std::string_view kKey = "Hw7%p.q0R:k[4]z+A=B?";
constexpr std::string_view kPage = "app://localhost/index.html";

// Both objects are static: built once, in this order as the settings are made from the context,
// and alive for as long as the returned reference is used.
const bq::BridgeSettings& settings() {
  static const bq::AppContext context = bq::build_app_context(bq::embedded_assets(), "/x", "/y");
  static const bq::BridgeSettings settings = bq::make_bridge_settings(context, std::string(kKey));
  return settings;
}

// A message as invoke posts it: control keys, the fields, the key last.
std::string message(std::string_view cmd_json, std::string_view fields = "") {
  // Both parameters are raw JSON, not plain text: the caller brings the quotes, which also lets it
  // pass 5 or null as the command. Passing 5 gives a message with cmd 5, callback 11, error 22 and
  // the right key.
  std::string text = "{\"cmd\":" + std::string(cmd_json) + ",\"callback\":11,\"error\":22";
  // Without fields the extra comma is left out, as it would make the text invalid JSON. A field
  // named cmd here repeats the key, which one row relies on.
  if (!fields.empty()) text += "," + std::string(fields);
  return text + ",\"__HOST_INVOKE_KEY__\":\"" + std::string(kKey) + "\"}";
}

// What a decision amounts to, in words, for comparing and for failure output.
std::string describe(const bq::Decision& decision) {
  // if constexpr picks the branch by the type of the alternative. The last else takes whatever is
  // left, so a further alternative in Decision would also be described as a save dialog until it
  // gets its own branch.
  return std::visit(
      [](const auto& d) -> std::string {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, bq::DropMessage>) {
          return "drop: " + d.stderr_line.value_or("(silent)");
        } else if constexpr (std::is_same_v<T, bq::PageLoaded>) {
          return "page loaded";
        } else if constexpr (std::is_same_v<T, bq::EvaluateScript>) {
          return "script: " + d.script;
        } else if constexpr (std::is_same_v<T, bq::RunCommand>) {
          // std::get throws if the work is something else, which fails the row. The dump keeps the
          // order of the keys, so that order is compared as well.
          return "submit_form: " + std::get<bq::SubmitForm>(d.work).data.dump();
        } else if constexpr (std::is_same_v<T, bq::RunInBackground>) {
          return "background task";
        } else {
          return "save dialog";
        }
      },
      decision);
}

std::string rejected(std::string_view text) {
  // The ids 11 and 22 are those message() writes, so a row passes just when the answer goes to the
  // call that was posted.
  return "script: " + bq::reject_script({11, 22}, text);
}

struct DecisionCase {
  const char* name;
  std::string text;
  std::string expected;
  // Where the window stands when the message arrives; rows that are not about the origin keep the
  // bridge's own page.
  std::string_view window_url = kPage;
};

// Test names in CTest show the row's name, not its bytes.
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }

class HandleMessage : public testing::TestWithParam<DecisionCase> {};

TEST_P(HandleMessage, Decides) {
  const DecisionCase& c = GetParam();
  bq::FileScope scope;
  EXPECT_EQ(describe(bq::handle_message(c.text, c.window_url, settings(), scope)), c.expected);
}

// Expected when data is absent, whether or not other arguments came along. A data of null counts
// as present and is passed on.
const std::string kMissingData =
    "invalid args `data` for command `submit_form`: command submit_form missing required key data";

// Command names are compared exactly, with case, and quoted in the answer as they came. A name
// that begins with plugin: gets the plugin answer: each plugin: in it is removed and the rest is
// cut at the first bar, so plugin:a-plugin:b|c|d becomes a-b|c|d and then a-b. In my-plugin:x the
// prefix is not at the start, so it stays a command. In the row with the repeated key, message()
// writes foo first and the later submit_form replaces it.
INSTANTIATE_TEST_SUITE_P(
    Commands, HandleMessage,
    testing::Values(
        DecisionCase{"unknown_command", message(R"("foo")", R"("x":1)"),
                     rejected("command foo not found")},
        DecisionCase{"case_differs", message(R"("Submit_Form")", R"("data":{})"),
                     rejected("command Submit_Form not found")},
        DecisionCase{"empty_name", message(R"("")"), rejected("command  not found")},
        DecisionCase{"name_with_quotes_unquoted", message(R"("a\"b")"),
                     rejected("command a\"b not found")},
        DecisionCase{"submit_without_args", message(R"("submit_form")"), rejected(kMissingData)},
        DecisionCase{"submit_other_args_only", message(R"("submit_form")", R"("date":1)"),
                     rejected(kMissingData)},
        DecisionCase{"submit_data_null", message(R"("submit_form")", R"("data":null)"),
                     "submit_form: null"},
        DecisionCase{
            "submit_extra_key_ignored_order_kept",
            message(R"("submit_form")", R"("data":{"z":1,"a":[2,{"y":3,"b":4}]},"extra":1)"),
            R"(submit_form: {"z":1,"a":[2,{"y":3,"b":4}]})"},
        DecisionCase{"submit_data_string", message(R"("submit_form")", R"("data":"x")"),
                     R"(submit_form: "x")"},
        DecisionCase{"submit_data_false", message(R"("submit_form")", R"("data":false)"),
                     "submit_form: false"},
        DecisionCase{"repeated_key_last_value_wins",
                     message(R"("foo")", R"("cmd":"submit_form","data":7)"), "submit_form: 7"},
        DecisionCase{"plugin_cut_at_bar", message(R"("plugin:x|y")"),
                     rejected("plugin x not found")},
        DecisionCase{"plugin_every_prefix_removed", message(R"("plugin:a-plugin:b|c|d")"),
                     rejected("plugin a-b not found")},
        DecisionCase{"plugin_inside_is_a_command", message(R"("my-plugin:x")"),
                     rejected("command my-plugin:x not found")}),
    [](const auto& info) { return std::string(info.param.name); });

// The key is judged before the origin: a wrong key from a foreign page gets the key line, not the
// origin rejection. These drops send nothing to the page and leave a line for stderr.
// __initialized is an announcement rather than a call; it is accepted from another origin too and
// gets no reply, but it needs a string url and is otherwise dropped without a line.
INSTANTIATE_TEST_SUITE_P(
    KeyAndAnnouncement, HandleMessage,
    testing::Values(
        DecisionCase{"missing_key", R"({"cmd":"foo","callback":1,"error":2})",
                     "drop: Bridge message without the invoke key received; dropped"},
        DecisionCase{"null_key",
                     R"({"cmd":"foo","callback":1,"error":2,"__HOST_INVOKE_KEY__":null})",
                     "drop: Bridge message without the invoke key received; dropped"},
        DecisionCase{"wrong_key",
                     R"({"cmd":"foo","callback":1,"error":2,"__HOST_INVOKE_KEY__":"guess"})",
                     "drop: Bridge message with a wrong invoke key received; dropped"},
        DecisionCase{"key_prefix_is_wrong",
                     R"({"cmd":"foo","callback":1,"error":2,"__HOST_INVOKE_KEY__":")" +
                         std::string(kKey.substr(0, 19)) + "\"}",
                     "drop: Bridge message with a wrong invoke key received; dropped"},
        DecisionCase{"key_checked_before_origin",
                     R"({"cmd":"foo","callback":1,"error":2,"__HOST_INVOKE_KEY__":"guess"})",
                     "drop: Bridge message with a wrong invoke key received; dropped",
                     "https://evil.example/"},
        DecisionCase{"initialized", message(R"("__initialized")", R"("url":"app://localhost/")"),
                     "page loaded"},
        DecisionCase{"initialized_never_answered_from_other_origin",
                     message(R"("__initialized")", R"("url":"https://x.example/")"), "page loaded",
                     "https://x.example/"},
        DecisionCase{"initialized_without_string_url", message(R"("__initialized")", R"("url":5)"),
                     "drop: (silent)"}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kForeign =
    "window `main` may not use the bridge from https://evil.example/: only app://localhost may";

// The origin is judged before the command: foo is unknown, yet from another port the answer is
// about the origin, and a complete submit_form is refused as well. A foreign page still gets a
// rejection, since its key was right. With no document the URL is empty, which leaves the gap
// before the colon. Path, query and fragment do not count, as the last row shows by reaching the
// unknown command.
INSTANTIATE_TEST_SUITE_P(
    Origin, HandleMessage,
    testing::Values(
        DecisionCase{"foreign_origin", message(R"("submit_form")", R"("data":1)"),
                     rejected(kForeign), "https://evil.example/"},
        DecisionCase{"foreign_origin_built_in_service",
                     message(R"("x")", R"("__hostModule":"App","message":{"cmd":"getAppName"})"),
                     rejected(kForeign), "https://evil.example/"},
        DecisionCase{"other_port", message(R"("foo")"),
                     rejected("window `main` may not use the bridge from app://localhost:8080/: "
                              "only app://localhost may"),
                     "app://localhost:8080/"},
        DecisionCase{
            "no_document_yet", message(R"("foo")"),
            rejected("window `main` may not use the bridge from : only app://localhost may"), ""},
        DecisionCase{"internal_origin_any_path", message(R"("foo")"),
                     rejected("command foo not found"), "app://localhost/sub/page.html?q#f"}),
    [](const auto& info) { return std::string(info.param.name); });

// The text goes between double quotes unescaped, so callers pass it in the form it has inside the
// script; the messages used here contain no double quote or backslash.
std::string json_error(std::string_view parser_message) {
  return "script: console.error(\"JSON error: " + std::string(parser_message) + "\")";
}

// A rejection needs the right key and both ids. With the right key but error given as a string
// there is no id to reject with, so that too ends in a console line. In the row with repeated ids,
// callback goes 1, then 7 inside x, then 11: the nested one does not count and the last at the top
// level wins, so the reply uses 11 and 22. 600 nested arrays exceed the limit of 512 levels.
INSTANTIATE_TEST_SUITE_P(
    Malformed, HandleMessage,
    testing::Values(
        // A keyed call that cannot be read is answered; without the right
        // key it only leaves a console line.
        DecisionCase{"non_string_cmd", message("5"),
                     rejected("the call could not be read: invalid type for `cmd`: unsigned "
                              "integer, expected a string")},
        DecisionCase{"null_cmd", message("null"),
                     rejected("the call could not be read: invalid type for `cmd`: null, "
                              "expected a string")},
        DecisionCase{"non_string_cmd_wrong_key",
                     R"({"cmd":5,"callback":11,"error":22,"__HOST_INVOKE_KEY__":"guess"})",
                     json_error("invalid type for `cmd`: unsigned integer, expected a string")},
        DecisionCase{"too_deep_keyed",
                     message(R"("x")", "\"data\":" + std::string(600, '[') + std::string(600, ']')),
                     rejected("the call could not be read: nesting deeper than 512 levels")},
        DecisionCase{"repeated_ids_count_last",
                     R"({"cmd":5,"callback":1,"error":2,"x":{"callback":7},"callback":11,)"
                     R"("error":22,"__HOST_INVOKE_KEY__":")" +
                         std::string(kKey) + "\"}",
                     rejected("the call could not be read: invalid type for `cmd`: unsigned "
                              "integer, expected a string")},
        DecisionCase{"id_of_wrong_type_keyed",
                     R"({"cmd":"x","callback":11,"error":"e","__HOST_INVOKE_KEY__":")" +
                         std::string(kKey) + "\"}",
                     json_error("invalid type for `error`: string, expected an unsigned integer")},
        DecisionCase{
            "negative_callback",
            R"({"cmd":"foo","callback":-1,"error":2,"__HOST_INVOKE_KEY__":"k"})",
            json_error("invalid type for `callback`: number, expected an unsigned integer")},
        DecisionCase{"fractional_error",
                     R"({"cmd":"foo","callback":1,"error":2.5,"__HOST_INVOKE_KEY__":"k"})",
                     json_error("invalid type for `error`: number, expected an unsigned integer")},
        DecisionCase{"missing_callback", R"({"cmd":"foo","error":2,"__HOST_INVOKE_KEY__":"k"})",
                     json_error("missing field `callback`")},
        DecisionCase{"missing_cmd", R"({"callback":1,"error":2})",
                     json_error("missing field `cmd`")},
        DecisionCase{"host_module_not_string", message(R"("x")", R"("__hostModule":1)"),
                     rejected("the call could not be read: invalid type for `__hostModule`: "
                              "unsigned integer, expected a string")},
        DecisionCase{"not_an_object", "[1]",
                     json_error("invalid type for `message`: array, expected an object")},
        DecisionCase{
            "parser_message_is_escaped", "{\"cmd\"",
            json_error("parse error at line 1, column 7: syntax error while parsing object "
                       "separator - unexpected end of input; expected ':'")},
        DecisionCase{"garbage_in_console_line_is_a_string_literal", "x\");alert(1);(\"",
                     json_error("parse error at line 1, column 1: syntax error while parsing value "
                                "- invalid literal; last read: 'x'")}),
    [](const auto& info) { return std::string(info.param.name); });

// The control keys are scattered among the arguments to show that taking them out leaves the order
// of zeta, alpha and mid alone and keeps the null.
TEST(ParseMessage, KeepsArgumentsInReceivedOrderWithoutControlKeys) {
  auto parsed = bq::parse_message(
      R"({"cmd":"c","zeta":1,"callback":4294967295,"__hostModule":"Shell","alpha":{"k":2},)"
      R"("error":18446744073709551615,"__HOST_INVOKE_KEY__":"key","mid":null})");
  ASSERT_TRUE(std::holds_alternative<bq::BridgeMessage>(parsed));
  const auto& m = std::get<bq::BridgeMessage>(parsed);
  EXPECT_EQ(m.cmd, "c");
  // 4294967295 is the largest unsigned 32-bit value and the error id the largest of 64 bits; a
  // signed type or a double on the way would change the latter.
  EXPECT_EQ(m.reply.callback, 4294967295u);
  EXPECT_EQ(m.reply.error, 18446744073709551615u);
  EXPECT_EQ(m.host_module, "Shell");
  EXPECT_EQ(m.invoke_key, "key");
  EXPECT_EQ(m.args.dump(), R"({"zeta":1,"alpha":{"k":2},"mid":null})");
}

TEST(ParseMessage, RefusesDeepNestingAndHugeObjects) {
  const std::string deep =
      message(R"("submit_form")", "\"data\":" + std::string(600, '[') + std::string(600, ']'));
  auto parsed = bq::parse_message(deep);
  ASSERT_TRUE(std::holds_alternative<bq::MessageParseError>(parsed));
  EXPECT_EQ(std::get<bq::MessageParseError>(parsed).message, "nesting deeper than 512 levels");

  std::string wide = "{";
  // Runs from 0 to 10000 inclusive, which makes 10001 keys, one over the limit before cmd,
  // callback and error are added.
  for (int i = 0; i <= 10000; ++i) wide += "\"k" + std::to_string(i) + "\":0,";
  wide += R"("cmd":"x","callback":1,"error":2})";
  parsed = bq::parse_message(wide);
  ASSERT_TRUE(std::holds_alternative<bq::MessageParseError>(parsed));
  EXPECT_EQ(std::get<bq::MessageParseError>(parsed).message, "object with more than 10000 keys");

  // A realistic depth passes.
  const std::string fine =
      message(R"("submit_form")", "\"data\":" + std::string(100, '[') + std::string(100, ']'));
  EXPECT_TRUE(std::holds_alternative<bq::BridgeMessage>(bq::parse_message(fine)));
}

TEST(HandleMessage, WrongKeyLineShowsNeitherKey) {
  bq::FileScope scope;
  auto decision = bq::handle_message(
      R"({"cmd":"x","callback":1,"error":2,"__HOST_INVOKE_KEY__":"SECRET-GUESS"})", kPage,
      settings(), scope);
  ASSERT_TRUE(std::holds_alternative<bq::DropMessage>(decision));
  // value() throws when no line is set, so a silent drop fails here too.
  const std::string line = std::get<bq::DropMessage>(decision).stderr_line.value();
  EXPECT_EQ(line.find("SECRET-GUESS"), std::string::npos);
  EXPECT_EQ(line.find(kKey), std::string::npos);
  EXPECT_EQ(line.find('\n'), std::string::npos);
}

struct OriginCase {
  const char* name;
  const char* url;
  bool internal;
};

// Test names in CTest show the row's name, not its bytes.
void PrintTo(const OriginCase& c, std::ostream* os) { *os << c.name; }

class InternalOrigin : public testing::TestWithParam<OriginCase> {};

TEST_P(InternalOrigin, ComparesSchemeHostAndPort) {
  EXPECT_EQ(bq::is_internal_origin(GetParam().url), GetParam().internal);
}

// Scheme and host are compared without regard to case. What stands before an @ in the authority is
// user info, so localhost there does not make the host internal. The authority ends at the #, so
// in the row with the fragment the @ after it plays no part and the host is the one before the #.
// A colon with no digits equals no port, but 000 is a port and is refused.
INSTANTIATE_TEST_SUITE_P(
    Urls, InternalOrigin,
    testing::Values(OriginCase{"origin_itself", "app://localhost", true},
                    OriginCase{"page", "app://localhost/index.html", true},
                    OriginCase{"query_and_fragment", "app://localhost?x#y", true},
                    OriginCase{"upper_case", "APP://LocalHost/", true},
                    OriginCase{"user_info_ignored", "app://someone@localhost/", true},
                    OriginCase{"empty_port_is_no_port", "app://localhost:/", true},
                    OriginCase{"port", "app://localhost:1/", false},
                    OriginCase{"port_zero", "app://localhost:000/", false},
                    OriginCase{"other_scheme", "http://localhost/", false},
                    OriginCase{"other_host", "app://localhost.evil.example/", false},
                    OriginCase{"host_after_user_info", "app://localhost@evil.example/", false},
                    OriginCase{"fragment_ends_authority", "app://evil.example#@localhost/", false},
                    OriginCase{"no_authority", "app:localhost", false},
                    OriginCase{"relative", "/index.html", false},
                    OriginCase{"about_blank", "about:blank", false}, OriginCase{"empty", "", false},
                    OriginCase{"bad_port", "app://localhost:x/", false},
                    OriginCase{"ipv6_host", "app://[::1]/", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
