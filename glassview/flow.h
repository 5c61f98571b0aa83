// Updates at the server's pace.  Where the server offers continuous updates
// and fences, the viewer turns continuous updates on: the server sends each
// change as it comes, paced by its own measure of the link (the fences it
// sends, which the viewer answers at once), so the update rate does not wait
// for the round trip.  Elsewhere the next incremental request goes out as
// soon as an update begins to arrive, besides the one the library sends
// once it is done, so the server can prepare the next update while this one
// travels.
#pragma once

#include <rfb/rfbclient.h>

#include <cstddef>
#include <cstdint>

#include "session.h"

// The pseudo-encodings by which the viewer offers the two extensions.
constexpr int32_t fence_encoding = -312;
constexpr int32_t continuous_updates_encoding = -313;

// The message types, the same both ways.
constexpr uint8_t fence_message = 248;
constexpr uint8_t continuous_updates_message = 150;

// Fence flags.
constexpr uint32_t fence_block_before = 1u << 0;
constexpr uint32_t fence_block_after = 1u << 1;
constexpr uint32_t fence_sync_next = 1u << 2;
constexpr uint32_t fence_request = 1u << 31;
constexpr size_t fence_payload_most = 64;

// A Fence message: flags, payload of at most 64 bytes; returns its length.
size_t write_fence(uint8_t *out, uint32_t flags, const uint8_t *payload, size_t length);
// The flags of the answer to a fence the server requested: the ones the
// viewer understands, the request bit cleared.  The viewer handles messages
// one at a time, in order, so it meets each of them by answering at once.
uint32_t fence_answer_flags(uint32_t requested);
// An EnableContinuousUpdates message for an area; returns its length (10).
size_t write_enable_continuous_updates(uint8_t *out, bool enable, int x, int y, int w, int h);

// Registers the library extension that reads the two server messages.
void register_flow_messages();
// After a desktop size change: continuous updates follow the new size.
void follow_desktop_size(session *s);
// A full refresh of the desktop, whether or not updates are continuous.
bool request_whole_desktop(session *s);
// Called for each rectangle of an update: the first of an update sends the
// next request where the server has no continuous updates.
void update_arriving(session *s);
// Called when an update has been handled.
void update_done(session *s);
// Asks the server for an answer, to learn whether the link still carries
// its bytes: a fence where it takes them, else a one-pixel refresh.
bool ask_for_answer(session *s);
