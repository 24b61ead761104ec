#pragma once

#include <cstddef>

namespace bq {

inline constexpr int kWindowIconSize = 32;
inline constexpr std::size_t kWindowIconBytes = kWindowIconSize * kWindowIconSize * 4;

// icons/32x32.png as 8-bit RGBA, rows top to bottom (generated at build time).
extern const unsigned char kWindowIconRgba[kWindowIconBytes];

}  // namespace bq
