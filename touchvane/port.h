// The touch controller's port, used as the kernel presents it.
#pragma once

extern int serial_fd;  // the controller's port; -1 until open_port

// Opens path into serial_fd in blocking mode; ends the process with status
// 1 when it can't.  Returns 0.
int open_port(const char* path);

// Blocks until one byte comes from serial_fd.  A failed read, or end of file
// (a hung-up line, which would otherwise be read again at once, forever),
// ends the process with status 1.  Safe inside a signal handler: the
// handshake reads through it too.
unsigned char read_port_byte();
