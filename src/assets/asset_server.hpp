#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "assets/asset_table.hpp"

namespace bq {

// The origin the page is served from, written only here: the bridge scripts
// get it when they are embedded (src/bridge/embed_scripts.cmake reads this
// line).
inline constexpr std::string_view kInternalOrigin = "app://localhost";

// The asset name that a request URI of the internal scheme asks for:
// "index.html" for the origin itself, else the percent-decoded path without
// its leading "/" (and without one final "/").
std::string asset_name_from_uri(std::string_view uri);

// The MIME type for a body served under `name`: a known content signature
// first (not for a name that ends with ".svg"), then the name's extension.
std::string choose_mime_type(std::string_view name, std::string_view body);

// The MIME type that the content signature at the start of `body` gives, or
// an empty view when no signature matches.
std::string_view sniff_mime_type(std::string_view body);

// The MIME type for the text after the last "." of the name.
std::string_view mime_type_for_extension(std::string_view name);

struct ServedAsset {
  std::string body;
  std::string mime_type;
};

struct AssetAnswer {
  // Set when the first lookup missed: the line for standard error.
  std::optional<std::string> fallback_notice;
  // Empty when no fallback found anything either.
  std::optional<ServedAsset> asset;
};

// Resolves a request URI to an asset with the fallbacks name, name.html,
// name/index.html and index.html, and prepares its body and MIME type.
AssetAnswer serve_asset(AssetTable table, std::string_view uri);

}  // namespace bq
