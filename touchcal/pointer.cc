// Finding and reading the daemon's pointer; see pointer.h.
#include "pointer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

bool is_event_node(const char* name) { return std::string_view(name).starts_with("event"); }

// Called with the left button up, once right_pressed holds its new value, because that value alone
// decides between a lift and a right click.
void note_touch_end(pointer_state* state) {
  if (state->right_pressed)
    state->held_long = true;
  else
    state->lifted = true;
}

}  // namespace

int open_pointer(std::string* problem) {
  DIR* dir = opendir(pointer_directory);
  if (!dir) {
    *problem = std::string("cannot read ") + pointer_directory + ": " + std::strerror(errno);
    return -1;
  }
  int found = -1;
  while (dirent* entry = readdir(dir)) {
    if (!is_event_node(entry->d_name)) continue;
    std::string path = std::string(pointer_directory) + "/" + entry->d_name;
    // Non-blocking because the reader in main.cc drains the descriptor until EAGAIN; a blocking
    // read there would stall the GTK main loop.
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // Zero-filled and read one byte short, so the name ends in a NUL even when it fills the
    // buffer.
    char name[256] = {};
    if (ioctl(fd, EVIOCGNAME(sizeof name - 1), name) >= 0 && std::string_view(name) == pointer_name) {
      found = fd;
      break;
    }
    close(fd);
  }
  closedir(dir);
  if (found < 0) {
    *problem = std::string("no input device named \"") + pointer_name + "\" under " +
               pointer_directory + ": is touchvane running?";
    return -1;
  }
  ioctl(found, EVIOCGRAB, 1);
  return found;
}

bool read_pointer_axes(int fd, calibration* ranges, panel_point* position, std::string* problem) {
  input_absinfo x{}, y{};
  // Both axes are read before either result is stored, so a failure leaves the caller's ranges and
  // position as they were.
  if (ioctl(fd, EVIOCGABS(ABS_X), &x) < 0 || ioctl(fd, EVIOCGABS(ABS_Y), &y) < 0) {
    *problem = std::string("EVIOCGABS on the touchvane pointer: ") + std::strerror(errno);
    return false;
  }
  *ranges = {x.minimum, x.maximum, y.minimum, y.maximum};
  *position = {x.value, y.value};
  return true;
}

bool take_pointer_event(pointer_state* state, const input_event& event) {
  if (event.type == EV_SYN && event.code == SYN_DROPPED) {
    state->dropped = true;
    // A press from the broken frame must not be reported as a touch at the end of a later one.
    state->press_in_frame = false;
    return false;
  }
  if (state->dropped) {
    if (event.type == EV_SYN && event.code == SYN_REPORT) {
      state->dropped = false;
      state->stale = true;
    }
    return false;
  }
  if (event.type == EV_ABS && event.code == ABS_X) state->position.x = event.value;
  if (event.type == EV_ABS && event.code == ABS_Y) state->position.y = event.value;
  if (event.type == EV_KEY && event.code == BTN_LEFT) {
    // Only a change from up to down counts, so a repeated 1 does not begin a second touch.
    if (event.value && !state->pressed) state->press_in_frame = true;
    if (!event.value && state->pressed) state->release_in_frame = true;
    state->pressed = event.value != 0;
  }
  if (event.type == EV_KEY && event.code == BTN_RIGHT) {
    if (event.value && !state->right_pressed) state->right_in_frame = true;
    if (!event.value && state->right_pressed) state->release_in_frame = true;
    state->right_pressed = event.value != 0;
  }
  if (event.type == EV_SYN && event.code == SYN_REPORT) {
    // The touch is reported here and not at the button event, since the axes may come in any order
    // within the frame. An axis without an event keeps its value: after 500,700, a frame with X
    // 900 and a press gives 900,700.
    bool began = state->press_in_frame;
    // Judged with the whole frame known: a right button released in the same frame as a new press
    // is no lift.
    if (state->release_in_frame && !state->pressed) note_touch_end(state);
    // The daemon's right click may come as a frame of its own after the
    // left button's release.
    if (state->right_in_frame && !state->pressed) state->held_long = true;
    state->press_in_frame = state->release_in_frame = state->right_in_frame = false;
    return began;
  }
  return false;
}

bool resync_pointer(int fd, pointer_state* state, std::string* problem) {
  calibration ranges;
  if (!read_pointer_axes(fd, &ranges, &state->position, problem)) return false;
  // One bit for each key code: BTN_LEFT, 272, is bit 0 of byte 34, and BTN_RIGHT, 273, is bit 1.
  unsigned char keys[KEY_MAX / 8 + 1] = {};
  if (ioctl(fd, EVIOCGKEY(sizeof keys), keys) < 0) {
    *problem = std::string("EVIOCGKEY on the touchvane pointer: ") + std::strerror(errno);
    return false;
  }
  bool was_pressed = state->pressed;
  state->pressed = keys[BTN_LEFT / 8] & (1 << (BTN_LEFT % 8));
  state->right_pressed = keys[BTN_RIGHT / 8] & (1 << (BTN_RIGHT % 8));
  // A release lost in the drop still ends the touch; a press found here begins none.
  if (was_pressed && !state->pressed) note_touch_end(state);
  state->stale = false;
  return true;
}
