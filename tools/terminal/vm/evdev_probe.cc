// evdev-probe: what the kernel's evdev layer shows of an input device, for
// checks inside the virtual machine (busybox has no evtest).
//
//   evdev-probe describe NAME [SECONDS=5]
//   evdev-probe watch NAME [SECONDS=10]
//
// Both look for the /dev/input/event* node whose device is called NAME,
// waiting up to SECONDS for it to appear.
//
// describe prints one line per property and exits:
//   node /dev/input/event2
//   name touchvane
//   id bus 0x11 vendor 0xeef product 0x1 version 0x1
//   types 1 3                  event types other than EV_SYN, in decimal
//   codes 1 272 273            codes of one type (the type first)
//   abs 0 min 0 max 2047 fuzz 0 flat 0 resolution 0
//   props                      input properties (INPUT_PROP_*), if any
//
// watch prints "ready NODE" once the node is open, then one line per event,
// "TYPE CODE VALUE" in decimal, flushed as it comes; when the device goes
// away it prints "gone" and exits 0.  Statically linked, so a guest needs
// no libc of its own to run it.  Exit status 2 for a device that never
// appeared or any failure, with a message on standard error.
#include <dirent.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int bits_per_long = 8 * sizeof(long);
constexpr int max_code = KEY_MAX;  // the largest code space of any type

bool bit_set(const unsigned long* bits, int n) {
  return (bits[n / bits_per_long] >> (n % bits_per_long)) & 1;
}

[[noreturn]] void fail(const char* what) {
  perror(what);
  exit(2);
}

// Opens the event node of the device called name, or gives -1.
int open_device_named(const char* name, char* node, size_t node_size) {
  DIR* dir = opendir("/dev/input");
  if (!dir) return -1;
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    if (strncmp(entry->d_name, "event", 5) != 0) continue;
    snprintf(node, node_size, "/dev/input/%s", entry->d_name);
    int fd = open(node, O_RDONLY);
    if (fd < 0) continue;
    char device_name[256] = "";
    if (ioctl(fd, EVIOCGNAME(sizeof device_name - 1), device_name) >= 0 &&
        strcmp(device_name, name) == 0) {
      found = fd;
      break;
    }
    close(fd);
  }
  closedir(dir);
  return found;
}

int wait_for_device(const char* name, double seconds, char* node, size_t node_size) {
  timespec pause = {0, 10 * 1000 * 1000};
  for (long tries = long(seconds * 100); tries >= 0; tries--) {
    int fd = open_device_named(name, node, node_size);
    if (fd >= 0) return fd;
    nanosleep(&pause, nullptr);
  }
  fprintf(stderr, "evdev-probe: no input device called %s\n", name);
  exit(2);
}

void print_codes(int fd, int type) {
  unsigned long bits[max_code / bits_per_long + 1] = {};
  if (ioctl(fd, EVIOCGBIT(type, sizeof bits), bits) < 0) fail("EVIOCGBIT");
  printf("codes %d", type);
  for (int code = 0; code <= max_code; code++)
    if (bit_set(bits, code)) printf(" %d", code);
  printf("\n");
}

void describe(int fd, const char* node) {
  char name[256] = "";
  if (ioctl(fd, EVIOCGNAME(sizeof name - 1), name) < 0) fail("EVIOCGNAME");
  input_id id;
  if (ioctl(fd, EVIOCGID, &id) < 0) fail("EVIOCGID");
  printf("node %s\nname %s\n", node, name);
  printf("id bus %#x vendor %#x product %#x version %#x\n", id.bustype, id.vendor, id.product,
         id.version);

  unsigned long types[EV_MAX / bits_per_long + 1] = {};
  if (ioctl(fd, EVIOCGBIT(0, sizeof types), types) < 0) fail("EVIOCGBIT");
  printf("types");
  for (int type = 1; type <= EV_MAX; type++)
    if (bit_set(types, type)) printf(" %d", type);
  printf("\n");
  for (int type = 1; type <= EV_MAX; type++)
    if (bit_set(types, type)) print_codes(fd, type);

  if (bit_set(types, EV_ABS)) {
    unsigned long axes[ABS_MAX / bits_per_long + 1] = {};
    if (ioctl(fd, EVIOCGBIT(EV_ABS, sizeof axes), axes) < 0) fail("EVIOCGBIT");
    for (int axis = 0; axis <= ABS_MAX; axis++) {
      if (!bit_set(axes, axis)) continue;
      input_absinfo info;
      if (ioctl(fd, EVIOCGABS(axis), &info) < 0) fail("EVIOCGABS");
      printf("abs %d min %d max %d fuzz %d flat %d resolution %d\n", axis, info.minimum,
             info.maximum, info.fuzz, info.flat, info.resolution);
    }
  }

  unsigned long props[INPUT_PROP_MAX / bits_per_long + 1] = {};
  if (ioctl(fd, EVIOCGPROP(sizeof props), props) < 0) fail("EVIOCGPROP");
  printf("props");
  for (int prop = 0; prop <= INPUT_PROP_MAX; prop++)
    if (bit_set(props, prop)) printf(" %d", prop);
  printf("\n");
}

void watch(int fd, const char* node) {
  printf("ready %s\n", node);
  fflush(stdout);
  input_event events[64];
  for (;;) {
    ssize_t n = read(fd, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENODEV) break;
    if (n < 0) fail("read");
    if (n == 0) break;
    for (size_t i = 0; i < size_t(n) / sizeof events[0]; i++)
      printf("%d %d %d\n", events[i].type, events[i].code, events[i].value);
    fflush(stdout);
  }
  printf("gone\n");
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4 || (strcmp(argv[1], "describe") != 0 && strcmp(argv[1], "watch") != 0)) {
    fprintf(stderr, "usage: evdev-probe describe|watch NAME [SECONDS]\n");
    return 2;
  }
  bool watching = strcmp(argv[1], "watch") == 0;
  double seconds = argc > 3 ? atof(argv[3]) : watching ? 10 : 5;
  char node[300];
  int fd = wait_for_device(argv[2], seconds, node, sizeof node);
  if (watching)
    watch(fd, node);
  else
    describe(fd, node);
  return 0;
}
