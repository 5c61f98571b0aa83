"""storm-touchvane: touchvane -f, isolated and recorded by the uinput
stand-in, on a line that this script plays itself: a panel that answers
every command byte with 0xFA, stops reporting between 0xF5 and 0xF4 and
reports a finger every 10 ms; a PS/2 mouse on the same line that moves by
-6..6 in both axes (0xFA, 0xFE and 0xFC among its bytes) about every 10 ms;
taps and presses of 50-500 ms at random places.  Each scenario runs
STORM_RUNS times (default 20) for STORM_SECONDS (default 4) each:

  signals        SIGUSR1 every 20-200 ms
  back-to-back   the same, with packets written back to back, no pause
  noise-0.1      0.1 % of the bytes dropped or a random byte put in, and a
                 SIGUSR1 every 0.5-1.5 s
  noise-1        the same at 1 %
  busy-core      no signals; a SCHED_FIFO burner on the daemon's CPU in
                 bursts of 10-120 ms

At the end of a run the finger lifts, the line rests 1.5 s, and a last tap
and move must come through within 5 s (else the run counts as a hang).
Counted from the recording, against what was played:

  hang           the last tap or move did not come
  left down      a gesture that found the button still down (fewer presses
                 than gestures played), or a button still down at the end
  invented       a pointer position that no packet played gives, or a press
                 beyond the gestures played
  mouse altered  a mouse frame that is no move played; with buttons set
  mismatch       "panel initialization failed" lines

Run on demand, e.g.  cmake --build build/release --target storm-touchvane
STORM_SCENARIOS picks scenarios (comma-separated).
"""

import os
import random
import signal
import threading
import time
import tty

from testbed import touchvane

RUNS = int(os.environ.get('STORM_RUNS', '20'))
SECONDS = float(os.environ.get('STORM_SECONDS', '4'))
SCENARIOS = {
    'signals': dict(signals=(0.02, 0.2)),
    'back-to-back': dict(signals=(0.02, 0.2), pace=0),
    'noise-0.1': dict(noise=0.001, signals=(0.5, 1.5)),
    'noise-1': dict(noise=0.01, signals=(0.5, 1.5)),
    'busy-core': dict(burner=True),
}
PICKED = [s for s in os.environ.get('STORM_SCENARIOS', ','.join(SCENARIOS)).split(',') if s]


class Line:
    """The master side of a pty: the panel's and the mouse's bytes go out
    through one writer, the daemon's commands are answered at once."""

    def __init__(self, rng, noise):
        self.master, slave = os.openpty()
        tty.setraw(self.master)
        self.path = os.ttyname(slave)
        self.slave = slave
        self.rng, self.noise = rng, noise
        self.lock = threading.Lock()
        self.reporting = True
        self.received = 0
        self.closed = False
        threading.Thread(target=self.answer, daemon=True).start()

    def write(self, data, noisy=True):
        out = bytearray()
        for byte in data:
            if noisy and self.noise and self.rng.random() < self.noise:
                if self.rng.random() < 0.5:
                    continue  # lost
                out.append(self.rng.randrange(256))  # one put in before it
            out.append(byte)
        with self.lock:
            if not self.closed:
                os.write(self.master, bytes(out))

    def answer(self):
        while True:
            try:
                data = os.read(self.master, 64)
            except OSError:
                return
            for byte in data:
                self.received += 1
                if byte == 0xF5:
                    self.reporting = False
                self.write(b'\xfa\x00' if byte == 0xF2 else b'\xfa', noisy=False)
                if byte == 0xF4:
                    self.reporting = True

    def close(self):
        with self.lock:
            self.closed = True
        os.close(self.master)
        os.close(self.slave)


def mouse_packet(dx, dy):
    return bytes([0x08 | (0x10 if dx < 0 else 0) | (0x20 if dy < 0 else 0), dx & 0xFF, dy & 0xFF])


def touch_packet(click, a, b):
    return bytes([click, a // 127, a % 127, b // 127, b % 127])


class Storm:
    def __init__(self, rng, line, pace):
        self.rng, self.line, self.pace = rng, line, pace
        self.positions = set()  # (X, Y) of every touch packet played, direction 0
        self.moves = set()      # (REL_X, REL_Y) of every move played
        self.gestures = 0
        self.stop = threading.Event()

    def touch(self, click, a, b):
        self.positions.add((a, 2175 - b))
        self.line.write(touch_packet(click, a, b))

    def move(self, dx, dy):
        self.moves.add((dx, -dy))
        self.line.write(mouse_packet(dx, dy))

    def play(self, mouse):
        rng = self.rng
        while not self.stop.is_set():
            a, b = rng.randrange(100, 1900), rng.randrange(100, 1900)
            down_until = time.monotonic() + rng.uniform(0.05, 0.5)
            touched = False
            while time.monotonic() < down_until and not self.stop.is_set():
                if self.line.reporting:
                    if not touched:
                        self.gestures += 1
                    touched = True
                    self.touch(0x81, a, b)
                    a, b = min(a + rng.randrange(-2, 3), 2000), min(b + rng.randrange(-2, 3), 2000)
                if mouse:
                    self.move(rng.randrange(-6, 7), rng.randrange(-6, 7))
                time.sleep(0.01 if self.pace else 0.001)
            if touched and self.line.reporting:
                self.touch(0x80, a, b)  # a lift while not reporting is lost, as on the panel
            # A finger comes back after 150 ms at the soonest.
            rest_until = time.monotonic() + rng.uniform(0.15, 0.4)
            while time.monotonic() < rest_until and not self.stop.is_set():
                if mouse:
                    self.move(rng.randrange(-6, 7), rng.randrange(-6, 7))
                time.sleep(0.01 if self.pace else 0.001)


def burn(cpu, stop):
    """SCHED_FIFO bursts on one CPU, in a child process."""
    pid = os.fork()
    if pid:
        return pid
    try:
        os.sched_setaffinity(0, {cpu})
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
        rng = random.Random()
        while True:
            end = time.monotonic() + rng.uniform(0.01, 0.12)
            while time.monotonic() < end:
                pass
            time.sleep(rng.uniform(0.05, 0.3))
    finally:
        os._exit(0)


def analyse(recording, storm, err, mouse):
    counts = dict.fromkeys(('hang', 'left down', 'invented', 'mouse altered', 'mismatch'), 0)
    buttons = {0x110: 0, 0x111: 0}
    x = y = None
    presses = 0
    for type_, code, value in recording.events(1):
        if type_ == 3:
            x, y = (value, y) if code == 0 else (x, value)
            if code == 1 and (x, y) not in storm.positions:
                counts['invented'] += 1
        elif type_ == 1 and code in buttons:
            presses += code == 0x110 and value == 1 and buttons[code] == 0
            buttons[code] = value
    # Each gesture played, and the last tap, is one press; a gesture that
    # found the button still down became a drag of the one before.
    played = storm.gestures + 1
    counts['left down'] = max(0, played - presses) + sum(buttons.values())
    counts['invented'] += max(0, presses - played)
    if mouse:
        for frame in recording.frames(2):
            values = dict(item.split(' ') for item in frame if ' ' in item)
            move = (int(values.get('REL_X', 0)), int(values.get('REL_Y', 0)))
            pressed = any(values.get(b) == '1' for b in ('BTN_LEFT', 'BTN_MIDDLE', 'BTN_RIGHT'))
            if pressed or (move not in storm.moves and move != (3, -3)):
                counts['mouse altered'] += 1
    counts['mismatch'] = err.count('panel initialization failed')
    return counts


def one_run(scenario, seed, mouse):
    rng = random.Random(seed)
    settings = SCENARIOS[scenario]
    with touchvane.Sandbox() as box:
        line = Line(rng, settings.get('noise', 0))
        box.write_config(touchvane.config_text(psmouse=1 if mouse else 0))
        daemon = box.start(['-f', '-s', line.path])
        daemon.wait_output('psmouse: PS/2 Generic Mouse\n' if mouse else 'pannel initialized\n',
                           timeout=20)
        time.sleep(0.3)
        storm = Storm(rng, line, settings.get('pace', 0.001))
        player = threading.Thread(target=storm.play, args=(mouse,))
        player.start()
        burner = None
        if settings.get('burner'):
            cpu = sorted(os.sched_getaffinity(0))[-1]
            os.sched_setaffinity(daemon.pid, {cpu})
            burner = burn(cpu, storm.stop)
        end = time.monotonic() + SECONDS
        while time.monotonic() < end:
            if 'signals' in settings:
                time.sleep(rng.uniform(*settings['signals']))
                daemon.signal(signal.SIGUSR1)
            else:
                time.sleep(0.05)
        storm.stop.set()
        player.join()
        if burner:
            os.kill(burner, signal.SIGKILL)
            os.waitpid(burner, 0)
        time.sleep(1.5)
        line.noise = 0
        before = len(daemon.recording().frames())
        for _ in range(5):
            storm.touch(0x81, 1234, 2175 - 1567)
            time.sleep(0.01)
        storm.touch(0x80, 1234, 2175 - 1567)
        if mouse:
            line.write(mouse_packet(3, 3), noisy=False)
        hang = False
        try:
            daemon.wait_recording(
                lambda r: any('ABS_X 1234' in f for f in r.frames()[before:])
                and 'BTN_LEFT 0' in r.frames()[-1]
                and (not mouse or r.frames(2)[-1:] == [['BTN_LEFT 0', 'BTN_MIDDLE 0', 'BTN_RIGHT 0',
                                                        'REL_X 3', 'REL_Y -3', 'SYN']]),
                timeout=5, what='the last tap')
        except AssertionError:
            hang = True
        daemon.signal(signal.SIGTERM)
        status, _, err = daemon.finish(timeout=10)
        counts = analyse(daemon.recording(), storm, err, mouse)
        counts['hang'] = int(hang or status != 1)
        line.close()
        return counts, storm.gestures, len(storm.moves)


def main():
    print('touchvane storm: %d runs per scenario, %.1f s each' % (RUNS, SECONDS))
    total_runs = 0
    for scenario in PICKED:
        sums = {}
        faulty = gestures = 0
        for run in range(RUNS):
            counts, played, _ = one_run(scenario, run, mouse=True)
            gestures += played
            faulty += any(counts.values())
            for key, value in counts.items():
                sums[key] = sums.get(key, 0) + value
            total_runs += 1
        print('%-13s %3d runs  %5d gestures  faulty runs %3d  %s' % (
            scenario, RUNS, gestures, faulty,
            '  '.join('%s %d' % item for item in sums.items())), flush=True)
    print('%d runs in all' % total_runs)


if __name__ == '__main__':
    main()
