// Process-wide descriptors and flags of the daemon.  Each is set once during
// start-up by the part that owns it and read by the others, including the
// signal handlers, which is why the flags are volatile sig_atomic_t.
#pragma once

#include <csignal>

extern int serial_fd;                         // the controller's port (open_port)
extern int uinput_fd;                         // the touch pointer (setup_touch_device)
extern int mouse_uinput_fd;                   // the pass-through mouse; -1 until it exists
extern volatile sig_atomic_t psmouse_active;  // pass-through was started
extern bool foreground;                       // -f, or implied by -c
extern bool calibration_mode;                 // -c
