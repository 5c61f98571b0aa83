#include "touch_packet.h"

#include <cstdio>

#include "panel_contract.h"

namespace {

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
  return map_direction(direction, high_part_weight * packet.xa + packet.xb,
                       high_part_weight * packet.ya + packet.yb);
}

point map_direction(int32_t direction, int32_t a, int32_t b) {
  return {direction_x(direction, a, b), direction_y(direction, a, b)};
}
