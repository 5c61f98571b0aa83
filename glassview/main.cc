// glassview: a minimal VNC viewer for the terminal's X display.
//
// main hooks the library's log and error reports (messages.cc), initialises
// GTK, reads --user, derives the pixel format from the display's visual and
// connects through libvncclient, which asks for credentials (prompts.cc) and
// calls resize (window.cc) to build the window.  The loop below then drains
// GTK events and waits briefly for server data; server messages are handled
// only once the drawing area's first expose has made its X image the
// library's frame buffer.  Pointer and keys go to the server from input.cc,
// the Ctrl+Alt+Return menu and cut text live in menu.cc.  Everything runs on
// one thread; dialogs run nested GTK loops inside library call-backs.
#include <cstdio>
#include <cstdlib>

#include "input.h"
#include "menu.h"
#include "messages.h"
#include "prompts.h"
#include "state.h"
#include "window.h"

namespace {

// The one option of the viewer; GTK's own are removed by gtk_init.
GOptionEntry option_entries[] = {
    {"user", 'u', 0, G_OPTION_ARG_STRING, &user_name, "Username", nullptr},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

bool parse_options(int *argc, char ***argv) {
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
bool create_client() {
  GdkImage *probe = gdk_image_new(GDK_IMAGE_FASTEST, gdk_visual_get_system(), 200, 100);
  if (probe == nullptr) {
    fputs("glassview: gdk_image_new failed for the display's system visual\n", stderr);
    return false;
  }
  client = rfbGetClient(probe->depth / 3, 3, probe->bpp);
  write_format_from_visual(&client->format, probe->visual);
  g_object_unref(probe);
  return true;
}

void install_callbacks() {
  client->MallocFrameBuffer = resize;
  client->canHandleNewFBSize = -1;
  client->GotFrameBufferUpdate = update;
  client->GotXCutText = received_text_from_server;
  client->HandleKeyboardLedState = keyboard_led_state;
  client->HandleTextChat = text_chat;
  client->GetPassword = get_password;
  client->GetCredential = get_credential;
}

[[noreturn]] void run_loop() {
  for (;;) {
    if (gtk_events_pending()) {
      gtk_main_iteration();
      continue;
    }
    // The library reads ahead into its own buffer: a message it already
    // holds does not make the socket readable.
    int ready = client->buffered > 0 ? 1 : WaitForMessage(client, 500);
    if (ready < 0) exit(0);
    // Until the first expose the frame buffer is not there: the data
    // waits in the socket.
    if (ready > 0 && framebuffer_ready && !HandleRFBServerMessage(client)) exit(0);
  }
}

}  // namespace

int main(int argc, char **argv) {
  rfbClientLog = print_log;
  rfbClientErr = show_error;
  gtk_init(&argc, &argv);
  if (!parse_options(&argc, &argv)) return 1;
  if (!create_client()) return 1;
  install_callbacks();
  show_connecting_notice();
  if (!rfbInitClient(client, &argc, argv)) return 1;
  run_loop();
}
