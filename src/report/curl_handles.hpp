#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace bq {

// Every libcurl handle the program makes, owned: released by the library's
// own clean-up however the code that holds it ends. (CURL and CURLM are both
// void to C++, so each kind names its clean-up.)
template <auto kCleanup>
struct CurlCleanup {
  void operator()(auto* handle) const { kCleanup(handle); }
};

using EasyHandle = std::unique_ptr<CURL, CurlCleanup<curl_easy_cleanup>>;
using MultiHandle = std::unique_ptr<CURLM, CurlCleanup<curl_multi_cleanup>>;
// libcurl's URL parser handle.
using UrlHandle = std::unique_ptr<CURLU, CurlCleanup<curl_url_cleanup>>;
using HeaderList = std::unique_ptr<curl_slist, CurlCleanup<curl_slist_free_all>>;
using CurlText = std::unique_ptr<char, CurlCleanup<curl_free>>;

// Appends one header line; when libcurl cannot, the whole list is let go
// (an empty list means the request cannot be set up).
inline void append_header(HeaderList& list, const char* line) {
  if (!list) return;
  if (curl_slist* longer = curl_slist_append(list.get(), line)) {
    (void)list.release();
    list.reset(longer);
  } else {
    list.reset();
  }
}

// One part of a parsed URL; nullopt when the URL has none.
inline std::optional<std::string> url_part(const UrlHandle& handle, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(handle.get(), part, &value, 0) != CURLUE_OK) return std::nullopt;
  const CurlText owned(value);
  if (!owned) return std::nullopt;
  return std::string(owned.get());
}

}  // namespace bq
