// The reply engine: what the simulator answers to each byte the daemon
// writes.  The mouse on the line (mouse.h) follows every byte; the answer is
// the next of the reply-next answers, else the mouse's when the byte is the
// mouse's, else the standing reply (0xFA, silence or a byte).
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

enum class standing_reply { ack, byte, silent };

extern uint64_t received_count;  // bytes the daemon wrote to us

void set_standing_reply(standing_reply mode, uint8_t byte);
// The answers for the next bytes, in order, before the standing reply again.
void set_next_replies(const std::deque<std::vector<uint8_t>>& answers);

// Reads what the daemon wrote, logs each byte and queues its answer.
void read_from_daemon();
