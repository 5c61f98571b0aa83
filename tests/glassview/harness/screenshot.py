"""Screenshots (xwd) and their comparison with the test server's pattern."""

import struct


def pattern(x, y):
    """The test server's known pattern, as 8-bit (r, g, b)."""
    return (x & 255, y & 255, (x ^ y) & 255)


class Image:
    """A screenshot: raw channel values and their widths in bits."""

    def __init__(self, width, height, bpp, line, little, masks, data):
        self.width, self.height = width, height
        self.bytes = bpp // 8
        self.line = line
        self.little = little
        self.data = data
        self.masks = masks
        self.shifts = [(m & -m).bit_length() - 1 for m in masks]
        self.bits = [bin(m).count('1') for m in masks]

    def raw(self, x, y):
        offset = y * self.line + x * self.bytes
        return int.from_bytes(self.data[offset:offset + self.bytes],
                              'little' if self.little else 'big')

    def pixel(self, x, y):
        """Channel values at the display's own precision."""
        v = self.raw(x, y)
        return tuple((v & m) >> s for m, s in zip(self.masks, self.shifts))

    def from8(self, rgb):
        """What an 8-bit colour becomes at this display's precision (the
        server's translation rounds to the nearest value)."""
        return tuple((c * ((1 << b) - 1) + 127) // 255 for c, b in zip(rgb, self.bits))

    def rgb8(self, x, y):
        return tuple(c << (8 - b) for c, b in zip(self.pixel(x, y), self.bits))


def parse_xwd(blob):
    fields = struct.unpack('>25I', blob[:100])
    header_size, _, _, depth, width, height = fields[:6]
    byte_order, bpp, line = fields[7], fields[11], fields[12]
    masks = fields[14:17]
    ncolors = fields[19]
    start = header_size + ncolors * 12
    return Image(width, height, bpp, line, byte_order == 0, masks, blob[start:])


def mismatches(image, origin, rect, expect, limit=10, tolerance=0):
    """Up to limit pixels of rect (desktop coordinates, drawn at origin on the
    screen) whose colour differs from expect(x, y) (8-bit rgb)."""
    x0, y0, w, h = rect
    found = []
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            got = image.pixel(origin[0] + x, origin[1] + y)
            want = image.from8(expect(x, y))
            if any(abs(a - b) > tolerance for a, b in zip(got, want)):
                found.append(((x, y), got, want))
                if len(found) >= limit:
                    return found
    return found
