#include "line.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "clock.h"
#include "packet_loop.h"
#include "port.h"
#include "psmouse/packets.h"
#include "psmouse/test_port.h"

namespace {

// Bytes read together are stamped alike, on the monotonic clock (which no
// one sets, unlike the time of day); the next read's later.
TEST_F(MousePort, BytesAreStampedWithTheTimeOfTheirRead) {
  mouse_sends({0x08, 0x01, 0x02});
  int64_t before = monotonic_us();
  long budget = 100000;
  ASSERT_EQ(wait_for_line(&budget, false, false), 1);
  read_line(reader::panel);
  int64_t after = monotonic_us();
  usleep(2000);
  mouse_sends({0x03});
  read_line(reader::panel);
  line_byte first = take_line_byte();
  EXPECT_GE(first.at_us, before);
  EXPECT_LE(first.at_us, after);
  EXPECT_EQ(take_line_byte().at_us, first.at_us);
  EXPECT_EQ(take_line_byte().at_us, first.at_us);
  line_byte late = take_line_byte();
  EXPECT_EQ(late.value, 0x03);
  EXPECT_GE(late.at_us, after + 2000);
  EXPECT_FALSE(line_has_byte());
}

// The gap rules go by when the bytes came, never by the clock when they are
// taken: a step of the time of day (the network setting the clock) or a
// loop that takes them late changes nothing.  Here the packet's bytes came
// a millisecond apart and are taken 60 ms apart, more than the 50 ms a
// live packet may pause.
TEST_F(MousePort, TheGapRulesGoByTheStampsNotTheClock) {
  config_data config = default_config;
  config.psmouse = 1;
  start_reading(config, true, true);
  psmouse_record.state = mouse_state::reporting;
  psmouse_record.protocol = 1;
  psmouse_record.model_name = "Mouse";
  const int64_t start = monotonic_us();
  const unsigned char packet[3] = {0x18, 0x81, 0x05};  // -127 to the left, 5 up
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) usleep(60000);
    take_port_byte({packet[i], start + i * 1000});
  }
  take_port_pause();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "no touch packet";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "no lost synchronization";
  EXPECT_EQ(events(), (std::vector<recorded_event>{{EV_KEY, BTN_LEFT, 0},
                                                   {EV_KEY, BTN_MIDDLE, 0},
                                                   {EV_KEY, BTN_RIGHT, 0},
                                                   {EV_REL, REL_X, -127},
                                                   {EV_REL, REL_Y, -5},
                                                   {EV_SYN, SYN_REPORT, 0}}));
}

}  // namespace
