/*
 * Checks how the next zoom level follows from the current one and a step in, out or reset. A table
 * covers single steps, including starts between levels, outside the range and not finite; two
 * further tests feed each result back in to walk the whole ladder of levels.
 */
#include "app/zoom.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using bq::ZoomStep;

struct ZoomCase {
  const char* name;
  double current;
  ZoomStep step;
  double expected;
};

class NextZoomLevel : public testing::TestWithParam<ZoomCase> {};

TEST_P(NextZoomLevel, StepsThroughTheLevels) {
  const ZoomCase& c = GetParam();
  // Allows a few units of rounding. NaN equals nothing here, so it can be an input but not an
  // expected value.
  EXPECT_DOUBLE_EQ(bq::next_zoom_level(c.current, c.step), c.expected);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Table, NextZoomLevel,
    testing::Values(ZoomCase{"InFromDefault", 1.0, ZoomStep::in, 1.1},
                    ZoomCase{"OutFromDefault", 1.0, ZoomStep::out, 0.9},
                    ZoomCase{"InToDouble", 1.75, ZoomStep::in, 2.0},
                    ZoomCase{"OutFromDouble", 2.0, ZoomStep::out, 1.75},
                    ZoomCase{"InStopsAtTheTop", 3.0, ZoomStep::in, 3.0},
                    ZoomCase{"OutStopsAtTheBottom", 0.5, ZoomStep::out, 0.5},
                    ZoomCase{"ResetFromAnyLevel", 2.5, ZoomStep::reset, 1.0},
                    ZoomCase{"AHairOffALevelCountsAsIt", 1.2501, ZoomStep::in, 1.5},
                    ZoomCase{"AHairUnderALevelCountsAsIt", 0.6699, ZoomStep::out, 0.5},
                    ZoomCase{"BetweenTwoLevelsInGoesUp", 1.3, ZoomStep::in, 1.5},
                    ZoomCase{"BetweenTwoLevelsOutGoesDown", 1.3, ZoomStep::out, 1.25},
                    ZoomCase{"AboveTheRangeComesBackIn", 5.0, ZoomStep::in, 3.0},
                    ZoomCase{"AboveTheRangeStepsOutToTheTop", 5.0, ZoomStep::out, 3.0},
                    ZoomCase{"BelowTheRangeStepsInToTheBottom", 0.1, ZoomStep::in, 0.5},
                    ZoomCase{"BelowTheRangeComesBackOut", 0.1, ZoomStep::out, 0.5},
                    ZoomCase{"NotANumberResets", kNaN, ZoomStep::in, 1.0},
                    ZoomCase{"InfinityResets", kInf, ZoomStep::out, 1.0}),
    [](const testing::TestParamInfo<ZoomCase>& info) { return info.param.name; });

// The second loop would also pass if 0.5 came early, since a step out from there stays put.
TEST(NextZoomLevel, FromDefaultFiveStepsInDoubleAndFourOutHalve) {
  double level = 1.0;
  for (int i = 0; i < 5; ++i) level = bq::next_zoom_level(level, ZoomStep::in);
  EXPECT_DOUBLE_EQ(level, 2.0);
  level = 1.0;
  for (int i = 0; i < 5; ++i) level = bq::next_zoom_level(level, ZoomStep::out);
  EXPECT_DOUBLE_EQ(level, 0.5);
}

TEST(NextZoomLevel, EveryLevelIsReachedAndKeptInRange) {
  double level = bq::kMinZoomLevel;
  int steps = 0;
  while (level < bq::kMaxZoomLevel) {
    const double next = bq::next_zoom_level(level, ZoomStep::in);
    // Stops the test if a step in does not climb; otherwise the loop might never end.
    ASSERT_GT(next, level);
    // A step out must undo the step in.
    EXPECT_DOUBLE_EQ(bq::next_zoom_level(next, ZoomStep::out), level);
    level = next;
    ++steps;
  }
  // Twelve steps join thirteen levels, both ends counted; adding or removing a level changes this
  // number.
  EXPECT_EQ(steps, 12);
}

}  // namespace
