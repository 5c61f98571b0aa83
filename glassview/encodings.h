// The pixel format and encodings the viewer sends once its frame buffer is
// set up, written by the viewer itself from the library's settings (the
// -encodings list, -compress, -quality, JPEG, the remote cursor).
//
// It does not offer the extended desktop size: libvncclient drops the size
// changes that come in it whenever a screen's id is 0, as TigerVNC's Xvnc
// sends after "xrandr --fb", and the window would keep the old size while
// the server draws the new one.  Without that offer a server announces its
// size changes as a plain desktop size, which the library always follows
// (and passes to resize).
#pragma once

#include <rfb/rfbclient.h>

#include <cstddef>
#include <cstdint>

// A SetEncodings message offers at most this many encodings.
constexpr size_t most_encodings = 64;
constexpr size_t set_pixel_format_length = 20;
constexpr size_t set_encodings_header = 4;
constexpr size_t most_format_and_encodings_bytes =
    set_pixel_format_length + set_encodings_header + 4 * most_encodings;

// The encodings offered, in order: the -encodings list read word by word (a
// word names the first encoding it begins, in any case; an unknown word is
// logged and skipped), the levels the chosen encodings use, the remote
// cursor where asked for, then the pseudo-encodings the library handles.
// Returns how many were written.
size_t choose_encodings(const rfbClient *cl, int32_t (&encodings)[most_encodings]);

// SetPixelFormat (the client's format) and SetEncodings, as far as the
// server takes them; returns the number of bytes.
size_t write_format_and_encodings(const rfbClient *cl,
                                  uint8_t (&messages)[most_format_and_encodings_bytes]);

// Sends them, through the session's TLS or SASL layer where it has one.
// False when the connection fails.
bool send_format_and_encodings(rfbClient *cl);
