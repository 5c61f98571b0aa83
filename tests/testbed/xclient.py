"""Direct Xlib calls for what no command-line tool offers, for the beds of
both programs on X (glassview's and touchcal's).

    from testbed.xclient import XClient
    xlib = XClient(':5')
    xlib.delete_window(window_id)   # as a window manager closes a window
    xlib.close()
"""

import ctypes


class XClient:
    """Direct Xlib calls (ctypes) for what no command-line tool offers."""

    class CursorImage(ctypes.Structure):
        _fields_ = [('x', ctypes.c_short), ('y', ctypes.c_short),
                    ('width', ctypes.c_ushort), ('height', ctypes.c_ushort),
                    ('xhot', ctypes.c_ushort), ('yhot', ctypes.c_ushort),
                    ('cursor_serial', ctypes.c_ulong),
                    ('pixels', ctypes.POINTER(ctypes.c_ulong)),
                    ('atom', ctypes.c_ulong), ('name', ctypes.c_char_p)]

    class ClientMessage(ctypes.Structure):
        _fields_ = [('type', ctypes.c_int), ('serial', ctypes.c_ulong),
                    ('send_event', ctypes.c_int), ('display', ctypes.c_void_p),
                    ('window', ctypes.c_ulong), ('message_type', ctypes.c_ulong),
                    ('format', ctypes.c_int), ('data', ctypes.c_long * 5),
                    ('pad', ctypes.c_long * 12)]

    def __init__(self, display_name):
        self.x11 = ctypes.CDLL('libX11.so.6')
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XInternAtom.restype = ctypes.c_ulong
        self.x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_long, ctypes.c_void_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x11.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x11.XQueryKeymap.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        self.x11.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                           ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(display_name.encode())
        if not self.display:
            raise AssertionError('cannot open display %s' % display_name)

    def close(self):
        self.x11.XCloseDisplay(self.display)

    def grab_keyboard(self):
        """Takes the keyboard from every other client, as a screen locker
        does, until close()."""
        status = self.x11.XGrabKeyboard(self.display, self.x11.XDefaultRootWindow(self.display),
                                        0, 1, 1, 0)   # GrabModeAsync, CurrentTime
        self.x11.XFlush(self.display)
        if status != 0:                               # GrabSuccess
            raise AssertionError('XGrabKeyboard failed (%d)' % status)

    def keys_down(self):
        """Keycodes the display holds pressed now (XQueryKeymap)."""
        keymap = (ctypes.c_char * 32)()
        self.x11.XQueryKeymap(self.display, keymap)
        return {code for code in range(256) if keymap.raw[code // 8] >> (code % 8) & 1}

    def cursor(self):
        """(width, height, xhot, yhot, ARGB pixels by rows) of the cursor on
        screen now, through XFixes."""
        xfixes = ctypes.CDLL('libXfixes.so.3')
        xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(self.CursorImage)
        xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
        image = xfixes.XFixesGetCursorImage(self.display).contents
        pixels = [[image.pixels[row * image.width + col] & 0xffffffff
                   for col in range(image.width)] for row in range(image.height)]
        return image.width, image.height, image.xhot, image.yhot, pixels

    def delete_window(self, window):
        """What a window manager sends when the user closes a window."""
        event = self.ClientMessage()
        event.type = 33                              # ClientMessage
        event.window = window
        event.message_type = self.x11.XInternAtom(self.display, b'WM_PROTOCOLS', 0)
        event.format = 32
        event.data[0] = self.x11.XInternAtom(self.display, b'WM_DELETE_WINDOW', 0)
        self.x11.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.x11.XFlush(self.display)
