/*
 * Turns the mouse's bytes into pointer events. psmouse_interrupt_at drops bytes while the mouse is
 * stopped, offers the others to the transport and hands what that leaves to psmouse_packet_byte,
 * which gathers them in psmouse_record until a packet is full and can be decoded and sent. Arrival
 * times decide whether a partial packet still counts. A mouse that announces itself is stopped at
 * once, but its start waits for run_pending_psmouse_restart if the panel handshake is running.
 */
#include "psmouse/packets.h"

#include <linux/input.h>

#include <cstdio>

#include "clock.h"
#include "handshake.h"
#include "psmouse/mouse_device.h"
#include "psmouse/psmouse.h"
#include "psmouse/record.h"
#include "psmouse/transport.h"

namespace {

// A mouse after power-up: self-test passed, then its ID.
constexpr unsigned char self_test_passed = 0xAA;
constexpr unsigned char mouse_id = 0x00;

// Set in the first byte of every standard movement packet.
constexpr unsigned char standard_packet_bit = 0x08;

bool restart_pending = false;  // a re-connect came during a handshake

void warn_lost_synchronization(int bytes_dropped) {
  // Passing a null pointer to %s would be undefined, hence the substitute text below.
  const char* model = psmouse_record.model_name;
  std::fprintf(stderr, "psmouse: (warning) %s lost synchronization, throwing %d bytes away.\n",
               model != nullptr ? model : "(null)", bytes_dropped);
}

// The mouse announced itself anew: it is started again, once no handshake
// reads the port any more.
void reconnect() {
  psmouse_stop();
  if (panel_handshake_running()) {
    restart_pending = true;
    return;
  }
  psmouse_start();  // a mouse that no longer answers stays set up, unreported
}

void start_packet(unsigned char byte, int64_t now_us) {
  psmouse_data& r = psmouse_record;
  r.packet_buf[0] = byte;
  r.packet_fill = 1;
  r.last_byte_us = now_us;
}

void report_packet() {
  mouse_motion motion = decode_movement(psmouse_record.packet_buf);
  uinput_event(EV_KEY, BTN_LEFT, motion.left);
  uinput_event(EV_KEY, BTN_MIDDLE, motion.middle);
  uinput_event(EV_KEY, BTN_RIGHT, motion.right);
  uinput_event(EV_REL, REL_X, motion.rel_x);
  uinput_event(EV_REL, REL_Y, motion.rel_y);
  // Ends the group, so that readers take the buttons and motion above as one update.
  uinput_event(EV_SYN, SYN_REPORT, 0);
}

}  // namespace

mouse_motion decode_movement(const unsigned char* packet) {
  const unsigned char flags = packet[0];
  mouse_motion motion;
  motion.left = flags & 0x01;
  motion.right = (flags >> 1) & 0x01;
  motion.middle = (flags >> 2) & 0x01;
  // The sign bit in the flags is worth -256: 0xFF with bit 4 set gives 255 - 256 = -1. Y is
  // negated: 0xFF with bit 5 set gives 256 - 255 = 1, downwards.
  motion.rel_x = packet[1] == 0 ? 0 : int32_t(packet[1]) - 256 * ((flags >> 4) & 0x01);
  motion.rel_y = packet[2] == 0 ? 0 : 256 * ((flags >> 5) & 0x01) - int32_t(packet[2]);
  return motion;
}

void psmouse_packet_byte(unsigned char byte, int64_t now_us) {
  psmouse_data& r = psmouse_record;
  if (r.state == mouse_state::reporting) {
    if (r.packet_fill > 0 && now_us > r.last_byte_us + max_pause_in_packet_us) {
      warn_lost_synchronization(r.packet_fill);
      r.packet_fill = 0;
    }
    // Every packet's first byte has bit 3 set: a byte without it after a
    // lost one starts nothing, so the packets that follow stay in step.
    if (r.packet_fill == 0) {
      if ((byte & standard_packet_bit) != 0) start_packet(byte, now_us);
      return;
    }
  }
  r.last_byte_us = now_us;
  r.packet_buf[r.packet_fill++] = byte;

  // 0xAA has bit 3 set, so a reporting mouse's 0xAA is first stored as a packet start. A 0x00
  // right after it makes the announcement; with another second byte the packet goes on as
  // movement.
  if (r.packet_buf[0] == self_test_passed) {
    if (r.packet_fill == 1) return;
    if (r.packet_fill == 2 && r.packet_buf[1] == mouse_id) return reconnect();
  }
  if (r.packet_fill < packet_length(r.protocol)) return;
  report_packet();
  r.packet_fill = 0;
}

bool continues_movement_packet(unsigned char first, int64_t last_us, int64_t now_us) {
  return (first & standard_packet_bit) != 0 && now_us <= last_us + max_gap_in_live_packet_us;
}

header_owner judge_header(const unsigned char* after, int count, int mouse_fill,
                          int packet_length) {
  // Even positions are checked as xa and ya, odd ones as xb and yb. mouse_fill does not count the
  // disputed byte: with mouse_fill 1 and length 3, after[0] would end the mouse's packet and
  // after[1] begin the next, so 0x02 0x05 means touch, as 0x05 lacks bit 3.
  for (int i = 0; i < count; ++i) {
    unsigned char beyond_touch_data = i % 2 == 0 ? 0xF0 : 0x80;
    if ((after[i] & beyond_touch_data) != 0) return header_owner::mouse;
    bool starts_mouse_packet = (mouse_fill + i + 1) % packet_length == 0;
    if (starts_mouse_packet && (after[i] & standard_packet_bit) == 0) return header_owner::touch;
  }
  return count >= 4 ? header_owner::mouse : header_owner::undecided;
}

bool psmouse_packet_in_progress(int64_t now_us) {
  const psmouse_data& r = psmouse_record;
  // The fill is tested first because packet_buf[0] keeps an old packet's byte once the fill is
  // back to 0.
  return r.state == mouse_state::reporting && r.packet_fill > 0 &&
         continues_movement_packet(r.packet_buf[0], r.last_byte_us, now_us);
}

void psmouse_abandon_packet() {
  psmouse_data& r = psmouse_record;
  if (r.state == mouse_state::stopped || r.packet_fill == 0) return;
  warn_lost_synchronization(r.packet_fill);
  r.packet_fill = 0;
}

void psmouse_interrupt_at(unsigned char byte, int64_t at_us) {
  if (psmouse_record.state == mouse_state::stopped) return;
  if (transport_intake(byte)) return;
  psmouse_packet_byte(byte, at_us);
}

void psmouse_interrupt(int byte) { psmouse_interrupt_at(uint8_t(byte), monotonic_us()); }

void run_pending_psmouse_restart() {
  if (!restart_pending || panel_handshake_running()) return;
  // Cleared before the start, so that a restart requested during it stays pending.
  restart_pending = false;
  psmouse_start();
}
