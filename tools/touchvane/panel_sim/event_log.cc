/*
 * Events gather as text in one buffer, which flush_log writes out in full, however many writes
 * that takes, and then empties. With log_fd at -1 no line is gathered.
 */
#include "event_log.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

int log_fd = -1;

namespace {

std::string log_buffer;  // flushed before every wait

}  // namespace

int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void flush_log() {
  size_t done = 0;
  while (log_fd >= 0 && done < log_buffer.size()) {
    ssize_t n = write(log_fd, log_buffer.data() + done, log_buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      perror("panel-sim: write log");
      exit(2);
    }
    done += size_t(n);
  }
  log_buffer.clear();
}

void log_line(const char* format, ...) {
  if (log_fd < 0) return;
  char line[256];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // vsnprintf returns the length the whole text needs, so a line of 256 characters or more is cut
  // to the 255 that fit, losing its newline.
  log_buffer.append(line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
}

std::string hex_of(const std::vector<uint8_t>& bytes) {
  std::string text;
  char two[3];
  for (uint8_t b : bytes) {
    snprintf(two, sizeof two, "%02X", b);
    text += two;
  }
  return text;
}
