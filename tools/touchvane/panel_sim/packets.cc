/*
 * Turns the daemon's coordinates into raw readings, packs those into five bytes and queues the
 * packets with absolute due times; sending is left to the line. Each gesture reads the clock once
 * and counts its times from there, so rounding does not add up.
 */
#include "packets.h"

#include "event_log.h"
#include "line.h"
#include "mouse.h"
#include "touchvane/panel_contract.h"

int direction = 0;
int64_t interval_ms = 20;

namespace {

constexpr long max_reading = raw_reading_max;

// No coordinate this far out is on the panel (its readings end at 2032, the
// table's offsets at 2175), and the table's arithmetic stays within 32 bits.
bool coordinate_in_reach(long v) { return v >= -65536 && v <= 65536; }

// The inverse of the daemon's direction table: the readings that give X, Y.
void readings_for(long x, long y, long* a, long* b) {
  *a = direction_a(direction, int32_t(x), int32_t(y));
  *b = direction_b(direction, int32_t(x), int32_t(y));
}

}  // namespace

bool reading_in_range(long v) { return v >= 0 && v <= max_reading; }

// Each reading is split as 127 * high + low. The high part stops at 15 so that 2032 becomes 15 and
// 127, not 16 and 0.
std::vector<uint8_t> packet_bytes(uint8_t click, long a, long b) {
  long xa = a / 127 > 15 ? 15 : a / 127;
  long ya = b / 127 > 15 ? 15 : b / 127;
  return {click, uint8_t(xa), uint8_t(a - 127 * xa), uint8_t(ya), uint8_t(b - 127 * ya)};
}

bool packet_at(uint8_t click, long x, long y, std::vector<uint8_t>* bytes) {
  if (!coordinate_in_reach(x) || !coordinate_in_reach(y)) return false;
  long a, b;
  readings_for(x, y, &a, &b);
  if (!reading_in_range(a) || !reading_in_range(b)) return false;
  *bytes = packet_bytes(click, a, b);
  return true;
}

// With an interval of 20, a 100 ms gesture puts touches at 0, 20, 40, 60 and 80 ms and the release
// at 100. On false, packets queued before the bad point stay queued, for the caller to drop.
bool queue_gesture(long x1, long y1, long x2, long y2, long duration_ms) {
  int64_t start = monotonic_ns();
  long steps = duration_ms / (interval_ms > 0 ? interval_ms : 1);
  if (steps < 1) steps = 1;
  std::vector<uint8_t> bytes;
  for (long i = 0; i < steps; i++) {
    long x = x1 + (x2 - x1) * i / steps;
    long y = y1 + (y2 - y1) * i / steps;
    if (!packet_at(0x81, x, y, &bytes)) return false;
    queue_item(start + int64_t(i) * duration_ms * 1000000 / steps, item_kind::packet, bytes);
  }
  if (!packet_at(0x80, x2, y2, &bytes)) return false;
  queue_item(start + int64_t(duration_ms) * 1000000, item_kind::packet, bytes);
  return true;
}

void queue_stream(long count, long spacing_us) {
  int64_t start = monotonic_ns();
  for (long i = 0; i < count; i++) {
    // Both readings stay within 100 to 1099, so no range check is needed.
    long a = 100 + (i * 7) % 1000;
    long b = 100 + (i * 3) % 1000;
    queue_item(start + int64_t(i) * spacing_us * 1000, item_kind::packet, packet_bytes(0x81, a, b));
  }
}

// All three packets are built before any is queued, so false leaves the queue as it was. Touches
// take the even slots, mouse packets the odd ones.
bool queue_mixed(long count, long spacing_us) {
  std::vector<uint8_t> touch, release, movement;
  if (!packet_at(0x81, 500, 700, &touch) || !packet_at(0x80, 500, 700, &release) ||
      !movement_packet(1, 1, "-", &movement))
    return false;
  int64_t start = monotonic_ns();
  for (long i = 0; i < count; i++) {
    queue_item(start + int64_t(2 * i) * spacing_us * 1000, item_kind::packet, touch);
    queue_item(start + int64_t(2 * i + 1) * spacing_us * 1000, item_kind::mouse, movement);
  }
  queue_item(start + int64_t(2 * count) * spacing_us * 1000, item_kind::packet, release);
  return true;
}
