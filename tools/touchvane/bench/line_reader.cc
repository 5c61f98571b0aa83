// line-reader: the floor under touchvane's latency in its benchmark.  It
// waits on the port the way the daemon's packet loop does (select(), then
// one read() per byte) and does nothing with what it reads, so the time from
// a packet's last byte being written to here is the share of the line and of
// waking a sleeping reader, without the daemon's own work.
//
//   line-reader PATH COUNT
//
// Reads COUNT five-byte packets from PATH, then prints the CLOCK_MONOTONIC
// time in ns at which the last byte of each was read, one line per packet.
#include <fcntl.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void wait_readable(int fd) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  while (select(fd + 1, &readable, nullptr, nullptr, nullptr) < 0) {
    if (errno != EINTR) {
      perror("line-reader: select");
      exit(1);
    }
  }
}

void read_byte(int fd) {
  unsigned char byte;
  for (;;) {
    ssize_t n = read(fd, &byte, 1);
    if (n == 1) return;
    if (n == 0 || errno != EINTR) {
      fprintf(stderr, "line-reader: the line ended\n");
      exit(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: line-reader PATH COUNT\n");
    return 2;
  }
  int fd = open(argv[1], O_RDWR | O_NOCTTY);
  if (fd < 0) {
    perror(argv[1]);
    return 1;
  }
  std::vector<int64_t> times(strtoul(argv[2], nullptr, 10));
  for (int64_t& at : times) {
    wait_readable(fd);
    for (int i = 0; i < 5; i++) read_byte(fd);
    at = monotonic_ns();
  }
  for (int64_t at : times) printf("%lld\n", (long long)at);
  return 0;
}
