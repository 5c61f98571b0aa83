/*
 * Splits the viewer's byte stream into messages, records each and decides what the library gets of
 * it. decode_messages walks the buffer: message_length finds where a message ends, record_message
 * logs it, and the bytes then go on unchanged, go on with some encodings removed, or are set
 * aside. An incomplete tail stays in pending for the next call, so messages may arrive in pieces
 * of any size.
 */
#include "viewer_messages.h"

#include <rfb/rfb.h>

#include <cstdint>

#include "bytes.h"
#include "output.h"

namespace {

// Length of the complete message at the start of buf, 0 when more bytes are
// needed, -1 for a type this server does not know.
long message_length(const unsigned char* p, size_t n) {
  if (n < 1) return 0;
  // Guards the length fields: until the bytes holding one have arrived, the answer is 0.
  // Fixed-size types return their full length at once, even if only the type byte is there, so the
  // caller must compare the result with what it has.
  auto need = [n](size_t k) { return n >= k; };
  switch (p[0]) {
    case rfbSetPixelFormat:
      return 20;
    case rfbSetEncodings:
      // The 16-bit count at offset 2 gives 4-byte entries: 3 encodings make 4 + 12 = 16 bytes.
      return need(4) ? 4 + 4L * be16(p + 2) : 0;
    case rfbFramebufferUpdateRequest:
      return 10;
    case rfbKeyEvent:
      return 8;
    case rfbPointerEvent:
      return 6;
    case rfbClientCutText:
      return need(8) ? 8 + static_cast<long>(be32(p + 4)) : 0;
    case rfbTextChat: {
      if (!need(8)) return 0;
      uint32_t len = be32(p + 4);
      // The largest length values are the open, close and finished signals, which carry no text,
      // so such a message is just its 8-byte header.
      return len >= rfbTextChatFinished ? 8 : 8 + static_cast<long>(len);
    }
    case rfbSetScale:
      return 4;
    case rfbSetServerInput:
      return 4;
    case rfbSetSW:
      return 6;
    case rfbPalmVNCSetScaleFactor:
      return 4;
    case 150:
      return 10;  // EnableContinuousUpdates
    case 248:
      return need(9) ? 9 + static_cast<long>(p[8]) : 0;  // Fence
    case rfbXvp:
      return 4;
    case rfbSetDesktopSize:
      return need(6) ? 8 + 16L * p[6] : 0;
    case 255:
      return 12;  // QEMU extended key event
    default:
      return -1;
  }
}

// Needs a complete message, as the fields are read without checking len. It sees the viewer's
// original bytes, so withheld encodings and held requests are recorded too.
void record_message(const unsigned char* p, size_t len) {
  switch (p[0]) {
    case rfbSetPixelFormat:
      record(
          "SetPixelFormat bpp=%d depth=%d big_endian=%d true_colour=%d red_max=%d green_max=%d "
          "blue_max=%d red_shift=%d green_shift=%d blue_shift=%d",
          p[4], p[5], p[6], p[7], be16(p + 8), be16(p + 10), be16(p + 12), p[14], p[15], p[16]);
      break;
    case rfbSetEncodings: {
      std::string list;
      for (size_t i = 4; i + 4 <= len; i += 4) {
        list += ' ';
        // The signed cast shows pseudo-encodings as the negative numbers they are, e.g. 0xffffffe0
        // as -32.
        list += std::to_string(static_cast<int32_t>(be32(p + i)));
      }
      record("SetEncodings%s", list.c_str());
      break;
    }
    case rfbFramebufferUpdateRequest:
      record("FramebufferUpdateRequest incremental=%d x=%d y=%d w=%d h=%d", p[1], be16(p + 2),
             be16(p + 4), be16(p + 6), be16(p + 8));
      break;
    case rfbKeyEvent:
      record("KeyEvent down=%d key=0x%04x", p[1], be32(p + 4));
      break;
    case rfbPointerEvent:
      record("PointerEvent mask=%d x=%d y=%d", p[1], be16(p + 2), be16(p + 4));
      break;
    case rfbClientCutText:
      record("ClientCutText length=%u hex=%s", be32(p + 4), hex_of(p + 8, len - 8).c_str());
      break;
    case rfbTextChat: {
      uint32_t n = be32(p + 4);
      if (n == rfbTextChatOpen)
        record("TextChat open");
      else if (n == rfbTextChatClose)
        record("TextChat close");
      else if (n == rfbTextChatFinished)
        record("TextChat finished");
      else
        record("TextChat message hex=%s", hex_of(p + 8, len - 8).c_str());
      break;
    }
    default:
      record("Message type=%d length=%zu", p[0], len);
      break;
  }
}

// Lossy JPEG quality levels (tight's and TigerVNC's fine ones) would spoil
// pixel-exact comparisons, so the library never hears of them; nor of the
// extended clipboard, after whose announcement libvncserver 0.9.14 sends
// TigerVNC's viewer no more updates.
constexpr int32_t extended_clipboard = static_cast<int32_t>(0xc0a1e5ce);

bool is_withheld(int32_t encoding) {
  return (encoding >= -32 && encoding <= -23) || (encoding >= -512 && encoding <= -412) ||
         encoding == extended_clipboard;
}

// Rebuilds SetEncodings from the entries that may pass, in their original order. The count must be
// rewritten to match: with one of 3 entries withheld it becomes 2 and the message shrinks from 16
// to 12 bytes.
std::string without_withheld(const unsigned char* p, size_t len) {
  std::string kept;
  for (size_t i = 4; i + 4 <= len; i += 4)
    if (!is_withheld(static_cast<int32_t>(be32(p + i))))
      kept.append(reinterpret_cast<const char*>(p + i), 4);
  std::string msg(reinterpret_cast<const char*>(p), 2);
  put16(msg, static_cast<unsigned>(kept.size() / 4));
  return msg + kept;
}

}  // namespace

void decode_messages(std::string& pending, bool& lost, std::string& out, std::string& held,
                     const std::atomic<bool>& holding) {
  size_t used = 0;
  while (!lost) {
    // pending is left untouched until the loop ends, so used stays a valid offset and the erase
    // happens once.
    auto p = reinterpret_cast<const unsigned char*>(pending.data()) + used;
    long len = message_length(p, pending.size() - used);
    if (len < 0) {
      record("Unknown type=%d", p[0]);
      lost = true;
    } else if (len == 0 || static_cast<size_t>(len) > pending.size() - used) {
      break;
    } else {
      record_message(p, static_cast<size_t>(len));
      if (p[0] == rfbSetEncodings)
        out += without_withheld(p, static_cast<size_t>(len));
      else if (p[0] == rfbFramebufferUpdateRequest && holding)
        held.append(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
      else
        out.append(reinterpret_cast<const char*>(p), static_cast<size_t>(len));
      used += static_cast<size_t>(len);
    }
  }
  // used still points at the unknown message, since it was not advanced past it; with its length
  // unknown, no later boundary can be found.
  if (lost) out.append(pending, used, std::string::npos);
  pending.erase(0, lost ? pending.size() : used);
}
