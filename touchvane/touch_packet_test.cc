#include "touch_packet.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

namespace {

struct direction_case {
  int32_t direction;
  int32_t a, b;
  int32_t x, y;
};

// With a = 300 and b = 700, direction 1 gives x = 2048 - 300 = 1748 and y = 2175 - 700 = 1475.
// Directions outside 1 to 7, negative ones included, map as 0 does.
TEST(MapDirection, EveryRowAndOutOfRangeValues) {
  const direction_case cases[] = {
      {0, 300, 700, 300, 1475},
      {1, 300, 700, 1748, 1475},
      {2, 300, 700, 300, 573},
      {3, 300, 700, 1875, 700},
      {4, 300, 700, 1475, 300},
      {5, 300, 700, 700, 300},
      {6, 300, 700, 1475, 1875},
      {7, 300, 700, 700, 1875},
      {8, 300, 700, 300, 1475},
      {-1, 300, 700, 300, 1475},
      {INT_MAX, 300, 700, 300, 1475},
      {INT_MIN, 300, 700, 300, 1475},
      // The ends of the valid range: no clamping.
      {0, 0, 0, 0, 2175},
      {0, 2032, 2032, 2032, 143},
      {1, 0, 0, 2048, 2175},
      {2, 0, 0, 0, -127},
      {3, 0, 0, 2175, 0},
  };
  for (const direction_case& c : cases) {
    point p = map_direction(c.direction, c.a, c.b);
    EXPECT_EQ(p.x, c.x) << "direction " << c.direction;
    EXPECT_EQ(p.y, c.y) << "direction " << c.direction;
  }
}

struct feed_result {
  std::vector<touch_packet> packets;
  std::vector<unsigned char> strays;
  std::string output;
  reader_phase phase;
  int damaged = 0;  // packets complete but out of range
  int cut = 0;      // packets given up at a byte with bit 7 set
};

feed_result feed(const std::vector<unsigned char>& bytes) {
  packet_reader reader = {};
  feed_result result;
  testing::internal::CaptureStdout();
  for (unsigned char byte : bytes) {
    for (bool again = true; again;) {
      again = false;
      switch (frame_packet_byte(reader, byte)) {
        case frame_result::packet:
          result.packets.push_back(reader.packet);
          break;
        case frame_result::stray:
          result.strays.push_back(byte);
          break;
        case frame_result::need_more:
          break;
        case frame_result::damaged:
          ++result.damaged;
          break;
        case frame_result::cut:
          ++result.cut;
          again = true;  // as the loop takes it again
          break;
      }
    }
  }
  result.output = testing::internal::GetCapturedStdout();
  result.phase = reader.phase;
  return result;
}

// The largest valid bytes give 127 * 15 + 127 = 2032, and direction 0 mirrors y to 2175 - 2032 =
// 143. Direction 5 swaps the readings, so the second packet's x comes from ya and yb.
TEST(FramePacketByte, DecodesPacketsAndWeighsTheHighPartsBy127) {
  feed_result r = feed({0x81, 0x0F, 0x7F, 0x0F, 0x7F, 0x80, 0x01, 0x02, 0x03, 0x04});
  ASSERT_EQ(r.packets.size(), 2u);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.phase, reader_phase::idle);
  point first = packet_position(r.packets[0], 0);
  EXPECT_EQ(r.packets[0].click, 0x81);
  EXPECT_EQ(first.x, 2032);
  EXPECT_EQ(first.y, 143);
  EXPECT_EQ(r.packets[1].click, 0x80);
  point second = packet_position(r.packets[1], 5);
  EXPECT_EQ(second.x, 127 * 3 + 4);
  EXPECT_EQ(second.y, 127 * 1 + 2);
}

// A packet is used only when whole: a value out of the panel's range
// damages it, and a byte with bit 7 set is none of its data (a byte of it
// was lost), so the packet is given up there and the byte taken anew.
TEST(FramePacketByte, BadDataBytesAreReportedAndThePacketIsNotUsed) {
  struct bad_case {
    const char* what;
    std::vector<unsigned char> bytes;
    const char* output;
    int damaged, cut;
    std::vector<unsigned char> strays;
    size_t packets;  // used ones
  };
  // clang-format off
  const bad_case cases[] = {
      {"xa out of range", {0x81, 0x10, 0x05, 0x0F, 0x7F}, "ERROR: xa=10\n", 1, 0, {}, 0},
      {"ya out of range", {0x80, 0x00, 0x00, 0x1F, 0x00}, "ERROR: ya=1F\n", 1, 0, {}, 0},
      {"bit 7 in xb, then a packet", {0x81, 0x00, 0xFF, 0x81, 0x01, 0x02, 0x03, 0x04},
       "ERROR: xb=FF\n", 0, 1, {0xFF}, 1},
      {"a header for yb: the next packet", {0x80, 0x03, 0x09, 0x05, 0x81, 0x03, 0x01, 0x0C, 0x02},
       "ERROR: yb=81\n", 0, 1, {}, 1},
  };
  // clang-format on
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.what);
    feed_result r = feed(c.bytes);
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.damaged, c.damaged);
    EXPECT_EQ(r.cut, c.cut);
    EXPECT_EQ(r.strays, c.strays);
    EXPECT_EQ(r.packets.size(), c.packets);
  }
}

TEST(FramePacketByte, StrayBytesAreSkippedOneAtATime) {
  feed_result r = feed({0x12, 0x34, 0x81, 0x01, 0x02, 0x03, 0x04});
  EXPECT_EQ(r.strays, (std::vector<unsigned char>{0x12, 0x34}));
  EXPECT_EQ(r.output, "");
  ASSERT_EQ(r.packets.size(), 1u);
  EXPECT_EQ(r.packets[0].xa, 0x01);
  EXPECT_EQ(r.packets[0].yb, 0x04);
}

TEST(FramePacketByte, AfterAStrayByteTheSearchGoesOnWithoutWaiting) {
  // The loop waits for data only in the idle phase; a wait that timed out
  // here would reset the touch state in the middle of a mouse stream.
  EXPECT_EQ(feed({0x12}).phase, reader_phase::searching);
  // Further strays keep the search going; only 0x80 or 0x81 leaves it.
  EXPECT_EQ(feed({0x12, 0x00, 0xFF}).phase, reader_phase::searching);
  EXPECT_EQ(feed({0x12, 0x80}).phase, reader_phase::data);
  EXPECT_EQ(feed({0x81, 0x00, 0x00}).phase, reader_phase::data);
}

TEST(FramePacketByte, AHeaderByteInsideAStrayStreamStartsAPacket) {
  feed_result r = feed({0x00, 0x80, 0x81, 0x00, 0x05, 0x06, 0x02});
  EXPECT_EQ(r.strays, std::vector<unsigned char>{0x00});
  EXPECT_EQ(r.output, "ERROR: xa=81\n");
  EXPECT_EQ(r.cut, 1);
  ASSERT_EQ(r.packets.size(), 1u);
  EXPECT_EQ(r.packets[0].click, 0x81);
  EXPECT_EQ(r.packets[0].xa, 0x00);
  EXPECT_EQ(r.packets[0].yb, 0x02);
  EXPECT_EQ(r.phase, reader_phase::idle);
}

}  // namespace
