#include "port.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "fatal.h"
#include "safe_message.h"

int serial_fd = -1;

int open_port(const char* path) {
  // O_NDELAY only so that the open itself can't hang; the reads must block.
  serial_fd = open(path, O_RDWR | O_NOCTTY | O_NDELAY);
  if (serial_fd < 0) fatal("open_port: Unable to open serial port");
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
      end_process_safely(status_failure);
    }
    if (errno != EINTR) fatal_safely("error reading from serial port", errno);
  }
}
