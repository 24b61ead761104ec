#include "app/placement.hpp"

#include <cmath>

namespace bq {

Point centred_position(Rect monitor, double scale, int outer_width, int outer_height) {
  auto device = [scale](int logical) { return static_cast<int>(std::lround(logical * scale)); };
  // Integer division rounds the half toward zero, also when the window is
  // larger than the monitor.
  return {device(monitor.x) + (device(monitor.width) - outer_width) / 2,
          device(monitor.y) + (device(monitor.height) - outer_height) / 2};
}

}  // namespace bq
