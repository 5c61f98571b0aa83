// Character-set conversions at the edges of RFB: cut text travels as
// ISO 8859-1, GTK speaks UTF-8.  Results are NUL-terminated GLib strings.
#pragma once

#include <glib.h>

// UTF-8 to ISO 8859-1.  A character outside Latin-1 becomes one "?", and so
// does every byte that is not part of a well-formed UTF-8 sequence.
gchar *utf8_to_latin1(const char *text, gsize length, gsize *out_length);

// ISO 8859-1 to UTF-8; ASCII passes unchanged.
gchar *latin1_to_utf8(const char *text, gsize length);

// A window title from a desktop name of unknown encoding: valid UTF-8 is
// kept, anything else is read as ISO 8859-1, which every byte string is.
gchar *title_from_desktop_name(const char *name);
