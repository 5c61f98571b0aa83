#include "port.h"

#include <fcntl.h>

#include "fatal.h"

int serial_fd = -1;

bool try_open_port(const char* path) {
  // O_NDELAY only so that the open itself can't hang; the reads must block.
  serial_fd = open(path, O_RDWR | O_NOCTTY | O_NDELAY);
  if (serial_fd < 0) return false;
  fcntl(serial_fd, F_SETFL, 0);
  return true;
}

void open_port(const char* path) {
  if (!try_open_port(path)) fatal("open_port: Unable to open serial port");
}
