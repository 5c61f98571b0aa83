// Waiting for the controller's port to appear.  As a system service the
// daemon may start before its port exists: at boot, udev binds the i8042
// AUX port to serio_raw a moment after the service has started, and a
// rebind removes the port and makes it again.
#pragma once

// Returns once path exists.  Looks again whenever an entry is made in the
// path's directory (inotify), and at least once a second (the directory may
// not exist yet); uses no processor in between.
void wait_for_device(const char* path);
