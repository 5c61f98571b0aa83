// The calibration's steps; see session.h.
#include "session.h"

namespace {

touch_outcome refuse(session* s) {
  // Counted before the tests below, so the value compared includes this refusal.
  s->refusals_in_row++;
  if (s->refusals_in_row >= refusals_to_give_up) return touch_outcome::give_up;
  // A missed centre gets no second try; even as the first refusal it goes back to corner 0.
  if (s->refusals_in_row == 1 && s->step != confirm_step) return touch_outcome::again;
  s->step = 0;
  return touch_outcome::start_over;
}

}  // namespace

touch_outcome take_touch(session* s, raw_point touch, screen_size screen) {
  if (s->step == confirm_step) {
    if (!centre_touch_fits(s->result, touch, screen)) return refuse(s);
    return touch_outcome::confirmed;
  }
  // Stored before the check, which gets the first step + 1 touches with this one last; a refused
  // touch is overwritten later.
  s->touches[s->step] = touch;
  if (!corner_touch_fits(s->touches.data(), s->step + 1, screen)) return refuse(s);
  if (s->step > 0) s->refusals_in_row = 0;
  s->step++;
  if (s->step == confirm_step) s->result = fit_calibration(s->touches, screen);
  return touch_outcome::taken;
}

screen_spot step_target(const session& s, screen_size screen) {
  return s.step == confirm_step ? centre_target(screen) : corner_target(s.step, screen);
}
