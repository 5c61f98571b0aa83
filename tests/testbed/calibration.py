"""touchcal on a whole terminal in qemu, driven as a technician drives it:
started from a shell on the terminal, its targets seen on qemu's screen and
touched on the panel (panel-sim on the guest's second serial port) where a
panel mounted its own way round reads a finger on them, then taps on the
remote desktop until the restarted daemon's pointer carries them.

    from testbed import calibration
    calibration.start(machine)                 # touchcal on :0, its output in OUT
    centre = calibration.touch_targets(machine, panel, screen, direction, edges, size)
    calibration.hold(panel, centre)            # the confirming touch, resting
    panel.cmd('release-ab %d %d' % centre)
    lines = calibration.tap(panel, server, reading, timeout)   # the tap's events

screen() gives qemu's screen as (width, height, rgb bytes); direction and
edges are the panel's true mounting, (xmin, xmax, ymin, ymax) under it.
"""

import itertools
import time

import testbed
from testbed.desktop import buttons
from touchcal.harness import panel_reading

OUT = '/tmp/touchcal.out'


def targets(size):
    """touchcal's targets on a screen of size: an eighth of it in from the
    edges, in the order it shows them, then the middle."""
    width, height = size
    left, top = width // 8, height // 8
    right, bottom = width - left - 1, height - top - 1
    return [(left, top), (right, top), (right, bottom), (left, bottom), (width // 2, height // 2)]


def target_shown(shot, spot, gone=None):
    """True when shot shows touchcal's target at spot (the white arms of its
    cross, black between them and around it), and no longer the one at
    gone."""
    width, _, pixels = shot

    def colour(x, y):
        return pixels[(y * width + x) * 3:(y * width + x) * 3 + 3]
    x, y = spot
    arms = [(x - 24, y), (x + 24, y), (x, y - 24), (x, y + 24)]
    # Not just below and right of the middle, where the pointer's arrow
    # lies when it rests on the spot (the middle target, before any touch).
    off_arms = [(x + dx, y + dy) for dx in (-10, 10, -40, 40) for dy in (-10, 10, -40, 40)
                if abs(dx) == abs(dy) and (dx, dy) != (10, 10)]
    return (all(colour(*p) == b'\xff\xff\xff' for p in arms)
            and all(colour(*p) == b'\x00\x00\x00' for p in off_arms)
            and not (gone and colour(gone[0] + 24, gone[1]) == b'\xff\xff\xff'))


def start(machine):
    """touchcal on the kiosk's display, as root from the terminal's shell;
    what it says, and its exit status, in OUT."""
    machine.output('(DISPLAY=:0 XAUTHORITY=/run/touchterm/Xauthority touchcal '
                   '> %s 2>&1; echo "exit status $?" >> %s) > /dev/null 2>&1 &' % (OUT, OUT))


def output(machine):
    return machine.run('cat %s' % OUT)[1]


def _targets_named(machine):
    """How many targets touchcal has named so far (one more for each touch
    it took, refused or not)."""
    return output(machine).count('touch the target at')


def touch_targets(machine, panel, screen, direction, edges, size):
    """Touches the four corner targets as each shows, and waits for the
    middle one; gives the panel's readings for it (the confirming touch,
    left to the caller)."""
    previous = None
    spots = targets(size)
    for spot in spots:
        testbed.wait_until(lambda: target_shown(screen(), spot, previous), 60,
                           what='the target at %d,%d' % spot, interval=0.5)
        a, b = panel_reading(spot, direction, edges, size)
        if spot != spots[-1]:
            # Tapped again when touchcal took nothing of it: a busy guest's
            # serial line may split a packet, which the daemon drops as
            # damaged, and a finger taps again.
            named = _targets_named(machine)
            for _ in range(3):
                panel.cmd('touch-ab %d %d' % (a, b))
                panel.cmd('release-ab %d %d' % (a, b))
                try:
                    testbed.wait_until(lambda: _targets_named(machine) > named, 10,
                                       what='touchcal taking the touch', interval=0.5)
                    break
                except AssertionError:
                    pass
        previous = spot
    return a, b


def hold(panel, reading, seconds=2):
    """A finger resting at reading, its packets repeated as a panel sends
    them (the daemon makes a right click of it)."""
    for _ in range(int(seconds * 10)):
        panel.cmd('touch-ab %d %d' % reading)
        time.sleep(0.1)


def tap(panel, server, reading, timeout):
    """Taps at reading until the tap reaches server (its press and release);
    gives the lines of road-probe watch since.  The first tap after touchcal
    waits for the X server to take the restarted daemon's pointer through
    udev.  A tap made before that leaves its position in the kernel's
    device, and the kernel passes on no position equal to the one it holds:
    the same tap again would be a press without a position, at wherever the
    X pointer was.  So each try is one reading (well under a pixel) away
    from the last, as two touches of a finger are."""
    a, b = reading
    tapped = server.mark()
    tries = itertools.count()

    def arrived():
        nudge = next(tries) % 2
        panel.cmd('touch-ab %d %d' % (a + nudge, b + nudge))
        panel.cmd('release-ab %d %d' % (a + nudge, b + nudge))
        try:
            return testbed.wait_until(
                lambda: len(buttons(server.since(tapped))) >= 2
                and server.since(tapped), 3, what='the tap', interval=0.1)
        except AssertionError:
            return None
    return testbed.wait_until(arrived, timeout, what='the tap at %d,%d' % reading, interval=0)
