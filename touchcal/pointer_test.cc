#include "pointer.h"

#include <gtest/gtest.h>

namespace {

input_event ev(int type, int code, int value) {
  input_event e{};
  e.type = type;
  e.code = code;
  e.value = value;
  return e;
}

// The frames the daemon's tap, drag and long press give, as evdev passes
// them on (unchanged values dropped): a touch begins once per press, where
// the finger landed.
TEST(Pointer, ATouchBeginsWithThePressFrame) {
  pointer_state s;
  const input_event tap_and_drag[] = {
      ev(EV_ABS, ABS_X, 500), ev(EV_ABS, ABS_Y, 700), ev(EV_KEY, BTN_LEFT, 1), ev(EV_SYN, 0, 0),
      ev(EV_ABS, ABS_X, 530), ev(EV_SYN, 0, 0),  // the drag moves on
      ev(EV_KEY, BTN_LEFT, 0), ev(EV_SYN, 0, 0),
      ev(EV_ABS, ABS_X, 900), ev(EV_KEY, BTN_LEFT, 1), ev(EV_SYN, 0, 0),
      ev(EV_KEY, BTN_RIGHT, 1), ev(EV_KEY, BTN_LEFT, 0), ev(EV_SYN, 0, 0),  // held: a right click
  };
  std::vector<std::pair<int, int>> touches;
  for (const input_event& e : tap_and_drag)
    if (take_pointer_event(&s, e)) touches.push_back({s.position.x, s.position.y});
  EXPECT_EQ(touches, (std::vector<std::pair<int, int>>{{500, 700}, {900, 700}}));
}

TEST(Pointer, EventsAfterADropAreSkippedToTheFramesEnd) {
  pointer_state s;
  EXPECT_FALSE(take_pointer_event(&s, ev(EV_SYN, SYN_DROPPED, 0)));
  EXPECT_FALSE(take_pointer_event(&s, ev(EV_KEY, BTN_LEFT, 1)));
  EXPECT_FALSE(take_pointer_event(&s, ev(EV_SYN, SYN_REPORT, 0)));
  EXPECT_TRUE(s.stale);
  EXPECT_FALSE(s.pressed);
}

}  // namespace
