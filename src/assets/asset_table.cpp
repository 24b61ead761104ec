/*
 * Finds an embedded page file by its exact key and returns it unpacked. Nothing is cached, so each
 * lookup decompresses the entry afresh.
 */
#include "assets/asset_table.hpp"

#include <brotli/decode.h>

#include <memory>

namespace bq {
namespace {

std::optional<std::string> decompress(const unsigned char* data, size_t size) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;

  std::string out;
  // The page files compress by a factor of three to five.
  out.resize(size * 4 + 256);
  size_t available_in = size;
  const uint8_t* next_in = data;
  size_t total_out = 0;
  for (;;) {
    // Brotli advances available_in and next_in across calls and keeps total_out as the running
    // sum. Only the output window is worked out anew each round, because the resize below may have
    // moved the buffer.
    size_t available_out = out.size() - total_out;
    auto* next_out = reinterpret_cast<uint8_t*>(out.data() + total_out);
    BrotliDecoderResult result = BrotliDecoderDecompressStream(
        decoder.get(), &available_in, &next_in, &available_out, &next_out, &total_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (available_in != 0) return std::nullopt;  // trailing garbage
      out.resize(total_out);
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      // For a size of 1000 the buffer starts at 4256 bytes and grows to 8512, then 17024; the
      // bytes already written survive each resize.
      out.resize(out.size() * 2);
      continue;
    }
    return std::nullopt;  // error, or a truncated stream
  }
}

}  // namespace

std::optional<std::string> lookup_asset(AssetTable table, std::string_view key) {
  for (const AssetEntry& entry : table) {
    if (entry.key == key) return decompress(entry.data, entry.size);
  }
  return std::nullopt;
}

}  // namespace bq
