// The pixel format and encodings the viewer sends once its frame buffer is
// set up.  libvncclient always offers the extended desktop size, and it
// drops the size changes that come in it whenever a screen's id is 0, as
// TigerVNC's Xvnc sends after "xrandr --fb": the window would keep the old
// size while the server draws the new one.  Without that offer a server
// announces its size changes as a plain desktop size, which the library
// always follows (and passes to resize).  So the library's messages are
// taken back before they leave and sent without it.
#pragma once

#include <rfb/rfbclient.h>

#include <cstddef>
#include <cstdint>

// The extended desktop size pseudo-encoding.
constexpr int32_t extended_desktop_size = -308;

// Removes encoding from the SetEncodings messages among RFB client messages
// (SetPixelFormat and SetEncodings only) in place; returns the new length,
// or 0 when the bytes hold anything else or a message is cut short.
size_t drop_encoding(uint8_t *messages, size_t length, int32_t encoding);

// SetFormatAndEncodings without the extended desktop size, through the
// session's TLS or SASL layer where it has one.  False when the connection
// fails.
bool send_format_and_encodings(rfbClient *cl);
