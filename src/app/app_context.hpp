#pragma once

#include <filesystem>
#include <optional>
#include <regex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "assets/asset_table.hpp"

namespace bq {

// The program's name and version, as its requests name it.
inline constexpr std::string_view kProductName = "bq-wuq-pc-check-form";
inline constexpr std::string_view kProductVersion = "1.0.24";

// Only what the program reads: the packaging metadata (authors,
// description, installer icons) lives with the package (cmake/Packaging.cmake).
struct AppIdentity {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;  // names the data directory
};

struct WindowSettings {
  std::string_view label;
  std::string_view title;
  std::string_view start_page;
  double width, height;
  double min_width, min_height;
  bool centred;
  bool fullscreen;
  bool decorations;
  bool resizable;
  bool closable;
  bool maximized;
  bool visible;
  bool focus;
  bool always_on_top;
  bool skip_taskbar;
  bool file_drop;
};

struct WebviewSettings {
  // Where WebKit keeps all of its storage; nothing when no base is known.
  std::optional<std::filesystem::path> data_directory;
  // The language the page opens in (page_language.hpp); empty for Spanish.
  std::string_view page_language;
};

struct PageFacilities {
  // Link opening: the targets that may be handed to the desktop's opener.
  std::regex link_pattern;
  bool save_dialog;
  bool file_access;
  // "$DESKTOP" and the like, each admitting exactly that directory.
  std::vector<std::string_view> file_scope;
};

struct AppContext {
  AppIdentity identity;
  WindowSettings window;
  WebviewSettings webview;
  PageFacilities facilities;
  AssetTable assets;
  int icon_size;
  std::span<const unsigned char> icon_rgba;
};

// Assembles the compiled-in configuration. The environment gives only the
// base of the data directory. Throws std::runtime_error when a facility
// limit cannot be built.
AppContext build_app_context(AssetTable assets, const char* xdg_data_home, const char* home);

// The data directory of this process, from XDG_DATA_HOME and HOME as they
// are now: the one the webview uses. Nothing when neither gives a base.
std::optional<std::filesystem::path> data_directory_from_environment();

// The URL that loads a start page from the internal origin.
std::string start_page_url(std::string_view start_page);

}  // namespace bq
