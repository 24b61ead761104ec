#pragma once

#include <regex>
#include <string>

namespace bq {

struct AppContext;

// What the native half needs to judge a message, fixed at start-up.
struct BridgeSettings {
  std::string invoke_key;
  std::string window_label;
  std::string app_name;
  std::string app_version;
  std::regex link_pattern;
  bool save_dialog;
  bool file_access;
};

BridgeSettings make_bridge_settings(const AppContext& context, std::string invoke_key);

}  // namespace bq
