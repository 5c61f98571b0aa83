// touchcal: calibrates the touch panel by touching targets on the screen.
//
// Run as root on the terminal's display while touchvane runs.  It reads the
// touches from the daemon's own pointer (pointer.cc), which reports them
// under the daemon's current direction; turned back into the panel's raw
// readings they go through the steps of session.cc: four corner targets,
// then the centre to confirm.  The result goes into /etc/touchvane.conf
// (config_file.cc), and the daemon, which reads its calibration only when it
// starts, is restarted (restart.cc).  The confirming touch counts once the
// finger has left the panel: until then the pointer stays grabbed, so a
// finger still resting on the panel reaches neither the desktop nor the
// restarted daemon as a new touch.  Escape, a time-out or three refused
// touches in a row end it with the file as it was.  One thread: GTK's main
// loop with the pointer's descriptor added to it.
#include <gdk/gdkkeysyms.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "config_file.h"
#include "geometry.h"
#include "pointer.h"
#include "restart.h"
#include "session.h"

namespace {

// Exit statuses, as the manual page gives them.
constexpr int status_written = 0;
constexpr int status_failed = 1;
constexpr int status_unchanged = 2;
constexpr int status_not_restarted = 3;

// The daemon's pointer, grabbed for the calibration.
int pointer_fd = -1;
// What its events have said so far.
pointer_state pointer;
// The direction the daemon runs with: its pointer's values are undone by it.
int running_direction = 0;
// The screen the targets are placed on.
screen_size screen{};
// The steps taken so far.
session steps;
// Seconds without a touch that end the calibration (-t).
int timeout_seconds = 30;
// The pointer's source in the main loop.
guint pointer_source = 0;
// The time-out source of the current target.
guint timeout_source = 0;
// The full-screen window and what it shows below the target.
GtkWidget *window = nullptr;
const char *notice = "";
// How the run ends, once gtk_main returns.
int exit_status = status_unchanged;
bool ended = false;
bool confirmed = false;
// Set when the centre was touched: the finger's lift confirms.
bool awaiting_lift = false;
// Set when the confirming touch became the daemon's right click.
bool right_click_held = false;
// Runs from the release of the confirming touch: a right click of the
// daemon's in this time means the finger is still there.
guint settle_source = 0;
constexpr guint settle_ms = 250;
// Set once the first target is on the screen: touches before it count for nothing.
bool showing = false;
// Attempts left at grabbing the keyboard, for Escape without a window manager.
int grab_attempts = 50;
// Set once the calibration is confirmed: the window says it is being saved.
bool saving = false;

GOptionEntry option_entries[] = {
    {"timeout", 't', 0, G_OPTION_ARG_INT, &timeout_seconds,
     "End without a change after SECONDS without a touch (default 30)", "SECONDS"},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

void say(const char *format, ...) G_GNUC_PRINTF(1, 2);
void say(const char *format, ...) {
  va_list args;
  va_start(args, format);
  fputs("touchcal: ", stdout);
  vprintf(format, args);
  fputc('\n', stdout);
  fflush(stdout);
  va_end(args);
}

// The first way of ending counts; the loop may still deliver events after it.
void finish(int status, const char *why) {
  if (ended) return;
  if (why) say("%s; %s was left as it was", why, config_path);
  exit_status = status;
  ended = true;
  gtk_main_quit();
}

// A window manager's close ends the calibration like Escape.  The window
// stays (true: no destroy follows) until main has done with it.
gboolean on_delete(GtkWidget *, GdkEvent *, gpointer) {
  finish(status_unchanged, "the window was closed");
  return TRUE;
}

gboolean on_timeout(gpointer) {
  timeout_source = 0;
  char why[80];
  if (awaiting_lift)
    snprintf(why, sizeof why, "the confirming touch did not end in %d s", timeout_seconds);
  else
    snprintf(why, sizeof why, "no touch in %d s", timeout_seconds);
  finish(status_unchanged, why);
  return G_SOURCE_REMOVE;
}

void restart_timeout() {
  if (timeout_source) g_source_remove(timeout_source);
  timeout_source = g_timeout_add_seconds(guint(timeout_seconds), on_timeout, nullptr);
}

void announce_target() {
  showing = true;
  screen_spot t = step_target(steps, screen);
  if (steps.step == confirm_step)
    say("touch the target at %d,%d to confirm", t.x, t.y);
  else
    say("touch the target at %d,%d (corner %d of %d)", t.x, t.y, steps.step + 1, corner_count);
  gtk_widget_queue_draw(window);
}

void take(raw_point raw) {
  restart_timeout();
  switch (take_touch(&steps, raw, screen)) {
    case touch_outcome::taken:
      notice = "";
      announce_target();
      break;
    case touch_outcome::again:
      notice = "That touch was not on the target: touch it again.";
      say("touch refused (raw %d,%d): not in line with the others", raw.a, raw.b);
      announce_target();
      break;
    case touch_outcome::start_over:
      notice = "The touches did not fit together: starting again from the first target.";
      say("touch refused (raw %d,%d): starting again from the first corner", raw.a, raw.b);
      announce_target();
      break;
    case touch_outcome::confirmed:
      awaiting_lift = true;
      notice = "";
      say("confirmed: waiting for the finger to lift");
      gtk_widget_queue_draw(window);
      break;
    case touch_outcome::give_up:
      finish(status_unchanged, "three touches in a row were off their targets");
      break;
  }
}

// The confirming touch released, and no right click followed: the finger
// has left the panel.
gboolean on_settled(gpointer) {
  settle_source = 0;
  awaiting_lift = false;
  confirmed = true;
  finish(status_written, nullptr);
  return G_SOURCE_REMOVE;
}

// The end of the confirming touch: its lift confirms.  The daemon
// releases the left button a frame before the right click it makes of a
// finger held still, and releases the right one as that finger lifts; so
// a release is taken for the lift once a moment has passed without a
// right click.
void take_touch_end(bool lifted, bool held_long) {
  if (!awaiting_lift) return;
  if (held_long) {
    if (settle_source) g_source_remove(settle_source);
    settle_source = 0;
    if (!right_click_held) say("the confirming touch became a right click: waiting for its lift");
    right_click_held = true;
  } else if (lifted && !settle_source) {
    settle_source = g_timeout_add(settle_ms, on_settled, nullptr);
  }
}

// The source's end, from inside its call-back.
gboolean stop_reading_pointer() {
  pointer_source = 0;
  return G_SOURCE_REMOVE;
}

gboolean on_pointer_readable(gint, GIOCondition, gpointer) {
  input_event events[64];
  for (;;) {
    ssize_t n = read(pointer_fd, events, sizeof events);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return G_SOURCE_CONTINUE;
    if (n <= 0) {
      finish(status_failed, "the touchvane pointer went away (did the daemon end?)");
      return stop_reading_pointer();
    }
    for (size_t i = 0; i < size_t(n) / sizeof(input_event); i++) {
      if (take_pointer_event(&pointer, events[i]) && showing && !awaiting_lift)
        take(undo_direction(running_direction, pointer.position));
      if (ended) return stop_reading_pointer();
      std::string problem;
      if (pointer.stale && !resync_pointer(pointer_fd, &pointer, &problem)) {
        say("%s", problem.c_str());
        finish(status_failed, "the touchvane pointer cannot be read");
        return stop_reading_pointer();
      }
      if (pointer.lifted || pointer.held_long) {
        take_touch_end(pointer.lifted, pointer.held_long);
        pointer.lifted = pointer.held_long = false;
      }
    }
  }
}

void draw_centred_text(cairo_t *cr, const char *text, double y) {
  cairo_text_extents_t extents;
  cairo_text_extents(cr, text, &extents);
  cairo_move_to(cr, (screen.width - extents.width) / 2 - extents.x_bearing, y);
  cairo_show_text(cr, text);
}

gboolean on_expose(GtkWidget *widget, GdkEventExpose *, gpointer) {
  cairo_t *cr = gdk_cairo_create(widget->window);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 18);
  double text_y = screen.height * 5 / 8.0;
  if (saving) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    draw_centred_text(cr, "Saving the calibration and restarting touchvane.", text_y);
    cairo_destroy(cr);
    return TRUE;
  }

  screen_spot t = step_target(steps, screen);
  double x = t.x + 0.5, y = t.y + 0.5;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 1);
  cairo_arc(cr, x, y, 16, 0, 2 * G_PI);
  cairo_stroke(cr);
  cairo_move_to(cr, x - 28, y);
  cairo_line_to(cr, x + 28, y);
  cairo_move_to(cr, x, y - 28);
  cairo_line_to(cr, x, y + 28);
  cairo_stroke(cr);

  char instruction[80];
  if (awaiting_lift)
    snprintf(instruction, sizeof instruction, "Lift the finger to save the calibration.");
  else if (steps.step == confirm_step)
    snprintf(instruction, sizeof instruction, "Touch the target in the middle to confirm.");
  else
    snprintf(instruction, sizeof instruction, "Touch the centre of the target (%d of %d).",
             steps.step + 1, corner_count);
  draw_centred_text(cr, instruction, text_y);
  cairo_set_source_rgb(cr, 1, 0.8, 0.3);
  draw_centred_text(cr, notice, text_y + 30);
  cairo_set_source_rgb(cr, 0.6, 0.6, 0.6);
  cairo_set_font_size(cr, 14);
  draw_centred_text(cr, "Escape cancels: the calibration changes only once it is confirmed.",
                    text_y + 60);
  cairo_destroy(cr);
  return TRUE;
}

gboolean on_key_press(GtkWidget *, GdkEventKey *event, gpointer) {
  if (event->keyval == GDK_KEY_Escape) finish(status_unchanged, "cancelled");
  return TRUE;
}

// Without a window manager the window has no focus of its own: Escape comes
// by a grab, tried until the window is viewable.  The first target is
// announced once keys can reach the window.
gboolean grab_keyboard(gpointer) {
  if (gdk_keyboard_grab(window->window, FALSE, GDK_CURRENT_TIME) != GDK_GRAB_SUCCESS) {
    if (--grab_attempts > 0) return G_SOURCE_CONTINUE;
    say("cannot grab the keyboard: Escape will not reach the calibration");
  }
  announce_target();
  restart_timeout();
  return G_SOURCE_REMOVE;
}

gboolean on_map(GtkWidget *, GdkEvent *, gpointer) {
  if (grab_keyboard(nullptr)) g_timeout_add(100, grab_keyboard, nullptr);
  return FALSE;
}

void build_window() {
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "touchcal");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), screen.width, screen.height);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  gtk_window_fullscreen(GTK_WINDOW(window));
  GtkWidget *area = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(area, "expose-event", G_CALLBACK(on_expose), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  gtk_widget_show_all(window);
}

bool parse_options(int *argc, char ***argv) {
  GOptionContext *context = g_option_context_new("- calibrate the touch panel");
  g_option_context_add_main_entries(context, option_entries, nullptr);
  GError *error = nullptr;
  bool ok = g_option_context_parse(context, argc, argv, &error);
  if (!ok) {
    fprintf(stderr, "touchcal: %s\n", error->message);
    g_error_free(error);
  } else if (*argc > 1 || timeout_seconds <= 0) {
    fprintf(stderr, "usage: touchcal [-t SECONDS]\n");
    ok = false;
  }
  g_option_context_free(context);
  return ok;
}

// The file must be readable and replaceable, and the daemon's pointer must
// carry the calibration the file holds: else the direction it runs with is
// not the file's either, and the touches could not be undone by it.
bool prepare() {
  std::string text, problem;
  if (!load_config(config_path, &text, &problem) || !config_replaceable(config_path, &problem)) {
    fprintf(stderr, "touchcal: %s\n", problem.c_str());
    return false;
  }
  pointer_fd = open_pointer(&problem);
  calibration declared;
  if (pointer_fd < 0 || !read_pointer_axes(pointer_fd, &declared, &pointer.position, &problem)) {
    fprintf(stderr, "touchcal: %s\n", problem.c_str());
    return false;
  }
  calibration_result in_file = settings_in_text(text);
  const calibration &c = in_file.edges;
  if (declared.xmin != c.xmin || declared.xmax != c.xmax || declared.ymin != c.ymin ||
      declared.ymax != c.ymax) {
    fprintf(stderr,
            "touchcal: touchvane's pointer has the ranges X %d to %d, Y %d to %d, but %s "
            "holds xmin=%d xmax=%d ymin=%d ymax=%d: the file changed after touchvane started; "
            "restart touchvane, then calibrate\n",
            declared.xmin, declared.xmax, declared.ymin, declared.ymax, config_path, c.xmin, c.xmax,
            c.ymin, c.ymax);
    return false;
  }
  // An edit of the direction alone leaves the pointer's ranges as they were.
  if (modified_after_daemon_started(config_path)) {
    fprintf(stderr,
            "touchcal: %s was modified after touchvane started, so the direction it runs with "
            "may not be the file's: restart touchvane, then calibrate\n",
            config_path);
    return false;
  }
  running_direction = in_file.direction;
  return true;
}

// Writes the confirmed calibration into the file as it is now (read again:
// it may have been edited meanwhile) and restarts the daemon.
int write_and_restart() {
  const calibration_result &r = steps.result;
  say("direction=%d xmin=%d xmax=%d ymin=%d ymax=%d", r.direction, r.edges.xmin, r.edges.xmax,
      r.edges.ymin, r.edges.ymax);
  std::string text, problem;
  if (!load_config(config_path, &text, &problem) ||
      !replace_config(config_path, rewrite_text(text, r), &problem)) {
    fprintf(stderr, "touchcal: %s\n", problem.c_str());
    return status_failed;
  }
  say("%s written", config_path);
  std::string report;
  bool restarted = restart_daemon(&report);
  say("%s", report.c_str());
  return restarted ? status_written : status_not_restarted;
}

}  // namespace

int main(int argc, char **argv) {
  if (!gtk_init_check(&argc, &argv)) {
    fputs("touchcal: cannot open the display (is DISPLAY set?)\n", stderr);
    return status_failed;
  }
  if (!parse_options(&argc, &argv)) return status_failed;
  if (geteuid() != 0) {
    fprintf(stderr, "touchcal: must be run as root, to read touchvane's pointer and write %s\n",
            config_path);
    return status_failed;
  }
  if (!prepare()) return status_failed;

  GdkScreen *display_screen = gdk_screen_get_default();
  screen = {gdk_screen_get_width(display_screen), gdk_screen_get_height(display_screen)};
  build_window();
  pointer_source = g_unix_fd_add(pointer_fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                 on_pointer_readable, nullptr);
  gtk_main();

  // Closing the pointer ends the grab before the daemon goes.
  if (pointer_source) g_source_remove(pointer_source);
  close(pointer_fd);
  // The window covers the desktop until the daemon runs with the new
  // calibration: a touch while the old one still ran would click there at
  // the old calibration's spot.
  int status = exit_status;
  if (confirmed) {
    saving = true;
    gtk_widget_queue_draw(window);
    gdk_window_process_all_updates();
    gdk_flush();
    status = write_and_restart();
  }
  gtk_widget_destroy(window);
  while (gtk_events_pending()) gtk_main_iteration();
  return status;
}
