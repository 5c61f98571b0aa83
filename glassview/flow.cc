#include "flow.h"

#include <cstring>

namespace {

uint8_t *put16(uint8_t *p, unsigned v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
  return p + 2;
}

uint32_t get32(const uint8_t *p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

bool send_bytes(rfbClient *cl, const uint8_t *bytes, size_t length) {
  return WriteToRFBServer(cl, reinterpret_cast<const char *>(bytes), static_cast<unsigned>(length));
}

// The library asks for the next update after each one by itself, but skips
// a message the server is not known to take.  While the server sends
// changes on its own, that request tells it nothing (it ignores incremental
// requests then) and costs a write for every update, so it is held back.
void let_library_request_updates(rfbClient *cl, bool let) {
  uint8_t &bits = cl->supportedMessages.client2server[rfbFramebufferUpdateRequest / 8];
  auto bit = static_cast<uint8_t>(1u << (rfbFramebufferUpdateRequest % 8));
  bits = static_cast<uint8_t>(let ? bits | bit : bits & ~bit);
}

bool enable_continuous_updates(session *s, bool enable) {
  uint8_t message[10];
  size_t length =
      write_enable_continuous_updates(message, enable, 0, 0, s->desktop_width, s->desktop_height);
  return send_bytes(s->client, message, length);
}

// The server's fence: 3 bytes of padding, flags, length, payload.
bool read_fence(rfbClient *cl) {
  uint8_t head[8];
  if (!ReadFromRFBServer(cl, reinterpret_cast<char *>(head), sizeof head)) return false;
  uint32_t flags = get32(head + 3);
  size_t length = head[7];
  uint8_t payload[255];
  if (length > 0 && !ReadFromRFBServer(cl, reinterpret_cast<char *>(payload), length)) return false;
  session *s = session_of(cl);
  s->server_fences = true;
  if ((flags & fence_request) == 0) return true;
  // A payload longer than a fence may carry is answered cut to the limit.
  uint8_t answer[9 + fence_payload_most];
  size_t n = write_fence(answer, fence_answer_flags(flags), payload, length);
  return send_bytes(cl, answer, n);
}

// The server takes continuous updates, or has ended them.
void continuous_updates_ended(rfbClient *cl) {
  session *s = session_of(cl);
  if (s->continuous_updates) {
    s->continuous_updates = false;
    let_library_request_updates(cl, true);
    SendIncrementalFramebufferUpdateRequest(cl);
    return;
  }
  // Without fences the server could not pace the stream to the link.
  if (!s->server_fences) return;
  if (enable_continuous_updates(s, true)) {
    s->continuous_updates = true;
    let_library_request_updates(cl, false);
  }
}

rfbBool handle_flow_message(rfbClient *cl, rfbServerToClientMsg *message) {
  switch (message->type) {
    case fence_message:
      read_fence(cl);
      return TRUE;
    case continuous_updates_message:
      continuous_updates_ended(cl);
      return TRUE;
    default:
      return FALSE;
  }
}

rfbClientProtocolExtension flow_extension = {
    nullptr, nullptr, handle_flow_message, nullptr, nullptr, nullptr,
};

}  // namespace

size_t write_fence(uint8_t *out, uint32_t flags, const uint8_t *payload, size_t length) {
  if (length > fence_payload_most) length = fence_payload_most;
  uint8_t *p = out;
  *p++ = fence_message;
  *p++ = 0;
  *p++ = 0;
  *p++ = 0;
  p = put16(p, flags >> 16);
  p = put16(p, flags & 0xFFFF);
  *p++ = static_cast<uint8_t>(length);
  if (length > 0) memcpy(p, payload, length);
  return static_cast<size_t>(p - out) + length;
}

uint32_t fence_answer_flags(uint32_t requested) {
  return requested & (fence_block_before | fence_block_after | fence_sync_next);
}

size_t write_enable_continuous_updates(uint8_t *out, bool enable, int x, int y, int w, int h) {
  uint8_t *p = out;
  *p++ = continuous_updates_message;
  *p++ = enable ? 1 : 0;
  p = put16(p, static_cast<unsigned>(x));
  p = put16(p, static_cast<unsigned>(y));
  p = put16(p, static_cast<unsigned>(w));
  p = put16(p, static_cast<unsigned>(h));
  return static_cast<size_t>(p - out);
}

void register_flow_messages() { rfbClientRegisterExtension(&flow_extension); }

void follow_desktop_size(session *s) {
  if (!s->continuous_updates) return;
  enable_continuous_updates(s, true);
  // In place of the library's own request for the whole new desktop.
  request_whole_desktop(s);
}

bool request_whole_desktop(session *s) {
  let_library_request_updates(s->client, true);
  bool sent = SendFramebufferUpdateRequest(s->client, 0, 0, s->desktop_width, s->desktop_height,
                                           FALSE);
  let_library_request_updates(s->client, !s->continuous_updates);
  return sent;
}

void update_arriving(session *s) {
  if (s->update_requested || s->continuous_updates) return;
  s->update_requested = true;
  SendIncrementalFramebufferUpdateRequest(s->client);
}

void update_done(session *s) { s->update_requested = false; }

bool ask_for_answer(session *s) {
  if (s->server_fences) {
    uint8_t fence[9];
    return send_bytes(s->client, fence, write_fence(fence, fence_request, nullptr, 0));
  }
  return SendFramebufferUpdateRequest(s->client, 0, 0, 1, 1, FALSE);
}
