#include "touch_packet.h"

#include <cstdio>

namespace {

// The high parts are weighted by 127, so valid bytes reach 2032, and the
// orientations mirror around 2048 + 127.
constexpr int32_t mirror = 2175;

struct data_byte {
  const char* name;
  unsigned char touch_packet::*field;
  unsigned char invalid_bits;  // none of them is set in a valid byte
};

// The four bytes after the header, in the order they come.
constexpr data_byte data_bytes[4] = {
    {"xa", &touch_packet::xa, 0xF0},
    {"xb", &touch_packet::xb, 0x80},
    {"ya", &touch_packet::ya, 0xF0},
    {"yb", &touch_packet::yb, 0x80},
};

// Bad bytes are reported but kept: the controller sends no checksum to
// resynchronise on.
void take_data_byte(touch_packet& packet, int index, unsigned char byte) {
  const data_byte& expected = data_bytes[index - 1];
  if (byte & expected.invalid_bits) std::printf("ERROR: %s=%.02X\n", expected.name, byte);
  packet.*expected.field = byte;
}

}  // namespace

frame_result frame_packet_byte(packet_reader& reader, unsigned char byte) {
  if (reader.phase != reader_phase::data) {
    if (byte != 0x80 && byte != 0x81) {
      reader.phase = reader_phase::searching;
      return frame_result::stray;
    }
    reader.packet.click = byte;
    reader.count = 1;
    reader.phase = reader_phase::data;
    return frame_result::need_more;
  }
  take_data_byte(reader.packet, reader.count, byte);
  if (++reader.count < 5) return frame_result::need_more;
  reader.phase = reader_phase::idle;
  return frame_result::packet;
}

point packet_position(const touch_packet& packet, int32_t direction) {
  return map_direction(direction, 127 * packet.xa + packet.xb, 127 * packet.ya + packet.yb);
}

point map_direction(int32_t direction, int32_t a, int32_t b) {
  switch (direction) {
    case 1:
      return {2048 - a, mirror - b};
    case 2:
      return {a, b - 127};
    case 3:
      return {mirror - a, b};
    case 4:
      return {mirror - b, a};
    case 5:
      return {b, a};
    case 6:
      return {mirror - b, mirror - a};
    case 7:
      return {b, mirror - a};
    default:
      return {a, mirror - b};
  }
}
