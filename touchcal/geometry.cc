// The daemon's direction table, its inverse, the targets and the fit.
//
// The daemon reports X and Y from the raw readings A and B by its direction
// setting and declares its pointer's axes from the calibration's edge values;
// the X server then stretches each axis range over the screen.  So a new
// calibration is found in raw terms: which raw reading grows along the
// screen's x and which along its y (giving the direction), and then, in the
// coordinates that direction makes, the values at the screen's edges.
#include "geometry.h"

#include <cmath>
#include <cstdlib>

#include "touchvane/panel_contract.h"

namespace {

// Two corners of one side must be at least this many raw units apart: a
// sixteenth of the panel's range, far below any real panel over its screen
// and far above a finger resting in one place.
constexpr int min_side_units = 128;

// Until the right column gives the y axis's own scale, the top row's drift
// across is held against twice the x axis's: no panel over a screen has
// raw units that much taller than wide.
constexpr double max_scale_ratio = 2.0;

int component(raw_point p, int axis) { return axis == 0 ? p.a : p.b; }

// The screen distance between the targets of the left and right columns and
// of the top and bottom rows.
double column_separation(screen_size screen) {
  return corner_target(1, screen).x - corner_target(0, screen).x;
}
double row_separation(screen_size screen) {
  return corner_target(2, screen).y - corner_target(1, screen).y;
}

// The raw axis that grows (or shrinks) from the top left target to the top
// right one: the screen's x.
int x_axis_of(raw_point top_left, raw_point top_right) {
  int da = top_right.a - top_left.a;
  int db = top_right.b - top_left.b;
  return std::abs(da) >= std::abs(db) ? 0 : 1;
}

// The direction whose X grows with the screen's x and whose Y grows with its
// y, given which raw axis follows x and the signs with which they grow.
int direction_for(int x_axis, bool x_grows, bool y_grows) {
  if (x_axis == 0) {
    if (x_grows) return y_grows ? 2 : 0;
    return y_grows ? 3 : 1;
  }
  if (x_grows) return y_grows ? 5 : 7;
  return y_grows ? 4 : 6;
}

// The middle of a pixel, where the X server puts a pointer that lands in it.
double pixel_centre(int pixel) { return pixel + 0.5; }

}  // namespace

panel_point apply_direction(int direction, raw_point raw) {
  return {direction_x(direction, raw.a, raw.b), direction_y(direction, raw.a, raw.b)};
}

raw_point undo_direction(int direction, panel_point point) {
  return {direction_a(direction, point.x, point.y), direction_b(direction, point.x, point.y)};
}

screen_spot corner_target(int index, screen_size screen) {
  int left = screen.width / 8;
  int right = screen.width - 1 - screen.width / 8;
  int top = screen.height / 8;
  int bottom = screen.height - 1 - screen.height / 8;
  switch (index) {
    case 1:
      return {right, top};
    case 2:
      return {right, bottom};
    case 3:
      return {left, bottom};
    default:
      return {left, top};
  }
}

screen_spot centre_target(screen_size screen) { return {screen.width / 2, screen.height / 2}; }

double tolerance_x(screen_size screen) { return screen.width / 32.0; }
double tolerance_y(screen_size screen) { return screen.height / 32.0; }

bool corner_touch_fits(const raw_point* touches, int count, screen_size screen) {
  if (count <= 1) return true;
  raw_point top_left = touches[0];
  raw_point top_right = touches[1];
  int x_axis = x_axis_of(top_left, top_right);
  int y_axis = 1 - x_axis;
  int top_length = std::abs(component(top_right, x_axis) - component(top_left, x_axis));
  int top_drift = std::abs(component(top_right, y_axis) - component(top_left, y_axis));
  if (top_length < min_side_units) return false;
  // Raw units per pixel along each axis, from the top row and the right column.
  double x_scale = top_length / column_separation(screen);
  if (top_drift / (max_scale_ratio * x_scale) > tolerance_y(screen)) return false;
  if (count == 2) return true;

  raw_point bottom_right = touches[2];
  int right_length = std::abs(component(bottom_right, y_axis) - component(top_right, y_axis));
  if (right_length < min_side_units) return false;
  double y_scale = right_length / row_separation(screen);
  double right_drift = std::abs(component(bottom_right, x_axis) - component(top_right, x_axis));
  if (right_drift / x_scale > tolerance_x(screen)) return false;
  if (top_drift / y_scale > tolerance_y(screen)) return false;
  if (count == 3) return true;

  raw_point bottom_left = touches[3];
  double left_drift = std::abs(component(bottom_left, x_axis) - component(top_left, x_axis));
  double bottom_drift = std::abs(component(bottom_left, y_axis) - component(bottom_right, y_axis));
  return left_drift / x_scale <= tolerance_x(screen) && bottom_drift / y_scale <= tolerance_y(screen);
}

calibration_result fit_calibration(const std::array<raw_point, corner_count>& touches,
                                   screen_size screen) {
  int x_axis = x_axis_of(touches[0], touches[1]);
  int y_axis = 1 - x_axis;
  bool x_grows = component(touches[1], x_axis) > component(touches[0], x_axis);
  bool y_grows = component(touches[2], y_axis) > component(touches[1], y_axis);
  int direction = direction_for(x_axis, x_grows, y_grows);

  std::array<panel_point, corner_count> p;
  for (int i = 0; i < corner_count; i++) p[i] = apply_direction(direction, touches[i]);
  // Each side's two touches, averaged, at its targets' pixel centres; the
  // line through them, followed out to the screen's edges.
  double left = (p[0].x + p[3].x) / 2.0;
  double right = (p[1].x + p[2].x) / 2.0;
  double top = (p[0].y + p[1].y) / 2.0;
  double bottom = (p[2].y + p[3].y) / 2.0;
  double left_at = pixel_centre(corner_target(0, screen).x);
  double right_at = pixel_centre(corner_target(1, screen).x);
  double top_at = pixel_centre(corner_target(0, screen).y);
  double bottom_at = pixel_centre(corner_target(2, screen).y);
  double x_scale = (right - left) / (right_at - left_at);
  double y_scale = (bottom - top) / (bottom_at - top_at);
  double xmin = left - x_scale * left_at;
  double ymin = top - y_scale * top_at;
  calibration edges{
      int(std::lround(xmin)),
      int(std::lround(xmin + x_scale * screen.width - 1)),
      int(std::lround(ymin)),
      int(std::lround(ymin + y_scale * screen.height - 1)),
  };
  return {direction, edges};
}

screen_point landing_point(const calibration_result& result, raw_point raw, screen_size screen) {
  panel_point p = apply_direction(result.direction, raw);
  const calibration& c = result.edges;
  return {
      (p.x - c.xmin) * double(screen.width) / (c.xmax - c.xmin + 1),
      (p.y - c.ymin) * double(screen.height) / (c.ymax - c.ymin + 1),
  };
}

bool centre_touch_fits(const calibration_result& result, raw_point raw, screen_size screen) {
  screen_point landed = landing_point(result, raw, screen);
  screen_spot centre = centre_target(screen);
  return std::fabs(landed.x - pixel_centre(centre.x)) <= tolerance_x(screen) &&
         std::fabs(landed.y - pixel_centre(centre.y)) <= tolerance_y(screen);
}
