#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace bq {

// The webview's data directory: XDG_DATA_HOME when it is an absolute path,
// else ".local/share" in the home directory, joined with the identifier.
// Nothing when neither gives a base.
std::optional<std::filesystem::path> webview_data_directory(const char* xdg_data_home,
                                                            const char* home,
                                                            std::string_view identifier);

}  // namespace bq
