/*
 * Serves the webview's requests for the internal scheme out of an asset table. Registration hands
 * the table to WebKit as the callback's user data; the callback looks up each URI and finishes the
 * request once, with an error or with a stream over the asset's body.
 */
#include "shell/asset_scheme.hpp"

#include <string>

#include "assets/asset_server.hpp"
#include "common/output.hpp"

namespace bq {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  g_autoptr(GError) error = g_error_new_literal(G_FILE_ERROR, G_FILE_ERROR_EXIST, message);
  webkit_uri_scheme_request_finish_error(request, error);
}

void on_app_scheme_request_cb(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* table = static_cast<const AssetTable*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri) {
    finish_with_error(request, "Could not get uri.");
    return;
  }
  AssetAnswer answer = serve_asset(*table, uri);
  if (answer.fallback_notice) write_line(Stream::err, *answer.fallback_notice);
  if (!answer.asset) {
    finish_with_error(request, "Could not get requested file.");
    return;
  }
  // Lives on the heap because WebKit may read the stream after this callback has returned.
  auto* body = new std::string(std::move(answer.asset->body));
  const gint64 length = static_cast<gint64>(body->size());
  // The bytes point into the string's buffer without copying it. The last argument is the string
  // itself, which the free function deletes when the last reference to the bytes goes.
  g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer data) { delete static_cast<std::string*>(data); },
      body);
  // The stream takes its own reference to the bytes, so the automatic unref at the end of the
  // scope drops only ours.
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, length, answer.asset->mime_type.c_str());
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const AssetTable* table) {
  // The scheme of the internal origin: "app".
  const std::string scheme(kInternalOrigin.substr(0, kInternalOrigin.find(':')));
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
  // The callback casts the table back to const. The null destroy notifier leaves ownership of the
  // table with the caller.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_app_scheme_request_cb,
                                         const_cast<AssetTable*>(table), nullptr);
}

}  // namespace bq
