/*
 * Joins the compiled-in identity, window settings and page limits with the caller's asset table
 * and data directory bases into one AppContext. The identity, window and icon members only view
 * static data, so they stay valid for the whole run. The context and
 * data_directory_from_environment share one path function and identifier, so they agree while they
 * are given the same two values.
 */
#include "app/app_context.hpp"

#include <cstdlib>
#include <stdexcept>

#include "app/data_directory.hpp"
#include "app/window_icon.hpp"
#include "assets/asset_server.hpp"

namespace bq {

namespace {

constexpr AppIdentity kIdentity{
    .product_name = kProductName,
    .version = kProductVersion,
    .identifier = "es.brumeko.equipment-check",
};

constexpr WindowSettings kMainWindow{
    .label = "main",
    .title = "BRUMEKO - Verificación de Equipos",
    .start_page = "index.html",
    .width = 1200,
    .height = 900,
    .min_width = 800,
    .min_height = 600,
    .centred = true,
    .fullscreen = true,
    .decorations = false,
    .resizable = true,
    .closable = true,
    .maximized = false,
    .visible = true,
    .focus = true,
    .always_on_top = false,
    .skip_taskbar = false,
    .file_drop = true,
};

// The final .+ needs one more character after the \w+ part: "tel:12" matches, as \w+ gives back
// the 2, but "tel:1" does not.
constexpr std::string_view kLinkPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

}  // namespace

AppContext build_app_context(AssetTable assets, const char* xdg_data_home, const char* home) {
  std::regex link_pattern;
  try {
    link_pattern = std::regex(kLinkPattern.begin(), kLinkPattern.end(), std::regex::ECMAScript);
  } catch (const std::regex_error& e) {
    // regex_error is already a runtime_error; the new one adds which setting failed.
    throw std::runtime_error(std::string("invalid link-opening pattern: ") + e.what());
  }
  return AppContext{
      .identity = kIdentity,
      .window = kMainWindow,
      .webview =
          {
              .data_directory = webview_data_directory(xdg_data_home, home, kIdentity.identifier),
              .page_language = {},
          },
      .facilities =
          {
              .link_pattern = std::move(link_pattern),
              .save_dialog = true,
              .file_access = true,
              .file_scope = {"$DESKTOP", "$DOCUMENT", "$DOWNLOAD", "$HOME"},
          },
      .assets = assets,
      .icon_size = kWindowIconSize,
      .icon_rgba = {kWindowIconRgba, kWindowIconBytes},
  };
}

std::optional<std::filesystem::path> data_directory_from_environment() {
  return webview_data_directory(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"),
                                kIdentity.identifier);
}

std::string start_page_url(std::string_view start_page) {
  if (start_page == "index.html") return std::string(kInternalOrigin);
  return std::string(kInternalOrigin) + "/" + std::string(start_page);
}

}  // namespace bq
