#include "pid_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string read_file(const std::string& path) {
  std::string text;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[256];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
    std::fclose(file);
  }
  return text;
}

void write_file(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
}

// A unix socket: it exists for stat() but open() refuses it, even for root.
void make_socket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  close(fd);
}

// A live process whose first argument is given: what another instance's
// /proc/<pid>/cmdline would start with.  A later argument may be added.
pid_t start_sleeper(const char* first_argument, const char* later_argument = nullptr) {
  pid_t pid = fork();
  if (pid == 0) {
    // A group of its own, so that stop() takes the shell's sleep along, and
    // nothing holding the test runner's output open.
    setpgid(0, 0);
    int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, 1);
    dup2(null_fd, 2);
    execl("/bin/sh", first_argument, "-c", "sleep 60; exit 0", "sh", later_argument,
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // Until exec has happened /proc shows our own command line.
  const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
  for (int i = 0; i < 1000 && read_file(cmdline).c_str() != std::string(first_argument); ++i) {
    usleep(2000);
  }
  return pid;
}

void stop(pid_t pid) {
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

class PidFile : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/pid_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
    path = directory + "/touchvane.pid";
  }
  void TearDown() override {
    for (pid_t pid : sleepers) stop(pid);
    std::system(("rm -rf " + directory).c_str());
  }
  pid_t sleeper(const char* first_argument, const char* later_argument = nullptr) {
    pid_t pid = start_sleeper(first_argument, later_argument);
    sleepers.push_back(pid);
    return pid;
  }
  // Runs the check with standard error captured.
  bool check(std::string& messages) {
    testing::internal::CaptureStderr();
    bool claimed = check_and_write_pid_file_at(path.c_str());
    messages = testing::internal::GetCapturedStderr();
    return claimed;
  }

  std::string directory, path;
  std::vector<pid_t> sleepers;
};

const std::string own_id = std::to_string(getpid());

TEST_F(PidFile, ClaimedWhenNoInstanceRuns) {
  pid_t other_program = sleeper("sleep");
  pid_t named_in_later_argument = sleeper("sleep", "touchvane");
  pid_t gone = start_sleeper("sleep");
  stop(gone);
  struct scenario {
    const char* what;
    bool file_exists;
    std::string contents;
  };
  const scenario scenarios[] = {
      {"no file", false, ""},
      {"stale: process gone", true, std::to_string(gone)},
      {"another program", true, std::to_string(other_program)},
      {"name only in a later argument", true, std::to_string(named_in_later_argument)},
      {"empty file: /proc//cmdline is /proc/cmdline", true, ""},
  };
  for (const scenario& s : scenarios) {
    unlink(path.c_str());
    if (s.file_exists) write_file(path, s.contents);
    std::string messages;
    EXPECT_TRUE(check(messages)) << s.what;
    EXPECT_EQ(messages, "") << s.what;
    // Exactly the decimal ID: no sign, no line feed.
    EXPECT_EQ(read_file(path), own_id) << s.what;
  }
}

TEST_F(PidFile, CreatedWithMode0644UnderAZeroUmask) {
  mode_t previous = umask(0);
  std::string messages;
  bool claimed = check(messages);
  umask(previous);
  ASSERT_TRUE(claimed);
  struct stat status;
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
}

TEST_F(PidFile, RefusedWhileAnInstanceRuns) {
  const std::string from_anywhere = directory + "/some/where/touchvane-1.0";
  pid_t instances[] = {sleeper("touchvane"), sleeper(from_anywhere.c_str()), getpid()};
  for (pid_t instance : instances) {
    // Our own ID counts too: this test program's name contains the name.
    const std::string recorded = std::to_string(instance);
    write_file(path, recorded);
    std::string messages;
    EXPECT_FALSE(check(messages)) << instance;
    EXPECT_EQ(messages, "Refusing to start as another instance is already running\n");
    EXPECT_EQ(read_file(path), recorded);
  }
}

TEST_F(PidFile, TrailingLineFeedNamesNoProcessSoTheFileIsStale) {
  write_file(path, std::to_string(sleeper("touchvane")) + "\n");
  std::string messages;
  EXPECT_TRUE(check(messages));
  EXPECT_EQ(messages, "");
  EXPECT_EQ(read_file(path), own_id);
}

TEST_F(PidFile, FilesThatCannotBeHandledAreRefusedWithTheirMessage) {
  // The recorded text goes into the /proc path unchecked, so "../dir" leads
  // to a command line we control.
  const std::string fake_process = directory + "/fake";
  mkdir(fake_process.c_str(), 0755);
  make_socket(fake_process + "/cmdline");

  std::string messages;
  make_socket(path);
  EXPECT_FALSE(check(messages));
  EXPECT_EQ(messages, "Could not open pid file: " + path + "\n");
  unlink(path.c_str());

  write_file(path, ".." + fake_process);
  EXPECT_FALSE(check(messages));
  EXPECT_EQ(messages, "Could not open file: /proc/.." + fake_process + "/cmdline\n");
  EXPECT_EQ(read_file(path), ".." + fake_process);
  unlink(path.c_str());

  // A directory: the read fails, which counts as "" and thus as a foreign
  // process (/proc/cmdline), and it cannot be deleted.
  mkdir(path.c_str(), 0755);
  write_file(path + "/keep", "x");
  EXPECT_FALSE(check(messages));
  EXPECT_EQ(messages, "Could not delete pid file: " + path + "\n");
  std::system(("rm -rf " + path).c_str());

  path = directory + "/missing/touchvane.pid";
  EXPECT_FALSE(check(messages));
  EXPECT_EQ(messages, "Could not write pid file: " + path + "\n");
}

TEST_F(PidFile, FailedWriteOfTheIdIsReportedWithTheSystemsText) {
  // In a child whose files can be created but not grow; its standard error
  // is a pipe, which the limit does not touch.
  int messages[2];
  ASSERT_EQ(pipe(messages), 0);
  pid_t child = fork();
  if (child == 0) {
    dup2(messages[1], 2);
    rlimit no_file_growth = {0, 0};
    setrlimit(RLIMIT_FSIZE, &no_file_growth);
    std::signal(SIGXFSZ, SIG_IGN);
    _exit(check_and_write_pid_file_at(path.c_str()) ? 0 : 3);
  }
  close(messages[1]);
  std::string text;
  char buffer[256];
  ssize_t count;
  while ((count = read(messages[0], buffer, sizeof buffer)) > 0) text.append(buffer, size_t(count));
  close(messages[0]);
  int status;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
  EXPECT_EQ(text, "Something wrong happening while writing pid file: File too large\n");
}

TEST_F(PidFile, RemoveReportsAMissingFileButSucceeds) {
  write_file(path, own_id);
  testing::internal::CaptureStderr();
  EXPECT_TRUE(remove_pid_file_at(path.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(access(path.c_str(), F_OK), 0);

  testing::internal::CaptureStderr();
  EXPECT_TRUE(remove_pid_file_at(path.c_str()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "pid file does not exist: " + path + "\n");
}

// Instances started at the same moment: each child claims the file and then
// stays alive (as a daemon would) until all have answered.  Exactly one may
// win, and the file must hold its ID.
TEST_F(PidFile, OnlyOneOfManySimultaneousStartsWins) {
  constexpr int instances = 24;
  for (int round = 0; round < 10; ++round) {
    unlink(path.c_str());
    int start[2], results[2], finish[2];
    ASSERT_EQ(pipe(start), 0);
    ASSERT_EQ(pipe(results), 0);
    ASSERT_EQ(pipe(finish), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < instances; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        close(start[1]);
        close(results[0]);
        close(finish[1]);
        char byte;
        [[maybe_unused]] ssize_t n = read(start[0], &byte, 1);  // end of file: go
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        int record[2] = {int(getpid()), check_and_write_pid_file_at(path.c_str()) ? 1 : 0};
        n = write(results[1], record, sizeof record);
        n = read(finish[0], &byte, 1);
        _exit(0);
      }
      children.push_back(pid);
    }
    close(start[0]);
    close(results[1]);
    close(finish[0]);
    close(start[1]);
    int winners = 0, winner = 0, record[2];
    for (int i = 0; i < instances; ++i) {
      ASSERT_EQ(read(results[0], record, sizeof record), ssize_t(sizeof record));
      if (record[1] == 1) {
        ++winners;
        winner = record[0];
      }
    }
    std::string recorded = read_file(path);
    close(finish[1]);
    close(results[0]);
    for (pid_t pid : children) waitpid(pid, nullptr, 0);
    ASSERT_EQ(winners, 1) << "round " << round;
    EXPECT_EQ(recorded, std::to_string(winner));
  }
}

}  // namespace
