#include "port.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "safe_message.h"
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

unsigned char read_port_byte() {
  unsigned char byte;
  for (;;) {
    ssize_t count = read(serial_fd, &byte, 1);
    if (count == 1) return byte;
    if (count == 0) {
      print_safely("error reading from serial port: end of file\n");
      _exit(1);
    }
    if (errno != EINTR) {
      perror_safely("error reading from serial port", errno);
      _exit(1);
    }
  }
}
