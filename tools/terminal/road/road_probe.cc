// road-probe: what the terminal's displays and input devices show, for the
// checks of a touch's way from the panel to the remote desktop.  It runs
// inside the guest; every time it prints is CLOCK_MONOTONIC in nanoseconds,
// taken when the event reached this process.
//
//   road-probe paint DISPLAY [VARIANT]  fills the root window with a pattern
//                                       in which neighbouring pixels differ;
//                                       VARIANT 1 to 7 another picture of it
//   road-probe grab DISPLAY X Y W H     writes that rectangle as a binary PPM
//                                       to standard output
//   road-probe locate DISPLAY           prints "X Y", where the pattern's
//                                       origin shows on the screen
//   road-probe watch DISPLAY            pointer and key events on the root
//                                       window, one line each (below)
//   road-probe raw DISPLAY              XInput 2 raw button presses, the
//                                       moment the server has read them
//   road-probe evdev NODE               key events of an input device, with
//                                       the kernel's time stamps
//   road-probe clock ROUNDS             answers each byte of standard input
//                                       with "a" at once, and after ROUNDS
//                                       bytes prints "clock NS..." with the
//                                       time each one came
//
// Lines of watch: "press B X Y NS", "release B X Y NS",
// "motion X Y STATE NS" (STATE the core button state, 256 for button 1),
// "key-press KEYSYM NS", "key-release KEYSYM NS" (KEYSYM by name).
// raw prints "raw-press B NS"; evdev prints "evdev CODE VALUE NS" for
// every EV_KEY event, NS the kernel's time of the write that made it.
// Every line is flushed as it is printed.  Exit status 2 on failure.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <fcntl.h>
#include <linux/input.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const char* message) {
  std::fprintf(stderr, "road-probe: %s\n", message);
  std::exit(2);
}

int64_t monotonic_ns() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

Display* open_display(const char* name) {
  Display* display = XOpenDisplay(name);
  if (display == nullptr) fail("cannot open the display");
  return display;
}

// The pattern: eight colours laid out so that each pixel differs from all
// eight of its neighbours, and no two colours are the same with channels
// swapped.  A pixel that lands one place off, or a dropped or swapped
// channel, shows.  A few colours per region keep the server's encoders
// lossless, as they are for the usual desktop; a photograph would be sent
// through JPEG and come back only near its original.
// A variant swaps the colours among themselves, so that desktops painted
// with different variants show no row of each other.
uint32_t pattern_pixel(int x, int y, int variant = 0) {
  static constexpr uint32_t palette[8] = {0x000000, 0xff0000, 0x00c000, 0x0000a0,
                                          0xffff40, 0x40ffff, 0xff80ff, 0xffffff};
  return palette[((3 * x + 5 * y) % 8) ^ (variant & 7)];
}

// Converts a 0xRRGGBB colour to a pixel value of the visual's layout.
unsigned long to_pixel(const Visual* visual, uint32_t rgb) {
  auto place = [](unsigned long mask, uint32_t channel) {
    int shift = __builtin_ctzl(mask);
    int bits = __builtin_popcountl(mask);
    return (unsigned long)(channel >> (8 - bits)) << shift & mask;
  };
  return place(visual->red_mask, rgb >> 16 & 0xff) | place(visual->green_mask, rgb >> 8 & 0xff) |
         place(visual->blue_mask, rgb & 0xff);
}

uint32_t to_rgb(const XImage* image, unsigned long pixel) {
  auto take = [](unsigned long mask, unsigned long value) {
    int shift = __builtin_ctzl(mask);
    int bits = __builtin_popcountl(mask);
    uint32_t channel = (value & mask) >> shift;
    return bits >= 8 ? channel >> (bits - 8) : channel << (8 - bits);
  };
  return take(image->red_mask, pixel) << 16 | take(image->green_mask, pixel) << 8 |
         take(image->blue_mask, pixel);
}

int paint(const char* name, int variant) {
  Display* display = open_display(name);
  int screen = DefaultScreen(display);
  Window root = RootWindow(display, screen);
  Visual* visual = DefaultVisual(display, screen);
  if (visual->c_class != TrueColor) fail("the display is not TrueColor");
  int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  int depth = DefaultDepth(display, screen);
  Pixmap pixmap = XCreatePixmap(display, root, width, height, depth);
  XImage* image = XGetImage(display, pixmap, 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) fail("XGetImage of the new pixmap failed");
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) XPutPixel(image, x, y, to_pixel(visual, pattern_pixel(x, y, variant)));
  GC gc = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, gc, image, 0, 0, 0, 0, width, height);
  XSetWindowBackgroundPixmap(display, root, pixmap);
  XClearWindow(display, root);
  // Keep the pixmap after this client leaves.
  XSetCloseDownMode(display, RetainPermanent);
  XCloseDisplay(display);
  return 0;
}

int grab(const char* name, int x, int y, int width, int height) {
  Display* display = open_display(name);
  Window root = DefaultRootWindow(display);
  XImage* image = XGetImage(display, root, x, y, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) fail("XGetImage failed");
  std::printf("P6\n%d %d\n255\n", width, height);
  std::vector<unsigned char> row(width * 3);
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      uint32_t rgb = to_rgb(image, XGetPixel(image, i, j));
      row[i * 3] = rgb >> 16;
      row[i * 3 + 1] = rgb >> 8;
      row[i * 3 + 2] = rgb;
    }
    std::fwrite(row.data(), 1, row.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 2;
}

// Looks for the pattern's first row on the screen: its origin is where the
// remote desktop's picture sits.
int locate(const char* name) {
  Display* display = open_display(name);
  int screen = DefaultScreen(display);
  int width = DisplayWidth(display, screen), height = DisplayHeight(display, screen);
  XImage* image = XGetImage(display, RootWindow(display, screen), 0, 0, width, height, AllPlanes,
                            ZPixmap);
  if (image == nullptr) fail("XGetImage failed");
  constexpr int run = 32;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x + run <= width; ++x) {
      int i = 0;
      while (i < run && to_rgb(image, XGetPixel(image, x + i, y)) == pattern_pixel(i, 0)) ++i;
      if (i == run) {
        std::printf("%d %d\n", x, y);
        return 0;
      }
    }
  return 1;
}

void print_line(const char* format, auto... values) {
  std::printf(format, values...);
  std::fflush(stdout);
}

int watch(const char* name) {
  Display* display = open_display(name);
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root,
               ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                   KeyReleaseMask);
  XSync(display, False);
  print_line("ready\n");
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    int64_t now = monotonic_ns();
    switch (event.type) {
      case ButtonPress:
      case ButtonRelease:
        print_line("%s %u %d %d %lld\n", event.type == ButtonPress ? "press" : "release",
                   event.xbutton.button, event.xbutton.x_root, event.xbutton.y_root,
                   (long long)now);
        break;
      case MotionNotify:
        print_line("motion %d %d %u %lld\n", event.xmotion.x_root, event.xmotion.y_root,
                   event.xmotion.state & (Button1Mask | Button2Mask | Button3Mask),
                   (long long)now);
        break;
      case KeyPress:
      case KeyRelease: {
        KeySym keysym = NoSymbol;
        char text[16];
        XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
        const char* keysym_name = XKeysymToString(keysym);
        print_line("%s %s %lld\n", event.type == KeyPress ? "key-press" : "key-release",
                   keysym_name ? keysym_name : "NoSymbol", (long long)now);
        break;
      }
    }
  }
}

int raw(const char* name) {
  Display* display = open_display(name);
  int opcode, first_event, first_error, major = 2, minor = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &first_event, &first_error) ||
      XIQueryVersion(display, &major, &minor) != Success)
    fail("the display has no XInput 2");
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawButtonPress);
  XIEventMask mask = {XIAllMasterDevices, sizeof bits, bits};
  XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
  XSync(display, False);
  print_line("ready\n");
  for (;;) {
    XEvent event;
    XNextEvent(display, &event);
    int64_t now = monotonic_ns();
    if (event.type != GenericEvent || event.xcookie.extension != opcode) continue;
    if (!XGetEventData(display, &event.xcookie)) continue;
    if (event.xcookie.evtype == XI_RawButtonPress) {
      auto* raw_event = static_cast<XIRawEvent*>(event.xcookie.data);
      print_line("raw-press %d %lld\n", raw_event->detail, (long long)now);
    }
    XFreeEventData(display, &event.xcookie);
  }
}

int evdev(const char* node) {
  int fd = open(node, O_RDONLY);
  if (fd < 0) fail("cannot open the event device");
  int clock = CLOCK_MONOTONIC;
  if (ioctl(fd, EVIOCSCLOCKID, &clock) < 0) fail("EVIOCSCLOCKID failed");
  print_line("ready\n");
  input_event event;
  while (read(fd, &event, sizeof event) == sizeof event) {
    if (event.type != EV_KEY) continue;
    print_line("evdev %d %d %lld\n", event.code, event.value,
               (long long)event.input_event_sec * 1000000000 + event.input_event_usec * 1000);
  }
  return 0;
}

// One byte in, one byte out, so that both trips are as short as the line
// allows; the times follow in one line at the end.
int answer_clock(int rounds) {
  std::vector<int64_t> times;
  print_line("clock-ready\n");
  char byte;
  while (int(times.size()) < rounds && read(0, &byte, 1) == 1) {
    times.push_back(monotonic_ns());
    if (write(1, "a", 1) != 1) return 2;
  }
  std::printf("\nclock");
  for (int64_t t : times) std::printf(" %lld", (long long)t);
  print_line("\n");
  return 0;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: road-probe paint DISPLAY [VARIANT] | watch|raw DISPLAY | grab DISPLAY X Y W H |\n"
               "       locate DISPLAY | evdev NODE | clock ROUNDS\n");
  std::exit(2);
}

int number(const char* text) {
  char* end;
  long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0') usage();
  return int(value);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) usage();
  std::string command = argv[1];
  if (command == "paint" && (argc == 3 || argc == 4))
    return paint(argv[2], argc == 4 ? number(argv[3]) : 0);
  if (command == "grab" && argc == 7)
    return grab(argv[2], number(argv[3]), number(argv[4]), number(argv[5]), number(argv[6]));
  if (command == "locate" && argc == 3) return locate(argv[2]);
  if (command == "watch" && argc == 3) return watch(argv[2]);
  if (command == "raw" && argc == 3) return raw(argv[2]);
  if (command == "evdev" && argc == 3) return evdev(argv[2]);
  if (command == "clock" && argc == 3) return answer_clock(number(argv[2]));
  usage();
}
