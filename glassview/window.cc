#include "window.h"

#include <gdk/gdkx.h>

#include <cstdio>

#include "charset.h"
#include "flow.h"
#include "input.h"
#include "messages.h"
#include "session.h"

namespace {

// GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK | GDK_POINTER_MOTION_HINT_MASK
// | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK
constexpr gint drawing_area_events = 8974;
static_assert(drawing_area_events ==
              (GDK_EXPOSURE_MASK | GDK_POINTER_MOTION_MASK | GDK_POINTER_MOTION_HINT_MASK |
               GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK));

// A desktop side longer than this, or more pixels than the product, would
// need an image the terminal cannot hold (65535 x 65535 is 16 GiB).
constexpr int largest_desktop_side = 16384;
constexpr long long largest_desktop_pixels = 8192LL * 8192LL;

// A white ring with a black outline, transparent in the corners and centre.
// clang-format off
const char *ring_cursor_xpm[] = {
    "5 5 3 1",
    " \tc None",
    ".\tc #000000",
    "+\tc #FFFFFF",
    " ... ",
    ".+++.",
    ".+ +.",
    ".+++.",
    " ... ",
};
// clang-format on

gboolean expose(GtkWidget *area, GdkEventExpose *event, gpointer s);
void quit(GtkWidget *, gpointer);

// Status 1 while the connection is being set up; a size the server changes
// to later ends the session like a server that goes away, with 0.
[[noreturn]] void refuse_desktop_size(int width, int height, int status) {
  fprintf(stderr,
          "glassview: cannot show a desktop of %dx%d pixels (1 to %d a side, %lld in all)\n", width,
          height, largest_desktop_side, largest_desktop_pixels);
  end_session(status);
}

[[noreturn]] void frame_buffer_unavailable(const char *call, int width, int height) {
  fprintf(stderr, "glassview: %s failed for a %dx%d frame buffer\n", call, width, height);
  end_session(1);
}

// Hands an image's memory to the library as its frame buffer.  The width
// given to the library is the image's row length in pixels, so that the
// library's stride is the image's; it is never less than the desktop's.
void adopt_framebuffer_image(session *s, GdkImage *image) {
  // GdkImage keeps its row length in 16 bits; the XImage has all of it.
  int row_bytes = gdk_x11_image_get_ximage(image)->bytes_per_line;
  int columns = framebuffer_columns(row_bytes, image->bpp);
  if (columns < image->width) {
    fprintf(stderr, "glassview: image rows of %d bytes do not hold %d pixels of %d bytes\n",
            row_bytes, image->width, image->bpp);
    end_session(1);
  }
  s->framebuffer_image = image;
  s->client->frameBuffer = static_cast<uint8_t *>(image->mem);
  s->client->width = columns;
  s->client->height = image->height;
}

// "size-allocate" of the scrolled window, once: back to scroll bars where
// they are needed.
void allow_scroll_bars(GtkWidget *widget, GtkAllocation *, gpointer s) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(allow_scroll_bars), s);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(widget), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
}

// GTK keeps scroll bars that are shown as long as they are still needed
// with them shown: after a desktop too wide for the window, a desktop that
// fits the window exactly would keep them and be hidden under them.  One
// allocation without them, and they come back only where they are needed.
void start_without_scroll_bars(session *s) {
  GtkWidget *scroller = s->scroller;
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_NEVER);
  g_signal_handlers_disconnect_by_func(scroller, reinterpret_cast<gpointer>(allow_scroll_bars), s);
  g_signal_connect_after(scroller, "size-allocate", G_CALLBACK(allow_scroll_bars), s);
}

// The window shows the desktop whole, with the frame the viewport draws
// around it (its shadow: 2 pixels a side in GTK's stock theme, whatever the
// theme gives), and no scroll bars, unless the desktop is wider than most of
// the screen.  It follows every change of the desktop's size.
void size_main_window(session *s) {
  GtkRequisition viewport;
  gtk_widget_size_request(s->viewport, &viewport);
  window_size desktop = {s->desktop_width, s->desktop_height};
  window_size frame = {viewport.width - desktop.width, viewport.height - desktop.height};
  GdkScreen *screen = gdk_screen_get_default();
  window_size request = main_window_request(
      {gdk_screen_get_width(screen), gdk_screen_get_height(screen)}, desktop, frame);
  gtk_widget_set_size_request(s->main_window, request.width, request.height);
  gtk_window_resize(GTK_WINDOW(s->main_window), request.width, request.height);
  // Before the first expose the scroll bars are off anyway.
  if (s->framebuffer_ready && request.width == viewport.width) start_without_scroll_bars(s);
}

void build_window(session *s) {
  GtkWidget *area = gtk_drawing_area_new();
  s->drawing_area = area;
  gtk_widget_set_size_request(area, s->client->width, s->client->height);
  g_signal_connect(area, "expose_event", G_CALLBACK(expose), s);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(motion_notify), s);
  g_signal_connect(area, "button-press-event", G_CALLBACK(button_event), s);
  g_signal_connect(area, "button-release-event", G_CALLBACK(button_event), s);
  gtk_widget_set_events(area, drawing_area_events);
  // The image goes straight to the window: drawn into an off-screen pixmap
  // first, every frame would cost the X server a second copy.  Nothing
  // flickers, as expose covers all it is asked to draw.
  gtk_widget_set_double_buffered(area, FALSE);
  gtk_widget_show(area);

  // No scroll bars until the first expose: beside one, a viewport a few
  // pixels across is squeezed below its own frame, its view is clipped away
  // and the drawing area would never be exposed.
  GtkWidget *scroller = gtk_scrolled_window_new(nullptr, nullptr);
  s->scroller = scroller;
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_NEVER);
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scroller), area);
  g_signal_connect(scroller, "key-press-event", G_CALLBACK(key_event), s);
  g_signal_connect(scroller, "key-release-event", G_CALLBACK(key_event), s);
  gtk_widget_show(scroller);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  s->main_window = window;
  // GTK needs UTF-8; the server's name may be in any encoding.
  gchar *title = title_from_desktop_name(s->client->desktopName);
  gtk_window_set_title(GTK_WINDOW(window), title);
  g_free(title);
  gtk_container_add(GTK_CONTAINER(window), scroller);
  s->viewport = gtk_bin_get_child(GTK_BIN(scroller));
  size_main_window(s);

  g_signal_connect(window, "destroy", G_CALLBACK(quit), s);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(focus_out), s);
  gtk_widget_show(window);
}

// A new frame buffer of the client's new size; the old image goes.  The
// allocation of the drawing area lags behind its size request, so the image
// is made to the desktop's size, not taken from the window; shared, as the
// first one, where the display allows.
void replace_framebuffer_image(session *s) {
  GdkImage *old = s->framebuffer_image;
  int width = s->client->width;
  int height = s->client->height;
  GdkImage *image = gdk_image_new(GDK_IMAGE_FASTEST, old->visual, width, height);
  if (image == nullptr) frame_buffer_unavailable("gdk_image_new", width, height);
  adopt_framebuffer_image(s, image);
  g_object_unref(old);
  gtk_widget_queue_draw(s->drawing_area);
}

// The drawing area's own image, at least as large as the desktop: the
// server's rectangles are bounded by the desktop, not by the allocation.
// A shared image where the display has MIT-SHM, the plain one where not.
GdkImage *take_drawing_area_image(session *s, int *width, int *height) {
  GtkWidget *area = s->drawing_area;
  GtkAllocation allocation;
  gtk_widget_get_allocation(area, &allocation);
  *width = MAX(allocation.width, s->client->width);
  *height = MAX(allocation.height, s->client->height);
  if (!desktop_size_acceptable(*width, *height)) refuse_desktop_size(*width, *height, 1);
  GdkWindow *window = gtk_widget_get_window(area);
  gdk_error_trap_push();
  // In memory the X server shares where the display offers it, so that
  // redraws do not push the pixels through the X connection.
  // The image is made first and filled after: GDK's gdk_drawable_get_image
  // crashes where memory runs out once a shared image has failed.
  GdkVisual *visual = gdk_drawable_get_visual(window);
  GdkImage *image = gdk_image_new(GDK_IMAGE_SHARED, visual, *width, *height);
  if (image == nullptr) image = gdk_image_new(GDK_IMAGE_NORMAL, visual, *width, *height);
  if (image != nullptr) gdk_drawable_copy_to_image(window, image, 0, 0, 0, 0, *width, *height);
  gdk_flush();
  if (gdk_error_trap_pop() != 0 && image != nullptr) {
    g_object_unref(image);
    image = nullptr;
  }
  return image;
}

void set_ring_cursor(session *s) {
  GdkPixbuf *pixbuf = gdk_pixbuf_new_from_xpm_data(ring_cursor_xpm);
  GdkCursor *cursor = gdk_cursor_new_from_pixbuf(gdk_display_get_default(), pixbuf, 2, 2);
  g_object_unref(pixbuf);
  gdk_window_set_cursor(gtk_widget_get_window(s->main_window), cursor);
  gdk_cursor_unref(cursor);
}

void first_expose(session *s) {
  int width, height;
  GdkImage *image = take_drawing_area_image(s, &width, &height);
  if (image == nullptr) frame_buffer_unavailable("gdk_image_new", width, height);
  adopt_framebuffer_image(s, image);
  s->client->format.bitsPerPixel = image->bits_per_pixel;
  write_format_from_visual(&s->client->format, image->visual);
  // The loop sends the new format to the server before it reads on.
  s->framebuffer_ready = true;
  set_ring_cursor(s);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(s->scroller), GTK_POLICY_AUTOMATIC,
                                 GTK_POLICY_AUTOMATIC);
}

// "expose_event" of the drawing area.
gboolean expose(GtkWidget *area, GdkEventExpose *event, gpointer data) {
  auto *s = static_cast<session *>(data);
  if (!s->framebuffer_ready) first_expose(s);
  // A nested loop inside a message would draw an update in part, over the
  // last one: that is drawn once the message is whole.
  if (s->in_message) {
    if (s->deferred_drawing == nullptr) s->deferred_drawing = gdk_region_new();
    gdk_region_union_with_rect(s->deferred_drawing, &event->area);
    return FALSE;
  }
  GdkImage *framebuffer_image = s->framebuffer_image;
  GdkWindow *window = gtk_widget_get_window(area);
  GtkStyle *style = gtk_widget_get_style(area);
  GtkStateType state = gtk_widget_get_state(area);
  GdkRectangle image_rect = {0, 0, framebuffer_image->width, framebuffer_image->height};
  GdkRectangle rect;
  if (gdk_rectangle_intersect(&event->area, &image_rect, &rect)) {
    gdk_draw_image(window, style->fg_gc[state], framebuffer_image, rect.x, rect.y, rect.x, rect.y,
                   rect.width, rect.height);
    s->shared_image_drawn |= framebuffer_image->type == GDK_IMAGE_SHARED;
  }
  // Beyond the image (a shrink the allocation has not caught up with, a
  // window made larger than the desktop) the background, so that nothing
  // of an earlier desktop stays there.
  GdkRectangle beyond[] = {
      {image_rect.width, 0, G_MAXINT / 2, G_MAXINT / 2},
      {0, image_rect.height, image_rect.width, G_MAXINT / 2},
  };
  for (const GdkRectangle &strip : beyond)
    if (gdk_rectangle_intersect(&event->area, &strip, &rect))
      gdk_draw_rectangle(window, style->bg_gc[state], TRUE, rect.x, rect.y, rect.width,
                         rect.height);
  return FALSE;
}

// "destroy" of the main window: the session ends with status 0.
void quit(GtkWidget *, gpointer) { end_session(0); }

}  // namespace

int scaled_screen_length(int screen_length) {
  constexpr double factor = 0.85;
  long double product = static_cast<long double>(screen_length) * factor;
  return static_cast<int>(product);
}

window_size main_window_request(window_size screen, window_size desktop, window_size frame) {
  int scaled_width = scaled_screen_length(screen.width);
  if (scaled_width < desktop.width) return {scaled_width, scaled_screen_length(screen.height)};
  return {desktop.width + frame.width, desktop.height + frame.height};
}

bool desktop_size_acceptable(int width, int height) {
  if (width < 1 || height < 1 || width > largest_desktop_side || height > largest_desktop_side)
    return false;
  return static_cast<long long>(width) * height <= largest_desktop_pixels;
}

int framebuffer_columns(int bytes_per_line, int bytes_per_pixel) {
  if (bytes_per_pixel <= 0 || bytes_per_line % bytes_per_pixel != 0) return 0;
  return bytes_per_line / bytes_per_pixel;
}

void write_format_from_visual(rfbPixelFormat *format, const GdkVisual *visual) {
  // The library derives the depth from the bits per sample (5 x 3 = 15 on a
  // 5-6-5 display), and servers refuse a green maximum of 63 at depth 15.
  format->depth = static_cast<uint8_t>(visual->depth);
  format->redShift = visual->red_shift;
  format->greenShift = visual->green_shift;
  format->blueShift = visual->blue_shift;
  format->redMax = (1 << visual->red_prec) - 1;
  format->greenMax = (1 << visual->green_prec) - 1;
  format->blueMax = (1 << visual->blue_prec) - 1;
}

rfbBool resize(rfbClient *cl) {
  session *s = session_of(cl);
  bool first = s->main_window == nullptr;
  if (!desktop_size_acceptable(cl->width, cl->height))
    refuse_desktop_size(cl->width, cl->height, first ? 1 : 0);
  s->desktop_width = cl->width;
  s->desktop_height = cl->height;
  if (first) {
    build_window(s);
    return TRUE;
  }
  gtk_widget_set_size_request(s->drawing_area, cl->width, cl->height);
  size_main_window(s);
  if (s->framebuffer_ready) replace_framebuffer_image(s);
  follow_desktop_size(s);
  return TRUE;
}

void update(rfbClient *cl, int x, int y, int w, int h) {
  close_connecting_notice();
  session *s = session_of(cl);
  if (!s->framebuffer_ready) return;
  update_arriving(s);
  gtk_widget_queue_draw_area(s->drawing_area, x, y, w, h);
}

void update_finished(rfbClient *cl) { update_done(session_of(cl)); }

void before_message(session *s) {
  // The X server has read the shared image once it has answered.
  if (s->shared_image_drawn) gdk_flush();
  s->shared_image_drawn = false;
  s->in_message = true;
}

void after_message(session *s) {
  s->in_message = false;
  if (s->deferred_drawing == nullptr) return;
  gdk_window_invalidate_region(gtk_widget_get_window(s->drawing_area), s->deferred_drawing, FALSE);
  gdk_region_destroy(s->deferred_drawing);
  s->deferred_drawing = nullptr;
}
