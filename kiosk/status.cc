// The kiosk's status screen: while the terminal has no remote desktop to
// show, the whole screen says, in large white letters on black, what went
// wrong, what the terminal tries to reach and when it tries again.
//
//   status SECONDS HEADLINE [DETAIL]
//
// The kiosk session (/usr/lib/touchterm/kiosk-session) starts it after each
// failed try and ends it (SIGTERM) when the viewer has a connection, so
// that the desktop, or the viewer's password prompt, replaces it.  The last
// line counts SECONDS down to "Trying again now".
//
// The window is a pop-up (override-redirect) over the whole screen, raised
// again every second: the window manager stacks the viewer's own notices
// (its connecting notice, an error dialog) over every managed window, and
// the status must stay above what the viewer shows while it tries.  It
// takes no input.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

GtkWidget *window;
GtkWidget *countdown_label;
int seconds_left;

std::string countdown_text(int seconds) {
  if (seconds <= 0) return "Trying again now";
  return "Trying again in " + std::to_string(seconds) + " s";
}

// Markup for `text` in white at `pixels` high, bold when `bold`.
gchar *markup(const char *text, int pixels, bool bold) {
  gchar *escaped = g_markup_escape_text(text, -1);
  gchar *result = g_strdup_printf("<span foreground=\"white\" font_desc=\"Sans%s %dpx\">%s</span>",
                                  bold ? " Bold" : "", pixels, escaped);
  g_free(escaped);
  return result;
}

// A line of the screen; one `width` wide or more wraps (0: never wraps).
GtkWidget *add_label(GtkWidget *box, const char *text, int pixels, bool bold, int width) {
  GtkWidget *label = gtk_label_new(nullptr);
  gchar *text_markup = markup(text, pixels, bold);
  gtk_label_set_markup(GTK_LABEL(label), text_markup);
  g_free(text_markup);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_misc_set_alignment(GTK_MISC(label), 0.5, 0.5);
  int text_width = 0;
  pango_layout_get_pixel_size(gtk_label_get_layout(GTK_LABEL(label)), &text_width, nullptr);
  // A wrapping label keeps its lines to the left: only a line too long for
  // the screen wraps.
  if (width > 0 && text_width > width) {
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
    gtk_widget_set_size_request(label, width, -1);
  }
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
  return label;
}

int line_pixels;

void show_countdown() {
  gchar *text_markup = markup(countdown_text(seconds_left).c_str(), line_pixels, false);
  gtk_label_set_markup(GTK_LABEL(countdown_label), text_markup);
  g_free(text_markup);
}

gboolean tick(gpointer) {
  if (seconds_left > 0) --seconds_left;
  show_countdown();
  gdk_window_raise(window->window);
  return TRUE;
}

}  // namespace

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  char *end = nullptr;
  long seconds = argc >= 3 ? strtol(argv[1], &end, 10) : -1;
  if (argc < 3 || argc > 4 || *end != '\0' || seconds < 0 || seconds > 86400) {
    fputs("usage: status SECONDS HEADLINE [DETAIL]\n", stderr);
    return 2;
  }
  seconds_left = int(seconds);

  GdkScreen *screen = gdk_screen_get_default();
  int width = gdk_screen_get_width(screen), height = gdk_screen_get_height(screen);
  // Readable across a room: the headline a fifteenth of the screen's
  // height, the other lines a twenty-fifth; lines wrap at nine tenths of
  // its width, so that a long host name or reason is never cut.
  int headline_pixels = height / 15 > 12 ? height / 15 : 12;
  line_pixels = height / 25 > 10 ? height / 25 : 10;
  int text_width = width * 9 / 10;

  window = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GdkColor black = {0, 0, 0, 0};
  gtk_widget_modify_bg(window, GTK_STATE_NORMAL, &black);

  // The lines in the middle of the screen, each centred.
  GtkWidget *middle = gtk_alignment_new(0.5, 0.5, 0, 0);
  GtkWidget *box = gtk_vbox_new(FALSE, line_pixels);
  gtk_container_add(GTK_CONTAINER(middle), box);
  gtk_container_add(GTK_CONTAINER(window), middle);
  add_label(box, argv[2], headline_pixels, true, text_width);
  if (argc == 4 && argv[3][0] != '\0') add_label(box, argv[3], line_pixels, false, text_width);
  countdown_label = add_label(box, "", line_pixels, false, 0);
  show_countdown();

  gtk_widget_show_all(window);
  gdk_window_set_cursor(window->window, gdk_cursor_new(GDK_BLANK_CURSOR));
  g_timeout_add_seconds(1, tick, nullptr);
  gtk_main();
  return 0;
}
