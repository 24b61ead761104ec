#include "app/zoom.hpp"

#include <array>
#include <cmath>

namespace bq {
namespace {

constexpr std::array kLevels{0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
static_assert(kLevels.front() == kMinZoomLevel && kLevels.back() == kMaxZoomLevel);

// WebKit hands back the level it was given, but a level set elsewhere may be
// a hair off one of ours; that still counts as that level.
constexpr double kSameLevel = 0.005;

}  // namespace

double next_zoom_level(double current, ZoomStep step) {
  if (step == ZoomStep::reset || !std::isfinite(current)) return 1.0;
  if (step == ZoomStep::in) {
    for (double level : kLevels) {
      if (level > current + kSameLevel) return level;
    }
    return kLevels.back();
  }
  for (auto level = kLevels.rbegin(); level != kLevels.rend(); ++level) {
    if (*level < current - kSameLevel) return *level;
  }
  return kLevels.front();
}

}  // namespace bq
