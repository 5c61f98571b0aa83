#include "pid_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "panel_contract.h"
#include "pause.h"
#include "retry_wait.h"
#include "service_status.h"

namespace {

// The first argument of a running instance contains this, the name its
// touch pointer also carries.
constexpr char program_name[] = "touchvane";

// Neither the PID file nor a command line is looked at beyond this.
constexpr size_t read_limit = 99;

// How long lock_directory_of waits: five seconds in steps of 5 ms.
constexpr int lock_attempts = 1000;
constexpr long lock_retry_us = 5000;

struct recorded_text {
  char bytes[read_limit + 1];
};

// A failed read counts as no bytes read; the text ends at the first NUL.
recorded_text read_recorded_text(int fd) {
  recorded_text text = {};
  ssize_t count;
  do {
    count = read(fd, text.bytes, read_limit);
  } while (count < 0 && errno == EINTR);
  text.bytes[count > 0 ? count : 0] = '\0';
  return text;
}

// "/proc/" + the text as recorded + "/cmdline", nothing trimmed.
struct cmdline_path {
  char bytes[6 + read_limit + 8 + 1];
};

cmdline_path cmdline_path_of(const recorded_text& pid_text) {
  cmdline_path path = {};
  std::snprintf(path.bytes, sizeof path.bytes, "/proc/%s/cmdline", pid_text.bytes);
  return path;
}

// Two instances started at the same moment would otherwise both find no
// file, or one would find the other's file created but still empty, read ""
// and take /proc//cmdline (that is /proc/cmdline, which exists) for a
// foreign process and delete the file.  An exclusive flock on the directory
// makes test and write one step across instances without a lock file of
// its own; it is dropped when the descriptor is closed.  Without the
// directory there is nothing to guard, and the open of the file reports.
// The holder needs well under a millisecond; should some other program
// keep a lock on the directory, start-up goes on unguarded after five
// seconds rather than hang.
int lock_directory_of(const char* path) {
  int fd = open(directory_of(path).bytes, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  for (int attempt = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; ++attempt) {
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    if (attempt == lock_attempts) break;
    pause_microseconds(lock_retry_us);
  }
  return fd;
}

bool quiet = false;  // a refusal is kept, not said
char refusal[256];   // the last refusal's message

// A refusal, on standard error and as the service's status, unless quiet.
void refuse(const char* what, const char* path = "") {
  std::snprintf(refusal, sizeof refusal, "%s%s", what, path);
  if (quiet) return;
  std::fprintf(stderr, "%s\n", refusal);
  tell_service(refusal);
}

// What an existing PID file tells about the process it records.
enum class recorded_process { gone, instance, other_program, unknown };

// unknown has printed its message.
recorded_process look_at_recorded_process(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    refuse("Could not open pid file: ", path);
    return recorded_process::unknown;
  }
  recorded_text pid_text = read_recorded_text(fd);
  close(fd);

  cmdline_path cmdline = cmdline_path_of(pid_text);
  struct stat status;
  if (stat(cmdline.bytes, &status) != 0) return recorded_process::gone;

  fd = open(cmdline.bytes, O_RDONLY);
  if (fd < 0) {
    refuse("Could not open file: ", cmdline.bytes);
    return recorded_process::unknown;
  }
  // The kernel ends each argument with a NUL, so this searches the first.
  recorded_text first_argument = read_recorded_text(fd);
  close(fd);
  if (std::strstr(first_argument.bytes, program_name) != nullptr) {
    return recorded_process::instance;
  }
  return recorded_process::other_program;
}

bool write_own_id(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    refuse("Could not write pid file: ", path);
    return false;
  }
  char id[16];
  int length = std::snprintf(id, sizeof id, "%d", int(getpid()));
  if (write(fd, id, size_t(length)) <= 0) {
    // perror's form: the call, ": " and the system's text.
    refuse("Something wrong happening while writing pid file: ", std::strerror(errno));
    close(fd);
    return false;
  }
  close(fd);
  return true;
}

bool check_and_write_locked(const char* path) {
  struct stat status;
  if (stat(path, &status) == 0) {
    switch (look_at_recorded_process(path)) {
      case recorded_process::unknown:
        return false;
      case recorded_process::instance:
        refuse("Refusing to start as another instance is already running");
        return false;
      case recorded_process::other_program:
        if (!remove_pid_file_at(path)) return false;
        break;
      case recorded_process::gone:
        break;  // overwritten below
    }
  }
  return write_own_id(path);
}

}  // namespace

const char* pid_file_path() { return pid_file_location; }

bool check_and_write_pid_file() { return check_and_write_pid_file_at(pid_file_path()); }

bool check_and_write_pid_file_quietly() {
  quiet = true;
  bool claimed = check_and_write_pid_file();
  quiet = false;
  return claimed;
}

const char* pid_file_refusal() { return refusal; }

bool remove_pid_file() { return remove_pid_file_at(pid_file_path()); }

bool check_and_write_pid_file_at(const char* path) {
  int lock_fd = lock_directory_of(path);
  bool claimed = check_and_write_locked(path);
  if (lock_fd >= 0) close(lock_fd);
  return claimed;
}

bool remove_pid_file_at(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0) {
    std::fprintf(stderr, "pid file does not exist: %s\n", path);
    return true;
  }
  if (unlink(path) != 0) {
    refuse("Could not delete pid file: ", path);
    return false;
  }
  return true;
}
