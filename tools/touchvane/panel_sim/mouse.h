// panel-sim's PS/2 mouse, sharing the line with the panel: it tells the
// panel's handshake bytes from the mouse's commands, answers the commands
// as scripted and builds movement packets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Until "mouse" or --mouse configures one there is no mouse at all and the
// panel answers every byte, as before.
bool mouse_configured();

// "none" (nothing on the mouse's side answers) or the hex ID byte the
// mouse gives in answer to 0xF2.  False for anything else.
bool configure_mouse(const std::string& kind);

// "mouse-reply CMD TOKEN [N]": the answer to command byte CMD, for the next
// N times (default: from now on), TOKEN "-" for silence, bytes joined by
// commas, or "default".  False on bad arguments.
bool script_mouse_reply(const std::vector<std::string>& words);

// "signal-on CMD PID": SIGUSR1 to PID when the mouse next receives
// command byte CMD, once, so that the signal reaches the daemon while it
// waits for that command's answer.  False on bad arguments.
bool signal_on_command(const std::vector<std::string>& words);

// Whether byte, written by the daemon, goes to the mouse; if so, the
// mouse's answer (empty when it keeps silent) is appended to answer.
bool mouse_takes(uint8_t byte, std::vector<uint8_t>* answer);

// True between the panel's 0xF5 and the 0xF4 that ends its handshake: the
// controller holds back every report on the line meanwhile, its own and
// the mouse's.
bool reports_held();

// A 3-byte movement packet: dx and dy from -255 to 255 (dy positive is
// up, as PS/2 counts), buttons any of "l", "m", "r" or "-" for none.
bool movement_packet(long dx, long dy, const std::string& buttons, std::vector<uint8_t>* packet);
