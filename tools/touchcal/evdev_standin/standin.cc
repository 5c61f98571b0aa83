// libevdev-standin.so: the daemon's pointer as an evdev device, for machines
// without /dev/uinput and /dev/input, preloaded into an unchanged touchcal.
//
//   env EVDEV_STANDIN_RECORDING=rec.bin LD_PRELOAD=.../libevdev-standin.so touchcal
//
// The recording is the one libuinput-recorder.so writes for a daemon
// (tools/touchvane/uinput_recorder).  /dev/input then reads as a directory
// holding one node, event0, for the newest device in the recording that is
// created and not destroyed (nor its process gone).  Opening it gives a
// socket on which a thread of this library delivers that device's events as
// evdev does: from the moment of the open, whole input_event records, values
// that did not change dropped, a SYN_REPORT only after something it reports;
// the descriptor reads end of file once the device is destroyed.  The evdev
// ioctls a reader asks first are answered from the recording: EVIOCGNAME,
// EVIOCGID, EVIOCGVERSION, EVIOCGBIT, EVIOCGABS (range from the device
// record, value as delivered), EVIOCGKEY, EVIOCGRAB (always granted).
// Everything else is left to libc.
//
// Built without sanitizers, like the recorder: a sanitized touchcal's own
// interceptors hand the calls on to it.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "recording.h"

namespace {

using open_function = int (*)(const char*, int, ...);
using openat_function = int (*)(int, const char*, int, ...);
using ioctl_function = int (*)(int, unsigned long, ...);
using opendir_function = DIR* (*)(const char*);

constexpr const char* input_directory = "/dev/input";
constexpr const char* node_path = "/dev/input/event0";

// What the recording says of one device of one process.
struct device_view {
  uint32_t pid = 0;
  uint16_t number = 0;
  uint32_t event_size = 16;
  bool created = false;
  bool destroyed = false;
  uint64_t ev_bits = 0;
  std::vector<uint16_t> key_codes;
  uint64_t abs_bits = 0;
  uinput_user_dev record{};
  size_t events_from = 0;  // offset of the entry after UI_DEV_CREATE
};

// The one open node: its device and what has been delivered on it.
struct node_state {
  int reader_fd = -1;  // handed to the program
  int writer_fd = -1;  // this library's end
  device_view device;
  std::atomic<int> abs_value[ABS_CNT];
  std::atomic<bool> key_down[KEY_CNT];
};

node_state node;
// A directory made on first use beside the recording, holding an empty file
// named event0, that opendir of /dev/input opens instead.
std::string fake_directory;

const char* recording_path() { return getenv("EVDEV_STANDIN_RECORDING"); }

bool read_file(const char* path, std::vector<uint8_t>* data) {
  int fd = ((open_function)dlsym(RTLD_NEXT, "open"))(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  data->clear();
  uint8_t buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) data->insert(data->end(), buffer, buffer + n);
  close(fd);
  return true;
}

bool process_alive(uint32_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%u/stat", pid);
  FILE* f = fopen(path, "r");
  if (!f) return false;
  char text[512] = {};
  size_t n = fread(text, 1, sizeof text - 1, f);
  fclose(f);
  const char* paren = strrchr(text, ')');
  return n > 0 && paren && paren[1] == ' ' && paren[2] != 'Z';
}

// Applies one entry to the view of its device.
void follow(device_view* v, const op_header& h, const uint8_t* payload, size_t next) {
  if (h.kind == op_kind::open && h.length >= sizeof(open_sizes)) {
    open_sizes sizes;
    memcpy(&sizes, payload, sizeof sizes);
    *v = device_view{};
    v->pid = h.pid;
    v->number = h.device;
    v->event_size = sizes.event_size;
    return;
  }
  if (h.kind == op_kind::close) v->destroyed = v->created;
  if (h.result < 0) return;
  if (h.kind == op_kind::ioctl) {
    if (h.request == UI_SET_EVBIT && h.argument < 64) v->ev_bits |= uint64_t(1) << h.argument;
    if (h.request == UI_SET_KEYBIT) v->key_codes.push_back(uint16_t(h.argument));
    if (h.request == UI_SET_ABSBIT && h.argument < 64) v->abs_bits |= uint64_t(1) << h.argument;
    if (h.request == UI_DEV_CREATE) {
      v->created = true;
      v->events_from = next;
    }
    if (h.request == UI_DEV_DESTROY) v->destroyed = v->created;
  }
  if (h.kind == op_kind::write && device_phase(h.request) != device_phase::created &&
      h.length == sizeof(uinput_user_dev))
    memcpy(&v->record, payload, sizeof v->record);
}

// The newest live device of the recording, if any.
bool find_device(device_view* found) {
  const char* path = recording_path();
  std::vector<uint8_t> data;
  if (!path || !read_file(path, &data)) return false;
  std::vector<device_view> views;
  size_t at = 0;
  while (at + sizeof(op_header) <= data.size()) {
    op_header h;
    memcpy(&h, data.data() + at, sizeof h);
    if (h.magic != recording_magic || at + sizeof h + h.length > data.size()) break;
    size_t next = at + sizeof h + h.length;
    device_view* v = nullptr;
    for (device_view& candidate : views)
      if (candidate.pid == h.pid && candidate.number == h.device) v = &candidate;
    if (!v) {
      views.push_back({});
      v = &views.back();
      v->pid = h.pid;
      v->number = h.device;
    }
    follow(v, h, data.data() + at + sizeof h, next);
    at = next;
  }
  for (size_t i = views.size(); i-- > 0;)
    if (views[i].created && !views[i].destroyed && process_alive(views[i].pid)) {
      *found = views[i];
      return true;
    }
  return false;
}

void deliver(int fd, const input_event* events, size_t count) {
  send(fd, events, count * sizeof *events, MSG_NOSIGNAL);
}

// Follows the recording from the open on, as the kernel's input core would
// pass the device's events to one reader.
void* follow_events(void*) {
  const device_view& d = node.device;
  std::vector<uint8_t> data;
  size_t at = d.events_from;
  std::vector<input_event> frame;
  struct timespec opened;
  clock_gettime(CLOCK_MONOTONIC, &opened);
  int64_t opened_ns = opened.tv_sec * 1000000000LL + opened.tv_nsec;
  for (;;) {
    if (!read_file(recording_path(), &data)) break;
    bool progressed = false, ended = false;
    while (at + sizeof(op_header) <= data.size()) {
      op_header h;
      memcpy(&h, data.data() + at, sizeof h);
      if (at + sizeof h + h.length > data.size()) break;
      const uint8_t* payload = data.data() + at + sizeof h;
      at += sizeof h + h.length;
      progressed = true;
      if (h.pid != d.pid || h.device != d.number) continue;
      if (h.kind == op_kind::close || (h.kind == op_kind::ioctl && h.request == UI_DEV_DESTROY)) {
        ended = true;
        break;
      }
      if (h.kind != op_kind::write || device_phase(h.request) != device_phase::created ||
          h.result < 0)
        continue;
      // What was written before the open only sets the state the ioctls report.
      bool before_open = h.time_ns < opened_ns;
      for (size_t off = 0; off + d.event_size <= h.length; off += d.event_size) {
        // type, code and value end the record in both layouts.
        uint16_t type, code;
        int32_t value;
        const uint8_t* tail = payload + off + d.event_size - 8;
        memcpy(&type, tail, 2);
        memcpy(&code, tail + 2, 2);
        memcpy(&value, tail + 4, 4);
        input_event e{};
        e.input_event_sec = h.time_ns / 1000000000;
        e.input_event_usec = (h.time_ns % 1000000000) / 1000;
        e.type = type;
        e.code = code;
        e.value = value;
        if (type == EV_ABS && code < ABS_CNT) {
          if (node.abs_value[code].exchange(value) == value || before_open) continue;
          frame.push_back(e);
        } else if (type == EV_KEY && code < KEY_CNT) {
          if (node.key_down[code].exchange(value != 0) == (value != 0) || before_open) continue;
          frame.push_back(e);
        } else if (type == EV_SYN && code == SYN_REPORT) {
          if (frame.empty() || before_open) continue;
          frame.push_back(e);
          deliver(node.writer_fd, frame.data(), frame.size());
          frame.clear();
        }
      }
    }
    if (ended || (!progressed && !process_alive(d.pid))) break;
    if (!progressed) usleep(5000);
  }
  close(node.writer_fd);
  return nullptr;
}

int open_node(int flags) {
  device_view device;
  if (node.reader_fd >= 0 || !find_device(&device)) {
    errno = node.reader_fd >= 0 ? EBUSY : ENODEV;
    return -1;
  }
  int pair[2];
  int type = SOCK_STREAM | ((flags & O_CLOEXEC) ? SOCK_CLOEXEC : 0);
  if (socketpair(AF_UNIX, type, 0, pair) != 0) return -1;
  if (flags & O_NONBLOCK) fcntl(pair[0], F_SETFL, O_NONBLOCK);
  fcntl(pair[1], F_SETFD, FD_CLOEXEC);
  node.reader_fd = pair[0];
  node.writer_fd = pair[1];
  node.device = device;
  for (auto& v : node.abs_value) v = 0;
  for (auto& k : node.key_down) k = false;
  pthread_t thread;
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);  // signals stay the program's
  pthread_create(&thread, nullptr, follow_events, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_detach(thread);
  return node.reader_fd;
}

void set_bit(void* bits, size_t size, unsigned bit) {
  if (bit / 8 < size) static_cast<uint8_t*>(bits)[bit / 8] |= uint8_t(1u << (bit % 8));
}

int node_ioctl(unsigned long request, void* argument) {
  const device_view& d = node.device;
  unsigned nr = _IOC_NR(request);
  size_t size = _IOC_SIZE(request);
  if (_IOC_TYPE(request) != 'E') {
    errno = ENOTTY;
    return -1;
  }
  if (request == EVIOCGVERSION) {
    *static_cast<int*>(argument) = EV_VERSION;
    return 0;
  }
  if (request == EVIOCGID) {
    memcpy(argument, &d.record.id, sizeof(input_id));
    return 0;
  }
  if (request == EVIOCGRAB) return 0;
  if (nr == _IOC_NR(EVIOCGNAME(0)) && _IOC_DIR(request) == _IOC_READ) {
    size_t length = strnlen(d.record.name, UINPUT_MAX_NAME_SIZE);
    size_t copied = length + 1 < size ? length + 1 : size;
    memcpy(argument, d.record.name, copied);
    return int(copied);
  }
  if (nr == _IOC_NR(EVIOCGKEY(0)) && _IOC_DIR(request) == _IOC_READ) {
    memset(argument, 0, size);
    for (unsigned k = 0; k < KEY_CNT; k++)
      if (node.key_down[k]) set_bit(argument, size, k);
    return int(size);
  }
  if (nr >= _IOC_NR(EVIOCGBIT(0, 0)) && nr < _IOC_NR(EVIOCGBIT(EV_MAX, 0)) + 1 &&
      _IOC_DIR(request) == _IOC_READ) {
    unsigned type = nr - _IOC_NR(EVIOCGBIT(0, 0));
    memset(argument, 0, size);
    if (type == 0)
      for (unsigned t = 0; t < 64; t++)
        if (d.ev_bits & (uint64_t(1) << t)) set_bit(argument, size, t);
    if (type == EV_KEY)
      for (uint16_t k : d.key_codes) set_bit(argument, size, k);
    if (type == EV_ABS)
      for (unsigned a = 0; a < 64; a++)
        if (d.abs_bits & (uint64_t(1) << a)) set_bit(argument, size, a);
    return int(size);
  }
  if (nr >= _IOC_NR(EVIOCGABS(0)) && nr <= _IOC_NR(EVIOCGABS(ABS_MAX)) &&
      _IOC_DIR(request) == _IOC_READ) {
    unsigned axis = nr - _IOC_NR(EVIOCGABS(0));
    if (!(d.abs_bits & (uint64_t(1) << axis))) {
      errno = EINVAL;
      return -1;
    }
    input_absinfo info{};
    info.value = node.abs_value[axis];
    info.minimum = d.record.absmin[axis];
    info.maximum = d.record.absmax[axis];
    info.fuzz = d.record.absfuzz[axis];
    info.flat = d.record.absflat[axis];
    memcpy(argument, &info, size < sizeof info ? size : sizeof info);
    return 0;
  }
  errno = EINVAL;
  return -1;
}

bool is_node(const char* path) { return recording_path() && path && strcmp(path, node_path) == 0; }

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  if (is_node(path)) return open_node(flags);
  va_list args;
  va_start(args, flags);
  mode_t mode = va_arg(args, mode_t);
  va_end(args);
  static auto real = (open_function)dlsym(RTLD_NEXT, "open");
  return real(path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dir, const char* path, int flags, ...) {
  if (is_node(path)) return open_node(flags);
  va_list args;
  va_start(args, flags);
  mode_t mode = va_arg(args, mode_t);
  va_end(args);
  static auto real = (openat_function)dlsym(RTLD_NEXT, "openat");
  return real(dir, path, flags, mode);
}

// The large-file names are the same calls on the 64-bit systems this is
// built for.
__attribute__((visibility("default"))) int open64(const char* path, int flags, ...)
    __attribute__((alias("open")));
__attribute__((visibility("default"))) int openat64(int dir, const char* path, int flags, ...)
    __attribute__((alias("openat")));

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (fd >= 0 && fd == node.reader_fd) return node_ioctl(request, argument);
  static auto real = (ioctl_function)dlsym(RTLD_NEXT, "ioctl");
  return real(fd, request, argument);
}

__attribute__((visibility("default"))) int close(int fd) {
  if (fd >= 0 && fd == node.reader_fd) node.reader_fd = -1;
  static auto real = (int (*)(int))dlsym(RTLD_NEXT, "close");
  return real(fd);
}

// The made-up directory goes with the program.
__attribute__((destructor)) static void remove_fake_directory() {
  if (fake_directory.empty()) return;
  unlink((fake_directory + "/event0").c_str());
  rmdir(fake_directory.c_str());
}

__attribute__((visibility("default"))) DIR* opendir(const char* path) {
  static auto real = (opendir_function)dlsym(RTLD_NEXT, "opendir");
  if (!recording_path() || strcmp(path, input_directory) != 0) return real(path);
  if (fake_directory.empty()) {
    // Beside the recording, so that it goes with the test's files even when
    // the program is killed.
    std::string name = recording_path();
    name = name.substr(0, name.rfind('/') + 1) + "evdev-standin-XXXXXX";
    if (!mkdtemp(name.data())) return nullptr;
    fake_directory = name;
    std::string file = fake_directory + "/event0";
    int fd = ((open_function)dlsym(RTLD_NEXT, "open"))(file.c_str(), O_WRONLY | O_CREAT, 0600);
    if (fd >= 0) ((int (*)(int))dlsym(RTLD_NEXT, "close"))(fd);
  }
  return real(fake_directory.c_str());
}
}
