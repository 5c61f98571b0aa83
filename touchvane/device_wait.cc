#include "device_wait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "config.h"
#include "retry_wait.h"
#include "signals.h"

namespace {

// The longest wait between two looks, should no change be reported.
constexpr int look_again_ms = 1000;

}  // namespace

void wait_for_device(const char* path) {
  directory_path directory = directory_of(path);
  int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  for (;;) {
    // The watch before the look: a port made in between still wakes us.
    if (watcher >= 0) {
      inotify_add_watch(watcher, directory.bytes, IN_CREATE | IN_MOVED_TO | IN_ATTRIB);
    }
    if (file_exists(path)) break;
    pollfd changes = {watcher, POLLIN, 0};  // a negative descriptor only sleeps
    timespec limit = {look_again_ms / 1000, (look_again_ms % 1000) * 1000000};
    if (ppoll(&changes, 1, &limit, mask_during_wait(false)) < 0) run_noted_termination();
    char events[4096];
    while (watcher >= 0 && read(watcher, events, sizeof events) > 0) {
    }
  }
  if (watcher >= 0) close(watcher);
}
