#include "port.h"

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>

#include "state.h"

int open_port(const char* path) {
  // O_NDELAY only so that the open itself can't hang; the reads must block.
  serial_fd = open(path, O_RDWR | O_NOCTTY | O_NDELAY);
  if (serial_fd < 0) {
    std::perror("open_port: Unable to open serial port");
    std::exit(1);
  }
  fcntl(serial_fd, F_SETFL, 0);
  return 0;
}
