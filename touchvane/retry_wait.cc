#include "retry_wait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "service_status.h"
#include "signals.h"

namespace {

// A change wakes a try no sooner than this: udev makes a node and sets its
// mode in separate steps, and a busy directory must not drive a busy loop.
constexpr long settle_ms = 100;

// A wait with the signals let in; true when the watcher has changes.
bool wait_for(int watcher, long ms) {
  pollfd changes = {watcher, POLLIN, 0};  // a negative descriptor only sleeps
  timespec limit = {ms / 1000, (ms % 1000) * 1000000};
  int ready = ppoll(&changes, 1, &limit, mask_during_wait(true));
  if (ready < 0 && errno == EINTR) run_noted_termination();
  return ready > 0;
}

void drain(int watcher) {
  char events[4096];
  while (read(watcher, events, sizeof events) > 0) {
  }
}

}  // namespace

retry_wait retry_wait_on(const char* directory, uint32_t changes) {
  retry_wait wait = {};
  wait.directory = directory;
  wait.changes = changes;
  wait.watcher = -1;
  return wait;
}

bool note_cause(retry_wait& wait, const char* cause) {
  if (std::strcmp(wait.said, cause) == 0) return false;
  std::snprintf(wait.said, sizeof wait.said, "%s", cause);
  return true;
}

bool say_cause(retry_wait& wait, const char* cause) {
  if (!note_cause(wait, cause)) return false;
  std::fprintf(stderr, "%s; trying again\n", cause);
  tell_service(cause, "; trying again");
  return true;
}

bool say_cause(retry_wait& wait, const char* what, int error_number) {
  char cause[sizeof wait.said];
  std::snprintf(cause, sizeof cause, "%s: %s", what, std::strerror(error_number));
  return say_cause(wait, cause);
}

void wait_to_try_again(retry_wait& wait) {
  if (wait.watcher < 0) {
    // Watched from the first wait on: a change while a try runs still
    // wakes the next wait.
    wait.watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (wait.watcher >= 0 && inotify_add_watch(wait.watcher, wait.directory, wait.changes) < 0) {
      close(wait.watcher);
      wait.watcher = -1;  // no directory yet: the interval alone
    }
  }
  wait.interval_ms = wait.interval_ms == 0 ? first_retry_ms : wait.interval_ms * 2;
  if (wait.interval_ms > longest_retry_ms) wait.interval_ms = longest_retry_ms;
  bool changed = wait_for(wait.watcher, wait.interval_ms);
  if (changed) {
    wait_for(-1, settle_ms);
    drain(wait.watcher);
  }
  forget_noted_reinit();
}

void stop_waiting(retry_wait& wait) {
  if (wait.watcher >= 0) close(wait.watcher);
  wait.watcher = -1;
  wait.said[0] = '\0';
}

directory_path directory_of(const char* path) {
  directory_path directory = {};
  std::snprintf(directory.bytes, sizeof directory.bytes, "%s", path);
  char* slash = std::strrchr(directory.bytes, '/');
  if (slash == nullptr) {
    std::snprintf(directory.bytes, sizeof directory.bytes, ".");
  } else {
    slash[slash == directory.bytes ? 1 : 0] = '\0';
  }
  return directory;
}
