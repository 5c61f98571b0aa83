// rfb-test-server: a scripted VNC server for glassview's black-box tests.
//
//   rfb-test-server [--size WxH] [--password PW] [--fail-reason TEXT]
//                   [--reject TEXT] [--name-hex HEX] [--claim-size WxH]
//                   [--log FILE] [--hold-requests]
//
// Listens on an ephemeral port of 127.0.0.1 and prints "port N" on standard
// output.  The desktop starts with the known pattern: pixel (x, y) has red
// x % 256, green y % 256, blue (x ^ y) % 256.
//
// Records, one line per message from the viewer, on standard output (or the
// --log file), flushed at once:
//   ProtocolVersion 3.8
//   SecurityType 2                    the type the viewer chose
//   Auth ok | Auth failed
//   ClientInit shared=1
//   SetPixelFormat bpp=32 depth=24 big_endian=0 true_colour=1 red_max=255
//       green_max=255 blue_max=255 red_shift=16 green_shift=8 blue_shift=0
//   SetEncodings 16 7 ... -223        signed decimal, in the viewer's order
//   FramebufferUpdateRequest incremental=0 x=0 y=0 w=640 h=480
//   KeyEvent down=1 key=0xff0d
//   PointerEvent mask=1 x=10 y=3
//   ClientCutText length=5 hex=c3a974c3a9
//   TextChat open|close|finished | TextChat message hex=...
//   Message type=N length=L           other known messages
//   Unknown type=N                    parsing stops; bytes are still relayed
//   Connected | Disconnected
//
// Commands, one per line on standard input; each is answered "ok WORD" on
// standard output once done (messages queued by the library go out with the
// viewer's next update request):
//   fill X Y W H RRGGBB     paint a rectangle and mark it modified
//   pattern X Y W H         repaint the known pattern there
//   resize W H              new desktop size (library NewFBSize), pattern
//   resize-storm N          one update carrying N desktop-size rectangles of
//                           varying size, the last one the real size
//   cuttext HEX             ServerCutText with these bytes
//   cuttext-repeat N HEXBYTE  ServerCutText of N copies of one byte
//   led N                   keyboard LED state N
//   chat open|close|finished, chat message TEXT   text-chat messages, each
//                           after an update saying the server takes text
//                           chat (which draws an update request)
//   raw HEX                 bytes written as they are to the viewer
//   raw-paused MS HEX HEX   the first bytes, a pause of MS milliseconds,
//                           then the second, nothing else between them
//   close-mid-update        half of a full-screen raw update, then close
//   stall-mid-update        half of a full-screen raw update, then nothing
//                           more: the connection stays open, the viewer's
//                           messages are still recorded, the library's
//                           output is dropped
//   reset                   close the viewer's connection with a TCP reset
//   close                   close the viewer's connection
//   stream on|off           keep sending full-screen frames, one per request
//   stats                   prints "frames N": frames sent while streaming
//   requests release        passes on the update requests that
//                           --hold-requests kept from the library, and all
//                           later ones (they are recorded as they arrive)
//   quit                    exit (so does end of standard input)
//
// The server speaks the handshake with the viewer itself, so that security
// types, failure reasons and the ServerInit (claimed size, raw name bytes)
// are under the test's control, then hands the connection to libvncserver
// through a socket pair and relays both directions, decoding what the
// viewer sends on the way.  JPEG quality levels (and the extended
// clipboard) are taken out of the viewer's encodings (they are recorded as
// sent), and the cursor is invisible, so that the pixels the viewer gets are
// exact.
//
// How it fits together: session.cc holds the connections (the socket, the
// handshake of handshake.cc, the relay through viewer_messages.cc's
// decoder); commands.cc interprets the commands, which paint the desktop
// (desktop.cc), write messages of the server's own (replies.cc) or pace
// the stream (stream.cc).  The main loop below listens, reads commands,
// adopts new connections for the library and lets it run.
#include <poll.h>
#include <rfb/rfb.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bytes.h"
#include "commands.h"
#include "desktop.h"
#include "options.h"
#include "output.h"
#include "session.h"
#include "stream.h"

options opts;

namespace {

bool parse_size(const char* text, int& w, int& h) {
  return sscanf(text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0;
}

void parse_options(int argc, char** argv) {
  for (int i = 1; i < argc; i += 2) {
    std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    bool good = v != nullptr;
    if (a == "--size" && v)
      good = parse_size(v, opts.width, opts.height);
    else if (a == "--password" && v)
      opts.password = v;
    else if (a == "--fail-reason" && v)
      opts.fail_reason = v;
    else if (a == "--reject" && v)
      opts.reject = v;
    else if (a == "--name-hex" && v)
      good = parse_hex(v, opts.name);
    else if (a == "--claim-size" && v)
      good = parse_size(v, opts.claim_width, opts.claim_height);
    else if (a == "--log" && v)
      good = (record_file = fopen(v, "w")) != nullptr;
    else if (a == "--hold-requests")
      holding_requests = good = true, i--;
    else
      good = false;
    if (!good) {
      fprintf(stderr, "rfb-test-server: bad option %s (see the comment at the top of the source)\n",
              argv[i]);
      exit(2);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  record_file = stdout;
  parse_options(argc, argv);
  signal(SIGPIPE, SIG_IGN);
  rfbLogEnable(0);
  // A viewer that stops reading (held by a dialog, or before its first
  // expose) must not make the library drop it.
  rfbMaxClientWait = 24 * 3600 * 1000;
  int no_args = 1;
  char prog[] = "rfb-test-server";
  char* no_argv[] = {prog, nullptr};
  screen = rfbGetScreen(&no_args, no_argv, opts.width, opts.height, 8, 3, 4);
  if (!screen) die("rfbGetScreen");
  framebuffer = new_pattern_buffer(opts.width, opts.height);
  screen->frameBuffer = framebuffer;
  screen->desktopName = "rfb-test-server";
  screen->autoPort = FALSE;
  screen->port = 0;
  screen->ipv6port = 0;
  screen->httpPort = 0;
  screen->httpDir = nullptr;
  screen->alwaysShared = TRUE;
  screen->deferUpdateTime = 0;
  screen->displayFinishedHook = on_update_sent;
  // An invisible cursor: nothing is drawn into the pixels, so the desktop
  // is exactly the pattern.  (No cursor at all stalls updates to viewers
  // that take cursor shapes.)
  static char shape[] = "x", mask[] = " ";
  rfbSetCursor(screen, rfbMakeXCursor(1, 1, shape, mask));
  rfbInitServer(screen);
  int listen_fd = listen_on_loopback();
  std::string partial;
  for (;;) {
    std::vector<pollfd> fds = {{listen_fd, POLLIN, 0}, {0, POLLIN, 0}, {wake_fd(), POLLIN, 0}};
    rfbClientIteratorPtr it = rfbGetClientIterator(screen);
    while (rfbClientPtr cl = rfbClientIteratorNext(it)) fds.push_back({cl->sock, POLLIN, 0});
    rfbReleaseClientIterator(it);
    bool busy = stream_frame_due();
    if (poll(fds.data(), fds.size(), busy ? 0 : 10) < 0 && errno != EINTR) die("poll");
    if (fds[0].revents) accept_viewer(listen_fd);
    if (fds[1].revents && !read_commands(partial)) break;
    if (fds[2].revents) adopt_pending_pairs();
    paint_due_frame();
    rfbProcessEvents(screen, 0);
  }
  return 0;
}
