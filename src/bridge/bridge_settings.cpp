/*
 * Gathers the bridge's settings into one value, copying label, product name and version into
 * strings of their own and taking over the caller's invoke key by move.
 */
#include "bridge/bridge_settings.hpp"

#include "app/app_context.hpp"

namespace bq {

BridgeSettings make_bridge_settings(const AppContext& context, std::string invoke_key) {
  return BridgeSettings{
      .invoke_key = std::move(invoke_key),
      .window_label = std::string(context.window.label),
      .app_name = std::string(context.identity.product_name),
      .app_version = std::string(context.identity.version),
      .link_pattern = context.facilities.link_pattern,
      .save_dialog = context.facilities.save_dialog,
      .file_access = context.facilities.file_access,
  };
}

}  // namespace bq
