// A panel on a serial line (a terminal such as /dev/ttyS1) rather than a
// serio_raw port: the line must carry the panel's bytes untouched.
#pragma once

// When fd is a terminal, makes its line raw: eight data bits, no parity, no
// echo, no line editing or translation, no flow control, no signals from the
// line, the modem lines ignored, and each byte handed to a read as it
// comes.  The speed stays as it is.  Anything else is left alone.  A line
// whose settings can't be read or set ends the process with status 1.
void make_line_raw(int fd);
