/*
 * Answers a request URI from the asset table: the exact name first, then the fallbacks, all looked
 * up with a leading "/".
 */
#include "assets/asset_server.hpp"

#include "common/utf8.hpp"

namespace bq {
namespace {

std::string key_for(std::string_view name) {
  return name.starts_with('/') ? std::string(name) : "/" + std::string(name);
}

}  // namespace

AssetAnswer serve_asset(AssetTable table, std::string_view uri) {
  AssetAnswer answer;
  const std::string name = asset_name_from_uri(uri);

  std::string key = key_for(name);
  std::optional<std::string> bytes = lookup_asset(table, key);
  if (!bytes) {
    answer.fallback_notice = "Asset `" + name + "` not found; fallback to " + name + ".html";
    // "about" tries "/about.html", "/about/index.html", then "/index.html".
    const std::string fallbacks[] = {name + ".html", name + "/index.html", "index.html"};
    for (const std::string& candidate : fallbacks) {
      bytes = lookup_asset(table, key_for(candidate));
      if (bytes) {
        key = key_for(candidate);
        break;
      }
    }
  }
  if (!bytes) return answer;

  ServedAsset asset;
  // The key is that of the asset found, so "about" served from "/about.html" is repaired too.
  // Repair comes first because the type is chosen from the final body.
  asset.body = key.ends_with(".html") ? repair_utf8(*bytes) : std::move(*bytes);
  asset.mime_type = choose_mime_type(name, asset.body);
  answer.asset = std::move(asset);
  return answer;
}

}  // namespace bq
