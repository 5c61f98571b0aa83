"""Pointer, buttons and keys from the viewer's display to the server."""

import time
import unittest

import harness


def pointer_events(server, since):
    return [(int(r['mask']), int(r['x']), int(r['y']))
            for r in server.records('PointerEvent', since)]


class Pointer(unittest.TestCase):
    def setUp(self):
        self.session = harness.connect(self, desktop=(64, 48))
        self.server = self.session.server

    def move(self, x, y):
        ox, oy = self.session.origin
        self.session.screen.xdotool('mousemove', ox + x, oy + y)

    def test_button_mask_is_the_state_after_each_event(self):
        self.move(30, 20)
        self.server.wait_record('PointerEvent', where=lambda r: r['x'] == '30' and r['y'] == '20')
        steps = [
            # xdotool action, button mask sent
            ('mousedown 1', 1), ('mousedown 3', 5), ('mouseup 1', 4), ('mousedown 2', 6),
            ('mouseup 3', 2), ('mouseup 2', 0),
        ]
        for action, mask in steps:
            with self.subTest(action=action):
                mark = self.server.mark()
                self.session.screen.xdotool(*action.split())
                self.server.wait_record('PointerEvent', since=mark)
                time.sleep(0.1)
                self.assertEqual(pointer_events(self.server, mark), [(mask, 30, 20)])
        # The wheel is never reported (GTK turns it into scroll events).
        mark = self.server.mark()
        self.session.screen.xdotool('click', 4, 'click', 5)
        time.sleep(0.5)
        self.assertEqual(pointer_events(self.server, mark), [])

    def test_quick_taps_keep_their_press_and_place(self):
        # Each tap is over, its release queued, before the viewer handles
        # its press; the pointer has moved on to the next one.
        taps = [(10, 10), (40, 30), (20, 40), (60, 5), (5, 45), (33, 33)]
        ox, oy = self.session.origin
        moves_and_clicks = []
        for x, y in taps:
            moves_and_clicks += ['mousemove', ox + x, oy + y, 'click', 1]
        mark = self.server.mark()
        self.session.screen.xdotool(*moves_and_clicks)
        self.server.wait_record('PointerEvent', since=mark,
                                where=lambda r: (r['x'], r['y']) == ('33', '33'))
        time.sleep(0.5)
        events = pointer_events(self.server, mark)
        # Motion between them reports the pointer as queried, whenever that
        # happens: the taps must be there in order, whatever comes between.
        remaining = iter(events)
        taps_sent = all(tap in remaining for tap in
                        [(mask, x, y) for x, y in taps for mask in (1, 0)])
        self.assertTrue(taps_sent, events)

    def test_motion_reports_where_the_pointer_is(self):
        self.move(1, 1)
        self.server.wait_record('PointerEvent', where=lambda r: r['x'] == '1')
        mark = self.server.mark()
        path = [(5, 5), (40, 30), (63, 47), (12, 9)]
        for x, y in path:
            self.move(x, y)
        self.server.wait_record('PointerEvent', since=mark,
                                where=lambda r: (r['x'], r['y']) == ('12', '9'))
        self.session.screen.xdotool('mousedown', 1)
        self.move(20, 40)
        self.server.wait_record('PointerEvent', since=mark,
                                where=lambda r: (r['mask'], r['x'], r['y']) == ('1', '20', '40'))
        self.session.screen.xdotool('mouseup', 1)
        events = pointer_events(self.server, mark)
        visited = set(path) | {(20, 40)}
        self.assertTrue(all((x, y) in visited for _, x, y in events), events)


class Keys(unittest.TestCase):
    def test_keysym_filter_end_to_end(self):
        session = harness.connect(self, desktop=(64, 48))
        session.screen.focus(session.window)
        shift = 0xffe1
        cases = [
            # xdotool arguments, key events sent, keysym logged as unknown
            ('a', [(1, 0x61), (0, 0x61)], None),
            ('eacute', [(1, 0xe9), (0, 0xe9)], None),
            ('BackSpace', [(1, 0xff08), (0, 0xff08)], None),
            ('KP_Enter', [(1, 0xff8d), (0, 0xff8d)], None),
            ('F12', [(1, 0xffc9), (0, 0xffc9)], None),
            ('Super_L', [(1, 0xffeb), (0, 0xffeb)], None),
            ('Delete', [(1, 0xffff), (0, 0xffff)], None),
            # Shift+Tab is ISO_Left_Tab, also when Tab is let go first.
            ('keydown shift key Tab keyup shift', [(1, shift), (1, 0), (0, 0), (0, shift)],
             0xfe20),
            # A key's release is that of what its press sent, whatever the
            # modifiers make of it by then: Shift let go before the key.
            ('keydown shift keydown 1 keyup shift keyup 1',
             [(1, shift), (1, 0x21), (0, shift), (0, 0x21)], None),
            ('keydown shift keydown Tab keyup shift keyup Tab',
             [(1, shift), (1, 0), (0, shift), (0, 0)], 0xfe20),
            ('ISO_Level3_Shift', [(1, 0), (0, 0)], 0xfe03),
            ('KP_Home', [(1, 0), (0, 0)], 0xff95),
            ('Linefeed', [(1, 0), (0, 0)], 0xff0a),
        ]
        for keys, sent, unknown in cases:
            with self.subTest(keys=keys):
                mark = session.server.mark()
                session.screen.xdotool(*(keys.split() if ' ' in keys else ['key', keys]))
                session.server.wait_record('KeyEvent', count=len(sent), since=mark)
                time.sleep(0.1)
                self.assertEqual(harness.key_events(session.server.records('KeyEvent', mark)),
                                 sent)
                if unknown is not None:
                    session.viewer.wait_output('Unknown keysym: %d\n' % unknown)
        log = session.viewer.stdout()
        # Once for each press and release outside the set; the last Tab
        # release is Tab again.
        self.assertEqual(log.count('Unknown keysym: '), 2 * 4 + 1, log)

    def test_a_repeating_key_changed_by_shift_is_let_go_on_the_server(self):
        # 1 held until it repeats, Shift pressed: the repeats read exclam
        # and so does the release.  However many repeats the load allows,
        # the server must see a release only for a key it holds, and hold
        # none at the end.
        session = harness.connect(self, desktop=(64, 48))
        session.screen.focus(session.window)
        mark = session.server.mark()
        session.screen.xdotool('keydown', '1', 'sleep', '1', 'keydown', 'shift', 'sleep', '1',
                               'keyup', '1', 'keyup', 'shift')
        session.server.wait_record('KeyEvent', since=mark, where=lambda r: (
            r['down'], int(r['key'], 16)) == ('0', 0xffe1))
        time.sleep(0.1)
        events = harness.key_events(session.server.records('KeyEvent', mark))
        held = set()
        for pressed, key in events:
            if pressed:
                held.add(key)
            else:
                self.assertIn(key, held, events)
                held.discard(key)
        self.assertEqual(held, set(), events)
        self.assertIn((1, 0x21), events)



if __name__ == '__main__':
    unittest.main()
