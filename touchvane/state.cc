/*
 * Defines the daemon's shared descriptors, starting at -1, and its flags.
 */
#include "state.h"

int serial_fd = -1;
int uinput_fd = -1;
int mouse_uinput_fd = -1;
volatile sig_atomic_t psmouse_active = 0;
bool foreground = false;
bool calibration_mode = false;
