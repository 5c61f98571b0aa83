// PS/2 commands to the mouse on the controller's port (serial_fd): each
// written byte waits for its answer, and a command then waits for its reply
// bytes, all under time-outs.  While a command runs the transport reads the
// port (through line.h) and hands every byte to psmouse_interrupt, which
// offers it back to transport_intake before anything else may use it.
#pragma once

// A command word: bits 0-7 the command byte (0: none is sent), bits 8-11
// the number of reply bytes, bits 12-15 the number of parameter bytes.
inline constexpr int command_byte(int word) { return word & 0xFF; }
inline constexpr int reply_count(int word) { return (word >> 8) & 0x0F; }
inline constexpr int parameter_count(int word) { return (word >> 12) & 0x0F; }

inline constexpr int get_device_id = 0x02F2;
inline constexpr int reset_mouse = 0x02FF;
inline constexpr int max_replies = 8;  // the size of the reply area

// Writes byte and waits up to 10 ms for its answer: 0 when acknowledged,
// -1 when refused (0xFE) or unanswered.
int phys_write(unsigned char byte);

// Waits up to *budget_us for a byte, reads it and hands it to
// psmouse_interrupt: 0 when one came, -1 when the time ran out.  Leaves the
// time not used in *budget_us.
int phys_wait_for_input(int* budget_us);

// Runs one command: buffer holds the parameters on entry and the replies,
// first one first, on return (it may be null without either).  0 on
// success, -1 when a byte was refused or unanswered or replies are missing.
// A word asking for more replies than the reply area holds is refused
// before anything is sent.
int phys_command(unsigned char* buffer, int word);

// True while phys_command runs: every byte from the port is then offered
// to its intake first.
bool psmouse_command_running();

// True when byte belongs to the running command (an answer awaited or a
// reply pending) and was taken.
bool transport_intake(unsigned char byte);
