// The popup menu of Ctrl+Alt+Return and the cut text moved between the
// local CLIPBOARD and the server.  RFB cut text is ISO 8859-1; the
// CLIPBOARD holds UTF-8, so text is converted both ways.
#pragma once

#include <gtk/gtk.h>
#include <rfb/rfbclient.h>

#include "session.h"

// Builds a new menu and pops it up at the pointer.
void pop_up_menu(session *s);

// GotXCutText: keeps the text, up to its first NUL, for "local <- remote".
void received_text_from_server(rfbClient *cl, const char *text, int length);
