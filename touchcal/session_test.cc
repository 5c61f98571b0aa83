/*
 * Plays whole calibrations against take_touch without a touch screen. Each simulated touch is
 * computed from the target the session shows at that moment, through known edges and a known
 * direction, so the fitted result can be compared with the values that produced it. A test must
 * therefore make its touches one by one on the same session, as the target moves with the step.
 */
#include "session.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr screen_size screen{800, 600};
constexpr calibration edges{100, 1950, 150, 1900};
constexpr int direction = 6;

// Maps the pixel's centre into the raw range, then undoes the direction: spot.x 400 gives 100 +
// 400.5 * 1851 / 800, about 1026.7, rounded to 1027.
raw_point touch_at(screen_spot spot, int off = 0) {
  double x = edges.xmin + (spot.x + 0.5 + off) * (edges.xmax - edges.xmin + 1) / screen.width;
  double y = edges.ymin + (spot.y + 0.5 + off) * (edges.ymax - edges.ymin + 1) / screen.height;
  return undo_direction(direction, {int(std::lround(x)), int(std::lround(y))});
}

raw_point on_target(const session& s) { return touch_at(step_target(s, screen)); }
// 120 pixels right of and below the target: off its column and its row.
raw_point beside_target(const session& s) { return touch_at(step_target(s, screen), 120); }

TEST(Session, FourCornersAndTheCentreConfirm) {
  session s;
  for (int i = 0; i < corner_count; i++) {
    EXPECT_EQ(s.step, i);
    EXPECT_EQ(take_touch(&s, on_target(s), screen), touch_outcome::taken);
  }
  EXPECT_EQ(s.step, confirm_step);
  EXPECT_EQ(s.result.direction, direction);
  // Touches are rounded to whole raw units, so the fitted edge may be slightly off.
  EXPECT_NEAR(s.result.edges.xmax, edges.xmax, 2);
  EXPECT_EQ(take_touch(&s, on_target(s), screen), touch_outcome::confirmed);
}

TEST(Session, AMisclickIsAskedForAgainThenStartsOverThenGivesUp) {
  session s;
  take_touch(&s, on_target(s), screen);
  take_touch(&s, on_target(s), screen);
  EXPECT_EQ(take_touch(&s, beside_target(s), screen), touch_outcome::again);
  EXPECT_EQ(s.step, 2);
  EXPECT_EQ(take_touch(&s, on_target(s), screen), touch_outcome::taken);
  EXPECT_EQ(s.refusals_in_row, 0);

  // The passed touch cleared the count, so this refusal is a first one again.
  EXPECT_EQ(take_touch(&s, beside_target(s), screen), touch_outcome::again);
  EXPECT_EQ(take_touch(&s, beside_target(s), screen), touch_outcome::start_over);
  EXPECT_EQ(s.step, 0);
  // The first corner cannot be checked: it neither counts nor clears.
  EXPECT_EQ(take_touch(&s, on_target(s), screen), touch_outcome::taken);
  EXPECT_EQ(s.refusals_in_row, 2);
  // The two refusals from before the restart still count, making this the third.
  EXPECT_EQ(take_touch(&s, beside_target(s), screen), touch_outcome::give_up);
}

TEST(Session, AMissedCentreStartsOver) {
  session s;
  for (int i = 0; i < corner_count; i++) take_touch(&s, on_target(s), screen);
  EXPECT_EQ(take_touch(&s, beside_target(s), screen), touch_outcome::start_over);
  EXPECT_EQ(s.step, 0);
  for (int i = 0; i < corner_count; i++) take_touch(&s, on_target(s), screen);
  EXPECT_EQ(take_touch(&s, on_target(s), screen), touch_outcome::confirmed);
}

}  // namespace
