#pragma once

#include <webkit2/webkit2.h>

#include "assets/asset_table.hpp"

namespace bq {

// Registers "app" on the context as a secure scheme served from the table,
// which must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AssetTable* table);

}  // namespace bq
