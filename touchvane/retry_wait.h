// Waiting to try again.  As the service, the daemon does not end for what a
// later try may find mended (the uinput module not loaded yet, /run full,
// a port that fails at once, another daemon holding the PID file): systemd
// would only start it again every few seconds, each start saying the cause
// once more.  It says the cause once, where the journal and `systemctl
// status` show it, and tries again at a growing interval, at once when the
// directory the cause lives in changes.  Started by hand it ends with the
// message instead (service_status.h).
#pragma once

#include <cstdint>

struct retry_wait {
  const char* directory;  // whose changes may mend the cause (inotify)
  uint32_t changes;       // which of them, IN_* of <sys/inotify.h>
  long interval_ms;       // the next wait when nothing changes; 0 before the first
  int watcher;            // the inotify descriptor, -1 while there is none
  char said[1024];        // the cause said last, "" when none
};

// A wait on the changes of directory (a path of the directory itself).
retry_wait retry_wait_on(const char* directory, uint32_t changes);

// The first wait and those after it: the interval starts at this and
// doubles up to the cap, so that a try comes at most every few seconds
// while the cause lasts and within the cap once it has gone.
inline constexpr long first_retry_ms = 500;
inline constexpr long longest_retry_ms = 4000;

// Notes cause as the one said last; false when it was already.
bool note_cause(retry_wait& wait, const char* cause);

// Says cause and "; trying again" on standard error and as the service's
// status, unless it is the cause said last.  False when it was.
bool say_cause(retry_wait& wait, const char* cause);

// The same with the system's text for error_number after ": ".
bool say_cause(retry_wait& wait, const char* what, int error_number);

// Waits before the next try: the interval, or until the directory changes
// (a burst of changes is let settle for a moment).  The termination
// signals get in and their clean-up runs here; so does SIGUSR1 once it is
// handled, and it ends the wait: a re-init asks for the try that follows.
void wait_to_try_again(retry_wait& wait);

// After the last try: the watch goes.
void stop_waiting(retry_wait& wait);

// The directory part of a path, as the watches take it ("." for a bare
// name, "/" for a name in the root).
struct directory_path {
  char bytes[4096];
};
directory_path directory_of(const char* path);
