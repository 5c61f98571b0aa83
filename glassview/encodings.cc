#include "encodings.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr size_t set_pixel_format_length = 20;
constexpr size_t set_encodings_header = 4;
// SetFormatAndEncodings offers at most this many encodings.
constexpr size_t most_encodings = 64;
constexpr size_t most_bytes = set_pixel_format_length + set_encodings_header + 4 * most_encodings;

uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// Takes what the library wrote into one end of a socket pair; 0 when it was
// more than the messages can be.
size_t take_written(int fd, uint8_t *buffer, size_t size) {
  size_t length = 0;
  for (;;) {
    ssize_t n = recv(fd, buffer + length, size - length, MSG_DONTWAIT);
    if (n > 0) {
      length += static_cast<size_t>(n);
      if (length == size) return 0;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return length;
  }
}

}  // namespace

size_t drop_encoding(uint8_t *messages, size_t length, int32_t encoding) {
  size_t in = 0;
  size_t out = 0;
  while (in < length) {
    uint8_t type = messages[in];
    if (type == rfbSetPixelFormat) {
      if (length - in < set_pixel_format_length) return 0;
      memmove(messages + out, messages + in, set_pixel_format_length);
      in += set_pixel_format_length;
      out += set_pixel_format_length;
      continue;
    }
    if (type != rfbSetEncodings || length - in < set_encodings_header) return 0;
    size_t count = static_cast<size_t>(messages[in + 2]) << 8 | messages[in + 3];
    if ((length - in - set_encodings_header) / 4 < count) return 0;
    size_t header = out;
    memmove(messages + out, messages + in, set_encodings_header);
    in += set_encodings_header;
    out += set_encodings_header;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i, in += 4) {
      if (static_cast<int32_t>(get32(messages + in)) == encoding) continue;
      memmove(messages + out, messages + in, 4);
      out += 4;
      ++kept;
    }
    messages[header + 2] = static_cast<uint8_t>(kept >> 8);
    messages[header + 3] = static_cast<uint8_t>(kept);
  }
  return out;
}

bool send_format_and_encodings(rfbClient *cl) {
  // With no list of encodings (glassview always has the library's default
  // or the user's) the library would ask the socket's addresses whether the
  // server is on this machine, which a socket pair cannot answer for it.
  if (cl->appData.encodingsString == nullptr) return SetFormatAndEncodings(cl);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return SetFormatAndEncodings(cl);
  // The library writes plainly to the pair, not through the session's TLS
  // or SASL layer, whose state must not move for messages never sent.
  int server = cl->sock;
  void *tls = cl->tlsSession;
  cl->sock = pair[0];
  cl->tlsSession = nullptr;
#ifdef LIBVNCSERVER_HAVE_SASL
  sasl_conn_t *sasl = cl->saslconn;
  cl->saslconn = nullptr;
#endif
  rfbBool written = SetFormatAndEncodings(cl);
  cl->sock = server;
  cl->tlsSession = tls;
#ifdef LIBVNCSERVER_HAVE_SASL
  cl->saslconn = sasl;
#endif
  uint8_t messages[most_bytes];
  size_t length = written ? take_written(pair[1], messages, sizeof messages) : 0;
  close(pair[0]);
  close(pair[1]);
  length = drop_encoding(messages, length, extended_desktop_size);
  // Anything unexpected: the library's own messages, unedited.
  if (length == 0) return SetFormatAndEncodings(cl);
  return WriteToRFBServer(cl, reinterpret_cast<char *>(messages), static_cast<unsigned>(length));
}
