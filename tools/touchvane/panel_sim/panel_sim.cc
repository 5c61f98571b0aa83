// panel-sim: a stand-in for the touch-panel controller, so touchvane can run
// where no panel is attached.
//
//   panel-sim [--log FILE] [--script FILE] [--direction N] [--interval MS]
//             [--mouse none|ID] [--real-panel]
//
// Opens a pseudo-terminal in raw mode and prints the slave's path as the
// first line on standard output; hand that path to the daemon with -s.
// Every byte the daemon writes is answered as the reply mode says (0xFA by
// default, as a panel acknowledges its commands).  Commands come one per line
// from standard input (each answered with one "ok ..." or "error ..." line)
// or from a script file (silent except for echo; the simulator stays up
// after the script until interrupted or "quit").
//
// Commands (bytes in hex, times in milliseconds, X/Y are daemon coordinates
// under the current direction, A/B raw panel readings 0..2032):
//   reply ack | silent | XX      standing answer to each byte received
//   reply-next T1 T2 ...         answers for the next bytes, then the
//                                standing mode again; a token is "-"
//                                (silence) or bytes joined by commas
//   direction N                  mapping used by X/Y commands
//   interval MS                  time between packets of a gesture
//   touch X Y | release X Y      one 0x81 / 0x80 packet
//   touch-ab A B | release-ab A B
//   packet B0 B1 B2 B3 B4        five bytes played as a packet
//   raw B...                     bytes played in one write
//   tap X Y [MS=100]             touch packets, then a release
//   hold X Y [MS=1000]           a long press
//   drag X1 Y1 X2 Y2 [MS=500]    touch packets along a line, then a release
//   stream N [US=0]              N touch packets as fast as the line takes
//                                them (or one every US microseconds)
//   sleep MS
//   wait-rx N [MS=10000]         until N bytes in all were received:
//                                "ok N" or "timeout COUNT"
//   wait-drained [MS=10000]      until the daemon has read every byte played:
//                                "ok" or "timeout UNREAD"
//   count                        "ok RECEIVED PACKETS"
//   hangup                       close the pty (the daemon sees a hang-up)
//   echo TEXT                    print TEXT
//   quit
// The PS/2 mouse on the same line (mouse.h):
//   mouse none | ID              a mouse that never answers, or one whose
//                                device ID (answer to 0xF2 after 0xFA) is ID
//   mouse-reply CMD TOKEN [N]    the mouse's answer to command byte CMD, the
//                                next N times or from now on; TOKEN as in
//                                reply-next, or "default"
//   signal-on CMD PID            SIGUSR1 to PID when the mouse next receives
//                                command byte CMD (once)
//   move DX DY [BUTTONS]         one movement packet; DY > 0 is up, BUTTONS
//                                any of l, m, r (or "-")
//   reconnect                    0xAA 0x00, a mouse powered up anew
//   mixed N [US]                 N touch packets at X 500, Y 700 each
//                                followed by the mouse packet "move 1 1",
//                                then a release
// Playing commands answer when their last byte has been written, and the
// next command is read from standard input only then: a writer that does
// not wait for the answers is held up in its writes, at the line's pace.
//
// With --real-panel the simulator behaves like the controller itself
// rather than a line that plays what it is told: everything it sends goes
// out one byte at a time at the line's pace (0.7 ms a byte), in order, so
// an answer waits for the end of the packet being sent; it stops reporting
// once it has acknowledged 0xF5 and reports again after 0xF4 (the byte
// after 0xF3 is that command's argument; a byte answered otherwise than
// with 0xFA is not taken); and a finger on the panel is reported with a
// touched packet every 10 ms while reporting is on.  Its own commands:
//   finger X Y                   the finger is on the panel at X, Y (or moves
//                                there); answered at once
//   lift                         the finger leaves: one release packet at its
//                                last place, when reporting is on
//   pace US                      time per byte on the line
//   signal-mid-packet PID        send SIGUSR1 to PID right after the second
//                                byte of the next packet went out
// Played packets (touch, tap, raw, ...) take their turn on the line too,
// whether reporting is on or not.
//
// The log (--log) gets one line per event, CLOCK_MONOTONIC nanoseconds:
//   rx NS XX           a byte the daemon wrote
//   ans NS XX          an answer byte written back
//   pkt NS SEQ HEX     the last byte of played packet SEQ was written
//   raw NS HEX         raw bytes written
//   mpkt NS SEQ HEX    the last byte of mouse packet SEQ was written
// Written bytes are stamped when the write() that carries them began.
//   hangup NS
//
// How it fits together: pty.cc is the line; replies.cc answers each byte
// the daemon writes (with the mouse of mouse.cc); line.cc sends what is due,
// at its time and, with --real-panel, at the line's pace; packets.cc makes
// touch packets and gestures, under the daemon's direction table
// (touchvane/panel_contract.h); commands.cc interprets the commands;
// event_log.cc keeps the log.  The main loop below turns them.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "commands.h"
#include "event_log.h"
#include "line.h"
#include "mouse.h"
#include "packets.h"
#include "pty.h"
#include "replies.h"

namespace {

// How long the main loop may sleep: -1 for as long as nothing happens.
int64_t poll_timeout_ns(bool line_full) {
  int64_t next = command_deadline_ns(next_line_event_ns(line_full));
  if (next == INT64_MAX) return -1;
  int64_t left = next - monotonic_ns();
  return left > 0 ? left : 0;
}

void usage() {
  fprintf(stderr,
          "usage: panel-sim [--log FILE] [--script FILE] [--direction N] [--interval MS]\n"
          "                 [--mouse none|ID] [--real-panel]\n");
  exit(2);
}

void parse_arguments(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    std::string_view arg = argv[i];
    if (arg == "--real-panel") {
      real_panel = true;
      continue;
    }
    if (i + 1 >= argc) usage();
    const char* value = argv[++i];
    if (arg == "--log") {
      log_fd = open(value, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
      if (log_fd < 0) {
        perror(value);
        exit(2);
      }
    } else if (arg == "--script") {
      load_script(value);
      interactive = false;
    } else if (arg == "--direction") {
      direction = atoi(value);
    } else if (arg == "--interval") {
      interval_ms = atol(value);
    } else if (arg == "--mouse") {
      if (!configure_mouse(value)) usage();
    } else {
      usage();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  parse_arguments(argc, argv);
  open_pty();
  for (;;) {
    if (master_fd >= 0) read_from_daemon();
    bool line_full = false;
    if (master_fd >= 0) line_full = !write_to_line();
    finish_waiting_command();
    std::string line;
    while (!command_waiting() && next_command(&line)) {
      run_command(line);
      if (master_fd >= 0) line_full = !write_to_line();
      finish_waiting_command();
    }
    if (commands_done()) break;
    flush_log();

    pollfd fds[2];
    nfds_t count = 0;
    if (master_fd >= 0) {
      fds[count++] = pollfd{
          master_fd, short(POLLIN | (line_full || !pending_answers.empty() ? POLLOUT : 0)), 0};
    }
    bool want_stdin = wants_command_input();
    if (want_stdin) fds[count++] = pollfd{0, POLLIN, 0};
    int64_t timeout_ns = poll_timeout_ns(line_full);
    timespec timeout = {time_t(timeout_ns / 1000000000), long(timeout_ns % 1000000000)};
    int ready = ppoll(fds, count, timeout_ns < 0 ? nullptr : &timeout, nullptr);
    if (ready < 0 && errno != EINTR) {
      perror("panel-sim: poll");
      return 2;
    }
    if (want_stdin && ready > 0 && fds[count - 1].revents) read_stdin();
  }
  flush_log();
  return 0;
}
