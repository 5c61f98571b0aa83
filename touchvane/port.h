// The touch controller's port, used as the kernel presents it.
#pragma once

// Opens path into serial_fd in blocking mode; ends the process with status
// 1 when it can't.  Returns 0.
int open_port(const char* path);
