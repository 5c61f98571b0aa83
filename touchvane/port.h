// The touch controller's port, used as the kernel presents it.  Its bytes
// are read through line.h.
#pragma once

extern int serial_fd;  // the controller's port; -1 until open_port

// Opens path into serial_fd in blocking mode; ends the process with status
// 1 when it can't, so it only returns with the port open.
void open_port(const char* path);

// The same open, without the ending: false, errno set, when it can't.
bool try_open_port(const char* path);
