#include "report/http_post.hpp"

#include <curl/curl.h>

#include <memory>
#include <system_error>
#include <thread>

#include "report/http_hop.hpp"
#include "report/request_url.hpp"

namespace bq {
namespace {

constexpr int kMaxRedirects = 9;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

HttpOutcome exchange(const RequestUrl& start, const std::string& body,
                     const HttpSettings& settings) {
  std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
  if (!multi) return HttpFailure{"builder error", std::nullopt, "could not create the HTTP client"};

  HopRequest request;
  request.url = start;
  request.body = &body;
  request.ca_file = settings.ca_file;
  request.head_deadline = std::chrono::steady_clock::now() + settings.limits.response_head;
  request.body_limit = settings.limits.error_body;
  int redirects = 0;
  while (true) {
    request.proxy = choose_proxy(settings.proxy_variables, request.url.scheme, request.url.host);
    HopOutcome outcome = run_hop(multi.get(), request);
    if (auto* failure = std::get_if<HopFailure>(&outcome)) {
      return HttpFailure{"error sending request", request.url.text, failure->cause};
    }
    auto& answer = std::get<HopAnswer>(outcome);
    if (!answer.redirect) return HttpResponse{answer.status, std::move(answer.body)};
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

HttpOutcome post_json(std::string_view url, const std::string& body, const HttpSettings& settings) {
  auto parsed = parse_request_url(url);
  if (auto* problem = std::get_if<UrlProblem>(&parsed)) {
    return HttpFailure{"builder error", problem->url, problem->cause};
  }
  const RequestUrl& start = std::get<RequestUrl>(parsed);

  // The network work runs on a thread of its own, joined before we return,
  // so that no request is left in flight when the caller ends the process.
  HttpOutcome outcome = HttpFailure{"builder error", start.text, "the HTTP worker did not finish"};
  try {
    std::thread worker([&] {
      try {
        outcome = exchange(start, body, settings);
      } catch (const std::exception& e) {
        outcome = HttpFailure{"error sending request", start.text, e.what()};
      }
    });
    worker.join();
  } catch (const std::system_error& e) {
    return HttpFailure{"builder error", start.text,
                       std::string("could not start the HTTP worker: ") + e.what()};
  }
  return outcome;
}

}  // namespace bq
