/*
 * Performs one HTTP request with libcurl and turns what arrives into an answer or a failure cause.
 * run_hop sets up an easy handle, drives it through the caller's multi handle and judges the end
 * from HopState, which the two callbacks fill during the transfer. The header callback decides at
 * the end of the head whether a body is read, so a transfer it stops on purpose is still a full
 * answer. Two deadlines apply in turn: the request's for the head, then one for the body that
 * starts when the head ends.
 */
#include "report/http_hop.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string_view>

#include "common/ascii_text.hpp"
#include "common/process_status.hpp"
#include "report/body_text.hpp"
#include "report/curl_handles.hpp"
#include "report/idempotency_key.hpp"
#include "report/status_text.hpp"

namespace bq {
namespace {

using Clock = std::chrono::steady_clock;

// Of an error body, the first 64 KiB are kept; the rest is read and counted.
constexpr size_t kKeptBodyBytes = 64 * 1024;

// What the callbacks learn while libcurl reads the answer.
struct HopState {
  // Borrowed from run_hop's parameter, which outlives the transfer.
  const HopRequest* request = nullptr;
  long status = 0;
  std::string content_type;
  std::optional<std::string> location;
  std::optional<std::string> retry_after;
  // Set once a head with status 200 or above has ended. From then on run_hop returns an answer,
  // whatever result code libcurl gives.
  bool head_done = false;
  bool reading_body = false;
  // Has a meaning only while reading_body is true.
  Clock::time_point body_deadline;
  // At most one of `redirect` and `redirect_problem` is set; both stay empty for an answer that is
  // no redirect.
  std::optional<RequestUrl> redirect;
  std::optional<std::string> redirect_problem;
  std::string body;
  uint64_t body_bytes_not_kept = 0;
};

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// In "HTTP/1.1 404 Not Found" the space is at index 8 and the digits at 9 to 11. "HTTP/1.1 404"
// without a reason is long enough too. Anything else gives 0, which on_header_line passes over
// like an interim head because it is below 200.
long parse_status_line(std::string_view line) {
  // "HTTP/1.1 404 Not Found"
  const size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  long status = 0;
  for (char c : line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// Returning anything but `size` makes libcurl end the transfer; we do so at
// the end of a head whose body we do not want.
size_t on_header_line(char* data, size_t size, size_t count, void* user_data) {
  auto& state = *static_cast<HopState*>(user_data);
  const size_t length = size * count;
  const std::string_view line(data, length);
  try {
    // Each status line starts a new head, so fields of an interim head must not leak into the
    // final one.
    if (line.substr(0, 5) == "HTTP/") {
      state.status = parse_status_line(line);
      state.content_type.clear();
      state.location.reset();
      state.retry_after.reset();
      return length;
    }
    if (trim_ascii_whitespace(line).empty()) {
      if (state.status < 200) return length;  // an interim head such as 100 Continue
      state.head_done = true;
      // A redirect without a Location is a final answer; one whose
      // Location cannot be followed is a failed redirect, not an answer.
      if (is_redirect_status(state.status) && state.location) {
        state.redirect = resolve_redirect(state.request->url, *state.location);
        if (!state.redirect) state.redirect_problem = redirect_problem(*state.location);
        // Ends the transfer here, since the body of a redirect is of no use.
        return 0;
      }
      // For a success the status is the whole answer; the transfer ends before its body, and the
      // callback gets no body deadline.
      if (is_success_status(state.status)) {
        if (state.request->on_final_head) state.request->on_final_head(state.status, std::nullopt);
        return 0;
      }
      state.reading_body = true;
      // Counted from now, not from the start of the request, so a slow head does not shorten the
      // time for the body. It is set before the callback below, which passes it on.
      state.body_deadline = Clock::now() + state.request->body_limit;
      if (state.request->on_final_head) {
        state.request->on_final_head(state.status, state.body_deadline);
      }
      return length;
    }
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view name = trim_ascii_whitespace(line.substr(0, colon));
      const std::string_view value = trim_ascii_whitespace(line.substr(colon + 1));
      if (equals_ignoring_ascii_case(name, "content-type")) state.content_type = value;
      if (equals_ignoring_ascii_case(name, "location")) state.location = std::string(value);
      if (equals_ignoring_ascii_case(name, "retry-after")) state.retry_after = std::string(value);
    }
    return length;
  } catch (...) {
    // An exception must not unwind through libcurl's C code, so it becomes a stopped transfer.
    return 0;
  }
}

// Keeps what still fits and counts the rest: with 65000 bytes held and 1000 arriving, 536 are kept
// and 464 counted. It returns the full length even for dropped bytes, because a smaller number
// would make libcurl end the transfer.
size_t on_body_data(char* data, size_t size, size_t count, void* user_data) {
  auto& state = *static_cast<HopState*>(user_data);
  try {
    const size_t length = size * count;
    if (state.reading_body) {
      const size_t kept = std::min(length, kKeptBodyBytes - state.body.size());
      state.body.append(data, kept);
      state.body_bytes_not_kept += length - kept;
    }
    return length;
  } catch (...) {
    return 0;
  }
}

// Prefers the message libcurl left in the buffer and falls back to its general text for the code.
// The easy handle must still exist, as the connect case queries it.
std::string failure_cause(CURL* easy, CURLcode code, const char* error_buffer) {
  const std::string detail = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(code);
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return "operation timed out";
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return "error trying to connect: dns error: " + detail;
    case CURLE_COULDNT_CONNECT: {
      long os_errno = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
      // Zero means no system error was recorded, and libcurl's own text is used instead.
      if (os_errno != 0) {
        return "error trying to connect: tcp connect error: " +
               os_error_text(static_cast<int>(os_errno));
      }
      return "error trying to connect: tcp connect error: " + detail;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
      return "error trying to connect: " + detail;
    case CURLE_GOT_NOTHING:
      return "connection closed before message completed";
    // libcurl's answer to a header line longer than it takes (100 KiB);
    // in the head, a real lack of memory is far less likely.
    case CURLE_OUT_OF_MEMORY:
#if LIBCURL_VERSION_NUM >= 0x080600
    case CURLE_TOO_LARGE:
#endif
      return "answer head too large: " +
             (error_buffer[0] != '\0' ? detail : "a header line is longer than 100 KiB");
    case CURLE_RECV_ERROR:
      // The head as a whole over libcurl's limit: "Too large response headers: <size> > <limit>".
      if (detail.starts_with("Too large")) return "answer head too large: " + detail;
      return detail;
    default:
      return detail;
  }
}

// Returns false if any option was refused. libcurl keeps plain pointers to the POST data, the
// header lists, the error buffer and `state`, so the caller must keep them alive until the
// transfer is over.
bool configure(CURL* easy, const HopRequest& request, HopState& state, curl_slist* headers,
               curl_slist* proxy_headers, char* error_buffer) {
  bool ok = true;
  // Later options are still applied after a refusal, but `ok` cannot become true again.
  auto set = [&ok](CURLcode code) { ok = ok && code == CURLE_OK; };
  set(curl_easy_setopt(easy, CURLOPT_URL, request.url.text.c_str()));
  set(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)));
  set(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));  // redirects are ours to follow
  set(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
  // Always given explicitly, so libcurl never consults the proxy variables itself.
  set(curl_easy_setopt(easy, CURLOPT_PROXY, request.proxy.c_str()));
  set(curl_easy_setopt(easy, CURLOPT_NOPROXY, ""));
  set(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers));
  set(curl_easy_setopt(easy, CURLOPT_PROXYHEADER, proxy_headers));
  // The body's size is given explicitly, so one that holds zero bytes is sent whole.
  if (request.body) {
    set(curl_easy_setopt(easy, CURLOPT_POST, 1L));
    set(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body->data()));
    set(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size())));
  } else {
    set(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
  }
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
  // The directory is cleared along with setting the file, so default certificates there do not add
  // to the chosen ones.
  if (!request.ca_file.empty()) {
    set(curl_easy_setopt(easy, CURLOPT_CAINFO, request.ca_file.c_str()));
    set(curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr));
  }
  set(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header_line));
  set(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state));
  set(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body_data));
  set(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state));
  set(curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer));
  return ok;
}

// A GET, such as one after a redirect, carries neither the content type nor the idempotency key.
HeaderList request_headers(bool with_body, const std::string& idempotency_key) {
  // Our headers; the empty "Expect:" stops libcurl's 100-continue wait.
  HeaderList list(curl_slist_append(nullptr, "accept: */*"));
  append_header(list, user_agent_header().c_str());
  if (with_body) append_header(list, "content-type: application/json");
  if (with_body && !idempotency_key.empty()) {
    append_header(list, idempotency_key_header(idempotency_key).c_str());
  }
  append_header(list, "Expect:");
  return list;
}

}  // namespace

HopOutcome run_hop(CURLM* multi, const HopRequest& request) {
  // Everything the easy handle points to is declared first, so it outlives the handle.
  HeaderList headers = request_headers(request.body != nullptr, request.idempotency_key);
  // libcurl adds "Proxy-Connection: Keep-Alive" when talking to a proxy.
  HeaderList proxy_headers(curl_slist_append(nullptr, "Proxy-Connection:"));
  // Starts zeroed, since failure_cause takes an empty first character as "no message".
  char error_buffer[CURL_ERROR_SIZE] = {};
  HopState state;
  state.request = &request;
  EasyHandle easy(curl_easy_init());
  // The checks run in this order so that configure sees only a valid handle and valid lists.
  if (!easy || !headers || !proxy_headers ||
      !configure(easy.get(), request, state, headers.get(), proxy_headers.get(), error_buffer) ||
      curl_multi_add_handle(multi, easy.get()) != CURLM_OK) {
    return HopFailure{"could not set up the request"};
  }

  bool finished = false;
  bool timed_out = false;
  CURLcode result = CURLE_OK;
  // Each pass lets libcurl work, collects its messages and only then looks at the clock, so a
  // transfer that finishes just at the deadline counts as finished.
  while (!finished) {
    int running = 0;
    curl_multi_perform(multi, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
        finished = true;
        // Copied now, because the message does not survive removing the handle.
        result = message->data.result;
      }
    }
    if (finished) break;
    // The header callback may have run inside curl_multi_perform, so the deadline is chosen anew
    // on each pass.
    const auto deadline = state.reading_body ? state.body_deadline : request.head_deadline;
    const auto now = Clock::now();
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    // The cast drops fractions: 0.4 ms left becomes 0, and the added 1 prevents a busy loop until
    // the deadline. A single wait is at most 1000 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    // libcurl shortens the wait to its own next timer.
    curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long>(left.count() + 1, 1000)),
                    nullptr);
  }
  // Also abandons a transfer that timed out. It comes before `easy` is destroyed, as libcurl
  // requires.
  curl_multi_remove_handle(multi, easy.get());

  if (!state.head_done) {
    // Tested first, because after a timeout `result` still holds its initial CURLE_OK.
    if (timed_out) return HopFailure{"operation timed out"};
    if (result == CURLE_OK) return HopFailure{"connection closed before message completed"};
    return HopFailure{failure_cause(easy.get(), result, error_buffer)};
  }
  // The body starts as nullopt and is filled only if it was read to its end.
  HopAnswer answer{state.status,           state.redirect,   std::nullopt, 0,
                   state.redirect_problem, state.retry_after};
  // A timeout or broken connection in the body leaves the status and retry_after valid but gives
  // no part of the text.
  if (state.reading_body && finished && result == CURLE_OK) {
    answer.body_bytes_not_kept = state.body_bytes_not_kept;
    if (answer.body_bytes_not_kept > 0) {
      // Cut at a character's start, so the text ends with what was sent.
      const size_t partial = incomplete_tail(state.body, state.content_type);
      state.body.resize(state.body.size() - partial);
      // Trimmed bytes count as not kept: 5000 dropped and 2 trimmed make 5002, so kept and dropped
      // bytes still add up to what arrived.
      answer.body_bytes_not_kept += partial;
    }
    answer.body = decode_body_text(state.body, state.content_type);
  }
  return answer;
}

}  // namespace bq
