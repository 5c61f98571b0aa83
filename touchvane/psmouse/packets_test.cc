#include "psmouse/packets.h"

#include <string>

#include "clock.h"
#include "packet_loop.h"
#include "psmouse/test_port.h"

namespace {

using bytes = std::vector<unsigned char>;

std::vector<recorded_event> packet_events(int left, int middle, int right, int x, int y) {
  return {{EV_KEY, BTN_LEFT, left}, {EV_KEY, BTN_MIDDLE, middle}, {EV_KEY, BTN_RIGHT, right},
          {EV_REL, REL_X, x},       {EV_REL, REL_Y, y},           {EV_SYN, SYN_REPORT, 0}};
}

class MousePackets : public MousePort {
 protected:
  void SetUp() override {
    MousePort::SetUp();
    psmouse_record.state = mouse_state::reporting;
    psmouse_record.protocol = 1;
    psmouse_record.model_name = "Mouse";
  }
  void feed(const bytes& stream) {
    for (unsigned char byte : stream) psmouse_interrupt(byte);
  }
};

struct decode_case {
  bytes packet;
  int left, middle, right, x, y;
};

TEST_F(MousePackets, EveryPacketGivesButtonsMotionAndReport) {
  const decode_case cases[] = {
      {{0x08, 0x01, 0x01}, 0, 0, 0, 1, -1},
      {{0x19, 0xFE, 0x00}, 1, 0, 0, -2, 0},
      {{0x28, 0x05, 0xFB}, 0, 0, 0, 5, 5},
      {{0x18, 0x00, 0x00}, 0, 0, 0, 0, 0},       // a zero stays zero, sign or not
      {{0x38, 0x80, 0x01}, 0, 0, 0, -128, 255},  // both signs
      {{0xC8, 0xFF, 0xFF}, 0, 0, 0, 255, -255},  // overflow flags ignored
      {{0x0F, 0x00, 0x00}, 1, 1, 1, 0, 0},
      {{0x0A, 0x05, 0x03}, 0, 0, 1, 5, -3},
      {{0x0C, 0x00, 0x00}, 0, 1, 0, 0, 0},
      {{0xAA, 0x05, 0x03}, 0, 0, 1, 5, 253},  // 0xAA but no re-connect
      {{0x08, 0xAA, 0x00}, 0, 0, 0, 170, 0},  // 0xAA 0x00 inside a packet
  };
  for (const decode_case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.packet));
    feed(c.packet);
    EXPECT_EQ(events(), packet_events(c.left, c.middle, c.right, c.x, c.y));
    EXPECT_EQ(psmouse_record.packet_fill, 0);
  }
}

// A packet's first byte has bit 3 set: after a lost byte, the rest of the
// broken packet starts nothing, and the next packet is decoded whole.
TEST_F(MousePackets, OnlyAByteWithBit3StartsAPacket) {
  feed({0x05, 0x01, 0x04, 0x08, 0x01, 0x01});
  EXPECT_EQ(events(), packet_events(0, 0, 0, 1, -1));
  EXPECT_EQ(psmouse_record.packet_fill, 0);
}

TEST_F(MousePackets, APauseOfMoreThanHalfASecondInsideAPacketDropsIt) {
  const int64_t t = 1700000000000000;
  testing::internal::CaptureStderr();
  psmouse_packet_byte(0x09, t);
  psmouse_packet_byte(0x09, t + 600000);  // late: starts a new packet
  psmouse_packet_byte(0x02, t + 600001);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "psmouse: (warning) Mouse lost synchronization, throwing 1 bytes away.\n");
  EXPECT_EQ(psmouse_record.packet_fill, 2);
  EXPECT_EQ(psmouse_record.packet_buf[0], 0x09);

  testing::internal::CaptureStderr();
  psmouse_packet_byte(0x03, t + 1100001);  // exactly half a second later
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(events(), packet_events(1, 0, 0, 2, -3));

  // Between packets any pause is fine.
  testing::internal::CaptureStderr();
  psmouse_packet_byte(0x08, t + 9000000);
  psmouse_packet_byte(0x00, t + 9000001);
  psmouse_packet_byte(0x00, t + 9000002);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(events().size(), 6u);

  // Two bytes given up, counted as such.
  testing::internal::CaptureStderr();
  psmouse_packet_byte(0x08, t + 10000000);
  psmouse_packet_byte(0x01, t + 10000001);
  psmouse_packet_byte(0x08, t + 10600002);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "psmouse: (warning) Mouse lost synchronization, throwing 2 bytes away.\n");
}

TEST_F(MousePackets, WhileSettingUpPausesDoNotCount) {
  psmouse_record.state = mouse_state::setting_up;
  const int64_t t = 1700000000000000;
  testing::internal::CaptureStderr();
  psmouse_packet_byte(0x08, t);
  psmouse_packet_byte(0x01, t + 5000000);
  psmouse_packet_byte(0x01, t + 10000000);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(events(), packet_events(0, 0, 0, 1, -1));
}

TEST_F(MousePackets, AStoppedMouseDropsEveryByte) {
  psmouse_record.state = mouse_state::stopped;
  psmouse_record.awaiting_ack = 1;
  feed({0xFA, 0x08, 0x01, 0x01});
  EXPECT_EQ(psmouse_record.awaiting_ack, 1);
  EXPECT_EQ(psmouse_record.ack_result, 0);
  EXPECT_EQ(psmouse_record.packet_fill, 0);
  EXPECT_TRUE(events().empty());
}

TEST_F(MousePackets, RepliesAndAnswersNeverEnterAPacket) {
  psmouse_record.replies_pending = 2;
  feed({0x08, 0x01});
  EXPECT_EQ(psmouse_record.replies_pending, 0);
  EXPECT_EQ(psmouse_record.reply_buf[1], 0x08);
  EXPECT_EQ(psmouse_record.reply_buf[0], 0x01);
  EXPECT_EQ(psmouse_record.packet_fill, 0);
  EXPECT_TRUE(events().empty());
}

TEST_F(MousePackets, ExtendedProtocolsWaitForAFourthByte) {
  psmouse_record.protocol = 5;
  feed({0x09, 0x02, 0x03});
  EXPECT_TRUE(events().empty());
  feed({0x7F});
  EXPECT_EQ(events(), packet_events(1, 0, 0, 2, -3));
}

TEST_F(MousePackets, AFailedEventWriteEndsTheProcess) {
  close(events_end);
  events_end = -1;
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EXIT(feed({0x08, 0x01, 0x01}), testing::ExitedWithCode(1),
              testing::MatchesRegex("psmouse: ERROR: uinput_event: Broken pipe\n"));
  signal(SIGPIPE, SIG_DFL);
}

// The packet loop in calibration mode, with the mouse on.
void start_loop() {
  config_data config = default_config;
  config.psmouse = 1;
  start_reading(config, true, true);
}

// The loop takes the bytes as they come, so that a touch packet framed by
// mistake shows as a progress line; then the line goes quiet.
std::string loop_takes(const bytes& stream) {
  testing::internal::CaptureStdout();
  for (unsigned char byte : stream) take_port_byte({byte, monotonic_us()});
  take_port_pause();
  return testing::internal::GetCapturedStdout();
}

TEST_F(MousePackets, InsideAPacketTheLoopLeaves0x80And0x81ToTheMouse) {
  // A fast move: 127 to the left, then 73 more, then 128 down.
  start_loop();
  EXPECT_EQ(loop_takes({0x18, 0x81, 0x00, 0x18, 0xB7, 0x00, 0x28, 0x00, 0x80}), "");
  std::vector<recorded_event> expected = packet_events(0, 0, 0, -127, 0);
  for (const auto& more : {packet_events(0, 0, 0, -73, 0), packet_events(0, 0, 0, 0, 128)})
    expected.insert(expected.end(), more.begin(), more.end());
  EXPECT_EQ(events(), expected);

  // Between mouse packets 0x81 starts a touch packet, and so it does after
  // a packet that will not complete: its last byte came longer ago than a
  // mouse leaves between two bytes of a packet; what the mouse sent of it
  // is given up, so the next packet is decoded whole.  Bytes without bit 3
  // (here the rest of a packet whose first byte was taken for a late
  // answer) start no packet at all.
  EXPECT_NE(loop_takes({0x81, 0x01, 0x02, 0x03, 0x04}), "");
  testing::internal::CaptureStderr();
  psmouse_interrupt(0x08);
  psmouse_record.last_byte_us -= max_gap_in_live_packet_us + 1;
  EXPECT_NE(loop_takes({0x81, 0x01, 0x02, 0x03, 0x04}), "");
  psmouse_interrupt(0x01);
  psmouse_interrupt(0x01);
  EXPECT_NE(loop_takes({0x81, 0x01, 0x02, 0x03, 0x04}), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "psmouse: (warning) Mouse lost synchronization, throwing 1 bytes away.\n");
  EXPECT_EQ(events(), std::vector<recorded_event>{});
  loop_takes({0x08, 0x01, 0x01});
  EXPECT_EQ(events(), packet_events(0, 0, 0, 1, -1));
}

// The events of packets that move without buttons, one (x, y) each.
std::vector<recorded_event> moves(std::initializer_list<std::pair<int, int>> motions) {
  std::vector<recorded_event> all;
  for (auto [x, y] : motions) {
    for (const auto& event : packet_events(0, 0, 0, x, y)) all.push_back(event);
  }
  return all;
}

TEST_F(MousePackets, TheBytesAfter0x80Or0x81InsideAPacketTellWhoseItIs) {
  // A touch packet's data bytes have its shape, and a mouse packet begins
  // with bit 3 set: a packet that lost its last byte on the line, then a
  // touch at once; or a fast move, then the mouse's next packet.
  struct stream_case {
    const char* what;
    bytes stream;
    bool touch;                            // a touch packet was decoded
    std::vector<recorded_event> expected;  // the mouse's events
    const char* warnings;
  };
  const char* thrown_away =
      "psmouse: (warning) Mouse lost synchronization, throwing 2 bytes away.\n";
  // clang-format off
  const stream_case cases[] = {
      {"a lost byte, then a touch", {0x08, 0x01, 0x81, 0x03, 0x77, 0x0B, 0x4E}, true, {}, thrown_away},
      {"-127, then a move", {0x18, 0x81, 0x05, 0x08, 0x01, 0x01}, false, moves({{-127, -5}, {1, -1}}), ""},
      {"-127 at the end", {0x28, 0x01, 0x81, 0x18, 0x81, 0x05, 0x08, 0x01, 0x01}, false,
       moves({{1, 127}, {-127, -5}, {1, -1}}), ""},
  };
  // clang-format on
  for (const stream_case& c : cases) {
    SCOPED_TRACE(c.what);
    start_loop();
    testing::internal::CaptureStderr();
    EXPECT_EQ(loop_takes(c.stream) != "", c.touch);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
    EXPECT_EQ(events(), c.expected);
  }
}

}  // namespace
