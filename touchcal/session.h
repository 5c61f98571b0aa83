// The course of one calibration: the four corner targets one at a time, then
// the centre to confirm, with refused touches asked for again.  Fed one touch
// at a time by main.cc; it says what to show next.
#pragma once

#include <array>

#include "geometry.h"

// The step after the corners: the centre target that confirms the result.
inline constexpr int confirm_step = corner_count;
// Touches refused in a row that end the calibration without a change.
inline constexpr int refusals_to_give_up = 3;

struct session {
  int step = 0;  // 0 to 3: the corner shown; confirm_step: the centre
  std::array<raw_point, corner_count> touches{};
  int refusals_in_row = 0;
  calibration_result result{};  // set when the fourth corner is taken
};

enum class touch_outcome {
  taken,       // on to the next target (or, from the fourth corner, the centre)
  again,       // refused: the same target once more
  start_over,  // refused a second time, or the centre missed: from the first corner
  confirmed,   // the centre hit: session.result is the new calibration
  give_up,     // refused the third time in a row
};

// What one touch at the shown target does.  A refusal asks for the same
// target again; the second in a row starts over from the first corner, since
// the touch at fault may be an earlier one that the later ones were held
// against; the third in a row gives up.  A corner touch that passes resets
// the count, except the first corner's, which nothing can check.
touch_outcome take_touch(session* s, raw_point touch, screen_size screen);

// The target of the current step.
screen_spot step_target(const session& s, screen_size screen);
