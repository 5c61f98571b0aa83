// The line: a pseudo-terminal in raw mode, whose slave side the daemon opens
// (its path is the first line on standard output) and whose master side is
// the simulator's.
#pragma once

#include <cstddef>
#include <cstdint>

extern int master_fd;  // our side of the pty; -1 after a hang-up
extern int slave_fd;   // kept open so the line never hangs up by itself

// Opens the pty and prints the slave's path; ends the simulator on failure.
void open_pty();
// Closes both sides: the daemon sees a hang-up.
void close_pty();

// One write() of what the line takes: the count written, or 0 when it is
// full; *started_ns is when the call began.
size_t write_once(const uint8_t* bytes, size_t size, int64_t* started_ns);

// Bytes written to the line that the daemon has not read yet.
int unread_bytes();
