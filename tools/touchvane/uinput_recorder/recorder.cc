// libuinput-recorder.so: a uinput stand-in preloaded into an unchanged
// touchvane, for machines without /dev/uinput.
//
//   env UINPUT_RECORDER_PATH=/dev/uinput UINPUT_RECORDER_FILE=rec.bin
//       LD_PRELOAD=.../libuinput-recorder.so touchvane -f ...
//   uinput-decode rec.bin
//
// Only opens of exactly UINPUT_RECORDER_PATH are taken over; every other
// file is left to libc.  The descriptor handed out is a real one (on
// /dev/null), and open, ioctl, write and close on it are appended to the
// recording, byte for byte with CLOCK_MONOTONIC times, one write(2) per
// operation, so the file is complete whenever the daemon is killed.
//
// The calls behave as the kernel's uinput answers them where the daemon
// could tell: UI_SET_* after UI_DEV_CREATE and bits above the type's maximum
// give EINVAL; before creation a write must be exactly one uinput_user_dev,
// and for each declared axis min <= max and flat <= max - min, else EINVAL
// (with UINPUT_RECORDER_KERNEL=3.10 as that series checks: max > min unless
// both are 0); UI_DEV_CREATE needs that record and fails a second time;
// afterwards writes take whole input_event records (a shorter write is
// EINVAL); UI_DEV_DESTROY always succeeds and starts the device afresh.
//
// UINPUT_RECORDER_FAIL makes chosen calls fail: a comma-separated list of
// OP[:N][=ERRNO], OP one of open, ioctl, create, destroy, write, setup (the
// record write), event (a write after creation); N counts that operation
// from 1 (default 1); ERRNO a number or EIO, EINVAL, ENOENT, EACCES, EPERM,
// ENODEV, ENOSPC, EBADF (default EIO).  Failed calls are recorded too.
//
// Built without sanitizers: it is preloaded into sanitized daemons too,
// whose own interceptors hand the calls on to it.  Everything on the call
// paths is async-signal-safe (no stdio, no allocation): the daemon writes
// events from signal handlers' reach.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "recording.h"

namespace {

using open_function = int (*)(const char*, int, ...);
using openat_function = int (*)(int, const char*, int, ...);
using ioctl_function = int (*)(int, unsigned long, ...);
using write_function = ssize_t (*)(int, const void*, size_t);
using close_function = int (*)(int);

// One emulated uinput device, bound to the descriptor handed out for it.
struct device_slot {
  int fd;  // -1 when the slot is free
  uint16_t number;
  int access_mode;
  device_phase phase;
  uint32_t ev_bits;
  uint64_t abs_bits;
};

enum class fault_op { open, ioctl, create, destroy, write, setup, event };

struct fault_rule {
  fault_op op;
  int nth;
  int error;
};

constexpr int max_devices = 8;
constexpr int max_faults = 8;
constexpr int fault_op_count = 7;

open_function real_open;  // libc's (or a sanitizer's) open
open_function real_open64;
openat_function real_openat;
openat_function real_openat64;
ioctl_function real_ioctl;
write_function real_write;
close_function real_close;
char device_path[4096];     // UINPUT_RECORDER_PATH, empty: take nothing
char recording_path[4096];  // UINPUT_RECORDER_FILE
bool old_range_rule;        // UINPUT_RECORDER_KERNEL=3.10
int recording_fd = -1;      // opened with the first device
device_slot slots[max_devices];
uint16_t devices_opened;        // numbers the devices of this process
fault_rule faults[max_faults];  // UINPUT_RECORDER_FAIL
int fault_count;
int op_counts[fault_op_count];  // calls made so far, per fault_op

int64_t monotonic_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void copy_env(const char* name, char* into, size_t size) {
  const char* value = getenv(name);
  if (!value || strlen(value) >= size) return;
  strcpy(into, value);
}

int error_by_name(const char* text) {
  struct named {
    const char* name;
    int value;
  };
  static constexpr named known[] = {{"EIO", EIO},       {"EINVAL", EINVAL}, {"ENOENT", ENOENT},
                                    {"EACCES", EACCES}, {"EPERM", EPERM},   {"ENODEV", ENODEV},
                                    {"ENOSPC", ENOSPC}, {"EBADF", EBADF}};
  for (const named& n : known)
    if (strcmp(n.name, text) == 0) return n.value;
  int value = atoi(text);
  return value > 0 ? value : EIO;
}

bool fault_op_by_name(const char* text, size_t length, fault_op* op) {
  static constexpr const char* names[fault_op_count] = {"open",  "ioctl", "create", "destroy",
                                                        "write", "setup", "event"};
  for (int i = 0; i < fault_op_count; i++) {
    if (strlen(names[i]) == length && strncmp(names[i], text, length) == 0) {
      *op = fault_op(i);
      return true;
    }
  }
  return false;
}

void parse_faults(const char* spec) {
  char rule[128];
  while (*spec && fault_count < max_faults) {
    size_t length = strcspn(spec, ",");
    if (length < sizeof rule) {
      memcpy(rule, spec, length);
      rule[length] = '\0';
      char* equals = strchr(rule, '=');
      if (equals) *equals++ = '\0';
      char* colon = strchr(rule, ':');
      if (colon) *colon++ = '\0';
      fault_rule parsed{fault_op::open, colon ? atoi(colon) : 1,
                        equals ? error_by_name(equals) : EIO};
      if (fault_op_by_name(rule, strlen(rule), &parsed.op)) faults[fault_count++] = parsed;
    }
    spec += length;
    if (*spec == ',') spec++;
  }
}

void resolve_real_functions() {
  real_open = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open"));
  real_open64 = reinterpret_cast<open_function>(dlsym(RTLD_NEXT, "open64"));
  real_openat = reinterpret_cast<openat_function>(dlsym(RTLD_NEXT, "openat"));
  real_openat64 = reinterpret_cast<openat_function>(dlsym(RTLD_NEXT, "openat64"));
  real_ioctl = reinterpret_cast<ioctl_function>(dlsym(RTLD_NEXT, "ioctl"));
  real_write = reinterpret_cast<write_function>(dlsym(RTLD_NEXT, "write"));
  real_close = reinterpret_cast<close_function>(dlsym(RTLD_NEXT, "close"));
  if (!real_open64) real_open64 = real_open;
  if (!real_openat64) real_openat64 = real_openat;
}

__attribute__((constructor)) void start_recorder() {
  resolve_real_functions();
  copy_env("UINPUT_RECORDER_PATH", device_path, sizeof device_path);
  copy_env("UINPUT_RECORDER_FILE", recording_path, sizeof recording_path);
  const char* kernel = getenv("UINPUT_RECORDER_KERNEL");
  old_range_rule = kernel && strcmp(kernel, "3.10") == 0;
  const char* spec = getenv("UINPUT_RECORDER_FAIL");
  if (spec) parse_faults(spec);
  for (device_slot& slot : slots) slot.fd = -1;
}

// Calls can come before the constructor has run (from other libraries'
// constructors); the real functions are looked up then.
void ensure_real_functions() {
  if (!real_close) resolve_real_functions();
}

// Counts the call and tells the errno it must fail with, or 0.
int injected_fault(fault_op op) {
  int count = ++op_counts[int(op)];
  for (int i = 0; i < fault_count; i++)
    if (faults[i].op == op && faults[i].nth == count) return faults[i].error;
  return 0;
}

void open_recording() {
  if (recording_fd >= 0 || !recording_path[0]) return;
  recording_fd = int(syscall(SYS_openat, AT_FDCWD, recording_path,
                             O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
}

// One entry, in one write so that it is whole even if the process dies
// right after.  Keeps errno as the caller's call left it.
void record(op_kind kind, const device_slot& slot, int result, int error, uint64_t request,
            uint64_t argument, const void* payload, size_t length, const void* extra = nullptr,
            size_t extra_length = 0) {
  if (recording_fd < 0) return;
  int saved_errno = errno;
  op_header header{recording_magic,
                   kind,
                   slot.number,
                   uint32_t(getpid()),
                   result,
                   result < 0 ? error : 0,
                   uint32_t(length + extra_length),
                   monotonic_ns(),
                   request,
                   argument};
  iovec parts[3] = {{&header, sizeof header},
                    {const_cast<void*>(extra), extra_length},
                    {const_cast<void*>(payload), length}};
  syscall(SYS_writev, recording_fd, parts, 3);
  errno = saved_errno;
}

device_slot* slot_of(int fd) {
  if (fd < 0) return nullptr;
  for (device_slot& slot : slots)
    if (slot.fd == fd) return &slot;
  return nullptr;
}

bool is_device_path(const char* path) {
  return device_path[0] && path && strcmp(path, device_path) == 0;
}

int open_device(const char* path, int flags) {
  open_recording();
  device_slot opened{-1, ++devices_opened, flags & O_ACCMODE, device_phase::fresh, 0, 0};
  int error = injected_fault(fault_op::open);
  device_slot* slot = nullptr;
  if (!error) {
    for (device_slot& s : slots)
      if (s.fd < 0 && !slot) slot = &s;
    if (!slot) error = EMFILE;
  }
  if (!error) {
    int fd = real_open("/dev/null", O_RDWR | (flags & (O_CLOEXEC | O_NONBLOCK)));
    if (fd < 0) error = errno;
    opened.fd = fd;
  }
  int result = error ? -1 : opened.fd;
  if (!error) *slot = opened;
  open_sizes sizes{uint32_t(sizeof(input_event)), uint32_t(sizeof(uinput_user_dev)),
                   uint32_t(sizeof(long) * 8), 0};
  record(op_kind::open, opened, result, error, uint64_t(unsigned(flags)), 0, path, strlen(path),
         &sizes, sizeof sizes);
  if (error) errno = error;
  return result;
}

int set_bit_result(device_slot* slot, unsigned long request, unsigned long bit) {
  struct bit_request {
    unsigned long request;
    unsigned long max;
  };
  static constexpr bit_request known[] = {
      {UI_SET_EVBIT, EV_MAX},          {UI_SET_KEYBIT, KEY_MAX}, {UI_SET_RELBIT, REL_MAX},
      {UI_SET_ABSBIT, ABS_MAX},        {UI_SET_MSCBIT, MSC_MAX}, {UI_SET_LEDBIT, LED_MAX},
      {UI_SET_SNDBIT, SND_MAX},        {UI_SET_FFBIT, FF_MAX},   {UI_SET_SWBIT, SW_MAX},
      {UI_SET_PROPBIT, INPUT_PROP_MAX}};
  for (const bit_request& k : known) {
    if (k.request != request) continue;
    if (slot->phase == device_phase::created || bit > k.max) return EINVAL;
    if (request == UI_SET_EVBIT) slot->ev_bits |= 1u << bit;
    if (request == UI_SET_ABSBIT) slot->abs_bits |= uint64_t(1) << bit;
    return 0;
  }
  return EINVAL;
}

int device_ioctl(device_slot* slot, unsigned long request, unsigned long argument) {
  int error = injected_fault(fault_op::ioctl);
  if (!error && request == UI_DEV_CREATE) error = injected_fault(fault_op::create);
  if (!error && request == UI_DEV_DESTROY) error = injected_fault(fault_op::destroy);
  if (!error) {
    if (request == UI_DEV_CREATE) {
      if (slot->phase != device_phase::described)
        error = EINVAL;
      else
        slot->phase = device_phase::created;
    } else if (request == UI_DEV_DESTROY) {
      *slot = device_slot{slot->fd, slot->number, slot->access_mode, device_phase::fresh, 0, 0};
    } else {
      error = set_bit_result(slot, request, argument);
    }
  }
  int result = error ? -1 : 0;
  record(op_kind::ioctl, *slot, result, error, request, argument, nullptr, 0);
  if (error) errno = error;
  return result;
}

int check_device_record(const device_slot& slot, const void* buffer, size_t count) {
  if (count != sizeof(uinput_user_dev)) return EINVAL;
  uinput_user_dev record;
  memcpy(&record, buffer, sizeof record);
  if (!(slot.ev_bits & (1u << EV_ABS))) return 0;
  for (int axis = 0; axis < ABS_CNT; axis++) {
    if (!(slot.abs_bits & (uint64_t(1) << axis))) continue;
    int64_t min = record.absmin[axis], max = record.absmax[axis];
    bool refused = old_range_rule ? (min != 0 || max != 0) && max <= min : min > max;
    if (refused || record.absflat[axis] > max - min) return EINVAL;
  }
  return 0;
}

ssize_t device_write(device_slot* slot, const void* buffer, size_t count) {
  device_phase phase = slot->phase;
  int error = injected_fault(fault_op::write);
  if (!error)
    error = injected_fault(phase == device_phase::created ? fault_op::event : fault_op::setup);
  if (!error && slot->access_mode == O_RDONLY) error = EBADF;
  ssize_t result = 0;
  if (!error && phase != device_phase::created) {
    error = check_device_record(*slot, buffer, count);
    if (!error) {
      slot->phase = device_phase::described;
      result = ssize_t(count);
    }
  } else if (!error) {
    if (count != 0 && count < sizeof(input_event))
      error = EINVAL;
    else
      result = ssize_t(count / sizeof(input_event) * sizeof(input_event));
  }
  if (error) result = -1;
  size_t kept = count < 65536 ? count : 65536;
  record(op_kind::write, *slot, int(result), error, uint64_t(phase), 0, buffer, kept);
  if (error) errno = error;
  return result;
}

int mode_argument(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  ensure_real_functions();
  va_list args;
  va_start(args, flags);
  int mode = mode_argument(flags, args);
  va_end(args);
  if (is_device_path(path)) return open_device(path, flags);
  return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  ensure_real_functions();
  va_list args;
  va_start(args, flags);
  int mode = mode_argument(flags, args);
  va_end(args);
  if (is_device_path(path)) return open_device(path, flags);
  return real_open64(path, flags, mode);
}

int openat(int dir_fd, const char* path, int flags, ...) {
  ensure_real_functions();
  va_list args;
  va_start(args, flags);
  int mode = mode_argument(flags, args);
  va_end(args);
  if ((dir_fd == AT_FDCWD || path[0] == '/') && is_device_path(path))
    return open_device(path, flags);
  return real_openat(dir_fd, path, flags, mode);
}

int openat64(int dir_fd, const char* path, int flags, ...) {
  ensure_real_functions();
  va_list args;
  va_start(args, flags);
  int mode = mode_argument(flags, args);
  va_end(args);
  if ((dir_fd == AT_FDCWD || path[0] == '/') && is_device_path(path))
    return open_device(path, flags);
  return real_openat64(dir_fd, path, flags, mode);
}

// The fortified entry points that _FORTIFY_SOURCE builds call instead.
int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open64(path, flags); }
int __openat_2(int dir_fd, const char* path, int flags) { return openat(dir_fd, path, flags); }
int __openat64_2(int dir_fd, const char* path, int flags) { return openat64(dir_fd, path, flags); }

int ioctl(int fd, unsigned long request, ...) {
  ensure_real_functions();
  va_list args;
  va_start(args, request);
  unsigned long argument = va_arg(args, unsigned long);
  va_end(args);
  device_slot* slot = slot_of(fd);
  if (slot) return device_ioctl(slot, request, argument);
  return real_ioctl(fd, request, argument);
}

ssize_t write(int fd, const void* buffer, size_t count) {
  ensure_real_functions();
  device_slot* slot = slot_of(fd);
  if (slot) return device_write(slot, buffer, count);
  return real_write(fd, buffer, count);
}

int close(int fd) {
  ensure_real_functions();
  device_slot* slot = slot_of(fd);
  if (slot) {
    record(op_kind::close, *slot, 0, 0, 0, 0, nullptr, 0);
    slot->fd = -1;
  }
  return real_close(fd);
}

}  // extern "C"
