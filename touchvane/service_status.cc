#include "service_status.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace {

sockaddr_un service_socket = {};
socklen_t service_socket_length = 0;  // 0: no socket

// systemd reads a backslash in the message as an escape and drops it, so
// one is sent doubled: "\x20" in a path's message must show as written.
void append(char* text, size_t size, size_t& length, const char* piece) {
  for (; piece != nullptr && *piece != '\0' && length + 2 < size; ++piece) {
    if (*piece == '\\') text[length++] = '\\';
    text[length++] = *piece;
  }
}

}  // namespace

void find_service_socket() {
  const char* path = std::getenv("NOTIFY_SOCKET");
  if (path == nullptr) return;
  size_t length = std::strlen(path);
  // A path, or "@" and an abstract name.
  if ((path[0] != '/' && path[0] != '@') || length < 2 || length >= sizeof service_socket.sun_path)
    return;
  service_socket.sun_family = AF_UNIX;
  std::memcpy(service_socket.sun_path, path, length);
  if (path[0] == '@') service_socket.sun_path[0] = '\0';
  service_socket_length = socklen_t(offsetof(sockaddr_un, sun_path) + length);
}

bool service_supervises() { return service_socket_length != 0; }

void tell_service(const char* first, const char* second, const char* third, const char* fourth) {
  if (service_socket_length == 0) return;
  int saved_errno = errno;
  char text[1536];
  size_t length = 0;
  append(text, sizeof text, length, "STATUS=");
  for (const char* piece : {first, second, third, fourth}) append(text, sizeof text, length, piece);
  while (length > 0 && text[length - 1] == '\n') --length;
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd >= 0) {
    sendto(fd, text, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&service_socket),
           service_socket_length);
    close(fd);
  }
  errno = saved_errno;
}
