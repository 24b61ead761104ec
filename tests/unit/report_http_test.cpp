// The HTTP delivery against real servers on 127.0.0.1 that the tests start.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <ostream>
#include <variant>

#include "report/body_text.hpp"
#include "report/http_post.hpp"
#include "report_test_support.hpp"
#include "support/process_state.hpp"
#include "support/temp_files.hpp"

namespace {

using bq::test::answer;
using bq::test::body_of;
using bq::test::header;
using bq::test::header_names;
using bq::test::ScriptedServer;
using bq::test::TempDir;
using nlohmann::json;

// Sets libcurl up once before the first test and tears it down after the last, because
// curl_global_init belongs ahead of any other libcurl use and pairs with one curl_global_cleanup.
// A fatal failure in SetUp makes googletest skip the tests rather than run them on an
// uninitialised library.
class CurlEnvironment : public testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
  void TearDown() override { curl_global_cleanup(); }
};
// Registration happens as a side effect of static initialisation, so it is done before
// RUN_ALL_TESTS. googletest takes ownership of the object; it must not be deleted here. The
// pointer itself is not used again, hence maybe_unused.
[[maybe_unused]] testing::Environment* const curl_environment =
    testing::AddGlobalTestEnvironment(new CurlEnvironment);

// The "ó" is deliberate: comparing the received body with this string also shows that non-ASCII
// text goes out byte for byte.
const std::string kBody = R"({"timestamp":"2025-03-14T09:26:53.589Z","p":"Ratón"})";
// Compared for equality with the whole list of received names, so one extra header fails a test
// just as a missing one does. The names must stay in lower case and sorted to match.
const std::vector<std::string> kPostHeaders = {"accept", "content-length", "content-type", "host",
                                               "user-agent"};

// Builds an answer with an empty body and a single Location header. Headers are an array of [name,
// value] arrays; the explicit json::array calls matter, because nlohmann::json would read a plain
// {{"Location", location}} as an object.
json redirect(int status, const std::string& location) {
  return answer(status, "Redirect", "", json::array({json::array({"Location", location})}));
}

// Unwraps an outcome that should hold a response. A failure is recorded without ending the test,
// and the default response returned lets the caller's remaining expectations run and report too.
bq::HttpResponse expect_response(const bq::HttpOutcome& outcome) {
  if (const auto* failure = std::get_if<bq::HttpFailure>(&outcome)) {
    ADD_FAILURE() << "no response: " << bq::describe(*failure);
    return {};
  }
  return std::get<bq::HttpResponse>(outcome);
}

// The counterpart of expect_response: it returns the text of the failure, which the tests compare
// in full or by prefix. With an unexpected response it returns "", so std::get never throws for
// the wrong alternative.
std::string expect_failure(const bq::HttpOutcome& outcome) {
  if (const auto* response = std::get_if<bq::HttpResponse>(&outcome)) {
    ADD_FAILURE() << "unexpected response " << response->status;
    return "";
  }
  return bq::describe(std::get<bq::HttpFailure>(outcome));
}

TEST(PostJson, SuccessEndsTheExchangeAtTheHeadWithOnlyOurHeaders) {
  // The head announces a body that never comes: reading it would hang.
  json route = answer(201, "Created", "never sent");
  route["mode"] = "head_only";
  ScriptedServer server({{"/v1/report", route}});

  const auto response = expect_response(bq::post_json(server.url("/v1/report"), kBody, {}));
  EXPECT_EQ(response.status, 201);
  // nullopt means that the body was not read, which differs from the "" an error answer with an
  // empty body yields.
  EXPECT_EQ(response.body, std::nullopt);
  // The server's own view of the exchange: the client closed the connection after the head instead
  // of waiting for the announced body.
  EXPECT_EQ(server.wait_for_event(), "closed_after_head");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["method"], "POST");
  EXPECT_EQ(requests[0]["target"], "/v1/report");
  EXPECT_EQ(requests[0]["version"], "HTTP/1.1");
  EXPECT_EQ(header_names(requests[0]), kPostHeaders);
  EXPECT_EQ(header(requests[0], "accept"), "*/*");
  EXPECT_EQ(header(requests[0], "content-type"), "application/json");
  // The port belongs in the Host header because the server does not listen on HTTP's default port.
  EXPECT_EQ(header(requests[0], "host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(header(requests[0], "user-agent"),
            std::string("bq-wuq-pc-check-form/") + BQ_PROJECT_VERSION);
  EXPECT_EQ(body_of(requests[0]), kBody);
}

// libcurl can add "Expect: 100-continue" to a large HTTP/1.1 post and hold the body back for an
// interim answer. The exact header list shows that this does not happen for a body of 300008 bytes
// (6 + 300000 + 2).
TEST(PostJson, LargeBodyGoesAtOnceWithoutExpect) {
  ScriptedServer server({{"/v1/report", answer(200, "OK")}});
  const std::string body = "{\"p\":\"" + std::string(300000, 'x') + "\"}";
  EXPECT_EQ(expect_response(bq::post_json(server.url("/v1/report"), body, {})).status, 200);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(header_names(requests[0]), kPostHeaders);
  EXPECT_EQ(body_of(requests[0]), body);
}

// An answer that is neither a success nor a redirect to follow, with the status and decoded body
// that post_json must hand back.
struct ErrorAnswerCase {
  const char* name;
  // googletest finds this friend by argument-dependent lookup and prints the case's name on
  // failure instead of a dump of the struct's bytes.
  friend void PrintTo(const ErrorAnswerCase& c, std::ostream* os) { *os << c.name; }
  json route;
  long expected_status;
  std::string expected_body;
};

class PostJsonErrorAnswer : public testing::TestWithParam<ErrorAnswerCase> {};

TEST_P(PostJsonErrorAnswer, ComesBackWithItsBodyAsText) {
  ScriptedServer server({{"/v1/report", GetParam().route}});
  const auto response = expect_response(bq::post_json(server.url("/v1/report"), kBody, {}));
  EXPECT_EQ(response.status, GetParam().expected_status);
  // The response's body is optional, and an empty optional equals no string. The case with an
  // empty body therefore demands that the body was read and found empty, not skipped.
  EXPECT_EQ(response.body, GetParam().expected_body);
  // A single request shows that the answer was final: neither retried nor, for the 3xx cases,
  // followed.
  EXPECT_EQ(server.requests().size(), 1u);
}

// In latin1_body the byte 0xED is "í" in ISO-8859-1 but would be malformed UTF-8 before 0x61, so
// "Batería" comes out only if the charset of Content-Type is honoured. The last two cases mark
// where following stops: a 302 lacking Location and a 300 that has one both come back as ordinary
// answers.
INSTANTIATE_TEST_SUITE_P(
    Cases, PostJsonErrorAnswer,
    testing::Values(
        ErrorAnswerCase{"not_found_empty", answer(404, "Not Found"), 404, ""},
        ErrorAnswerCase{"server_error_multiline",
                        answer(500, "Internal Server Error", "first line\nsecond line\n"), 500,
                        "first line\nsecond line\n"},
        ErrorAnswerCase{
            "latin1_body",
            {{"status", 400},
             {"reason", "Bad Request"},
             {"body_hex", "4261746572ed61"},
             {"headers",
              json::array({json::array({"Content-Type", "text/plain; charset=iso-8859-1"})})}},
            400,
            "Batería"},
        ErrorAnswerCase{"redirect_without_location", answer(302, "Found", "moved"), 302, "moved"},
        ErrorAnswerCase{"multiple_choices_not_followed",
                        answer(300, "Multiple Choices", "pick",
                               json::array({json::array({"Location", "/v1/report"})})),
                        300, "pick"}),
    [](const auto& info) { return std::string(info.param.name); });

// A redirect the client will not follow, and why: no answer, a failed redirect.
struct UnfollowedCase {
  const char* name;
  friend void PrintTo(const UnfollowedCase& c, std::ostream* os) { *os << c.name; }
  // Sent as the Location header exactly as written, valid or not.
  std::string location;
  // The part of the message after the fixed prefix and the URL.
  std::string cause;
};

class PostJsonUnfollowedRedirect : public testing::TestWithParam<UnfollowedCase> {};

// The message names the URL that sent the redirect, not the target it pointed to. The single
// request shows that the failure is not followed by another try.
TEST_P(PostJsonUnfollowedRedirect, IsARedirectFailure) {
  ScriptedServer server({{"/v1/report", redirect(302, GetParam().location)}});
  const std::string url = server.url("/v1/report");
  EXPECT_EQ(expect_failure(bq::post_json(url, kBody, {})),
            "error following redirect for url (" + url + "): " + GetParam().cause);
  EXPECT_EQ(server.requests().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PostJsonUnfollowedRedirect,
    testing::Values(
        UnfollowedCase{"ftp", "ftp://127.0.0.1/r", "redirect to a ftp: URL, which is not followed"},
        UnfollowedCase{"file", "file:///etc/passwd",
                       "redirect to a file: URL, which is not followed"},
        UnfollowedCase{"malformed", "http://[::1/r", "redirect to a Location that is no valid URL"},
        UnfollowedCase{"no_host", "http://", "redirect to a Location that is no valid URL"},
        UnfollowedCase{"empty", "", "redirect to a Location that is no valid URL"}),
    [](const auto& info) { return std::string(info.param.name); });

// An answer head over libcurl's limits (100 KiB a line, 300 KiB in all)
// says what was too large, not "Out of memory".
struct LargeHeadCase {
  const char* name;
  friend void PrintTo(const LargeHeadCase& c, std::ostream* os) { *os << c.name; }
  int header_count;
  size_t header_size;
};

class PostJsonLargeHead : public testing::TestWithParam<LargeHeadCase> {};

TEST_P(PostJsonLargeHead, SaysTheHeadIsTooLarge) {
  json headers = json::array();
  for (int i = 0; i < GetParam().header_count; ++i) {
    // As headers is an array, the two-element list is appended as one [name, value] pair; on an
    // object the same call would insert a key.
    headers.push_back({"X-Filler-" + std::to_string(i), std::string(GetParam().header_size, 'a')});
  }
  ScriptedServer server({{"/v1/report", answer(201, "Created", "", headers)}});
  const std::string url = server.url("/v1/report");
  const std::string description = expect_failure(bq::post_json(url, kBody, {}));
  EXPECT_TRUE(description.starts_with("error sending request for url (" + url +
                                      "): answer head too large: "))
      << description;
  // Searching for "emory" catches both "Memory" and "memory".
  EXPECT_EQ(description.find("emory"), std::string::npos) << description;
}

// Each case crosses one limit only. A single line of 200 KiB is over the 100 KiB for a line but
// under the 300 KiB for the head; 400 lines of 1 KiB are each short but add up to more than 400
// KiB.
INSTANTIATE_TEST_SUITE_P(Cases, PostJsonLargeHead,
                         testing::Values(LargeHeadCase{"one_line_of_200_kib", 1, 200 * 1024},
                                         LargeHeadCase{"400_lines_of_1_kib", 400, 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// The body has 65535 + 2 + 3 = 65540 bytes. A cut at 65536 would leave the lone first byte of "é",
// so that byte is dropped as well: 65535 bytes are kept and 65540 - 65535 = 5 are counted as not
// kept.
TEST(PostJson, ErrorBodyIsKeptToSixtyFourKibibytesCutAtACharacter) {
  // 65535 bytes, then "é" (two bytes) across the limit, then three more.
  const std::string body = std::string(65535, 'a') + "\xC3\xA9xyz";
  ScriptedServer server({{"/v1/report", answer(500, "Internal Server Error", body)}});
  const auto response = expect_response(bq::post_json(server.url("/v1/report"), kBody, {}));
  EXPECT_EQ(response.body, std::string(65535, 'a'));
  EXPECT_EQ(response.body_bytes_not_kept, 5u);
}

// The result is how many bytes at the end belong to an unfinished character: three of a four-byte
// sequence give 3, the complete sequence gives 0. An empty content type is treated as UTF-8 unless
// the text starts with a byte order mark. In ISO-8859-1 every byte is a whole character, so
// nothing is ever cut off.
TEST(IncompleteTail, CountsTheBytesOfACharacterCutOff) {
  EXPECT_EQ(bq::incomplete_tail("abc", ""), 0u);
  EXPECT_EQ(bq::incomplete_tail("ab\xC3", "text/plain"), 1u);
  EXPECT_EQ(bq::incomplete_tail("ab\xC3\xA9", ""), 0u);
  EXPECT_EQ(bq::incomplete_tail("a\xF0\x9F\x94", ""), 3u);
  EXPECT_EQ(bq::incomplete_tail("a\xF0\x9F\x94\x8B", ""), 0u);
  EXPECT_EQ(bq::incomplete_tail("a\xE2\x80", "text/plain; charset=utf-8"), 2u);
  EXPECT_EQ(bq::incomplete_tail("ab\xE9", "text/plain; charset=iso-8859-1"), 0u);
  // FF FE is the UTF-16 little-endian byte order mark. Units are then two bytes long, and one odd
  // byte is left at the end. The literal is split because "\xFEa" would be read as one longer hex
  // escape.
  EXPECT_EQ(bq::incomplete_tail("\xFF\xFE"
                                "a\0b",
                                ""),
            1u);
}

// The same head-only server as in the success test, but an error status makes the client wait for
// the body. Running out of that time costs only the body: the status is still returned, as a
// response and not as a failure.
TEST(PostJson, ErrorBodyThatNeverArrivesIsUnreadAfterItsLimit) {
  json route = answer(500, "Internal Server Error", "never sent");
  route["mode"] = "head_only";
  ScriptedServer server({{"/v1/report", route}});
  bq::HttpSettings settings;
  // Short, so that the test does not wait for the default limit.
  settings.limits.error_body = std::chrono::milliseconds(500);
  const auto response = expect_response(bq::post_json(server.url("/v1/report"), kBody, settings));
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, std::nullopt);
}

// With no head at all there is no status to report, so here the timeout is a failure, not a
// response without a body.
TEST(PostJson, ServerThatNeverAnswersTimesOut) {
  ScriptedServer server({{"/v1/report", json{{"mode", "hang"}}}});
  bq::HttpSettings settings;
  settings.limits.response_head = std::chrono::milliseconds(500);
  EXPECT_EQ(
      expect_failure(bq::post_json(server.url("/v1/report"), kBody, settings)),
      "error sending request for url (" + server.url("/v1/report") + "): operation timed out");
}

// The whole text is compared, including Linux's number for ECONNREFUSED, so the test is tied to
// that platform.
TEST(PostJson, ClosedPortFailsToConnect) {
  const std::string url = "http://127.0.0.1:" + std::to_string(bq::test::closed_port()) + "/r";
  EXPECT_EQ(expect_failure(bq::post_json(url, kBody, {})),
            "error sending request for url (" + url +
                "): error trying to connect: tcp connect error: Connection refused (os error 111)");
}

// The empty string cannot be parsed, so its message has no URL to name; the second message does.
// The scheme has to be refused explicitly because libcurl can itself handle file: URLs.
TEST(PostJson, UnusableUrlsFailBeforeAnyTraffic) {
  EXPECT_EQ(expect_failure(bq::post_json("", kBody, {})),
            "builder error: relative URL without a base");
  EXPECT_EQ(expect_failure(bq::post_json("file:///etc/passwd", kBody, {})),
            "builder error for url (file:///etc/passwd): URL scheme is not allowed");
}

struct RedirectMethodCase {
  const char* name;
  friend void PrintTo(const RedirectMethodCase& c, std::ostream* os) { *os << c.name; }
  int status;
  // True where the status obliges the client to keep method and body (307 and 308); false where
  // the next request becomes a GET.
  bool repeats_post;
};

class PostJsonRedirect : public testing::TestWithParam<RedirectMethodCase> {};

TEST_P(PostJsonRedirect, ChangesToGetOrRepeatsThePost) {
  ScriptedServer server(
      {{"/start", redirect(GetParam().status, "/end")}, {"/end", answer(201, "Created")}});
  EXPECT_EQ(expect_response(bq::post_json(server.url("/start"), kBody, {})).status, 201);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The relative Location "/end" was resolved against the URL of the first request.
  EXPECT_EQ(requests[1]["target"], "/end");
  if (GetParam().repeats_post) {
    EXPECT_EQ(requests[1]["method"], "POST");
    EXPECT_EQ(header_names(requests[1]), kPostHeaders);
    EXPECT_EQ(body_of(requests[1]), kBody);
  } else {
    EXPECT_EQ(requests[1]["method"], "GET");
    // The headers that describe a body must disappear together with the body.
    EXPECT_EQ(header_names(requests[1]),
              (std::vector<std::string>{"accept", "host", "user-agent"}));
    EXPECT_EQ(body_of(requests[1]), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PostJsonRedirect,
                         testing::Values(RedirectMethodCase{"moved_301", 301, false},
                                         RedirectMethodCase{"found_302", 302, false},
                                         RedirectMethodCase{"see_other_303", 303, false},
                                         RedirectMethodCase{"temporary_307", 307, true},
                                         RedirectMethodCase{"permanent_308", 308, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// /r0 redirects to /r1 and so on up to /r<count - 1>; /r<count> answers 201.
bq::test::Routes redirect_chain(int count) {
  bq::test::Routes routes;
  for (int i = 0; i < count; ++i) {
    // 307 keeps the POST and its body through every hop, which the check of the last request in
    // NineRedirectsInARowAreFollowed relies on.
    routes["/r" + std::to_string(i)] = redirect(307, "/r" + std::to_string(i + 1));
  }
  routes["/r" + std::to_string(count)] = answer(201, "Created");
  return routes;
}

// Nine redirects make ten requests, /r0 to /r9, the last of which is answered with 201.
TEST(PostJson, NineRedirectsInARowAreFollowed) {
  ScriptedServer server(redirect_chain(9));
  EXPECT_EQ(expect_response(bq::post_json(server.url("/r0"), kBody, {})).status, 201);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 10u);
  EXPECT_EQ(requests[9]["target"], "/r9");
  EXPECT_EQ(body_of(requests[9]), kBody);
}

// /r9 sends the tenth redirect, to /r10, which is never requested: the server sees ten requests,
// and the error names /r9 as the page that redirected once too often. Together with the previous
// test this fixes the limit from both sides.
TEST(PostJson, TenthRedirectEndsTheAttempt) {
  ScriptedServer server(redirect_chain(10));
  EXPECT_EQ(expect_failure(bq::post_json(server.url("/r0"), kBody, {})),
            "error following redirect for url (" + server.url("/r9") + "): too many redirects");
  EXPECT_EQ(server.requests().size(), 10u);
}

TEST(PostJson, RedirectTimeCountsTowardsTheHeadLimit) {
  // Every hop answers; the chain as a whole outlasts the limit only because the last one hangs.
  auto routes = redirect_chain(3);
  // Replaces the final 201 of the chain, so the three redirects are answered and the fourth
  // request gets no head.
  routes["/r3"] = {{"mode", "hang"}};
  ScriptedServer server(routes);
  bq::HttpSettings settings;
  settings.limits.response_head = std::chrono::milliseconds(500);
  // The error names the hop that was under way, /r3, not the URL the caller passed.
  EXPECT_EQ(expect_failure(bq::post_json(server.url("/r0"), kBody, settings)),
            "error sending request for url (" + server.url("/r3") + "): operation timed out");
}

// The server's certificate, whether the client trusts it, and what comes of it.
struct TlsCase {
  const char* name;
  friend void PrintTo(const TlsCase& c, std::ostream* os) { *os << c.name; }
  const char* subject_alt_name;
  bool trusted;
  const char* failure_mentions;  // nullptr: the report is delivered
};

class PostJsonTls : public testing::TestWithParam<TlsCase> {};

TEST_P(PostJsonTls, DeliversOnlyToAVerifiedServer) {
  const TlsCase& c = GetParam();
  TempDir dir;
  const auto certificate = bq::test::make_self_signed_certificate(dir, c.subject_alt_name);
  ScriptedServer server({{"/v1/report", answer(201, "Created")}}, certificate);
  bq::HttpSettings settings;
  // A self-signed certificate is its own issuer, so giving the client the certificate itself as CA
  // file is enough to make it trusted.
  if (c.trusted) settings.ca_file = certificate.cert_file;
  const auto outcome = bq::post_json(server.url("/v1/report"), kBody, settings);
  const auto requests = server.requests();

  if (!c.failure_mentions) {
    EXPECT_EQ(expect_response(outcome).status, 201);
    ASSERT_EQ(requests.size(), 1u);
    // Also holds when no protocol was negotiated by ALPN; the version check below settles that
    // HTTP/1.1 was spoken.
    EXPECT_NE(requests[0]["alpn"], "h2");  // the server offered h2 first
    EXPECT_EQ(requests[0]["version"], "HTTP/1.1");
    EXPECT_EQ(body_of(requests[0]), kBody);
    return;
  }
  const std::string description = expect_failure(outcome);
  EXPECT_TRUE(description.starts_with("error sending request for url (" + server.url("/v1/report") +
                                      "): error trying to connect: "))
      << description;
  EXPECT_NE(description.find(c.failure_mentions), std::string::npos) << description;
  // The report must not leave the client before the server is verified, so a failed handshake
  // leaves no request behind.
  EXPECT_TRUE(requests.empty());
}

// The last case trusts the certificate but finds another host's name in it. It shows that trust
// alone is not enough, and its message must mention the address that was looked for.
INSTANTIATE_TEST_SUITE_P(Cases, PostJsonTls,
                         testing::Values(TlsCase{"trusted_carries_the_post_over_http_1_1",
                                                 "IP:127.0.0.1", true, nullptr},
                                         TlsCase{"self_signed_fails_verification", "IP:127.0.0.1",
                                                 false, "certificate"},
                                         TlsCase{"certificate_for_another_host_fails",
                                                 "DNS:reports.example.test", true, "127.0.0.1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The origin would answer 500, so the 201 can only have come from the proxy.
TEST(PostJsonProxy, HttpProxyReceivesTheRequest) {
  ScriptedServer origin({{"/v1/report", answer(500, "Internal Server Error")}});
  // The "*" route is needed because a proxied request does not carry a plain path as its target.
  ScriptedServer proxy({{"*", answer(201, "Created")}});
  bq::HttpSettings settings;
  settings.proxy_variables = {{"HTTP_PROXY", proxy.url("")}};
  EXPECT_EQ(expect_response(bq::post_json(origin.url("/v1/report"), kBody, settings)).status, 201);
  const auto requests = proxy.requests();
  ASSERT_EQ(requests.size(), 1u);
  // A plain HTTP request through a proxy carries the absolute URL as its target.
  EXPECT_EQ(requests[0]["target"], origin.url("/v1/report"));
  // libcurl normally adds a Proxy-Connection header to such requests; the exact list shows that it
  // is absent.
  EXPECT_EQ(header_names(requests[0]), kPostHeaders);
  EXPECT_EQ(body_of(requests[0]), kBody);
  EXPECT_TRUE(origin.requests().empty());
}

TEST(PostJsonProxy, NoProxyGoesDirect) {
  ScriptedServer origin({{"/v1/report", answer(201, "Created")}});
  ScriptedServer proxy({{"*", answer(500, "Internal Server Error")}});
  bq::HttpSettings settings;
  settings.proxy_variables = {{"HTTP_PROXY", proxy.url("")}, {"NO_PROXY", "localhost,127.0.0.1"}};
  EXPECT_EQ(expect_response(bq::post_json(origin.url("/v1/report"), kBody, settings)).status, 201);
  EXPECT_EQ(origin.requests().size(), 1u);
  EXPECT_TRUE(proxy.requests().empty());
}

// libcurl by default takes http_proxy, in lower case only, and ALL_PROXY from the process
// environment. Both are set here while the settings name no proxy, so a request reaching the proxy
// would mean that libcurl had looked for itself.
TEST(PostJsonProxy, LibcurlNeverReadsTheProxyVariablesItself) {
  ScriptedServer origin({{"/v1/report", answer(201, "Created")}});
  ScriptedServer proxy({{"*", answer(500, "Internal Server Error")}});
  bq::test::ScopedEnv http_proxy("http_proxy", proxy.url(""));
  bq::test::ScopedEnv all_proxy("ALL_PROXY", proxy.url(""));
  EXPECT_EQ(expect_response(bq::post_json(origin.url("/v1/report"), kBody, {})).status, 201);
  EXPECT_TRUE(proxy.requests().empty());
}

}  // namespace
