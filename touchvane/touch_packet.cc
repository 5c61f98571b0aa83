#include "touch_packet.h"

#include <cstdio>

namespace {

// The high parts are weighted by 127, so valid bytes reach 2032, and the
// orientations mirror around 2048 + 127.
constexpr int32_t mirror = 2175;

// Bad bytes are reported but kept: the controller sends no checksum to
// resynchronise on.
void take_data_byte(touch_packet& packet, int index, unsigned char byte) {
  switch (index) {
    case 1:
      if (byte > 0x0F) std::printf("ERROR: xa=%.02X\n", byte);
      packet.xa = byte;
      break;
    case 2:
      if (byte & 0x80) std::printf("ERROR: xb=%.02X\n", byte);
      packet.xb = byte;
      break;
    case 3:
      if (byte > 0x0F) std::printf("ERROR: ya=%.02X\n", byte);
      packet.ya = byte;
      break;
    case 4:
      if (byte & 0x80) std::printf("ERROR: yb=%.02X\n", byte);
      packet.yb = byte;
      break;
  }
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
