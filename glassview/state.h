// The process-wide state that the viewer's call-backs share.  One instance
// each, set once or replaced in place, never freed before the process ends.
#pragma once

#include <gtk/gtk.h>
#include <rfb/rfbclient.h>

// The one connection; created by main, never freed.
extern rfbClient *client;
// Value of --user / -u, or null when the option is absent.
extern gchar *user_name;
// Set at the drawing area's first expose; no server message is read before.
extern bool framebuffer_ready;
// The top-level window, made by the first resize.
extern GtkWidget *main_window;
// The image whose pixel memory is the library's frame buffer.
extern GdkImage *framebuffer_image;
// The desktop's size as the server last gave it.  The client's width is the
// frame buffer's row length in pixels, which can be larger.
extern int desktop_width;
extern int desktop_height;
// The server's last cut text, as UTF-8, or null before any has arrived.
extern gchar *server_cut_text;
// Tag under which the drawing area is attached to the client record.
extern char drawing_area_tag;
