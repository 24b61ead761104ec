// The rules of the report command that need no network: text forms,
// completion, the dry-run switch and preview, URLs, proxies, statuses and
// error-body decoding.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <variant>

#include "common/json_text.hpp"
#include "report/body_text.hpp"
#include "report/curl_preview.hpp"
#include "report/dry_run.hpp"
#include "report/http_post.hpp"
#include "report/proxy_choice.hpp"
#include "report/report_completion.hpp"
#include "report/request_url.hpp"
#include "report/status_text.hpp"
#include "report/submit_form.hpp"
#include "support/child_run.hpp"
#include "support/temp_files.hpp"

namespace {

using bq::test::TempDir;
using nlohmann::ordered_json;

// Shared by the suites below, whose case structs each have a name member. GoogleTest accepts only
// letters, digits and underscores in such names, and they must be unique within a suite.
auto case_name = [](const auto& info) { return std::string(info.param.name); };

// ---- JSON text forms

struct JsonCase {
  const char* name;
  friend void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }
  // ordered_json keeps keys in the order of insertion, whereas the plain json type sorts them. The
  // key_order_kept case depends on it, with z written before a.
  ordered_json value;
  std::string compact;
  std::string pretty;
};

class JsonTextForms : public testing::TestWithParam<JsonCase> {};

// Both functions return an optional. Comparing it with a string succeeds only if it holds a value
// equal to that string, so a failed conversion cannot pass.
TEST_P(JsonTextForms, CompactAndPretty) {
  EXPECT_EQ(bq::to_compact_json(GetParam().value), GetParam().compact);
  EXPECT_EQ(bq::to_pretty_json(GetParam().value), GetParam().pretty);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonTextForms,
    testing::Values(
        JsonCase{"key_order_kept", ordered_json::parse(R"({"z":1,"a":{"y":true,"b":null}})"),
                 R"({"z":1,"a":{"y":true,"b":null}})",
                 "{\n  \"z\": 1,\n  \"a\": {\n    \"y\": true,\n    \"b\": null\n  }\n}"},
        JsonCase{"empty_containers", ordered_json::parse(R"({"o":{},"a":[]})"),
                 R"({"o":{},"a":[]})", "{\n  \"o\": {},\n  \"a\": []\n}"},
        JsonCase{"array_elements", ordered_json::parse("[1,-2,\"x\"]"), "[1,-2,\"x\"]",
                 "[\n  1,\n  -2,\n  \"x\"\n]"},
        JsonCase{"escapes", ordered_json("q\" b\\ \b\t\n\f\r \x01\x1f \x7f"),
                 "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f \x7f\"",
                 "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f \x7f\""},
        JsonCase{"slash_and_non_ascii_as_themselves",
                 ordered_json("a/b Ratón Batería € \xF0\x9F\x96\xA5 \xE2\x80\xA8"),
                 "\"a/b Ratón Batería € \xF0\x9F\x96\xA5 \xE2\x80\xA8\"",
                 "\"a/b Ratón Batería € \xF0\x9F\x96\xA5 \xE2\x80\xA8\""},
        JsonCase{"plain_integers", ordered_json::parse(R"({"total_componentes":5})"),
                 R"({"total_componentes":5})", "{\n  \"total_componentes\": 5\n}"}),
    case_name);

// Byte FF cannot occur in UTF-8. By default nlohmann's dump throws on such a string; these
// functions answer with no value, so a caller has to test the result before using it.
TEST(JsonTextForms, TextThatIsNotUtf8CannotBeMade) {
  const ordered_json value = {{"a", std::string("bad \xFF")}};
  EXPECT_EQ(bq::to_compact_json(value), std::nullopt);
  EXPECT_EQ(bq::to_pretty_json(value), std::nullopt);
}

// ---- completion

TEST(CompleteReport, AppendsIdentifierThenUserToAnObject) {
  // The order of the two appended keys is part of the result, because ordered_json writes them out
  // as they were inserted: first the identifier, then the user.
  const auto report =
      bq::complete_report(ordered_json::parse(R"({"timestamp":"t","resumen":{}})"), "CID", "ana");
  EXPECT_EQ(bq::to_compact_json(report),
            R"({"timestamp":"t","resumen":{},"migasfree_cid":"CID","usuario_grafico":"ana"})");
}

// An old value is overwritten where it stands, even by an empty identifier: "old" becomes "" and
// the key stays first. Only the missing user key goes to the end.
TEST(CompleteReport, ExistingKeysKeepTheirPlace) {
  const auto report = bq::complete_report(
      ordered_json::parse(R"({"migasfree_cid":"old","timestamp":"t"})"), "", "MOCK_USER_ZUMELDA");
  EXPECT_EQ(bq::to_compact_json(report),
            R"({"migasfree_cid":"","timestamp":"t","usuario_grafico":"MOCK_USER_ZUMELDA"})");
}

// Keys are added to a top-level object only. The array case shows that an object nested inside
// another value is not completed either.
TEST(CompleteReport, OtherValuesPassUnchanged) {
  for (const char* text : {R"([{"a":1}])", R"("text")", "42", "true", "null"}) {
    const auto value = ordered_json::parse(text);
    EXPECT_EQ(bq::complete_report(value, "CID", "ana"), value) << text;
  }
}

// ---- the dry-run switch

struct DryRunCase {
  const char* name;
  friend void PrintTo(const DryRunCase& c, std::ostream* os) { *os << c.name; }
  std::vector<std::string> arguments;
  bool expected;
};

class IsDryRun : public testing::TestWithParam<DryRunCase> {};

TEST_P(IsDryRun, LooksForTheExactArgument) {
  EXPECT_EQ(bq::is_dry_run(GetParam().arguments), GetParam().expected);
}

// The whole argument must match byte for byte, so another case, an added value, an abbreviation or
// a trailing space does not count. The search covers the program name too, and it goes on past
// arguments that are not valid UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, IsDryRun,
    testing::Values(DryRunCase{"no_arguments", {"/usr/bin/app"}, false},
                    DryRunCase{"first_argument", {"/usr/bin/app", "--dry-run"}, true},
                    DryRunCase{"among_others", {"app", "x", "--dry-run", "y"}, true},
                    DryRunCase{"twice", {"app", "--dry-run", "--dry-run"}, true},
                    DryRunCase{"program_name_itself", {"--dry-run"}, true},
                    DryRunCase{"other_case", {"app", "--DRY-RUN"}, false},
                    DryRunCase{"with_value", {"app", "--dry-run=1"}, false},
                    DryRunCase{"abbreviated", {"app", "--dry"}, false},
                    DryRunCase{"trailing_space", {"app", "--dry-run "}, false},
                    DryRunCase{"not_utf8_then_switch", {"app", "\xFF\xFE", "--dry-run"}, true},
                    DryRunCase{"not_utf8_only", {"app", "--dry-run\xFF"}, false}),
    case_name);

// ---- the curl preview

TEST(CurlPreview, PlainUrlAndBodyGiveTheThreeLines) {
  EXPECT_EQ(bq::curl_preview("http://localhost:3001/v1/report", {}, R"({"a":"Ratón"})"),
            "curl -X POST http://localhost:3001/v1/report \\\n"
            "              -H 'Content-Type: application/json' \\\n"
            "              -d '{\"a\":\"Ratón\"}'\n");
}

// Nothing can be escaped inside single quotes, so the quote is closed, an escaped one is written
// and a new quote is opened: it's becomes it'\''s. The shell joins the pieces into one word again.
TEST(CurlPreview, SingleQuotesInTheBodyAreClosedEscapedAndReopened) {
  EXPECT_EQ(bq::curl_preview("http://h/r", {}, R"({"p":"it's"})"),
            "curl -X POST http://h/r \\\n"
            "              -H 'Content-Type: application/json' \\\n"
            "              -d '{\"p\":\"it'\\''s\"}'\n");
}

// Further headers keep the order of the list and stand between the content type and the body. They
// are quoted by the same rule, so the double quotes inside the key need no escape while its
// apostrophe does.
TEST(CurlPreview, EachFurtherHeaderIsOneMoreLine) {
  EXPECT_EQ(bq::curl_preview("http://h/r", {"User-Agent: a/1", "Idempotency-Key: \"k'1\""}, "{}"),
            "curl -X POST http://h/r \\\n"
            "              -H 'Content-Type: application/json' \\\n"
            "              -H 'User-Agent: a/1' \\\n"
            "              -H 'Idempotency-Key: \"k'\\''1\"' \\\n"
            "              -d '{}'\n");
}

struct ShellWordCase {
  const char* name;
  friend void PrintTo(const ShellWordCase& c, std::ostream* os) { *os << c.name; }
  std::string text;
  std::string expected;
};

class ShellWord : public testing::TestWithParam<ShellWordCase> {};

TEST_P(ShellWord, QuotesOnlyWhatTheShellWouldTouch) {
  EXPECT_EQ(bq::shell_word(GetParam().text), GetParam().expected);
}

// Percent, plus, comma, equals and at signs mean nothing to the shell here and stay bare. An
// ampersand, a dollar sign with parentheses, a leading tilde or a space puts the whole word in
// quotes. Empty text must give '' because the shell would otherwise drop the word, and curl would
// lose its URL argument.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShellWord,
    testing::Values(
        ShellWordCase{"plain_url", "http://host:3001/v1/report", "http://host:3001/v1/report"},
        ShellWordCase{"user_and_percent", "https://u@h/a%20b+c,d=e", "https://u@h/a%20b+c,d=e"},
        ShellWordCase{"query_with_ampersand", "http://h/r?a=1&b=2", "'http://h/r?a=1&b=2'"},
        ShellWordCase{"command_substitution", "http://h/$(id)", "'http://h/$(id)'"},
        ShellWordCase{"single_quote", "http://h/it's", "'http://h/it'\\''s'"},
        ShellWordCase{"tilde", "~/r", "'~/r'"},
        ShellWordCase{"space", "http://h/a b", "'http://h/a b'"}, ShellWordCase{"empty", "", "''"}),
    case_name);

// The printed command, run by sh with a recording curl first in PATH, must
// hand curl exactly the URL and the body of a real send.
struct PreviewRoundTrip {
  const char* name;
  friend void PrintTo(const PreviewRoundTrip& c, std::ostream* os) { *os << c.name; }
  std::string url;
  std::string body;
};

class CurlPreviewInShell : public testing::TestWithParam<PreviewRoundTrip> {};

TEST_P(CurlPreviewInShell, PassesExactlyTheUrlAndTheBody) {
  TempDir dir;
  // The recording curl ends each argument with a zero byte. An argument can hold spaces, quotes or
  // line feeds but never a zero byte, so the record shows exactly where one ends and the next
  // begins.
  bq::test::write_script(dir.file("curl"),
                         "for argument in \"$@\"; do printf '%s\\0' \"$argument\"; done > \"" +
                             dir.file("recorded") + "\"");
  const std::string key = "Idempotency-Key: \"0f8e2c1a-6b7d-4e5f-9a1b-2c3d4e5f6a7b\"";
  const std::string preview = bq::curl_preview(GetParam().url, {key}, GetParam().body);
  // The temporary directory stands first in PATH, so the recording script is run in place of the
  // real curl and nothing is sent. The system directories follow it for anything else the shell
  // may need.
  const auto result = bq::test::run_child({"/bin/sh", "-c", preview},
                                          {{"PATH", dir.path().string() + ":/usr/bin:/bin"}});
  ASSERT_TRUE(result.exited_with(0)) << result.err;

  // The separators are built as one-character strings because a literal "\0" added to a
  // std::string counts as empty text: the addition stops at the first zero byte.
  const std::string expected = "-X" + std::string(1, '\0') + "POST" + std::string(1, '\0') +
                               GetParam().url + std::string(1, '\0') + "-H" + std::string(1, '\0') +
                               "Content-Type: application/json" + std::string(1, '\0') + "-H" +
                               std::string(1, '\0') + key + std::string(1, '\0') + "-d" +
                               std::string(1, '\0') + GetParam().body + std::string(1, '\0');
  EXPECT_EQ(bq::test::read_file(dir.file("recorded")), expected);
  EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));
}

// The injection case closes the quote itself and goes on with a command of its own; with correct
// quoting it reaches curl as plain body text. The shell_characters case does the same for
// substitutions, wildcards and redirections. An empty URL must still arrive as an argument of its
// own, or the record would be one entry short.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurlPreviewInShell,
    testing::Values(
        PreviewRoundTrip{"plain", "http://localhost:3001/v1/report", R"({"a":1})"},
        PreviewRoundTrip{"apostrophe", "http://h/r", R"({"problema":"it's broken"})"},
        PreviewRoundTrip{"injection_attempt", "http://h/r",
                         R"({"problema":"it's broken'; touch pwned; echo '"})"},
        PreviewRoundTrip{"shell_characters", "http://h/r",
                         R"({"p":"$(touch pwned) `touch pwned` \"q\" \\ ~ * ? & ; | < > # !"})"},
        PreviewRoundTrip{"non_ascii", "http://h/r", R"({"p":"Ratón ñ € 🖥"})"},
        PreviewRoundTrip{"url_with_query_and_quote", "http://h/r?a=1&b='x'; touch pwned", R"({})"},
        PreviewRoundTrip{"empty_url", "", "{}"}),
    case_name);

// ---- URLs

struct UrlCase {
  const char* name;
  friend void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }
  std::string text;
  std::string expected;  // the normal form, or "!" and the failure description
};

class RequestUrlParsing : public testing::TestWithParam<UrlCase> {};

TEST_P(RequestUrlParsing, NormalisesOrExplains) {
  const auto parsed = bq::parse_request_url(GetParam().text);
  if (const auto* url = std::get_if<bq::RequestUrl>(&parsed)) {
    EXPECT_EQ(url->text, GetParam().expected);
  } else {
    const auto& problem = std::get<bq::UrlProblem>(parsed);
    // The exclamation mark keeps the two outcomes apart, so a failure text cannot be mistaken for
    // a normal form. The problem carries only the URL and the cause; the kind "builder error" is
    // supplied here.
    EXPECT_EQ("!" + bq::describe({"builder error", problem.url, problem.cause}),
              GetParam().expected);
  }
}

// In case_default_port_dots the scheme and host become lower case, port 80 is dropped as the
// default for http, and /a/../v1 shrinks to /v1, while the query stays. Text starting with 127 has
// no scheme, since a scheme begins with a letter, but "localhost:" reads as one and is refused as
// not allowed. Only the scheme failures quote the URL. Port 99999 is over the limit of 65535.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestUrlParsing,
    testing::Values(
        UrlCase{"plain", "http://127.0.0.1:3001/v1/report", "http://127.0.0.1:3001/v1/report"},
        UrlCase{"case_default_port_dots", "HTTP://Reports.Example.COM:80/a/../v1/report?x=1",
                "http://reports.example.com/v1/report?x=1"},
        UrlCase{"https_default_port_empty_path", "https://h:443", "https://h/"},
        UrlCase{"ipv6", "http://[::1]:8080/r", "http://[::1]:8080/r"},
        UrlCase{"space_and_non_ascii_encoded", "http://h/a b/Ratón", "http://h/a%20b/Rat%c3%b3n"},
        UrlCase{"empty", "", "!builder error: relative URL without a base"},
        UrlCase{"no_scheme", "127.0.0.1:3001/v1/report",
                "!builder error: relative URL without a base"},
        UrlCase{"other_scheme", "ftp://h/r",
                "!builder error for url (ftp://h/r): URL scheme is not allowed"},
        UrlCase{"host_as_scheme", "localhost:3001/v1/report",
                "!builder error for url (localhost:3001/v1/report): URL scheme is not allowed"},
        UrlCase{"no_host", "http://", "!builder error: empty host"},
        UrlCase{"bad_port", "http://h:99999/r", "!builder error: invalid port number"}),
    case_name);

struct RedirectCase {
  const char* name;
  friend void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.name; }
  std::string location;
  std::string expected;  // "" when not usable
};

class RedirectTarget : public testing::TestWithParam<RedirectCase> {};

TEST_P(RedirectTarget, ResolvesAgainstTheRequestUrl) {
  // std::get throws if the fixed base does not parse, which would fail the test here. The base has
  // a port, two path segments and a query, so the cases can show what a target inherits.
  const auto base = std::get<bq::RequestUrl>(bq::parse_request_url("http://h:81/v1/report?q"));
  const auto target = bq::resolve_redirect(base, GetParam().location);
  // A target that cannot be used comes back empty and is compared as "", which no usable URL can
  // equal.
  EXPECT_EQ(target ? target->text : "", GetParam().expected);
}

// A path keeps the base's scheme, host and port; "next" replaces only the last segment, giving
// /v1/next, and the base's query is not carried over. "//g/y" keeps nothing but the scheme, so
// port 81 is gone. Targets get the same normal form as request URLs: port 443 is dropped for https
// and a space becomes %20.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectTarget,
    testing::Values(RedirectCase{"absolute_path", "/v2/report", "http://h:81/v2/report"},
                    RedirectCase{"relative_path", "next", "http://h:81/v1/next"},
                    RedirectCase{"other_host", "https://Other:443/x", "https://other/x"},
                    RedirectCase{"scheme_relative", "//g/y", "http://g/y"},
                    RedirectCase{"space_encoded", "/a b", "http://h:81/a%20b"},
                    RedirectCase{"ftp_not_usable", "ftp://h/file", ""},
                    RedirectCase{"empty_not_usable", "", ""}),
    case_name);

// ---- proxies

struct ProxyCase {
  const char* name;
  friend void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }
  // The variables are handed in as data, so the cases do not depend on the environment in which
  // the tests run.
  bq::ProxyVariables variables;
  std::string scheme;
  std::string host;
  std::string expected;
};

class ProxyChoice : public testing::TestWithParam<ProxyCase> {};

// An empty result means a direct connection, whether no variable applied, the value was unusable
// or the host was exempt.
TEST_P(ProxyChoice, FollowsTheVariables) {
  EXPECT_EQ(bq::choose_proxy(GetParam().variables, GetParam().scheme, GetParam().host),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProxyChoice,
    testing::Values(
        ProxyCase{"none", {}, "http", "h", ""},
        ProxyCase{"http_upper", {{"HTTP_PROXY", "http://p:3128"}}, "http", "h", "http://p:3128"},
        ProxyCase{"http_lower", {{"http_proxy", "p:8080"}}, "http", "h", "http://p:8080"},
        ProxyCase{"upper_before_lower",
                  {{"HTTP_PROXY", "http://up:1"}, {"http_proxy", "http://low:2"}},
                  "http",
                  "h",
                  "http://up:1"},
        ProxyCase{"unusable_upper_falls_to_lower",
                  {{"HTTP_PROXY", "  "}, {"http_proxy", "http://low:2"}},
                  "http",
                  "h",
                  "http://low:2"},
        ProxyCase{"http_proxy_not_for_https", {{"HTTP_PROXY", "http://p:1"}}, "https", "h", ""},
        ProxyCase{"https", {{"https_proxy", "http://s:3"}}, "https", "h", "http://s:3"},
        ProxyCase{
            "cgi_ignores_http_proxy",
            {{"HTTP_PROXY", "http://p:1"}, {"http_proxy", "http://p:1"}, {"REQUEST_METHOD", "GET"}},
            "http",
            "h",
            ""},
        ProxyCase{"cgi_keeps_https_proxy",
                  {{"HTTPS_PROXY", "http://s:3"}, {"REQUEST_METHOD", "GET"}},
                  "https",
                  "h",
                  "http://s:3"},
        ProxyCase{"all_proxy_wins",
                  {{"ALL_PROXY", "socks5h://a:9"}, {"HTTP_PROXY", "http://p:1"}},
                  "http",
                  "h",
                  "socks5h://a:9"},
        ProxyCase{"all_proxy_lower", {{"all_proxy", "http://a:9"}}, "https", "h", "http://a:9"},
        ProxyCase{"unusable_all_proxy_ignored",
                  {{"ALL_PROXY", "ftp://a:9"}, {"HTTP_PROXY", "http://p:1"}},
                  "http",
                  "h",
                  "http://p:1"},
        ProxyCase{"empty_value_ignored", {{"HTTP_PROXY", ""}}, "http", "h", ""},
        ProxyCase{"garbage_ignored", {{"HTTP_PROXY", "http://[oops"}}, "http", "h", ""},
        ProxyCase{
            "default_port_made_explicit", {{"HTTP_PROXY", "http://p"}}, "http", "h", "http://p:80"},
        ProxyCase{"credentials_kept",
                  {{"HTTP_PROXY", "http://u:pw@p:1"}},
                  "http",
                  "h",
                  "http://u:pw@p:1"},
        ProxyCase{"no_proxy_host",
                  {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "other, reports.example.com"}},
                  "http",
                  "reports.example.com",
                  ""},
        ProxyCase{"no_proxy_parent_domain",
                  {{"HTTP_PROXY", "http://p:1"}, {"no_proxy", ".example.com"}},
                  "http",
                  "a.example.com",
                  ""},
        ProxyCase{"no_proxy_not_a_suffix_match",
                  {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}},
                  "http",
                  "badexample.com",
                  "http://p:1"},
        ProxyCase{"no_proxy_upper_before_lower",
                  {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "x"}, {"no_proxy", "h"}},
                  "http",
                  "h",
                  "http://p:1"},
        ProxyCase{
            "no_proxy_star", {{"ALL_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "https", "h", ""},
        ProxyCase{"no_proxy_ip",
                  {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "127.0.0.1"}},
                  "http",
                  "127.0.0.1",
                  ""},
        ProxyCase{"no_proxy_cidr",
                  {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
                  "http",
                  "10.1.2.3",
                  ""},
        ProxyCase{"no_proxy_cidr_outside",
                  {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
                  "http",
                  "11.1.2.3",
                  "http://p:1"},
        ProxyCase{"no_proxy_ipv6",
                  {{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "::1"}},
                  "http",
                  "[::1]",
                  ""}),
    case_name);

// ---- statuses and error bodies

struct StatusTextCase {
  const char* name;
  friend void PrintTo(const StatusTextCase& c, std::ostream* os) { *os << c.name; }
  long code;
  std::string expected;
};

class StatusText : public testing::TestWithParam<StatusTextCase> {};

TEST_P(StatusText, CodeAndReasonPhrase) {
  EXPECT_EQ(bq::status_text(GetParam().code), GetParam().expected);
}

// The wording is compared exactly, so 203 is expected without a hyphen and 413 as Payload. A code
// the table does not know still shows its number, followed by a fixed marker; 431 and 306 are
// among these, so the marker can appear for codes inside the usual ranges.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusText,
    testing::Values(StatusTextCase{"not_found", 404, "404 Not Found"},
                    StatusTextCase{"payload_too_large", 413, "413 Payload Too Large"},
                    StatusTextCase{"teapot", 418, "418 I'm a teapot"},
                    StatusTextCase{"internal_error", 500, "500 Internal Server Error"},
                    StatusTextCase{"non_authoritative", 203, "203 Non Authoritative Information"},
                    StatusTextCase{"found", 302, "302 Found"},
                    StatusTextCase{"unavailable_legal", 451, "451 Unavailable For Legal Reasons"},
                    StatusTextCase{"network_auth", 511, "511 Network Authentication Required"},
                    StatusTextCase{"unknown_306", 306, "306 <unknown status code>"},
                    StatusTextCase{"unknown_431", 431, "431 <unknown status code>"},
                    StatusTextCase{"unknown_599", 599, "599 <unknown status code>"}),
    case_name);

struct BodyCase {
  const char* name;
  friend void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }
  // The raw bytes as received, in whatever encoding the case is about, whereas the expected text
  // is UTF-8.
  std::string body;
  std::string content_type;
  std::string expected;
};

class ErrorBodyText : public testing::TestWithParam<BodyCase> {};

TEST_P(ErrorBodyText, DecodedByTheCharsetOfItsContentType) {
  EXPECT_EQ(bq::decode_body_text(GetParam().body, GetParam().content_type), GetParam().expected);
}

// A byte order mark beats the charset of the header and is removed; the UTF-16 body is given with
// its length of 6 because it contains zero bytes. Latin-1 is read as windows-1252, so byte 80 is
// the euro sign. In invalid_utf8 the cut sequence E2 82 counts as one error, which with FF makes
// two replacements. The Batería literal is split because the a would otherwise be read as a
// further digit of the \xED escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorBodyText,
    testing::Values(
        BodyCase{"utf8_default", "Ratón\nlínea 2", "text/plain", "Ratón\nlínea 2"},
        BodyCase{"no_content_type", "ok", "", "ok"},
        BodyCase{"invalid_utf8", "a\xFF\xE2\x82z", "text/plain; charset=utf-8",
                 "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
        BodyCase{"latin1",
                 "Bater\xED"
                 "a",
                 "text/plain; charset=ISO-8859-1", "Batería"},
        BodyCase{"latin1_is_windows_1252", "\x80 5", "text/html; Charset=\"latin1\"", "€ 5"},
        BodyCase{"utf16_bom_wins", std::string("\xFF\xFEh\0i\0", 6), "text/plain; charset=utf-8",
                 "hi"},
        BodyCase{"utf8_bom_dropped", "\xEF\xBB\xBFok", "text/plain; charset=iso-8859-1", "ok"},
        BodyCase{"iconv_charset", "\xE9t\xE9", "text/plain; charset=iso-8859-15", "été"},
        BodyCase{"invalid_in_charset", "a\xFFz", "text/plain; charset=euc-jp", "a\xEF\xBF\xBDz"},
        BodyCase{"unknown_charset_as_utf8", "Ratón", "text/plain; charset=x-unknown", "Ratón"}),
    case_name);

// The URL is optional. Without it the whole "for url" part is left out, and the cause follows the
// kind directly after a colon.
TEST(FailureDescription, JoinsKindUrlAndCause) {
  EXPECT_EQ(bq::describe({"error sending request", "http://h/r", "operation timed out"}),
            "error sending request for url (http://h/r): operation timed out");
  EXPECT_EQ(bq::describe({"builder error", std::nullopt, "relative URL without a base"}),
            "builder error: relative URL without a base");
}

// Pins the values of a default-constructed SubmitSettings, so a change to a default shows up here.
// The identifier program is an absolute path, while the user program is a bare name that is looked
// up in PATH. The response head and the error body each have a limit of their own.
TEST(ShippedSettings, ThirtySecondLimitsAndTheRealPrograms) {
  const bq::SubmitSettings settings;
  EXPECT_EQ(settings.http_limits.response_head, std::chrono::seconds(30));
  EXPECT_EQ(settings.http_limits.error_body, std::chrono::seconds(30));
  EXPECT_EQ(settings.computer_id_program, "/usr/bin/migasfree-cid");
  EXPECT_EQ(settings.graphical_user_program, "bq-usuario-grafico");
  EXPECT_EQ(settings.ca_file, "");
}

}  // namespace
