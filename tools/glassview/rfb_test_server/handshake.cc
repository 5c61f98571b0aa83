/*
 * Walks through version, security type, result and init message on each side, and gives up at the
 * first failed read or write that it checks. client_handshake stops after the viewer's ClientInit;
 * the ServerInit that must follow is what library_handshake builds. The password is checked only
 * towards the viewer, as the library side picks no authentication.
 */
#include "handshake.h"

#include <rfb/rfb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bytes.h"
#include "options.h"
#include "output.h"

namespace {

void send_reason(int fd, const std::string& reason) {
  std::string s;
  put32(s, static_cast<uint32_t>(reason.size()));
  s += reason;
  write_all(fd, s.data(), s.size());
}

bool check_vnc_auth(int fd) {
  unsigned char challenge[16], expected[16], response[16];
  for (auto& c : challenge) c = static_cast<unsigned char>(random());
  memcpy(expected, challenge, 16);
  // rfbEncryptBytes works in place, so expected starts as a copy and challenge stays as it must be
  // sent.
  rfbEncryptBytes(expected, const_cast<char*>(opts.password.c_str()));
  if (!write_all(fd, challenge, 16) || !read_all(fd, response, 16)) return false;
  return memcmp(expected, response, 16) == 0;
}

}  // namespace

bool client_handshake(int fd) {
  if (!write_all(fd, "RFB 003.008\n", 12)) return false;
  char version[13] = {};
  int major, minor;
  if (!read_all(fd, version, 12) || sscanf(version, "RFB %d.%d", &major, &minor) != 2) return false;
  record("ProtocolVersion %d.%d", major, minor);
  unsigned char type = opts.password.empty() ? rfbNoAuth : rfbVncAuth;
  if (!opts.reject.empty()) {
    // From 3.7 on, a count of zero security types announces the reason; before that, a 32-bit type
    // of zero does.
    if (minor >= 7) {
      write_all(fd, "\0", 1);
    } else {
      std::string s;
      put32(s, rfbConnFailed);
      write_all(fd, s.data(), s.size());
    }
    send_reason(fd, opts.reject);
    return false;
  }
  if (minor >= 7) {
    unsigned char offer[2] = {1, type}, choice;
    if (!write_all(fd, offer, 2) || !read_all(fd, &choice, 1)) return false;
    record("SecurityType %d", choice);
    if (choice != type) return false;
  } else {
    std::string s;
    put32(s, type);
    // Before 3.7 the server decides the type, so no choice is read back.
    write_all(fd, s.data(), s.size());
  }
  bool ok = type == rfbNoAuth || check_vnc_auth(fd);
  // Without authentication, a result is sent only from 3.8 on, and only such viewers are sent a
  // reason after a failure.
  if (type == rfbVncAuth || minor >= 8) {
    std::string s;
    put32(s, ok ? rfbVncAuthOK : rfbVncAuthFailed);
    write_all(fd, s.data(), s.size());
    if (!ok && minor >= 8) send_reason(fd, opts.fail_reason);
  }
  if (type == rfbVncAuth) record("Auth %s", ok ? "ok" : "failed");
  if (!ok) return false;
  unsigned char shared;
  if (!read_all(fd, &shared, 1)) return false;
  record("ClientInit shared=%d", shared);
  return true;
}

bool library_handshake(int fd, std::string& server_init) {
  char version[12];
  unsigned char count, types[255], result[4], head[24];
  if (!read_all(fd, version, 12) || !write_all(fd, "RFB 003.008\n", 12)) return false;
  if (!read_all(fd, &count, 1) || count == 0 || !read_all(fd, types, count)) return false;
  unsigned char none = rfbNoAuth, shared = 1;
  if (!write_all(fd, &none, 1) || !read_all(fd, result, 4) || be32(result) != 0) return false;
  if (!write_all(fd, &shared, 1) || !read_all(fd, head, 24)) return false;
  std::string name(be32(head + 20), '\0');
  // Read in full although opts.name replaces it, or its bytes would be taken for the library's
  // next message.
  if (!read_all(fd, name.data(), name.size())) return false;
  server_init.assign(reinterpret_cast<char*>(head), 20);
  // Sizes go big-endian over the first four bytes: a width of 1000 becomes 03 e8.
  if (opts.claim_width) {
    server_init[0] = static_cast<char>(opts.claim_width >> 8);
    server_init[1] = static_cast<char>(opts.claim_width);
    server_init[2] = static_cast<char>(opts.claim_height >> 8);
    server_init[3] = static_cast<char>(opts.claim_height);
  }
  put32(server_init, static_cast<uint32_t>(opts.name.size()));
  server_init += opts.name;
  return true;
}
