/*
 * Feeds made-up touch packets with made-up time stamps to the click emulation and checks the input
 * records that come out. The fixture puts a pipe in place of the touch pointer's descriptor, so
 * what the emulation writes can be read back and compared as one line of text per step. The
 * emulation's state is shared by the whole process, so each gesture has to begin from
 * init_touch_events. Reading the pipe also empties it, which keeps the records of one step out of
 * the next comparison.
 */
#include "click.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>

#include "touch_device.h"

namespace {

struct elapsed_case {
  timeval t1, t2;
  int64_t milliseconds;
  bool expected;
};

TEST(ElapsedMoreThan, StrictlyMoreAndNeverBackwards) {
  // Traced for {10, 900000} to {11, 100001}: 1000000 + (100001 - 900000) is 200001 us, just over
  // the 200000 allowed. The limits of twice INT_MAX matter because the right-click code doubles
  // the configured duration; that is about 4.29 million seconds, so two million seconds stay below
  // it.
  const elapsed_case cases[] = {
      {{10, 0}, {10, 200000}, 200, false},  // exactly N
      {{10, 0}, {10, 200001}, 200, true},
      {{10, 900000}, {11, 100000}, 200, false},  // across a second, exactly N
      {{10, 900000}, {11, 100001}, 200, true},
      {{11, 0}, {10, 0}, 200, false},  // t2 before t1
      {{5, 0}, {5, 0}, 0, false},
      {{5, 0}, {5, 1}, 0, true},
      {{5, 0}, {5, 0}, -1, true},
      {{0, 0}, {1700000000, 0}, 700, true},  // decades: no 32-bit overflow
      {{0, 0}, {1700000000, 0}, int64_t(2) * INT_MAX, true},
      {{0, 0}, {2000000, 0}, int64_t(2) * INT_MAX, false},
  };
  for (const elapsed_case& c : cases) {
    EXPECT_EQ(elapsed_more_than(c.t1, c.t2, c.milliseconds), c.expected)
        << c.t1.tv_sec << "." << c.t1.tv_usec << " -> " << c.t2.tv_sec << "." << c.t2.tv_usec
        << " > " << c.milliseconds << " ms";
  }
}

// The touch pointer is a pipe whose records the tests read back as text.
struct TouchPointer : testing::Test {
  int read_end = -1;
  // A copy for each test, since googletest builds a new fixture every time; settings changed in
  // one test don't reach another.
  config_data config = default_config;

  void SetUp() override {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    read_end = ends[0];
    touch_pointer.fd = ends[1];
    // The write end stays open in this same process, so a blocking read of the drained pipe would
    // never return; this way it fails and ends the loop in written().
    fcntl(read_end, F_SETFL, O_NONBLOCK);
    init_touch_events();
  }
  void TearDown() override {
    close(read_end);
    close(touch_pointer.fd);
    // The descriptor is global and its number may be reused after the close, so it must not be
    // left pointing there.
    touch_pointer.fd = -1;
  }

  // "ABS_X 500, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN"
  std::string written() {
    std::string text;
    input_event event;
    // Stops at the first read that doesn't yield a whole record, which is normally the empty pipe;
    // a step that wrote nothing gives "".
    while (read(read_end, &event, sizeof event) == sizeof event) {
      if (!text.empty()) text += ", ";
      text += describe(event);
    }
    return text;
  }

  // A record other than the four pointer codes and SYN is spelled out in numbers, so an unexpected
  // one shows up in the failure message. A time stamp that isn't zero adds a suffix that no
  // expected text has, and so fails the comparison.
  static std::string describe(const input_event& event) {
    std::string time = event.time.tv_sec || event.time.tv_usec ? " (time set)" : "";
    if (event.type == EV_SYN && event.code == SYN_REPORT && event.value == 0) return "SYN" + time;
    std::string value = " ";
    value += std::to_string(event.value);
    value += time;
    if (event.type == EV_ABS && event.code == ABS_X) return "ABS_X" + value;
    if (event.type == EV_ABS && event.code == ABS_Y) return "ABS_Y" + value;
    if (event.type == EV_KEY && event.code == BTN_LEFT) return "BTN_LEFT" + value;
    if (event.type == EV_KEY && event.code == BTN_RIGHT) return "BTN_RIGHT" + value;
    return "type " + std::to_string(event.type) + " code " + std::to_string(event.code) + value;
  }
};

// at_ms(1052) is {1700000001, 52000}. The base lies far from zero because init_touch_events zeroes
// the stored stamps: before the first touch, every waiting time then counts as long past.
constexpr timeval at_ms(long ms) { return {1700000000 + ms / 1000, (ms % 1000) * 1000}; }

constexpr int no_data = 0;  // a wait of a second without bytes

// Rows of one gesture must be adjacent, as they build on the state the previous row left. The
// duration isn't set by the tests but comes from default_config, and the times below depend on it.
struct step {
  const char* gesture;  // a new name starts from init_touch_events
  int32_t range;        // rightclick_range; the duration is 350 ms
  int click;            // 0x81, 0x80 or no_data
  long ms;
  int32_t x, y;
  const char* on;   // records with rightclick_enable 1
  const char* off;  // with 0; nullptr: the gesture is about right clicks only
};

// The position comes first, then the two frames of emit_right_click, then the records that every
// packet ends with: the right button's current state and the left button's frame. The arguments
// are pasted into the text, so they have to be plain numbers.
#define EMISSION(x, y)                                        \
  "ABS_X " #x ", ABS_Y " #y                                   \
  ", BTN_LEFT 0, BTN_RIGHT 0, SYN, BTN_LEFT 0, BTN_RIGHT 1, " \
  "SYN, BTN_RIGHT 1, BTN_LEFT 0, SYN"

// The same on a lift: the right button goes up with the finger.
#define EMISSION_AT_LIFT(x, y)                                \
  "ABS_X " #x ", ABS_Y " #y                                   \
  ", BTN_LEFT 0, BTN_RIGHT 0, SYN, BTN_LEFT 0, BTN_RIGHT 1, " \
  "SYN, BTN_RIGHT 0, BTN_LEFT 0, SYN"

// Times sit on both sides of the limits: no position until more than 200 ms after the touch, a
// right click after more than 350 ms of stillness. A touch's first packet leaves the anchor alone
// and later ones within the 200 ms move it, hence the packet at 100 ms in the holds. In "drag,
// then hold", 700 ms is not yet more than 2 * 350, so the window restarts at 701; at 1051 exactly
// 350 ms have passed, and only 1052 clicks.
const step steps[] = {
    {"tap", 10, 0x81, 0, 500, 500, "ABS_X 500, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN",
     "ABS_X 500, ABS_Y 500, BTN_LEFT 1, SYN"},
    {"tap", 10, 0x81, 50, 502, 501, "BTN_RIGHT 0, BTN_LEFT 1, SYN", "BTN_LEFT 1, SYN"},
    {"tap", 10, 0x80, 110, 503, 501, "BTN_RIGHT 0, BTN_LEFT 0, SYN", "BTN_LEFT 0, SYN"},

    {"drag", 10, 0x81, 0, 500, 500, "ABS_X 500, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN",
     "ABS_X 500, ABS_Y 500, BTN_LEFT 1, SYN"},
    {"drag", 10, 0x81, 100, 510, 500, "BTN_RIGHT 0, BTN_LEFT 1, SYN", "BTN_LEFT 1, SYN"},
    {"drag", 10, 0x81, 250, 530, 500, "ABS_X 530, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN",
     "ABS_X 530, ABS_Y 500, BTN_LEFT 1, SYN"},
    {"drag", 10, 0x80, 450, 560, 500, "ABS_X 560, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 0, SYN",
     "ABS_X 560, ABS_Y 500, BTN_LEFT 0, SYN"},

    {"hold", 10, 0x81, 0, 500, 500, "ABS_X 500, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN",
     "ABS_X 500, ABS_Y 500, BTN_LEFT 1, SYN"},
    {"hold", 10, 0x81, 100, 501, 500, "BTN_RIGHT 0, BTN_LEFT 1, SYN", "BTN_LEFT 1, SYN"},
    {"hold", 10, 0x81, 250, 501, 500, "ABS_X 501, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN",
     "ABS_X 501, ABS_Y 500, BTN_LEFT 1, SYN"},
    {"hold", 10, 0x81, 360, 501, 501, EMISSION(501, 501), "ABS_X 501, ABS_Y 501, BTN_LEFT 1, SYN"},
    {"hold", 10, 0x81, 400, 501, 501, "ABS_X 501, ABS_Y 501, BTN_RIGHT 1, BTN_LEFT 0, SYN",
     "ABS_X 501, ABS_Y 501, BTN_LEFT 1, SYN"},
    // The lift that ends a long press releases its right button.
    {"hold", 10, 0x80, 500, 501, 501, "ABS_X 501, ABS_Y 501, BTN_RIGHT 0, BTN_LEFT 0, SYN",
     "ABS_X 501, ABS_Y 501, BTN_LEFT 0, SYN"},
    {"hold", 10, no_data, 1500, 0, 0, "", ""},
    {"hold", 10, 0x81, 5000, 800, 800, "ABS_X 800, ABS_Y 800, BTN_RIGHT 0, BTN_LEFT 1, SYN",
     "ABS_X 800, ABS_Y 800, BTN_LEFT 1, SYN"},

    {"hold, moved away", 10, 0x81, 0, 500, 500,
     "ABS_X 500, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN", "ABS_X 500, ABS_Y 500, BTN_LEFT 1, SYN"},
    {"hold, moved away", 10, 0x81, 100, 501, 500, "BTN_RIGHT 0, BTN_LEFT 1, SYN",
     "BTN_LEFT 1, SYN"},
    {"hold, moved away", 10, 0x81, 250, 501, 500,
     "ABS_X 501, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN", "ABS_X 501, ABS_Y 500, BTN_LEFT 1, SYN"},
    {"hold, moved away", 10, 0x81, 360, 501, 501, EMISSION(501, 501),
     "ABS_X 501, ABS_Y 501, BTN_LEFT 1, SYN"},
    {"hold, moved away", 10, 0x81, 500, 600, 600,
     "ABS_X 600, ABS_Y 600, BTN_RIGHT 1, BTN_LEFT 0, SYN", "ABS_X 600, ABS_Y 600, BTN_LEFT 1, SYN"},
    {"hold, moved away", 10, 0x80, 600, 600, 600,
     "ABS_X 600, ABS_Y 600, BTN_RIGHT 0, BTN_LEFT 0, SYN", "ABS_X 600, ABS_Y 600, BTN_LEFT 0, SYN"},

    // Both time stamps start at zero: a release before any touch moves the
    // pointer and restarts the stillness window at its own position.
    {"before any touch", 10, 0x80, 0, 500, 500,
     "ABS_X 500, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 0, SYN", "ABS_X 500, ABS_Y 500, BTN_LEFT 0, SYN"},
    {"before any touch", 10, 0x81, 50, 500, 500,
     "ABS_X 500, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN", "ABS_X 500, ABS_Y 500, BTN_LEFT 1, SYN"},

    // A pause releases what the touch held, since its lift is not coming;
    // the next packet is a new touch start.
    {"pause while touched", 10, 0x81, 0, 500, 500,
     "ABS_X 500, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN", "ABS_X 500, ABS_Y 500, BTN_LEFT 1, SYN"},
    {"pause while touched", 10, no_data, 1000, 0, 0, "BTN_LEFT 0, SYN", "BTN_LEFT 0, SYN"},
    {"pause while touched", 10, 0x81, 1100, 510, 510,
     "ABS_X 510, ABS_Y 510, BTN_RIGHT 0, BTN_LEFT 1, SYN", "ABS_X 510, ABS_Y 510, BTN_LEFT 1, SYN"},

    {"release held still", 10, 0x81, 0, 500, 500,
     "ABS_X 500, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN", nullptr},
    {"release held still", 10, 0x81, 100, 500, 500, "BTN_RIGHT 0, BTN_LEFT 1, SYN", nullptr},
    {"release held still", 10, 0x80, 400, 502, 498, EMISSION_AT_LIFT(502, 498), nullptr},

    // Idle, then a release that passes the stillness test: a right click,
    // its button released with that lift; the next touch starts afresh.
    {"idle release held still", 10, 0x81, 0, 500, 500,
     "ABS_X 500, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN", nullptr},
    {"idle release held still", 10, 0x80, 100, 500, 500, "BTN_RIGHT 0, BTN_LEFT 0, SYN", nullptr},
    {"idle release held still", 10, 0x80, 400, 501, 500, EMISSION_AT_LIFT(501, 500), nullptr},
    {"idle release held still", 10, 0x81, 800, 300, 300,
     "ABS_X 300, ABS_Y 300, BTN_RIGHT 0, BTN_LEFT 1, SYN", nullptr},
    {"idle release held still", 10, no_data, 1800, 0, 0, "BTN_LEFT 0, SYN", nullptr},
    {"idle release held still", 10, 0x81, 2500, 800, 800,
     "ABS_X 800, ABS_Y 800, BTN_RIGHT 0, BTN_LEFT 1, SYN", nullptr},

    // A range of 1 (half-width 0) is never still.
    {"range 1", 1, 0x81, 0, 500, 500, "ABS_X 500, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN",
     nullptr},
    {"range 1", 1, 0x81, 100, 500, 500, "BTN_RIGHT 0, BTN_LEFT 1, SYN", nullptr},
    {"range 1", 1, 0x81, 400, 500, 500, "ABS_X 500, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN",
     nullptr},
    {"range -10", -10, 0x81, 0, 500, 500, "ABS_X 500, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN",
     nullptr},
    {"range -10", -10, 0x81, 400, 500, 500, "ABS_X 500, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN",
     nullptr},

    // Moving for more than twice the duration restarts the stillness window
    // where the finger then is, so stopping there right-clicks 350 ms later.
    {"drag, then hold", 10, 0x81, 0, 500, 500, "ABS_X 500, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN",
     nullptr},
    {"drag, then hold", 10, 0x81, 300, 600, 600,
     "ABS_X 600, ABS_Y 600, BTN_RIGHT 0, BTN_LEFT 1, SYN", nullptr},
    {"drag, then hold", 10, 0x81, 700, 600, 600,
     "ABS_X 600, ABS_Y 600, BTN_RIGHT 0, BTN_LEFT 1, SYN", nullptr},
    {"drag, then hold", 10, 0x81, 701, 600, 600,
     "ABS_X 600, ABS_Y 600, BTN_RIGHT 0, BTN_LEFT 1, SYN", nullptr},
    {"drag, then hold", 10, 0x81, 1051, 600, 600,
     "ABS_X 600, ABS_Y 600, BTN_RIGHT 0, BTN_LEFT 1, SYN", nullptr},
    {"drag, then hold", 10, 0x81, 1052, 601, 600, EMISSION(601, 600), nullptr},
};

TEST_F(TouchPointer, GesturesWriteTheirFrames) {
  for (int rightclick_enable : {1, 0}) {
    config.rightclick_enable = rightclick_enable;
    // Matches no gesture name, so the first row of each pass also starts from idle.
    const char* gesture = "";
    testing::internal::CaptureStdout();
    for (const step& s : steps) {
      const char* expected = rightclick_enable ? s.on : s.off;
      // A skipped row isn't fed to the emulation either, so a gesture needs nullptr in all of its
      // rows or in none; otherwise the later rows would start from the wrong state.
      if (expected == nullptr) continue;
      if (std::strcmp(s.gesture, gesture) != 0) {
        gesture = s.gesture;
        init_touch_events();
      }
      config.rightclick_range = s.range;
      // Nothing really waits here: the reset is called directly, and the row's time only labels a
      // failure.
      if (s.click == no_data)
        reset_touch_state();
      else
        handle_touch_packet_at(s.click, s.x, s.y, config, false, at_ms(s.ms));
      EXPECT_EQ(written(), expected)
          << s.gesture << ", " << s.ms << " ms, rightclick_enable " << rightclick_enable;
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "trace lines in the background";
  }
}

// The packet at 100 ms falls within the position delay and so puts the anchor at the offset; the
// one at 400 ms returns to (500, 500) and is tested against it. With half-width 5, an anchor at
// 504 is below 505 and counts as still, while one at 505 does not. At 400 ms the window is also
// too young to restart, so a miss gives an ordinary frame.
TEST_F(TouchPointer, StillnessSquareIsOpenOnEverySide) {
  config.rightclick_enable = 1;
  config.rightclick_range = 11;  // half-width 5
  struct offset_case {
    int32_t dx, dy;
    bool still;
  };
  const offset_case cases[] = {
      {4, 4, true}, {-4, -4, true}, {5, 0, false}, {-5, 0, false}, {0, 5, false}, {0, -5, false},
  };
  for (const offset_case& c : cases) {
    init_touch_events();
    handle_touch_packet_at(0x81, 500, 500, config, false, at_ms(0));
    handle_touch_packet_at(0x81, 500 + c.dx, 500 + c.dy, config, false, at_ms(100));
    // Discards the records of the two preparing packets.
    written();
    handle_touch_packet_at(0x81, 500, 500, config, false, at_ms(400));
    EXPECT_EQ(written(),
              c.still ? EMISSION(500, 500) : "ABS_X 500, ABS_Y 500, BTN_RIGHT 0, BTN_LEFT 1, SYN")
        << "anchor moved by " << c.dx << ", " << c.dy;
  }
}

// The packets' stamps are invented, but the pause inside an emission takes real time, so it needs
// a real clock.
double monotonic_ms() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Five packets give seven lines, because the one at 360 ms prints two from the emission and then
// its own. The reset prints nothing, and after the lift it has no button left to release.
TEST_F(TouchPointer, ForegroundTraceLines) {
  config.rightclick_enable = 1;
  testing::internal::CaptureStdout();
  handle_touch_packet_at(0x81, 500, 500, config, true, at_ms(0));
  handle_touch_packet_at(0x81, 501, 500, config, true, at_ms(100));
  double before = monotonic_ms();
  handle_touch_packet_at(0x81, 501, 501, config, true, at_ms(360));
  double emission_ms = monotonic_ms() - before;
  handle_touch_packet_at(0x80, 501, 501, config, true, at_ms(500));
  reset_touch_state();
  handle_touch_packet_at(0x80, 600, 600, config, true, at_ms(5000));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "X: 500 Y: 500 BTN1: ON  BTN2: OFF FIRST: Yes\n"
            "X: 501 Y: 500 BTN1: ON  BTN2: OFF FIRST: No\n"
            "X: 501 Y: 501 BTN1: OFF BTN2: OFF FIRST: No\n"
            "X: 501 Y: 501 BTN1: OFF BTN2: ON  FIRST: No\n"
            "X: 501 Y: 501 BTN1: OFF BTN2: ON  FIRST: No\n"
            "X: 501 Y: 501 BTN1: OFF BTN2: OFF FIRST: No\n"
            "X: 600 Y: 600 BTN1: OFF BTN2: OFF FIRST: No\n");
  // Only a lower bound, since a busy machine may stretch the pause.
  EXPECT_GE(emission_ms, 10.0) << "the pause between the emission's frames";
}

TEST_F(TouchPointer, FailedWriteEndsTheProcess) {
  close(touch_pointer.fd);
  // With -1 the write is sure to fail with EBADF, and the close in TearDown can't hit a descriptor
  // opened since.
  touch_pointer.fd = -1;
  // The packet is handled in a child process, so the exit doesn't end the test run. The explicit
  // Matcher compares the whole of stderr; a bare string would be taken as a regular expression to
  // be found somewhere in it.
  EXPECT_EXIT(handle_touch_packet_at(0x81, 1, 2, config, false, at_ms(0)),
              testing::ExitedWithCode(1),
              testing::Matcher<const std::string&>("error: write: Bad file descriptor\n"));
}

}  // namespace
