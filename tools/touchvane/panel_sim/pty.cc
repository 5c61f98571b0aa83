#include "pty.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "event_log.h"

int master_fd = -1;
int slave_fd = -1;

void open_pty() {
  master_fd = posix_openpt(O_RDWR | O_NOCTTY);
  if (master_fd < 0 || grantpt(master_fd) < 0 || unlockpt(master_fd) < 0) {
    perror("panel-sim: posix_openpt");
    exit(2);
  }
  const char* name = ptsname(master_fd);
  if (!name) {
    perror("panel-sim: ptsname");
    exit(2);
  }
  slave_fd = open(name, O_RDWR | O_NOCTTY);
  if (slave_fd < 0) {
    perror("panel-sim: open slave");
    exit(2);
  }
  // Raw from the start: bytes written before the daemon makes the line raw
  // itself, and readers that never do, must pass unchanged both ways.
  termios modes;
  if (tcgetattr(slave_fd, &modes) < 0) {
    perror("panel-sim: tcgetattr");
    exit(2);
  }
  cfmakeraw(&modes);
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  if (tcsetattr(slave_fd, TCSANOW, &modes) < 0) {
    perror("panel-sim: tcsetattr");
    exit(2);
  }
  fcntl(master_fd, F_SETFL, fcntl(master_fd, F_GETFL) | O_NONBLOCK);
  printf("%s\n", name);
  fflush(stdout);
}

void close_pty() {
  close(master_fd);
  close(slave_fd);
  master_fd = slave_fd = -1;
}

// The time stamps of written bytes are taken just before the write() that
// carries them: once the bytes are on the line the daemon may read them and
// react before write() returns to us, and a later stamp would make its
// reaction look quicker than it was (even earlier than the bytes).

size_t write_once(const uint8_t* bytes, size_t size, int64_t* started_ns) {
  for (;;) {
    *started_ns = monotonic_ns();
    ssize_t n = write(master_fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return 0;
    if (n < 0) {
      perror("panel-sim: write pty");
      exit(2);
    }
    return size_t(n);
  }
}

int unread_bytes() {
  int unread = 0;
  if (slave_fd < 0 || ioctl(slave_fd, FIONREAD, &unread) < 0) return 0;
  return unread;
}
