// Restarting touchvane; see restart.h.
//
// Under systemd the unit is restarted.  Elsewhere the daemon is the process
// its PID file names: it is asked to end (SIGTERM, on which it removes its
// pointer and its PID file), and the same program is started again with the
// command line and environment it had, detached from this program, as the
// init script or the administrator started it.
#include "restart.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// How long the old daemon may take to end, and the new one to write its
// PID file, in 10 ms steps.
constexpr int end_wait_steps = 500;
constexpr int start_wait_steps = 500;

constexpr const char* unit_name = "touchvane.service";
// What the PID file's process must be running.
constexpr std::string_view daemon_program = "touchvane";

// Runs a program and gives its exit status, or -1.
int run(const std::vector<const char*>& args) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
    std::vector<char*> argv;
    for (const char* a : args) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool systemd_runs_daemon() {
  struct stat st;
  if (stat("/run/systemd/system", &st) != 0) return false;
  return run({"systemctl", "is-active", "--quiet", unit_name}) == 0;
}

bool read_whole(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, size_t(n));
  close(fd);
  return n == 0;
}

pid_t pid_in_file() {
  std::string text;
  if (!read_whole(daemon_pid_path, &text)) return -1;
  long pid = strtol(text.c_str(), nullptr, 10);
  return pid > 0 && pid <= INT_MAX ? pid_t(pid) : -1;
}

// The program a process runs, or "" when it is gone.
std::string program_of(pid_t pid) {
  char program[PATH_MAX] = {};
  ssize_t length =
      readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), program, sizeof program - 1);
  return length > 0 ? program : "";
}

bool is_daemon_program(std::string_view program) {
  return program.find(daemon_program) != std::string_view::npos;
}

// The seconds since boot at which a process started: the 22nd field of its
// stat, in clock ticks, counted on the clock that includes suspend.
bool started_since_boot(pid_t pid, double* seconds) {
  std::string stat_text;
  if (!read_whole("/proc/" + std::to_string(pid) + "/stat", &stat_text)) return false;
  size_t close_paren = stat_text.rfind(')');
  if (close_paren == std::string::npos) return false;
  // The name may hold spaces; after it, the state is field 3.
  const char* field = stat_text.c_str() + close_paren + 1;
  for (int number = 3; number <= 22; ++number) {
    field = std::strchr(field, ' ');
    if (field == nullptr) return false;
    ++field;
  }
  char* end;
  unsigned long long ticks = std::strtoull(field, &end, 10);
  long ticks_per_second = sysconf(_SC_CLK_TCK);
  if (end == field || ticks_per_second <= 0) return false;
  *seconds = double(ticks) / double(ticks_per_second);
  return true;
}

double seconds_of(const timespec& t) { return double(t.tv_sec) + double(t.tv_nsec) / 1e9; }

double seconds_on(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return seconds_of(now);
}

// NUL-separated strings, as /proc gives a command line or an environment.
std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

// Gone or a zombie: the daemon has ended.
bool process_ended(pid_t pid) {
  std::string stat_text;
  if (!read_whole("/proc/" + std::to_string(pid) + "/stat", &stat_text)) return true;
  size_t close_paren = stat_text.rfind(')');
  return close_paren == std::string::npos || stat_text.compare(close_paren, 3, ") Z") == 0;
}

std::vector<char*> pointers_to(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts the program detached (a grandchild in a session of its own, with
// standard input and output on /dev/null), so that a daemon that stays in
// the foreground outlives this program.
bool start_detached(const std::string& program, std::vector<std::string> args,
                    std::vector<std::string> environment) {
  std::vector<char*> argv = pointers_to(args);
  std::vector<char*> envp = pointers_to(environment);
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    setsid();
    if (fork() != 0) _exit(0);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      dup2(null_fd, STDIN_FILENO);
      dup2(null_fd, STDOUT_FILENO);
      dup2(null_fd, STDERR_FILENO);
    }
    if (chdir("/") != 0) _exit(127);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int status;
  while (waitpid(child, &status, 0) < 0)
    if (errno != EINTR) return false;
  return true;
}

bool restart_by_pid_file(std::string* report) {
  pid_t pid = pid_in_file();
  if (pid < 0) {
    *report = std::string("no PID in ") + daemon_pid_path +
              ": start touchvane for the new calibration to take effect";
    return false;
  }
  std::string proc = "/proc/" + std::to_string(pid);
  std::string command_line, environment;
  std::string program = program_of(pid);
  if (!read_whole(proc + "/cmdline", &command_line) ||
      !read_whole(proc + "/environ", &environment) || program.empty()) {
    *report = "touchvane (PID " + std::to_string(pid) + " in " + daemon_pid_path +
              ") is not running: start it for the new calibration to take effect";
    return false;
  }
  std::vector<std::string> args = split_nul(command_line);
  if (args.empty() || !is_daemon_program(program)) {
    *report = "PID " + std::to_string(pid) + " in " + daemon_pid_path +
              " is not touchvane: start it for the new calibration to take effect";
    return false;
  }
  if (kill(pid, SIGTERM) != 0) {
    *report = "kill " + std::to_string(pid) + ": " + std::strerror(errno);
    return false;
  }
  int steps = 0;
  while (!process_ended(pid) && steps++ < end_wait_steps) usleep(10000);
  if (!process_ended(pid)) {
    *report = "touchvane (PID " + std::to_string(pid) + ") did not end on SIGTERM";
    return false;
  }
  if (!start_detached(program, args, split_nul(environment))) {
    *report = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  steps = 0;
  pid_t fresh = -1;
  while (steps++ < start_wait_steps) {
    fresh = pid_in_file();
    if (fresh > 0 && fresh != pid && !process_ended(fresh)) break;
    fresh = -1;
    usleep(10000);
  }
  if (fresh < 0) {
    *report = std::string("touchvane was started again as ") + program +
              " but wrote no PID file: see its messages (run it with -f)";
    return false;
  }
  *report = "touchvane restarted (PID " + std::to_string(pid) + " ended, PID " +
            std::to_string(fresh) + " started)";
  return true;
}

}  // namespace

bool restart_daemon(std::string* report) {
  if (systemd_runs_daemon()) {
    if (run({"systemctl", "restart", unit_name}) == 0) {
      *report = std::string("systemctl restart ") + unit_name + ": done";
      return true;
    }
    *report = std::string("systemctl restart ") + unit_name + " failed: see systemctl status " +
              unit_name;
    return false;
  }
  return restart_by_pid_file(report);
}

// The time the daemon has run is taken from the boot clock and set back from
// the wall clock's now: a board without a battery may have its clock set by
// the network after the daemon started, which moves the wall clock but not
// the time run.  The daemon reads its file as it starts, and its start is
// counted in clock ticks (10 ms), hence the allowance.  A file from the
// clock's future was written under another clock (a board whose clock was
// never set, with a file made elsewhere), so its time tells nothing.
bool modified_after_daemon_started(const char* path) {
  constexpr double allowance_seconds = 0.1;
  pid_t pid = pid_in_file();
  double started;
  struct stat st;
  if (pid < 0 || !is_daemon_program(program_of(pid)) || !started_since_boot(pid, &started) ||
      stat(path, &st) != 0)
    return false;
  double now = seconds_on(CLOCK_REALTIME);
  double started_at = now - (seconds_on(CLOCK_BOOTTIME) - started);
  double modified = seconds_of(st.st_mtim);
  return modified > started_at + allowance_seconds && modified <= now;
}
