#include "port.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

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

namespace {

long long monotonic_us() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

}  // namespace

int wait_for_port(long* timeout_us, bool exceptional) {
  sigset_t during_wait;
  sigprocmask(SIG_SETMASK, nullptr, &during_wait);
  sigdelset(&during_wait, SIGUSR1);
  fd_set readable, unusual;
  FD_ZERO(&readable);
  FD_SET(serial_fd, &readable);
  unusual = readable;
  timespec limit = {*timeout_us / 1000000, (*timeout_us % 1000000) * 1000};
  long long started = monotonic_us();
  int ready = pselect(serial_fd + 1, &readable, nullptr, exceptional ? &unusual : nullptr,
                      *timeout_us < 0 ? nullptr : &limit, &during_wait);
  int saved_errno = errno;
  if (*timeout_us >= 0) {
    long long left = ready == 0 ? 0 : *timeout_us - (monotonic_us() - started);
    *timeout_us = left > 0 ? long(left) : 0;
  }
  errno = saved_errno;
  return ready;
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
