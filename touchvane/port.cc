/*
 * Opens the serial line, waits on it and reads it, all through the shared descriptor serial_fd, so
 * open_port must come first. A reader waits in wait_for_port, where a held-off SIGUSR1 can get in,
 * and read_port_into_queue then moves what arrived to the queue. read_port_byte bypasses the queue
 * and hands over one byte directly.
 */
#include "port.h"

#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "fatal.h"
#include "port_queue.h"
#include "safe_message.h"

int serial_fd = -1;

int open_port(const char* path) {
  // O_NDELAY only so that the open itself can't hang; the reads must block.
  serial_fd = open(path, O_RDWR | O_NOCTTY | O_NDELAY);
  if (serial_fd < 0) fatal("open_port: Unable to open serial port");
  // Setting the status flags to 0 clears O_NDELAY again.
  fcntl(serial_fd, F_SETFL, 0);
  return 0;
}

namespace {

bool handshake_held = false;  // hold_handshake_to_waits has run
sigset_t mask_during_wait;    // then: the signal mask while waiting

long long monotonic_us() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

}  // namespace

void hold_handshake_to_waits() {
  sigset_t usr1;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  sigprocmask(SIG_BLOCK, &usr1, &mask_during_wait);
  // The saved mask may already have held SIGUSR1, so it is taken out explicitly.
  sigdelset(&mask_during_wait, SIGUSR1);
  handshake_held = true;
}

int wait_for_port(long* timeout_us, bool exceptional, bool let_handshake_in) {
  sigset_t during_wait = mask_during_wait;
  if (!let_handshake_in) {
    sigprocmask(SIG_SETMASK, nullptr, &during_wait);
  } else if (!handshake_held) {
    sigprocmask(SIG_SETMASK, nullptr, &during_wait);
    sigdelset(&during_wait, SIGUSR1);
  }
  fd_set readable, unusual;
  FD_ZERO(&readable);
  FD_SET(serial_fd, &readable);
  unusual = readable;
  timespec limit = {*timeout_us / 1000000, (*timeout_us % 1000000) * 1000};
  long long started = monotonic_us();
  // pselect swaps the mask in atomically, so a SIGUSR1 already pending ends the wait instead of
  // being slept through.
  int ready = pselect(serial_fd + 1, &readable, nullptr, exceptional ? &unusual : nullptr,
                      *timeout_us < 0 ? nullptr : &limit, &during_wait);
  int saved_errno = errno;
  if (*timeout_us >= 0) {
    // With 50000 allowed and a byte after 20000, 30000 remain; an overrun becomes 0, since a
    // negative value would mean no limit.
    long long left = ready == 0 ? 0 : *timeout_us - (monotonic_us() - started);
    *timeout_us = left > 0 ? long(left) : 0;
  }
  errno = saved_errno;
  return ready;
}

namespace {

// A failed read, or end of file, ends the process.
size_t read_port(unsigned char* bytes, size_t most) {
  for (;;) {
    ssize_t count = read(serial_fd, bytes, most);
    if (count > 0) return size_t(count);
    if (count == 0) {
      print_safely("error reading from serial port: end of file\n");
      end_process_safely(status_failure);
    }
    if (errno != EINTR) fatal_safely("error reading from serial port", errno);
  }
}

}  // namespace

unsigned char read_port_byte() {
  unsigned char byte;
  read_port(&byte, 1);
  return byte;
}

void read_port_into_queue() {
  unsigned char bytes[64];
  size_t count = read_port(bytes, sizeof bytes);
  for (size_t i = 0; i < count; ++i) queue_port_byte(bytes[i]);
}
