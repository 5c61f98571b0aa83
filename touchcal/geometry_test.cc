/*
 * Starts from a calibration taken as true, works out the raw readings a finger on given pixels
 * would produce under each direction, and checks that the fit recovers that calibration. The
 * readings come from undo_direction, so the direction mapping has tests of its own, one of them
 * against fixed numbers. Further tests move a single touch off its target and expect the refusal
 * at that very touch.
 */
#include "geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// On this screen the targets lie at x 128 and 895 and at y 96 and 671, and the tolerances are 32
// pixels across and 24 down.
constexpr screen_size screen{1024, 768};
// The scales differ, about 1.67 raw units per pixel across and 2.25 down, so mixing up the axes
// cannot go unnoticed.
constexpr calibration true_edges{180, 1890, 260, 1990};

// Where a finger on `spot` touches the panel, the raw readings, for a panel
// whose right calibration under `direction` is `edges`.
raw_point panel_reading(int direction, calibration edges, double x, double y) {
  // The reverse of landing_point, with the same plus one in the range. For x = 128.5, the middle
  // of the left target's pixel, this gives 180 + 128.5 * 1711 / 1024 = 394.7, rounded to 395
  // below.
  double px = edges.xmin + x * (edges.xmax - edges.xmin + 1) / screen.width;
  double py = edges.ymin + y * (edges.ymax - edges.ymin + 1) / screen.height;
  return undo_direction(direction, {int(std::lround(px)), int(std::lround(py))});
}

// The half pixel matches the pixel centres that fit_calibration assumes; without it every reading
// would be off by about one unit.
raw_point reading_at(int direction, screen_spot spot) {
  return panel_reading(direction, true_edges, spot.x + 0.5, spot.y + 0.5);
}

std::array<raw_point, corner_count> corner_touches(int direction) {
  std::array<raw_point, corner_count> touches;
  for (int i = 0; i < corner_count; i++) touches[i] = reading_at(direction, corner_target(i, screen));
  return touches;
}

// Puts the touches to the test one by one as they would arrive, which is what fit_calibration
// requires of its input.
bool all_fit(const std::array<raw_point, corner_count>& touches) {
  for (int n = 1; n <= corner_count; n++)
    if (!corner_touch_fits(touches.data(), n, screen)) return false;
  return true;
}

// Both ends of the raw range and an uneven pair go there and back. Under direction 6, {500, 1700}
// becomes {475, 1675}, and 2175 less each, swapped, gives the pair again.
TEST(Direction, UndoingGivesBackTheRawReadings) {
  for (int direction = 0; direction < 8; direction++)
    for (raw_point raw : {raw_point{0, 0}, raw_point{2032, 2032}, raw_point{500, 1700}})
      {
        raw_point back = undo_direction(direction, apply_direction(direction, raw));
        EXPECT_EQ(back.a, raw.a) << "direction " << direction;
        EXPECT_EQ(back.b, raw.b) << "direction " << direction;
      }
}

TEST(Direction, MapsAsTheDaemonDoes) {
  struct row {
    int direction;
    raw_point raw;
    panel_point expected;
  };
  // Fixed numbers, because two tables wrong in the same way would still undo each other. Direction
  // 1 takes its x from 2048 but its y from 2175, direction 2 may go below zero, and 8 and -1 give
  // what 0 gives.
  const row rows[] = {
      {0, {0, 0}, {0, 2175}},    {0, {2032, 2032}, {2032, 143}}, {1, {0, 0}, {2048, 2175}},
      {2, {0, 0}, {0, -127}},    {3, {0, 0}, {2175, 0}},         {4, {10, 20}, {2155, 10}},
      {5, {10, 20}, {20, 10}},   {6, {10, 20}, {2155, 2165}},    {7, {10, 20}, {20, 2165}},
      {8, {10, 20}, {10, 2155}}, {-1, {10, 20}, {10, 2155}},
  };
  for (const row& r : rows) {
    panel_point p = apply_direction(r.direction, r.raw);
    EXPECT_EQ(p.x, r.expected.x) << "direction " << r.direction;
    EXPECT_EQ(p.y, r.expected.y) << "direction " << r.direction;
  }
}

// Touches within a few units of the targets' true positions, in each of the
// eight orientations, give back the calibration and the direction.
TEST(Fit, FindsCalibrationAndDirectionFromNoisyTouches) {
  // A fixed seed repeats the same noise on every run with the same library.
  std::mt19937 random(20);
  std::uniform_int_distribution<int> noise(-3, 3);
  for (int direction = 0; direction < 8; direction++) {
    for (int round = 0; round < 20; round++) {
      auto touches = corner_touches(direction);
      for (raw_point& t : touches) {
        t.a += noise(random);
        t.b += noise(random);
      }
      ASSERT_TRUE(all_fit(touches)) << "direction " << direction;
      calibration_result result = fit_calibration(touches, screen);
      EXPECT_EQ(result.direction, direction);
      // The bound of 6 follows from the noise. A reading is off by at most 3.5 units, rounding
      // included, and so is the average of two. Following the line out to the edge adds at most 7
      // * 128.5 / 767, about 1.2, and the last rounding 0.5, which makes some 5.2.
      EXPECT_NEAR(result.edges.xmin, true_edges.xmin, 6) << "direction " << direction;
      EXPECT_NEAR(result.edges.xmax, true_edges.xmax, 6) << "direction " << direction;
      EXPECT_NEAR(result.edges.ymin, true_edges.ymin, 6) << "direction " << direction;
      EXPECT_NEAR(result.edges.ymax, true_edges.ymax, 6) << "direction " << direction;
      EXPECT_TRUE(centre_touch_fits(result, reading_at(direction, centre_target(screen)), screen));
    }
  }
}

TEST(Fit, ExactTouchesLandOnTheirPixels) {
  for (int direction = 0; direction < 8; direction++) {
    calibration_result result = fit_calibration(corner_touches(direction), screen);
    // The first two spots are the screen's outermost pixels, beyond the targets, so they test the
    // extrapolation; the third lies between the targets. One raw unit is about 0.6 pixels across
    // and 0.44 down, which leaves room for rounding within the one pixel allowed.
    for (screen_spot spot : {screen_spot{0, 0}, screen_spot{1023, 767}, screen_spot{300, 600}}) {
      screen_point landed = landing_point(result, reading_at(direction, spot), screen);
      EXPECT_NEAR(landed.x, spot.x + 0.5, 1.0) << "direction " << direction;
      EXPECT_NEAR(landed.y, spot.y + 0.5, 1.0) << "direction " << direction;
    }
  }
}

// A misclick: the touch number `index` lands elsewhere than on its target.
// Each is refused as soon as it is made, in any orientation.
TEST(Fit, RefusesTouchesOffTheTargetsRectangle) {
  struct misclick {
    const char* what;
    int index;
    double x, y;  // where the finger landed instead
  };
  screen_spot tl = corner_target(0, screen), tr = corner_target(1, screen);
  screen_spot br = corner_target(2, screen);
  // The cases reach different checks. A touch repeated on the first target falls short of
  // min_side_units. One on the bottom right is long enough but drifts too far, as does the one 100
  // px low: some 67 px even against the doubled scale, over the 24 allowed. The 40 px and 30 px
  // cases lie just past the tolerances of 32 and 24.
  const misclick cases[] = {
      {"second touch on the first target", 1, tl.x + 2.0, tl.y + 2.0},
      {"second touch on the bottom right target", 1, br.x + 0.5, br.y + 0.5},
      {"third touch on the top left target", 2, tl.x + 0.5, tl.y + 0.5},
      {"third touch 40 px left of its target", 2, br.x - 40.0, br.y + 0.5},
      {"fourth touch 40 px right of its target", 3, tl.x + 40.0, br.y + 0.5},
      {"fourth touch 30 px above its target", 3, tl.x + 0.5, br.y - 30.0},
      {"fourth touch on the third target", 3, br.x + 0.5, br.y + 0.5},
      {"second touch 100 px below the first's row", 1, tr.x + 0.5, tr.y + 100.0},
  };
  for (int direction = 0; direction < 8; direction++) {
    for (const misclick& m : cases) {
      auto touches = corner_touches(direction);
      ASSERT_TRUE(all_fit(touches));
      touches[m.index] = panel_reading(direction, true_edges, m.x, m.y);
      // The touches before the misclick must still pass, so that the refusal below is due to the
      // moved one, which is then the newest.
      for (int n = 1; n <= m.index; n++)
        ASSERT_TRUE(corner_touch_fits(touches.data(), n, screen)) << m.what;
      EXPECT_FALSE(corner_touch_fits(touches.data(), m.index + 1, screen))
          << m.what << ", direction " << direction;
    }
  }
}

TEST(Fit, RefusesAConfirmationAwayFromTheCentre) {
  calibration_result result = fit_calibration(corner_touches(3), screen);
  screen_spot c = centre_target(screen);
  // Offsets count from the pixel's centre, half a pixel further on: 24.5 across and 18.5 up are
  // within 32 and 24. The two refusals below each stray along one axis only, 39.5 across and 29.5
  // down, so both halves of the check are needed.
  EXPECT_TRUE(centre_touch_fits(result, panel_reading(3, true_edges, c.x + 25, c.y - 18), screen));
  EXPECT_FALSE(centre_touch_fits(result, panel_reading(3, true_edges, c.x + 40, c.y), screen));
  EXPECT_FALSE(centre_touch_fits(result, panel_reading(3, true_edges, c.x, c.y + 30), screen));
}

}  // namespace
