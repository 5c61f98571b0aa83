// Reading and rewriting the daemon's configuration file; see config_file.h.
//
// The daemon matches a key at the very beginning of a line, "=" included,
// reads at most 1023 characters of a line at a time and converts an integer
// value as atoi does; the reader here follows it, and the writer only ever
// touches the span that atoi would consume, so that the daemon reads the
// new values and every other line, comment or unknown key stays as it was.
#include "config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "touchvane/panel_contract.h"

namespace {

// The daemon reads lines into a buffer of config_line_size bytes: one
// character fewer, its line feed among them.
constexpr size_t longest_line = config_line_size - 2;

enum class key { direction, xmin, xmax, ymin, ymax };
constexpr std::array<std::string_view, 5> key_texts = {direction_key, xmin_key, xmax_key, ymin_key,
                                                       ymax_key};

int value_of(const calibration_result& r, key k) {
  switch (k) {
    case key::direction:
      return r.direction;
    case key::xmin:
      return r.edges.xmin;
    case key::xmax:
      return r.edges.xmax;
    case key::ymin:
      return r.edges.ymin;
    case key::ymax:
      return r.edges.ymax;
  }
  return 0;
}

void set_value(calibration_result* r, key k, int value) {
  switch (k) {
    case key::direction:
      r->direction = value;
      break;
    case key::xmin:
      r->edges.xmin = value;
      break;
    case key::xmax:
      r->edges.xmax = value;
      break;
    case key::ymin:
      r->edges.ymin = value;
      break;
    case key::ymax:
      r->edges.ymax = value;
      break;
  }
}

// The key a line begins with, as an index into key_texts, or -1.
int key_of(std::string_view line) {
  for (size_t i = 0; i < key_texts.size(); i++)
    if (line.starts_with(key_texts[i])) return int(i);
  return -1;
}

bool is_atoi_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// How many characters of `value` atoi consumes: white space, a sign, digits.
// Without digits, none (the value then reads as 0).
size_t number_length(std::string_view value) {
  size_t i = 0;
  while (i < value.size() && is_atoi_space(value[i]) && value[i] != '\n') i++;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) i++;
  size_t digits = i;
  while (i < value.size() && is_digit(value[i])) i++;
  return i == digits ? 0 : i;
}

int number_value(std::string_view value) {
  size_t length = number_length(value);
  if (length == 0) return 0;
  std::string digits(value.substr(0, length));
  long long v = std::strtoll(digits.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

// Calls `line` with each line of the text, its line feed included.
template <typename F>
void for_each_line(std::string_view text, F line) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    line(text.substr(at, end - at));
    at = end;
  }
}

std::string error_text(const char* call, const std::string& path) {
  return std::string(call) + " " + path + ": " + std::strerror(errno);
}

}  // namespace

calibration_result settings_in_text(std::string_view text) {
  calibration_result r{default_direction, {default_xmin, default_xmax, default_ymin, default_ymax}};
  for_each_line(text, [&](std::string_view line) {
    int k = key_of(line);
    if (k >= 0) set_value(&r, key(k), number_value(line.substr(key_texts[k].size())));
  });
  return r;
}

std::string text_problem(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return "it holds a NUL byte, so it is not the text file touchvane reads";
  int number = 0;
  std::string problem;
  for_each_line(text, [&](std::string_view line) {
    number++;
    if (line.ends_with('\n')) line.remove_suffix(1);
    if (problem.empty() && line.size() > longest_line)
      problem = "line " + std::to_string(number) + " is longer than the " +
                std::to_string(longest_line) + " characters touchvane reads as one line";
  });
  return problem;
}

std::string rewrite_text(std::string_view text, const calibration_result& result) {
  std::string out;
  std::array<bool, key_texts.size()> seen{};
  for_each_line(text, [&](std::string_view line) {
    int k = key_of(line);
    if (k < 0) {
      out += line;
      return;
    }
    seen[k] = true;
    std::string_view value = line.substr(key_texts[k].size());
    out += key_texts[k];
    out += std::to_string(value_of(result, key(k)));
    out += value.substr(number_length(value));
  });
  bool missing = false;
  for (bool s : seen) missing = missing || !s;
  if (missing && !out.empty() && out.back() != '\n') out += '\n';
  for (size_t k = 0; k < key_texts.size(); k++)
    if (!seen[k]) {
      out += key_texts[k];
      out += std::to_string(value_of(result, key(k)));
      out += '\n';
    }
  return out;
}

bool load_config(const char* path, std::string* text, std::string* problem) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *problem = error_text("cannot open", path);
    return false;
  }
  text->clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *problem = error_text("cannot read", path);
      close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, size_t(n));
  }
  close(fd);
  std::string fault = text_problem(*text);
  if (!fault.empty()) {
    *problem = std::string(path) + ": " + fault;
    return false;
  }
  return true;
}

namespace {

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(size_t(n));
  }
  return true;
}

// A new file beside `target` with the old file's owner and mode, holding
// `text`, renamed over it.
bool write_replacement(const std::string& target, const struct stat& old, std::string_view text,
                       std::string* problem) {
  std::string name = target + ".XXXXXX";
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    *problem = error_text("cannot create", target + ".XXXXXX");
    return false;
  }
  struct stat fresh;
  bool ok = fstat(fd, &fresh) == 0;
  const char* failed = "fstat";
  if (ok && (fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid)) {
    ok = fchown(fd, old.st_uid, old.st_gid) == 0;
    failed = "cannot give the owner of the old file to";
  }
  if (ok) {
    ok = fchmod(fd, old.st_mode & 07777) == 0;
    failed = "cannot give the mode of the old file to";
  }
  if (ok) {
    ok = write_all(fd, text);
    failed = "cannot write";
  }
  if (ok) {
    ok = fsync(fd) == 0;
    failed = "cannot sync";
  }
  if (!ok) *problem = error_text(failed, name);
  if (close(fd) != 0 && ok) {
    ok = false;
    *problem = error_text("cannot close", name);
  }
  if (ok && rename(name.c_str(), target.c_str()) != 0) {
    ok = false;
    *problem = error_text("cannot rename", name);
  }
  if (!ok) unlink(name.c_str());
  return ok;
}

// The file behind `path` and its status, when it may be replaced.
bool replaceable_target(const char* path, std::string* target, struct stat* old,
                        std::string* problem) {
  char* resolved = realpath(path, nullptr);
  if (!resolved) {
    *problem = error_text("cannot find", path);
    return false;
  }
  *target = resolved;
  free(resolved);
  if (stat(target->c_str(), old) != 0) {
    *problem = error_text("cannot stat", *target);
    return false;
  }
  if ((old->st_mode & 0222) == 0) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", unsigned(old->st_mode & 07777));
    *problem = *target + " is read-only (mode " + mode + "); it was left as it is";
    return false;
  }
  return true;
}

}  // namespace

bool config_replaceable(const char* path, std::string* problem) {
  std::string target;
  struct stat old;
  return replaceable_target(path, &target, &old, problem);
}

bool replace_config(const char* path, std::string_view text, std::string* problem) {
  std::string target;
  struct stat old;
  if (!replaceable_target(path, &target, &old, problem)) return false;
  if (!write_replacement(target, old, text, problem)) return false;
  // The rename itself reaches the disk with the directory.
  std::string directory = target.substr(0, target.rfind('/') + 1);
  int dir_fd = open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    fsync(dir_fd);
    close(dir_fd);
  }
  return true;
}
