/*
 * Puts a terminal into raw mode by editing its current settings, so flags not named here and the
 * speed carry over.
 */
#include "serial_line.h"

#include <termios.h>
#include <unistd.h>

#include "fatal.h"

void make_line_raw(int fd) {
  if (!isatty(fd)) return;
  termios modes;
  if (tcgetattr(fd, &modes) != 0) fatal("make_line_raw: tcgetattr");
  modes.c_iflag &=
      ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  modes.c_oflag &= ~tcflag_t(OPOST);
  modes.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  modes.c_cflag &= ~tcflag_t(CSIZE | PARENB | CRTSCTS);
  modes.c_cflag |= CS8 | CLOCAL | CREAD;
  // One byte with no timer: a blocking read returns at the first byte.
  modes.c_cc[VMIN] = 1;
  modes.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &modes) != 0) fatal("make_line_raw: tcsetattr");
}
