#include "line.h"

#include <sys/select.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "clock.h"
#include "fatal.h"
#include "port.h"
#include "psmouse/failure.h"
#include "service_status.h"
#include "signals.h"

namespace {

// Far more than a handshake's look-ahead or a loop that fell behind leaves.
constexpr size_t line_size = 4096;
constexpr size_t most_per_read = 64;

line_byte line[line_size];  // bytes line_from .. line_to are read, not taken
size_t line_from = 0;
size_t line_to = 0;

// When the daemon last found the port empty, and whether it held bytes
// already when the daemon last looked: they came while it was busy
// elsewhere, at some time since it was last found empty, which nothing
// tells.  They are stamped as if they had come right then, so that a
// daemon that is late to look never sees a gap that the line did not have.
int64_t seen_empty_us = 0;
bool found_waiting = false;

bool failures_held = false;
char failure[128];  // "" while none is held

// A failure of the panel's readers while they are held: kept, not ended for.
bool hold_failure(reader who, const char* what) {
  if (!failures_held || who != reader::panel) return false;
  std::snprintf(failure, sizeof failure, "error reading from serial port: %s", what);
  return true;
}

[[noreturn]] void end_of_file(reader who) {
  if (who == reader::mouse) psmouse_fail_with("psmouse: ERROR cannot read");
  std::fputs("error reading from serial port: end of file\n", stderr);
  tell_service("error reading from serial port: end of file");
  end_process(status_failure);
}

[[noreturn]] void read_failed(reader who) {
  if (who == reader::mouse) psmouse_fail("phys_wait_for_input");
  fatal("error reading from serial port");
}

}  // namespace

bool line_has_byte() { return line_from < line_to; }

line_byte take_line_byte() {
  line_byte byte = line[line_from++];
  if (line_from == line_to) line_from = line_to = 0;
  return byte;
}

const line_byte& next_line_byte() { return line[line_from]; }

void clear_line() {
  line_from = line_to = 0;
  seen_empty_us = 0;
  found_waiting = false;
}

namespace {

int select_port(const timespec* limit, bool exceptional, bool reinit_in) {
  fd_set readable, unusual;
  FD_ZERO(&readable);
  FD_SET(serial_fd, &readable);
  unusual = readable;
  return pselect(serial_fd + 1, &readable, nullptr, exceptional ? &unusual : nullptr, limit,
                 mask_during_wait(reinit_in));
}

}  // namespace

int wait_for_line(long* budget_us, bool exceptional, bool reinit_in) {
  if (line_has_byte()) return 1;
  // A look first: what is there already came while the daemon was busy.
  const timespec no_time = {0, 0};
  int ready = select_port(&no_time, exceptional, reinit_in);
  int saved_errno = errno;
  found_waiting = ready > 0;
  if (ready == 0) seen_empty_us = monotonic_us();
  if (ready != 0 || *budget_us == 0) {
    if (ready < 0 && saved_errno == EINTR) run_noted_termination();
    errno = saved_errno;
    return ready;
  }
  timespec limit = {*budget_us / 1000000, (*budget_us % 1000000) * 1000};
  int64_t started = monotonic_us();
  ready = select_port(*budget_us < 0 ? nullptr : &limit, exceptional, reinit_in);
  saved_errno = errno;
  if (ready == 0) seen_empty_us = monotonic_us();
  if (*budget_us >= 0) {
    int64_t left = ready == 0 ? 0 : *budget_us - (monotonic_us() - started);
    *budget_us = left > 0 ? long(left) : 0;
  }
  if (ready < 0 && saved_errno == EINTR) run_noted_termination();
  errno = saved_errno;
  return ready;
}

void read_line(reader who) {
  if (line_from > 0) {
    size_t kept = line_to - line_from;
    for (size_t i = 0; i < kept; ++i) line[i] = line[line_from + i];
    line_from = 0;
    line_to = kept;
  }
  unsigned char bytes[most_per_read];
  size_t room = line_size - line_to;
  ssize_t count;
  do {
    count = read(serial_fd, bytes, room < sizeof bytes ? room : sizeof bytes);
  } while (count < 0 && errno == EINTR);
  if (count < 0 && hold_failure(who, std::strerror(errno))) return;
  if (count == 0 && hold_failure(who, "end of file")) return;
  if (count < 0) read_failed(who);
  if (count == 0) end_of_file(who);
  const int64_t now = monotonic_us();
  const int64_t stamp = found_waiting && seen_empty_us != 0 ? seen_empty_us : now;
  found_waiting = false;
  if (size_t(count) < sizeof bytes) seen_empty_us = now;  // the read took all there was
  for (ssize_t i = 0; i < count; ++i) line[line_to++] = {bytes[i], stamp};
}

void hold_port_failures(bool held) {
  failures_held = held;
  failure[0] = '\0';
}

const char* held_port_failure() { return failure[0] != '\0' ? failure : nullptr; }

bool more_follows_within(long within_us, reader who) {
  if (line_has_byte()) return true;
  if (held_port_failure() != nullptr) return false;
  long budget = within_us;
  for (;;) {
    int ready = wait_for_line(&budget, false, false);
    if (ready > 0) break;
    if (ready == 0) return false;
    if (errno != EINTR) break;  // the read reports it
  }
  read_line(who);
  return line_has_byte();  // nothing when a held failure took the read
}
