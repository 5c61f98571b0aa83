// The touch controller's port, used as the kernel presents it.
#pragma once

extern int serial_fd;  // the controller's port; -1 until open_port

// Opens path into serial_fd in blocking mode; ends the process with status
// 1 when it can't.  Returns 0.
int open_port(const char* path);

// Holds SIGUSR1 off from now on but for the waits of wait_for_port, so that
// a handshake never takes a byte that a reader saw come but has not read
// or used yet.  install_signal_handlers calls it.
void hold_handshake_to_waits();

// Waits with select() until serial_fd is readable (with exceptional, until
// it is readable or exceptional), for at most *timeout_us (-1: no limit),
// and lowers *timeout_us by the time waited.  SIGUSR1 gets through here
// only; a handshake that ran ends the wait with -1 and EINTR, after which
// the reader takes what it set aside (port_queue.h).  Returns select()'s
// result, errno as select() left it.
// With let_handshake_in false, SIGUSR1 stays held off during this wait too.
int wait_for_port(long* timeout_us, bool exceptional = false, bool let_handshake_in = true);

// Blocks until one byte comes from serial_fd.  A failed read, or end of file
// (a hung-up line, which would otherwise be read again at once, forever),
// ends the process with status 1.  Safe inside a signal handler: the
// handshake reads through it too.
unsigned char read_port_byte();

// Reads what serial_fd holds (blocking until there is a byte), up to 64
// bytes, into port_queue.h, where the reader takes them one by one: one read
// for a whole packet.  Fails as read_port_byte does.  For a reader whose
// queue is empty: the bytes go behind what is queued.
void read_port_into_queue();
