#pragma once

namespace bq {

enum class ZoomStep { in, out, reset };

// The web view's zoom levels run from 50% to 300% in the steps that browsers
// use: 50, 67, 75, 80, 90, 100, 110, 125, 150, 175, 200, 250, 300.
inline constexpr double kMinZoomLevel = 0.5;
inline constexpr double kMaxZoomLevel = 3.0;

// The zoom level after one step from `current`: the next level up or down
// (from a level between two, the nearest one in that direction), 100% for a
// reset, and never outside 50%..300%.
double next_zoom_level(double current, ZoomStep step);

}  // namespace bq
