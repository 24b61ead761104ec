#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

namespace bq {

struct UrlHandleDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};

// libcurl's URL parser handle, owned.
using UrlHandle = std::unique_ptr<CURLU, UrlHandleDeleter>;

// One part of a parsed URL; nullopt when the URL has none.
inline std::optional<std::string> url_part(const UrlHandle& handle, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(handle.get(), part, &value, 0) != CURLUE_OK || value == nullptr) {
    return std::nullopt;
  }
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace bq
