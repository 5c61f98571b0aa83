#include "port.h"

#include <fcntl.h>

#include "fatal.h"

int serial_fd = -1;

void open_port(const char* path) {
  // O_NDELAY only so that the open itself can't hang; the reads must block.
  serial_fd = open(path, O_RDWR | O_NOCTTY | O_NDELAY);
  if (serial_fd < 0) fatal("open_port: Unable to open serial port");
  fcntl(serial_fd, F_SETFL, 0);
}
