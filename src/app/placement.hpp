#pragma once

namespace bq {

struct Rect {
  int x, y, width, height;
};

struct Point {
  int x, y;
};

// Top-left corner, in device pixels, that centres a window of the given
// outer size (device pixels) on a monitor whose geometry is in logical
// pixels with the given scale factor.
Point centred_position(Rect monitor_logical, double scale_factor, int outer_width,
                       int outer_height);

}  // namespace bq
