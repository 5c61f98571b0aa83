// The handshake, spoken by the server itself so that security types,
// failure reasons and the ServerInit (claimed size, raw name bytes) are the
// test's: with the viewer as its server, and with the library as its
// viewer, whose ServerInit the viewer then gets as the options rewrite it.
#pragma once

#include <string>

// The viewer's handshake up to its ClientInit, recorded; false when it
// failed or was refused.
bool client_handshake(int fd);
// Plays the viewer's part towards the library (no authentication) and
// returns its ServerInit, rewritten as the options say.
bool library_handshake(int fd, std::string& server_init);
