/*
 * Paces full-screen painting by the library's output. start_stream makes a frame due,
 * paint_due_frame takes that turn and copies the next precomputed frame into the framebuffer, and
 * on_update_sent makes another due once an update has gone out.
 */
#include "stream.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "desktop.h"

namespace {

bool streaming;                                // stream mode is on
std::atomic<bool> frame_done{false};           // an update went out while streaming
long frames_sent;                              // frames sent in stream mode
std::vector<std::vector<char>> stream_frames;  // precomputed stream content

void next_stream_frame() {
  static size_t next;  // index of the frame painted next
  const auto& frame = stream_frames[next++ % stream_frames.size()];
  memcpy(framebuffer, frame.data(), frame.size());
  rfbMarkRectAsModified(screen, 0, 0, screen->width, screen->height);
}

}  // namespace

void start_stream() {
  if (stream_frames.empty()) {
    size_t size = static_cast<size_t>(screen->width) * screen->height * 4;
    for (int k = 0; k < 4; k++) {
      // Frame k is the pattern shifted by (37k, 11k): pixel (0, 0) of frame 2 is pattern_pixel(74,
      // 22).
      std::vector<char> frame(size);
      auto pixels = reinterpret_cast<uint32_t*>(frame.data());
      for (int y = 0; y < screen->height; y++)
        for (int x = 0; x < screen->width; x++)
          pixels[y * screen->width + x] = pattern_pixel(x + 37 * k, y + 11 * k);
      stream_frames.push_back(std::move(frame));
    }
  }
  streaming = true;
  frame_done = true;
}

void stop_stream() { streaming = false; }

void forget_stream_frames() { stream_frames.clear(); }

bool stream_frame_due() { return streaming && frame_done; }

void paint_due_frame() {
  // The flag is cleared before painting, so an update sent meanwhile still makes the next frame
  // due.
  if (streaming && frame_done.exchange(false)) {
    next_stream_frame();
  }
}

void on_update_sent(rfbClientPtr, int) {
  if (!streaming) return;
  frames_sent++;
  frame_done = true;
}

long stream_frames_sent() { return frames_sent; }
