// Where the targets sit on the screen, how the daemon's direction setting
// turns the panel's two raw readings into the coordinates its pointer
// reports, and how four touches at the corner targets become a new
// calibration and direction.  Pure arithmetic: the program feeds it the
// touches it read and the screen's size, the unit tests feed it made-up ones.
#pragma once

#include <array>

// The controller's two raw readings, A and B (0 to 2032).
struct raw_point {
  int a;
  int b;
};

// Coordinates as the daemon's pointer reports them: A and B after its
// direction setting.
struct panel_point {
  int x;
  int y;
};

struct screen_size {
  int width;
  int height;
};

// A pixel of the screen.
struct screen_spot {
  int x;
  int y;
};

// The four edge values of /etc/touchvane.conf, in the coordinates the daemon
// reports under the direction they go with.
struct calibration {
  int xmin;
  int xmax;
  int ymin;
  int ymax;
};

struct calibration_result {
  int direction;
  calibration edges;
};

// The daemon's mapping (the direction table it shares with this program):
// values outside 0 to 7 act as 0, as they do there.
panel_point apply_direction(int direction, raw_point raw);
// Its inverse: the raw readings behind a reported point.
raw_point undo_direction(int direction, panel_point point);

// The corner targets in the order they are shown: top left, top right,
// bottom right, bottom left, an eighth of the screen in from its edges.
inline constexpr int corner_count = 4;
screen_spot corner_target(int index, screen_size screen);
screen_spot centre_target(screen_size screen);

// How far (in pixels, along one axis) a touch may lie from where the other
// touches put it: a thirty-second of the screen along that axis.
double tolerance_x(screen_size screen);
double tolerance_y(screen_size screen);

// Whether the corner touch number `count - 1` (the newest of `touches`)
// fits the ones before it: it is far enough from the previous corner along
// one raw axis, and in line with the touches that share its column or row.
// The first touch always fits, there being nothing to hold it against.
bool corner_touch_fits(const raw_point* touches, int count, screen_size screen);

// The calibration and direction that put the four corner touches on their
// targets, extrapolated to the screen's edges.  Only for touches that
// passed corner_touch_fits one by one.
calibration_result fit_calibration(const std::array<raw_point, corner_count>& touches,
                                   screen_size screen);

// Where a touch lands under a calibration, as the X server maps a pointer's
// axis range onto the screen: the range's minimum at the left (top) edge of
// the first pixel, its maximum plus one at the right (bottom) edge of the
// last.  In pixels, fractions kept.
struct screen_point {
  double x;
  double y;
};
screen_point landing_point(const calibration_result& result, raw_point raw, screen_size screen);

// Whether the confirming touch lands within the tolerance of the centre.
bool centre_touch_fits(const calibration_result& result, raw_point raw, screen_size screen);
