#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace bq {

// One file of the page directory, Brotli-compressed at build time.
struct AssetEntry {
  std::string_view key;  // "/" + path relative to the page directory
  const unsigned char* data;
  std::size_t size;
};

using AssetTable = std::span<const AssetEntry>;

// The page directory as compiled into the executable (generated at build time).
AssetTable embedded_assets();

// The decompressed bytes of the entry with exactly this key, or nothing when
// the key is not in the table or its stream does not decompress.
std::optional<std::string> lookup_asset(AssetTable table, std::string_view key);

}  // namespace bq
