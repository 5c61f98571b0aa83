// The viewer's window: built by the first resize, its drawing area's X image
// becomes the library's frame buffer at the first expose, and every update
// is a queued redraw of that image.
#pragma once

#include <gtk/gtk.h>
#include <rfb/rfbclient.h>

#include "session.h"

struct window_size {
  int width;
  int height;
};

// A screen length times 0.85 (the double), formed in extended precision and
// truncated: 800 gives 679, not 680.
int scaled_screen_length(int screen_length);

// The size request of the main window for a desktop on a screen: the
// desktop plus the frame drawn around it (both sides together), or 85 % of
// the screen when the desktop is wider than that.  Only the width decides.
window_size main_window_request(window_size screen, window_size desktop, window_size frame);

// Whether a desktop of this size can be held in one X image here.
bool desktop_size_acceptable(int width, int height);

// Columns of a frame buffer whose rows are bytes_per_line long, or 0 when
// rows do not hold a whole number of pixels.  The library writes rows at a
// stride of width times the bytes per pixel, so the width it is given must
// make that stride the image's own.
int framebuffer_columns(int bytes_per_line, int bytes_per_pixel);

// Depth, shifts and maxima of the client's pixel format from an X visual.
void write_format_from_visual(rfbPixelFormat *format, const GdkVisual *visual);

// MallocFrameBuffer: builds the window on the first call, follows the new
// desktop size on later ones.
rfbBool resize(rfbClient *cl);
// GotFrameBufferUpdate: queues a redraw of the rectangle.
void update(rfbClient *cl, int x, int y, int w, int h);
// FinishedFrameBufferUpdate.
void update_finished(rfbClient *cl);

// Around the handling of each server message: the frame buffer is drawn
// only between messages, never with an update in part over the last one,
// and the next message is decoded only once the X server is done with
// what was drawn.
void before_message(session *s);
void after_message(session *s);
