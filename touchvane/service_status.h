// The line `systemctl status` shows as the service's status: systemd's
// notification socket, named by $NOTIFY_SOCKET in the service's
// environment (the unit lets the forked daemon use it: NotifyAccess=all).
// systemd keeps the last text while the daemon is started again, so a
// fault that ends the daemon stays named until a start gets past it.
// Started by hand, without the socket, nothing is sent.
#pragma once

// Reads $NOTIFY_SOCKET; called first thing in main.
void find_service_socket();

// True when the daemon runs as the service (systemd gave it the socket).
// What a later try may find mended is then waited out rather than ended
// with its message (retry_wait.h): the service would only start the
// daemon again, and again say why.  Started by hand, the daemon ends.
bool service_supervises();

// Sends "STATUS=" and the pieces, one after the other, without a line feed
// at the end.  Async-signal-safe: the exit paths call it.
void tell_service(const char* first, const char* second = nullptr, const char* third = nullptr,
                  const char* fourth = nullptr);
