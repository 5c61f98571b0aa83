#include "pointer.h"

#include <gtest/gtest.h>

#include <vector>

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

// A touch's end, as the daemon reports it: the finger's lift is a release
// of BTN_LEFT alone, or of BTN_RIGHT after the right click of a finger held
// still; a release that comes with BTN_RIGHT down is that right click, the
// finger still there.
TEST(Pointer, TheEndOfATouchSaysWhetherTheFingerLeft) {
  struct {
    const char* what;
    std::vector<input_event> frames;
    bool lifted, held_long;
  } cases[] = {
      {"tap",
       {ev(EV_ABS, ABS_X, 500), ev(EV_KEY, BTN_LEFT, 1), ev(EV_SYN, 0, 0), ev(EV_KEY, BTN_LEFT, 0),
        ev(EV_SYN, 0, 0)},
       true, false},
      {"held into a right click",
       {ev(EV_KEY, BTN_LEFT, 1), ev(EV_SYN, 0, 0), ev(EV_KEY, BTN_RIGHT, 1),
        ev(EV_KEY, BTN_LEFT, 0), ev(EV_SYN, 0, 0)},
       false, true},
      {"held into a right click, the left button released a frame before",
       {ev(EV_KEY, BTN_LEFT, 1), ev(EV_SYN, 0, 0), ev(EV_KEY, BTN_LEFT, 0), ev(EV_SYN, 0, 0),
        ev(EV_KEY, BTN_RIGHT, 1), ev(EV_SYN, 0, 0)},
       true, true},
      {"a right click, lifted",
       {ev(EV_ABS, ABS_X, 520), ev(EV_SYN, 0, 0), ev(EV_KEY, BTN_RIGHT, 0), ev(EV_SYN, 0, 0)},
       true, false},
      {"still down", {ev(EV_KEY, BTN_LEFT, 1), ev(EV_SYN, 0, 0), ev(EV_ABS, ABS_X, 9),
                      ev(EV_SYN, 0, 0)},
       false, false},
  };
  for (const auto& c : cases) {
    pointer_state s;
    s.right_pressed = c.frames.size() == 4;  // the right click held from before
    for (const input_event& e : c.frames) take_pointer_event(&s, e);
    EXPECT_EQ(s.lifted, c.lifted) << c.what;
    EXPECT_EQ(s.held_long, c.held_long) << c.what;
  }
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
