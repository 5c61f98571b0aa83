// glassview: a minimal VNC viewer for the terminal's X display.
//
// main hooks the library's log and error reports (messages.cc), initialises
// GTK, reads --user, derives the pixel format from the display's visual,
// makes the session record (session.h) that every call-back reaches, checks
// that the library's waits are the viewer's (server_wait.cc) and connects
// through libvncclient, which asks for credentials (prompts.cc) and calls
// resize (window.cc) to build the window.  The loop below is GTK's own
// main loop with the server socket added to it: server messages are handled
// only once the drawing area's first expose has made its X image the
// library's frame buffer, and always after whatever GTK has pending.
// Pointer and keys go to the server from input.cc, the Ctrl+Alt+Return menu
// and cut text live in menu.cc.  Everything runs on one thread; dialogs run
// nested GTK loops inside library call-backs.  Once connected, every end of
// the viewer goes through end_session.
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>

#include "encodings.h"
#include "flow.h"
#include "input.h"
#include "link_watch.h"
#include "menu.h"
#include "messages.h"
#include "prompts.h"
#include "server_wait.h"
#include "session.h"
#include "window.h"

namespace {

// The viewer's options; GTK's own are removed by gtk_init.
bool parse_options(session *s, int *argc, char ***argv) {
  GOptionEntry option_entries[] = {
      {"user", 'u', 0, G_OPTION_ARG_STRING, &s->user_name, "Username", nullptr},
      {"x509-ca", 0, 0, G_OPTION_ARG_FILENAME, &s->x509_ca_file,
       "CA certificates that prove an X509 server", "FILE"},
      {"x509-crl", 0, 0, G_OPTION_ARG_FILENAME, &s->x509_crl_file,
       "Certificate revocation list for them", "FILE"},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  GOptionContext *context = g_option_context_new("- Tiny VNC Client");
  g_option_context_add_main_entries(context, option_entries, nullptr);
  g_option_context_set_help_enabled(context, FALSE);
  GError *error = nullptr;
  if (!g_option_context_parse(context, argc, argv, &error)) {
    g_print("Parse failed %s\n", error->message);
    return false;
  }
  return true;
}

// A true-colour format matching the display: its layout is read from a
// throw-away image of the system visual.
bool create_client(session *s) {
  GdkImage *probe = gdk_image_new(GDK_IMAGE_FASTEST, gdk_visual_get_system(), 200, 100);
  if (probe == nullptr) {
    fputs("glassview: gdk_image_new failed for the display's system visual\n", stderr);
    return false;
  }
  s->client = rfbGetClient(probe->depth / 3, 3, probe->bpp);
  write_format_from_visual(&s->client->format, probe->visual);
  g_object_unref(probe);
  attach_session(s);
  return true;
}

void install_callbacks(rfbClient *client) {
  client->MallocFrameBuffer = resize;
  client->canHandleNewFBSize = -1;
  client->GotFrameBufferUpdate = update;
  client->FinishedFrameBufferUpdate = update_finished;
  client->GotXCutText = received_text_from_server;
  client->HandleKeyboardLedState = keyboard_led_state;
  client->HandleTextChat = text_chat;
  client->GetPassword = get_password;
  client->GetCredential = get_credential;
}

// Below every priority GTK uses (events 0, resizes 110, redraws 120, idles
// 200): whatever GTK has pending always goes before the next server message,
// and GLib dispatches only one priority per round, so one message is handled
// between two rounds of events.
constexpr int server_priority = G_PRIORITY_LOW;

// One server message per dispatch.  A message the library has already read
// ahead into its buffer leaves nothing in the socket to wake the loop, so
// the source is then made ready at once by its time.
gboolean server_readable(gint, GIOCondition, gpointer data) {
  auto *s = static_cast<session *>(data);
  // In the nested loop of a dialog that an input handler opened, the server
  // waits until the dialog is answered; the loop watches it again then.
  if (g_main_depth() > 1) {
    g_source_unref(s->server_source);
    s->server_source = nullptr;
    return G_SOURCE_REMOVE;
  }
  heard_from_server(s);
  before_message(s);
  bool handled = HandleRFBServerMessage(s->client);
  after_message(s);
  if (!handled) end_session(0);
  // Each change of the ready time wakes the loop once more.
  gint64 ready_time = s->client->buffered > 0 ? 0 : -1;
  if (g_source_get_ready_time(s->server_source) != ready_time)
    g_source_set_ready_time(s->server_source, ready_time);
  return G_SOURCE_CONTINUE;
}

void watch_server(session *s) {
  rfbClient *client = s->client;
  s->server_source =
      g_unix_fd_source_new(client->sock, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR));
  g_source_set_priority(s->server_source, server_priority);
  g_source_set_callback(s->server_source, G_SOURCE_FUNC(server_readable), s, nullptr);
  g_source_attach(s->server_source, nullptr);
  if (client->buffered > 0) g_source_set_ready_time(s->server_source, 0);
}

// The format and encodings go out from the loop, not from inside the
// expose handler, where an "Error" dialog could not be painted.
void start_reading_server(session *s) {
  if (!send_format_and_encodings(s->client)) end_session(0);
  s->reading_server = true;
  watch_link(s);
}

// The process sleeps in GTK's poll on the X connection and, from the first
// expose on, the server socket.  A dialog's nested loop does not dispatch
// the server source while a message is being handled, so messages never
// nest.  Inside HandleRFBServerMessage the library waits for the rest of a
// message in WaitForMessage (server_wait.cc), which handles GTK's events
// meanwhile and ends the session when the server stalls there too long.
[[noreturn]] void run_loop(session *s) {
  for (;;) {
    if (s->framebuffer_ready && !s->reading_server) start_reading_server(s);
    if (s->reading_server && s->server_source == nullptr) watch_server(s);
    gtk_main_iteration();
  }
}

}  // namespace

int main(int argc, char **argv) {
  rfbClientLog = print_log;
  rfbClientErr = show_error;
  gtk_init(&argc, &argv);
  static session viewer;
  viewer.person_at_shell = isatty(STDIN_FILENO) == 1;
  report_errors_of(&viewer);
  if (!parse_options(&viewer, &argc, &argv)) return 1;
  if (!create_client(&viewer)) return 1;
  if (!library_calls_viewers_wait(viewer.client)) {
    fputs(
        "glassview: libvncclient does not call the viewer's WaitForMessage, so a server that "
        "stalls would freeze the window\n",
        stderr);
    return 1;
  }
  install_callbacks(viewer.client);
  register_flow_messages();
  show_connecting_notice();
  if (!rfbInitClient(viewer.client, &argc, argv)) return 1;
  viewer.connected = true;
  // The stall limit holds in the session only: the set-up waits for the
  // server as long as it takes, as it always has.
  viewer.client->readTimeout = 0;
  start_session_waits(&viewer);
  run_loop(&viewer);
}
