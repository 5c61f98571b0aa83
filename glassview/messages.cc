#include "messages.h"

#include <cerrno>
#include <cstdio>

#include "input.h"
#include "link_watch.h"

namespace {

// The "VNC Viewer" notice while it is shown, null once closed.
GtkWidget *connecting_notice = nullptr;
// The session whose held keys an error dialog forgets: the library reports
// its errors through a hook of its own, which is told no client.
session *reporting_session = nullptr;

// "destroy" of the notice, whoever destroys it: the user may close it
// through the window manager before the viewer does.
void forget_connecting_notice() { connecting_notice = nullptr; }

// The text-chat values, as the library hands them to an int.
constexpr int chat_open = static_cast<int>(rfbTextChatOpen);
constexpr int chat_close = static_cast<int>(rfbTextChatClose);
constexpr int chat_finished = static_cast<int>(rfbTextChatFinished);

// The text must be UTF-8 for the label to show it properly. gtk_dialog_run blocks in its own main
// loop and returns for OK or a close by the window manager; the dialog still exists then and is
// destroyed here, label included.
void run_error_dialog(const char *text) {
  GtkWidget *dialog = gtk_dialog_new_with_buttons("Error", nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                                  GTK_STOCK_OK, GTK_RESPONSE_ACCEPT, nullptr);
  GtkWidget *label = gtk_label_new(text);
  gtk_widget_show(label);
  gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), label);
  gtk_widget_show(dialog);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace

void report_errors_of(session *s) { reporting_session = s; }

void show_connecting_notice() {
  connecting_notice =
      gtk_dialog_new_with_buttons("VNC Viewer", nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, nullptr);
  // Without this handler the pointer would dangle once the user closes the notice, and
  // close_connecting_notice would destroy it twice.
  g_signal_connect(connecting_notice, "destroy", G_CALLBACK(forget_connecting_notice), nullptr);
  GtkWidget *label = gtk_label_new("Connecting to the VNC server...");
  gtk_widget_show(label);
  GtkWidget *content = gtk_dialog_get_content_area(GTK_DIALOG(connecting_notice));
  gtk_container_add(GTK_CONTAINER(content), label);
  gtk_widget_show(connecting_notice);
  while (gtk_events_pending()) gtk_main_iteration();
}

// Destroying the widget runs forget_connecting_notice, which nulls the pointer, so a repeated call
// does nothing.
void close_connecting_notice() {
  if (connecting_notice != nullptr) gtk_widget_destroy(connecting_notice);
}

// The array is passed by reference, so sizeof gives 255, not a pointer's size; vsnprintf ends the
// text with a NUL even when it cuts it.
void format_error_message(char (&buffer)[error_buffer_size], const char *format, va_list args) {
  vsnprintf(buffer, sizeof buffer, format, args);
}

// UTF-8 is tried first, so *converted stays untouched for valid text. Otherwise the bytes are read
// in the locale's charset: 0xE9 under ISO-8859-1 becomes 0xC3 0xA9, while under UTF-8 it is
// invalid and the result is null.
error_text_kind choose_error_text(const char *message, const char *locale_charset,
                                  gchar **converted) {
  if (g_utf8_validate(message, -1, nullptr)) return error_text_kind::utf8;
  *converted = g_convert_with_fallback(message, -1, "UTF-8", locale_charset, nullptr, nullptr,
                                       nullptr, nullptr);
  return *converted != nullptr ? error_text_kind::converted : error_text_kind::unconverted;
}

// On failure the stamp is made empty, as strftime leaves the buffer's contents undefined when it
// returns 0.
void format_log_stamp(time_t moment, char (&buffer)[log_stamp_size]) {
  struct tm local;
  if (localtime_r(&moment, &local) == nullptr ||
      strftime(buffer, sizeof buffer, "%d/%m/%Y %X ", &local) == 0)
    buffer[0] = '\0';
}

void show_error(const char *format, ...) {
  // The library reports a failed read or write at once, errno still the
  // call's.  ETIMEDOUT there is the kernel's keepalive or its limit for
  // unacknowledged data finding the link dead.
  int call_error = errno;
  close_connecting_notice();
  // The dialog takes the focus, which would release the held keys.
  if (reporting_session != nullptr) forget_held_keys(reporting_session);
  char buffer[error_buffer_size];
  va_list args;
  va_start(args, format);
  format_error_message(buffer, format, args);
  va_end(args);
  // Once connected, an error is the connection's end, and at a kiosk no one
  // is there to close a dialog about it: the line tells why.
  if (reporting_session != nullptr && reporting_session->connected &&
      !reporting_session->person_at_shell) {
    if (call_error == ETIMEDOUT)
      say_connection_lost(reporting_session);
    else
      print_log("%s", buffer);
    return;
  }

  const char *charset;
  g_get_charset(&charset);
  gchar *converted = nullptr;
  switch (choose_error_text(buffer, charset, &converted)) {
    case error_text_kind::utf8:
      run_error_dialog(buffer);
      break;
    case error_text_kind::converted:
      run_error_dialog(converted);
      g_free(converted);
      break;
    case error_text_kind::unconverted:
      g_log(nullptr, G_LOG_LEVEL_WARNING, "Message Output is not in UTF-8nor in locale charset.\n");
      run_error_dialog(buffer);
      break;
  }
}

void print_log(const char *format, ...) {
  char stamp[log_stamp_size];
  format_log_stamp(time(nullptr), stamp);
  fputs(stamp, stdout);
  va_list args;
  va_start(args, format);
  vfprintf(stdout, format, args);
  va_end(args);
  // Flushed so that each entry appears at once even when standard output is a pipe or a file.
  fflush(stdout);
}

// The value is either one of the three chat signals or, in any other case, means that text has
// come; a null text is printed as an empty string.
void text_chat(rfbClient *cl, int value, char *text) {
  if (value == chat_open) {
    fputs("TextChat: We should open a textchat window!\n", stderr);
    TextChatOpen(cl);
  } else if (value == chat_close || value == chat_finished) {
    fputs("TextChat: We should close our window!\n", stderr);
  } else {
    fprintf(stderr, "TextChat: Received \"%s\"\n", text != nullptr ? text : "");
  }
  fflush(stderr);
}

void keyboard_led_state(rfbClient *, int state, int) {
  fprintf(stderr, "Led State= 0x%02X\n", static_cast<unsigned>(state));
  fflush(stderr);
}
