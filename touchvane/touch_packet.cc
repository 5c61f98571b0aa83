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

// Bad bytes are reported, and the packet they are in is damaged: the
// controller sends no checksum, so its shape is all there is to go by.
void take_data_byte(packet_reader& reader, unsigned char byte) {
  const data_byte& expected = data_bytes[reader.count - 1];
  if (byte & expected.invalid_bits) {
    std::printf("ERROR: %s=%.02X\n", expected.name, byte);
    reader.damaged = true;
  }
  reader.packet.*expected.field = byte;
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
    reader.damaged = false;
    reader.phase = reader_phase::data;
    return frame_result::need_more;
  }
  take_data_byte(reader, byte);
  // No data byte has bit 7 set: this one is no part of the packet, which
  // lost its other bytes.
  if (byte >= 0x80) {
    reader.phase = reader_phase::idle;
    return frame_result::cut;
  }
  if (++reader.count < 5) return frame_result::need_more;
  reader.phase = reader_phase::idle;
  return reader.damaged ? frame_result::damaged : frame_result::packet;
}

point packet_position(const touch_packet& packet, int32_t direction) {
  return map_direction(direction, high_part_weight * packet.xa + packet.xb,
                       high_part_weight * packet.ya + packet.yb);
}

point map_direction(int32_t direction, int32_t a, int32_t b) {
  return {direction_x(direction, a, b), direction_y(direction, a, b)};
}
