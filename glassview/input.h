// Pointer and key events on the viewer's window, forwarded as RFB pointer
// and key messages.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>

#include "session.h"

// Whether a keysym is sent as itself; every other one goes out as 0.
bool keysym_accepted(uint32_t keysym);

// RFB button mask from a GDK modifier state (buttons 1 to 3 only).
uint32_t button_mask(guint state);

// The modifier state once a button event has happened: GDK reports the
// state before it, so a press adds its button and a release removes it.
guint state_after_button(guint state, guint button, bool press);

// The handlers are connected with the session as their user data.
// "button-press-event" and "button-release-event" of the drawing area.
gboolean button_event(GtkWidget *area, GdkEventButton *event, gpointer s);
// "motion-notify-event" of the drawing area.
gboolean motion_notify(GtkWidget *area, GdkEventMotion *event, gpointer s);
// "key-press-event" and "key-release-event" of the scrolled window.
gboolean key_event(GtkWidget *widget, GdkEventKey *event, gpointer s);

// Forgets the keys without a word to the server, whose connection is in
// doubt: the release of each would be one more failed write and dialog.
void forget_held_keys(session *s);
// "focus-out-event" of the main window: the user's releases go elsewhere
// now, so every key forwarded as pressed is released on the server.
gboolean focus_out(GtkWidget *widget, GdkEventFocus *event, gpointer s);
