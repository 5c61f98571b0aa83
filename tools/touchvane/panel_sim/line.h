// What goes out on the line, and when: the played items at their due times,
// the answers, and, with --real-panel, everything one byte at a time at the
// line's pace, in order, with the touched packets a finger on the panel
// reports and reporting switched off and on by the daemon's 0xF5 / 0xF4.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

enum class item_kind { packet, raw, mouse };

// How a panel acknowledges a command byte.
inline constexpr uint8_t ack_byte = 0xFA;

extern bool real_panel;                       // --real-panel
extern bool reporting;                        // off after 0xF5, on again after 0xF4
extern std::vector<uint8_t> pending_answers;  // answers not yet written
extern uint64_t packet_count;                 // packets played
extern int64_t pace_ns;                       // time per byte on the line
extern pid_t signal_mid_packet;               // signal-mid-packet, until it has fired

// Plays bytes at due_ns (0: at once).
void queue_item(int64_t due_ns, item_kind kind, std::vector<uint8_t> bytes);
// Drops the items not played yet (those of a command refused half-way).
void drop_queued_items();

// --real-panel: the controller's side of a byte received: its answer (the
// pending answers) queues behind what the line is sending, and 0xF5 / 0xF4
// switch reporting.
void take_command_byte(uint8_t byte, int64_t now);

// --real-panel: the finger is on the panel, reported by this touched packet;
// and the finger leaves, with one release packet while reporting is on.
void put_finger(const std::vector<uint8_t>& packet);
bool finger_on_panel();
void lift_finger();

// What the line does in one turn of the main loop; false when it is full.
bool write_to_line();

// Nothing is queued or being sent.
bool line_idle();
// The next time something is due on the line, or INT64_MAX.
int64_t next_line_event_ns(bool line_full);
// After a hang-up: nothing more goes out.
void forget_line();
