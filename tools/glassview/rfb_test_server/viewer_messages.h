// What the viewer sends, once the handshake is over: each message recorded
// (one line, see the comment at the top of rfb_test_server.cc) on its way
// to the library.  The library never hears of lossy JPEG quality levels or
// the extended clipboard, and update requests wait while they are held.
#pragma once

#include <atomic>
#include <string>

// Records every complete message in pending, moves it to out (as the
// library is to see it; update requests to held while holding) and drops
// it from pending.  A message of a type this server does not know sets
// lost: it and all after it go to out as they are, unrecorded.
void decode_messages(std::string& pending, bool& lost, std::string& out, std::string& held,
                     const std::atomic<bool>& holding);
