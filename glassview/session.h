// The viewer's one session: everything its call-backs share, in one record.
// The library's call-backs reach it through the client record's data
// (session_of), GTK's through the user data they were connected with.  main
// makes it before connecting; it lives until the process ends.
#pragma once

#include <glib.h>
#include <gtk/gtk.h>
#include <rfb/rfbclient.h>

#include <cstddef>
#include <cstdint>

// A key forwarded as pressed: its hardware keycode and the keysym its press
// sent (0 for one outside the accepted set).  Its release must be of that
// keysym: by then the modifiers may read the key as another one (Shift let
// go before 1: exclam pressed, 1 released), which the server never saw
// pressed and so would leave exclam down.
struct held_key {
  guint16 keycode;
  uint32_t keysym;
};

struct session {
  // The one connection; created by main, never freed.
  rfbClient *client = nullptr;
  // Value of --user / -u, or null when the option is absent.
  gchar *user_name = nullptr;
  // Values of --x509-ca and --x509-crl: the CA file that proves a VeNCrypt
  // X509 server by its certificate and a revocation list for it, or null.
  gchar *x509_ca_file = nullptr;
  gchar *x509_crl_file = nullptr;
  // The server's last cut text, as UTF-8, or null before any has arrived.
  gchar *server_cut_text = nullptr;

  // The window (window.cc).  Built by the first resize.
  GtkWidget *main_window = nullptr;
  GtkWidget *scroller = nullptr;
  // The viewport around the drawing area, whose frame the window makes room for.
  GtkWidget *viewport = nullptr;
  GtkWidget *drawing_area = nullptr;
  // The image whose pixel memory is the library's frame buffer.
  GdkImage *framebuffer_image = nullptr;
  // Set at the drawing area's first expose; no server message is read before.
  bool framebuffer_ready = false;
  // The desktop's size as the server last gave it.  The client's width is the
  // frame buffer's row length in pixels, which can be larger.
  int desktop_width = 0;
  int desktop_height = 0;

  // The keyboard and pointer (input.cc).  Keys forwarded as pressed and not
  // released since, in the order of their presses; a key pressed beyond the
  // last slot is not remembered.
  held_key held_keys[32] = {};
  size_t held_count = 0;
  // The buttons the server was last told are down.
  uint32_t sent_buttons = 0;

  // Set once the connection is set up.
  bool connected = false;
  // Whether a person started the viewer from a shell (standard input is a
  // terminal): then a broken connection is told in a dialog that waits to
  // be read; otherwise, as in the kiosk, in a log line, and the viewer ends.
  bool person_at_shell = false;

  // The server connection in the main loop (main.cc).  Set once the pixel
  // format of the real frame buffer has gone out, right after the first
  // expose; from then on server messages are read.
  bool reading_server = false;
  // The server socket as a source of GTK's main loop while reading_server is
  // set, null while a dialog that an input handler opened is up.
  GSource *server_source = nullptr;

  // Set while a server message is being handled.
  bool in_message = false;
  // What of the drawing area was to be drawn while a message was being
  // handled, drawn once it is whole; null when nothing.
  GdkRegion *deferred_drawing = nullptr;
  // A shared image was drawn: the X server may still be reading its memory,
  // which the next message must not overwrite before it has.
  bool shared_image_drawn = false;

  // The pace of updates (flow.cc).  Whether the server takes fences, has
  // continuous updates on for the viewer, and whether the next update was
  // asked for since the last one was done.
  bool server_fences = false;
  bool continuous_updates = false;
  bool update_requested = false;

  // The link's watch (link_watch.cc): monotonic times the server was last
  // heard from and asked for an answer (0: not since).
  gint64 last_heard = 0;
  gint64 asked_at = 0;

  // The library's waits in the middle of a message (server_wait.cc).  Set
  // once the session runs: the waits service the window.
  bool session_waits = false;
  // Monotonic time at which the library began waiting for bytes that have
  // not come since; 0 while data comes.
  gint64 stalled_since = 0;
  // Whether the server's bytes came within gather_us of the last wait for
  // them: then the next wait gathers them.
  bool bytes_come_fast = false;
};

// Attaches the session to its client record, where session_of finds it.
void attach_session(session *s);
session *session_of(rfbClient *cl);

// Every end of the viewer once the connection is set up comes here: the
// window closed or "Disconnect" (status 0), the connection lost or the server
// gone quiet in the middle of a message (0), a desktop the terminal cannot
// show (1 while setting up, 0 later), no frame buffer to be had (1).
[[noreturn]] void end_session(int status);
