/*
 * Computes pixels, paints rectangles and swaps the buffer that the library's screen serves. screen
 * must be set before any pixel is computed, since pixel_of takes the colour shifts from its
 * format; main does so before it builds the first buffer.
 */
#include "desktop.h"

#include <cstdlib>

#include "output.h"

rfbScreenInfoPtr screen;
char* framebuffer;

uint32_t pixel_of(int r, int g, int b) {
  const rfbPixelFormat& f = screen->serverFormat;
  return static_cast<uint32_t>(r) << f.redShift | static_cast<uint32_t>(g) << f.greenShift |
         static_cast<uint32_t>(b) << f.blueShift;
}

uint32_t pattern_pixel(int x, int y) { return pixel_of(x & 255, y & 255, (x ^ y) & 255); }

namespace {

// Clips the rectangle to the desktop; false when nothing is left.
bool clip(int& x, int& y, int& w, int& h) {
  // A part left of the desktop shortens the width too: x -5, w 20 becomes x 0, w 15.
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  if (x + w > screen->width) w = screen->width - x;
  if (y + h > screen->height) h = screen->height - y;
  return w > 0 && h > 0;
}

}  // namespace

void paint(int x, int y, int w, int h, bool use_pattern, uint32_t colour) {
  if (!clip(x, y, w, h)) return;
  auto pixels = reinterpret_cast<uint32_t*>(framebuffer);
  for (int row = y; row < y + h; row++)
    for (int col = x; col < x + w; col++)
      pixels[row * screen->width + col] = use_pattern ? pattern_pixel(col, row) : colour;
  rfbMarkRectAsModified(screen, x, y, x + w, y + h);
}

char* new_pattern_buffer(int w, int h) {
  auto buffer = static_cast<uint32_t*>(malloc(static_cast<size_t>(w) * h * 4));
  if (!buffer) die("malloc");
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) buffer[y * w + x] = pattern_pixel(x, y);
  return reinterpret_cast<char*>(buffer);
}

void resize_desktop(int w, int h) {
  char* old = framebuffer;
  framebuffer = new_pattern_buffer(w, h);
  rfbNewFramebuffer(screen, framebuffer, w, h, 8, 3, 4);
  // Freed only after the library has switched to the new buffer, as it serves pixels from the old
  // one until then.
  free(old);
}
