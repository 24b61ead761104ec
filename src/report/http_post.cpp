#include "report/http_post.hpp"

#include <curl/curl.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "report/curl_handles.hpp"
#include "report/http_hop.hpp"
#include "report/request_url.hpp"

namespace bq {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 9;

// How long past the deadline the caller waits for the worker's own report.
// Either says the same (the deadline passed); the worker may be stuck in
// libcurl waiting for its resolver thread, so the wait is short.
constexpr std::chrono::milliseconds kWorkerGrace{50};

// Shared by the caller and the worker. The worker may outlive the call
// (libcurl can block in a name lookup that nothing interrupts), so it owns
// copies of everything it needs and the state lives as long as either side.
struct Exchange {
  Exchange(RequestUrl start, std::string body, HttpSettings settings, std::string idempotency_key)
      : start(std::move(start)),
        body(std::move(body)),
        idempotency_key(std::move(idempotency_key)),
        settings(std::move(settings)),
        head_deadline(Clock::now() + this->settings.limits.response_head),
        late_outcome(HttpFailure{"error sending request", this->start.text, "operation timed out"}),
        deadline(head_deadline) {}

  const RequestUrl start;
  const std::string body;
  const std::string idempotency_key;
  const HttpSettings settings;
  const Clock::time_point head_deadline;

  std::mutex mutex;
  std::condition_variable done;
  std::optional<HttpOutcome> outcome;
  // What the caller reports when the worker is late, and until when it waits.
  HttpOutcome late_outcome;
  Clock::time_point deadline;

  void hop_started(const std::string& url) {
    std::lock_guard lock(mutex);
    late_outcome = HttpFailure{"error sending request", url, "operation timed out"};
  }

  // The final head arrived: its status is the answer even if the body never
  // comes, and reading an error body has a deadline of its own.
  void head_arrived(long status, std::optional<Clock::time_point> body_deadline) {
    std::lock_guard lock(mutex);
    late_outcome = HttpResponse{status, std::nullopt, 0};
    if (body_deadline) deadline = *body_deadline;
  }

  void finish(HttpOutcome result) {
    {
      std::lock_guard lock(mutex);
      outcome = std::move(result);
    }
    done.notify_all();
  }
};

HttpOutcome exchange(Exchange& shared) {
  MultiHandle multi(curl_multi_init());
  if (!multi) return HttpFailure{"builder error", std::nullopt, "could not create the HTTP client"};

  HopRequest request;
  request.url = shared.start;
  request.body = &shared.body;
  request.ca_file = shared.settings.ca_file;
  request.idempotency_key = shared.idempotency_key;
  request.head_deadline = shared.head_deadline;
  request.body_limit = shared.settings.limits.error_body;
  request.on_final_head = [&shared](long status, std::optional<Clock::time_point> body_deadline) {
    shared.head_arrived(status, body_deadline);
  };
  int redirects = 0;
  while (true) {
    shared.hop_started(request.url.text);
    request.proxy =
        choose_proxy(shared.settings.proxy_variables, request.url.scheme, request.url.host);
    HopOutcome outcome = run_hop(multi.get(), request);
    if (auto* failure = std::get_if<HopFailure>(&outcome)) {
      return HttpFailure{"error sending request", request.url.text, failure->cause};
    }
    auto& answer = std::get<HopAnswer>(outcome);
    if (answer.redirect_problem) {
      return HttpFailure{"error following redirect", request.url.text, *answer.redirect_problem};
    }
    if (!answer.redirect) {
      return HttpResponse{answer.status, std::move(answer.body), answer.body_bytes_not_kept,
                          std::move(answer.retry_after)};
    }
    if (redirects == kMaxRedirects) {
      return HttpFailure{"error following redirect", request.url.text, "too many redirects"};
    }
    ++redirects;
    // The method changes to GET after 301, 302 and 303, as browsers do.
    if (answer.status == 301 || answer.status == 302 || answer.status == 303) {
      request.body = nullptr;
    }
    request.url = std::move(*answer.redirect);
  }
}

}  // namespace

std::string describe(const HttpFailure& failure) {
  std::string text = failure.kind;
  if (failure.url) text += " for url (" + *failure.url + ")";
  if (!failure.cause.empty()) text += ": " + failure.cause;
  return text;
}

HttpOutcome post_json(std::string_view url, const std::string& body, const HttpSettings& settings,
                      std::string_view idempotency_key) {
  auto parsed = parse_request_url(url);
  if (auto* problem = std::get_if<UrlProblem>(&parsed)) {
    return HttpFailure{"builder error", problem->url, problem->cause};
  }
  auto shared = std::make_shared<Exchange>(std::get<RequestUrl>(std::move(parsed)), body, settings,
                                           std::string(idempotency_key));

  try {
    std::thread([shared] {
      HttpOutcome result = HttpFailure{"error sending request", shared->start.text, ""};
      try {
        result = exchange(*shared);
      } catch (const std::exception& e) {
        result = HttpFailure{"error sending request", shared->start.text, e.what()};
      }
      shared->finish(std::move(result));
    }).detach();
  } catch (const std::system_error& e) {
    return HttpFailure{"builder error", shared->start.text,
                       std::string("could not start the HTTP worker: ") + e.what()};
  }

  // The deadline moves when an error head arrives, so it is read afresh at every wake-up.
  std::unique_lock lock(shared->mutex);
  while (!shared->outcome) {
    const auto give_up = shared->deadline + kWorkerGrace;
    if (Clock::now() >= give_up) return shared->late_outcome;
    shared->done.wait_until(lock, give_up);
  }
  return *shared->outcome;
}

}  // namespace bq
