// The line `systemctl status` shows as the service's status: systemd's
// notification socket, named by $NOTIFY_SOCKET in the service's
// environment (the unit lets the forked daemon use it: NotifyAccess=all).
// systemd keeps the last text while the daemon is started again, so a
// fault that ends the daemon stays named until a start gets past it.
// Started by hand, without the socket, nothing is sent.
#pragma once

// Reads $NOTIFY_SOCKET; called first thing in main.
void find_service_socket();

// Sends "STATUS=" and the pieces, one after the other, without a line feed
// at the end.  Async-signal-safe: the exit paths call it.
void tell_service(const char* first, const char* second = nullptr, const char* third = nullptr,
                  const char* fourth = nullptr);
