"""The Ctrl+Alt+Return menu, its items' effects on the server, and the ways
the viewer ends."""

import time
import unittest

import harness

CONTROL_L, ALT_L, RETURN, DELETE = 0xffe3, 0xffe9, 0xff0d, 0xffff


class Menu(unittest.TestCase):
    def setUp(self):
        self.session = harness.connect(self, desktop=(64, 48))
        self.server = self.session.server

    def test_ctrl_alt_return_opens_the_menu_without_a_return_press(self):
        for keys in ('ctrl+alt+Return', 'ctrl+shift+alt+Return'):
            with self.subTest(keys=keys):
                mark = self.server.mark()
                self.session.open_menu(keys)
                events = harness.key_events(self.server.records('KeyEvent', mark))
                # The modifiers before it were forwarded as usual (with Shift
                # held, the Alt key reads as Meta_L).
                self.assertEqual(events[0], (1, CONTROL_L))
                self.assertGreaterEqual(len(events), 2)
                self.assertNotIn((1, RETURN), events)
                self.session.screen.xdotool('key', 'Escape')
                harness.wait_until(lambda: not self.session.screen.popups(),
                                   what='the menu to close')
        self.assertTrue(self.session.viewer.alive())

    def test_a_return_release_is_forwarded_with_ctrl_and_alt_held(self):
        self.session.screen.focus(self.session.window)
        mark = self.server.mark()
        self.session.screen.xdotool('keydown', 'Return', 'keydown', 'ctrl', 'keydown', 'alt',
                                    'keyup', 'Return', 'keyup', 'alt', 'keyup', 'ctrl')
        self.server.wait_record('KeyEvent', count=6, since=mark)
        self.assertEqual(harness.key_events(self.server.records('KeyEvent', mark)),
                         [(1, RETURN), (1, CONTROL_L), (1, ALT_L),
                          (0, RETURN), (0, ALT_L), (0, CONTROL_L)])
        self.assertEqual(self.session.screen.popups(), [])

    def test_no_key_stays_held_once_the_window_loses_the_keyboard(self):
        # The menu's grab, another window taking the focus, another client
        # grabbing the keyboard: the user's releases go there, so the viewer
        # lets go of the keys on the server.
        screen = self.session.screen
        screen.spawn('xev', '-geometry', '40x40+600+600', '-name', 'elsewhere')
        elsewhere = screen.wait_window('elsewhere')

        def held(since):
            down = {}
            for pressed, key in harness.key_events(self.server.records('KeyEvent', since)):
                down[key] = pressed
            return {key for key, pressed in down.items() if pressed}

        def menu_then_escape():
            self.session.open_menu()
            screen.xdotool('key', 'Escape')
            harness.wait_until(lambda: not screen.popups(), what='the menu to close')

        def press_ctrl_and_a():
            screen.focus(self.session.window)
            screen.xdotool('keydown', 'ctrl', 'keydown', 'a')
            self.server.wait_record('KeyEvent', count=2, since=mark)

        def keys_then_focus_elsewhere():
            press_ctrl_and_a()
            screen.focus(elsewhere)

        def keys_then_a_grab():
            press_ctrl_and_a()
            locker = harness.XClient(screen.name)
            self.addCleanup(locker.close)
            locker.grab_keyboard()

        cases = [
            # how the keyboard is lost, keys forwarded as pressed before
            (menu_then_escape, {CONTROL_L, ALT_L}),
            (keys_then_focus_elsewhere, {CONTROL_L, 0x61}),
            (keys_then_a_grab, {CONTROL_L, 0x61}),
        ]
        for lose_keyboard, pressed in cases:
            with self.subTest(lose_keyboard=lose_keyboard.__name__):
                mark = self.server.mark()
                lose_keyboard()
                sent = set(harness.key_events(self.server.records('KeyEvent', mark)))
                self.assertLessEqual({(1, key) for key in pressed}, sent)
                harness.wait_until(lambda: not held(mark), 5, what='no key held on the server')
                screen.xdotool('keyup', 'a', 'keyup', 'ctrl')
        self.assertTrue(self.session.viewer.alive())

    def test_dismiss_does_nothing(self):
        menu = self.session.open_menu()
        mark = self.server.mark()
        self.session.choose('Dismiss popup', menu)
        time.sleep(0.5)
        kinds = {r['kind'] for r in self.server.records(since=mark)}
        self.assertFalse(kinds & {'KeyEvent', 'ClientCutText'}, kinds)
        full = [r for r in self.server.records('FramebufferUpdateRequest', mark)
                if r['incremental'] == '0']
        self.assertEqual(full, [])
        self.assertTrue(self.session.viewer.alive())

    def test_request_refresh_asks_for_everything(self):
        # The second time the desktop has shrunk: the drawing area stays as
        # large as the window, the request covers the desktop only.
        for size in ((64, 48), (40, 30)):
            with self.subTest(size=size):
                if size != (64, 48):
                    self.server.command('resize %d %d' % size)
                    self.session.wait_pixels((0, 0) + size)
                self.assert_refresh_asks_for(self.session, size)

    def test_request_refresh_asks_for_the_desktop_not_the_row_length(self):
        # A 16-bit image pads its rows to 32 bits: 101 pixels take 102; so
        # does the image made for a new desktop size.
        session = harness.connect(self, desktop=(101, 48), depth=16)
        self.assert_refresh_asks_for(session, (101, 48))
        session.server.command('resize 61 21')
        session.wait_pixels((0, 0, 61, 21))
        self.assert_refresh_asks_for(session, (61, 21))

    def assert_refresh_asks_for(self, session, size):
        mark = session.server.mark()
        session.choose('Request refresh')
        full = session.server.wait_record('FramebufferUpdateRequest', since=mark,
                                          where=lambda r: r['incremental'] == '0')
        self.assertEqual(full[0]['args'], 'incremental=0 x=0 y=0 w=%d h=%d' % size)

    def test_a_menu_goes_when_it_closes(self):
        # Closed with Escape, by the item without an action, by an action.
        def open_and_close(how):
            if how == 'Escape':
                self.session.open_menu()
                self.session.screen.xdotool('key', 'Escape')
                harness.wait_until(lambda: not self.session.screen.popups(),
                                   what='the menu to close')
            else:
                self.session.choose(how)
        # What GTK keeps after its first menu stays.
        open_and_close('Escape')
        windows = set(self.session.screen.toplevels())
        for how in ('Escape', 'Dismiss popup', 'Request refresh', 'Escape'):
            open_and_close(how)
        harness.wait_until(lambda: set(self.session.screen.toplevels()) <= windows, 5,
                           what='no new top-level window')
        self.assertTrue(self.session.viewer.alive())

    def test_key_sequences(self):
        cases = [
            ('Send ctrl-alt-del', DELETE),
            ('Send ctrl-alt-enter', RETURN),
        ]
        for label, key in cases:
            with self.subTest(label=label):
                menu = self.session.open_menu()
                mark = self.server.mark()
                self.session.choose(label, menu)
                self.server.wait_record('KeyEvent', count=6, since=mark)
                time.sleep(0.3)
                self.assertEqual(harness.key_events(self.server.records('KeyEvent', mark)),
                                 [(1, CONTROL_L), (1, ALT_L), (1, key),
                                  (0, ALT_L), (0, CONTROL_L), (0, key)])

    def test_disconnect_exits_0(self):
        self.session.choose('Disconnect')
        self.assertEqual(self.session.viewer.wait(), 0)


class Clipboard(unittest.TestCase):
    """Cut text travels as Latin-1; the local clipboard holds UTF-8."""

    def setUp(self):
        self.session = harness.connect(self, desktop=(64, 48))
        self.server = self.session.server
        self.screen = self.session.screen

    def test_local_to_remote(self):
        cases = [
            ('hello', b'hello'),
            ('été', b'\xe9t\xe9'),
            ('1 € 2', b'1 ? 2'),         # outside Latin-1
        ]
        for text, latin1 in cases:
            with self.subTest(text=text):
                self.screen.set_clipboard(text.encode('utf-8'))
                mark = self.server.mark()
                self.session.choose('Clipboard: local -> remote')
                sent = self.server.wait_record('ClientCutText', since=mark)
                self.assertEqual(bytes.fromhex(sent[0]['hex']), latin1)

    def test_empty_clipboard_sends_nothing(self):
        mark = self.server.mark()
        self.session.choose('Clipboard: local -> remote')
        time.sleep(1)
        self.assertEqual(self.server.records('ClientCutText', mark), [])
        self.assertTrue(self.session.viewer.alive())

    def test_remote_to_local(self):
        # Before any cut text the item must not fail.
        self.session.choose('Clipboard: local <- remote')
        self.assertTrue(self.session.viewer.alive())
        cases = [
            (b'plain', 'plain'),
            (b'\xe9t\xe9', 'été'),
            (b'ab\0cd', 'ab'),           # kept up to the first NUL
        ]
        for latin1, text in cases:
            with self.subTest(text=text):
                self.server.command('cuttext ' + latin1.hex())
                self.session.choose_until('Clipboard: local <- remote',
                                          lambda: self.screen.clipboard_bytes() == text.encode(),
                                          'clipboard %r' % text)


class Ending(unittest.TestCase):
    def test_closing_the_window_exits_0(self):
        session = harness.connect(self)
        xlib = harness.XClient(session.screen.name)
        self.addCleanup(xlib.close)
        xlib.delete_window(session.window)
        self.assertEqual(session.viewer.wait(), 0)

    def test_server_going_away_exits_0(self):
        session = harness.connect(self)
        session.server.command('close')
        status, _ = session.viewer.finish(session.screen)
        self.assertEqual(status, 0)


if __name__ == '__main__':
    unittest.main()
