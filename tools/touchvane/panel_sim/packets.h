// Touch packets and the gestures made of them: where X and Y (the daemon's
// coordinates under the current direction) lie in raw readings, the five
// bytes for them, and the packets of a tap, a hold, a drag, a stream and a
// mix with the mouse's, queued on the line at their times.
#pragma once

#include <cstdint>
#include <vector>

extern int direction;       // mapping used by the X/Y commands
extern int64_t interval_ms;  // time between packets of a gesture

// A raw reading the panel can give: 0 to 2032.
bool reading_in_range(long v);
std::vector<uint8_t> packet_bytes(uint8_t click, long a, long b);
// The packet for X, Y; false when the readings lie outside the panel.
bool packet_at(uint8_t click, long x, long y, std::vector<uint8_t>* bytes);

// Touch packets every interval from (x1, y1) towards (x2, y2) for the given
// time, then a release at (x2, y2).
bool queue_gesture(long x1, long y1, long x2, long y2, long duration_ms);
// Packets that wander over the panel, so consecutive ones differ.
void queue_stream(long count, long spacing_us);
// Touch and mouse packets taking turns, all at one place and one motion.
bool queue_mixed(long count, long spacing_us);
