// What the daemon says about settings it can't work with, so that the
// journal, and `systemctl status`, name the setting and the value.
#pragma once

#include "config.h"

// A value as the journal can show it: printable ASCII as it is, blanks as
// they are unless at either end, a backslash doubled, tab, carriage return
// and line feed as \t, \r and \n, and every other byte as \xHH.  A blank at
// the end of a path, or a stray control character, is then plain to see.
struct escaped_text {
  char bytes[4 * 1024 + 1];
};
escaped_text escaped(const char* value);

// The two edges of each axis must be in order, or the kernel refuses the
// axis (reversed) or the X server can't scale it (equal).  Prints one line
// for each axis that can't map, naming both settings and their values (the
// service's status too, service_status.h), and gives false when there was
// one.
bool calibration_maps(const calibration_data& calibration);
