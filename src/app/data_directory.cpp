/*
 * Works the path out from its arguments alone: it reads no environment and creates no directory.
 */
#include "app/data_directory.hpp"

namespace bq {

std::optional<std::filesystem::path> webview_data_directory(const char* xdg_data_home,
                                                            const char* home,
                                                            std::string_view identifier) {
  std::filesystem::path base;
  // An empty or relative value, such as "data", counts as unset and leaves the choice to home.
  if (xdg_data_home && std::filesystem::path(xdg_data_home).is_absolute()) {
    base = xdg_data_home;
  } else if (home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / identifier;
}

}  // namespace bq
