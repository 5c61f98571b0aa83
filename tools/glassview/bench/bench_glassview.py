#!/usr/bin/python3
"""Frame rate and CPU cost of glassview beside TigerVNC's vncviewer.

    cmake --build BUILD --target bench-glassview
    (or: PYTHONPATH=tests GLASSVIEW=... RFB_TEST_SERVER=... \
         python3 tools/glassview/bench/bench_glassview.py [seconds])
    GLASSVIEW_BASELINE=... adds another glassview build (say, the last
    release) to the same run, as "baseline".

The test server streams full-screen 1024x768 frames, a new one as soon as
the previous update has gone out, in raw, hextile, ZRLE and Tight (without
JPEG); each viewer runs on its own 1280x1024 Xvfb of 24 and of 16 bits,
alone, and is measured over the same interval: frames the server sent, CPU
seconds of the viewer and of its X server (which does the drawing), how
often the viewer woke up per frame, and whether the viewer's frame buffer
is in memory it shares with the X server (a System V segment of at least
the frame's size in its address space).
Then, once per display depth, connected to a quiet server, the CPU a viewer
burns and how often it wakes up (its context switches).  Prints a table and
the glassview/vncviewer ratios."""

import os
import subprocess
import sys
import time
import unittest

from glassview import harness

SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 8.0
IDLE_SECONDS = 10.0


def tasks(pid):
    return ['/proc/%d/task/%s' % (pid, tid) for tid in os.listdir('/proc/%d/task' % pid)]


def cpu_seconds(pid):
    """CPU time of a process, all its threads, in seconds (the scheduler's
    nanosecond count, not clock ticks: an idle viewer uses less than one)."""
    total = 0
    for task in tasks(pid):
        with open(task + '/schedstat') as f:
            total += int(f.read().split()[0])
    return total / 1e9


def wake_ups(pid):
    """Context switches of a process, all its threads: each sleep that ends
    is one."""
    total = 0
    for task in tasks(pid):
        with open(task + '/status') as f:
            total += sum(int(line.split()[1]) for line in f
                         if line.startswith(('voluntary_ctxt_switches',
                                             'nonvoluntary_ctxt_switches')))
    return total


def shared_frame_buffer(pid, size):
    """Whether a System V shared-memory segment of at least size bytes is
    mapped into the process."""
    with open('/proc/%d/maps' % pid) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 6 and fields[5].startswith('/SYSV'):
                start, end = (int(v, 16) for v in fields[0].split('-'))
                if end - start >= size:
                    return True
    return False


ENCODINGS = ('Raw', 'Hextile', 'ZRLE', 'Tight')
DEPTHS = (24, 16)
BASELINE = os.environ.get('GLASSVIEW_BASELINE')
VIEWERS = ('glassview',) + (('baseline',) if BASELINE else ()) + ('vncviewer',)


def viewer_command(name, encoding, port):
    if name in ('glassview', 'baseline'):
        program = BASELINE if name == 'baseline' else harness.GLASSVIEW
        return [program, '--', '-encodings', encoding.lower(),
                harness.address_of(port)]
    return ['vncviewer', '-PreferredEncoding=' + encoding, '-AutoSelect=0', '-FullColor=1',
            '-NoJPEG=1', '-RemoteResize=0', '-Shared=1', '127.0.0.1::%d' % port]


class Bench(unittest.TestCase):
    def run_viewer(self, name, encoding, depth, idle):
        bed = harness.Bed(self)
        screen = bed.xvfb(1280, 1024, depth=depth)
        server = bed.test_server((1024, 768))
        env = dict(os.environ)
        env.update(screen.env())
        # GTK's stock theme, as a user has it (its 2-pixel viewport frame
        # still leaves the 1024x768 desktop whole on this screen).
        env.pop('GTK2_RC_FILES', None)
        env.pop('GTK_MODULES', None)
        viewer = bed.spawn(viewer_command(name, encoding, server.port), env=env,
                           stdout=subprocess.DEVNULL, stderr_name='viewer.err')
        server.wait_record('FramebufferUpdateRequest', count=2, timeout=60)
        time.sleep(1)
        server.command('stream on')
        time.sleep(1)

        def sample():
            server.command('stats')
            frames = int(next(l for l in reversed(server.lines) if l.startswith('frames ')
                              ).split()[1])
            return (time.monotonic(), frames, cpu_seconds(viewer.pid),
                    cpu_seconds(screen.proc.pid), wake_ups(viewer.pid))
        t0, f0, c0, x0, s0 = sample()
        time.sleep(SECONDS)
        t1, f1, c1, x1, s1 = sample()
        shared = shared_frame_buffer(viewer.pid, 1024 * 768 * (4 if depth == 24 else 2))
        server.command('stream off')
        result = {'shared': shared, 'idle': None, 'wakes': None}
        if idle:
            time.sleep(1)
            i0, iv0, w0 = time.monotonic(), cpu_seconds(viewer.pid), wake_ups(viewer.pid)
            time.sleep(IDLE_SECONDS)
            i1, iv1, w1 = time.monotonic(), cpu_seconds(viewer.pid), wake_ups(viewer.pid)
            result.update(idle=(iv1 - iv0) / (i1 - i0), wakes=(w1 - w0) / (i1 - i0))
        self.assertIsNone(viewer.poll(), '%s ended during the run' % name)
        bed.close()
        frames = max(f1 - f0, 1)
        result.update(fps=frames / (t1 - t0), cpu=(c1 - c0) / frames, x=(x1 - x0) / frames,
                      frame_wakes=(s1 - s0) / frames)
        return result

    def test_bench(self):
        results = {}
        for depth in DEPTHS:
            for encoding in ENCODINGS:
                for name in VIEWERS:
                    results[name, encoding, depth] = self.run_viewer(
                        name, encoding, depth, idle=encoding == ENCODINGS[0])
        print('\n%-10s %5s %-7s %8s %16s %16s %12s %7s %11s %13s' % (
            'viewer', 'depth', 'enc', 'frames/s', 'viewer ms/frame', 'Xvfb ms/frame',
            'wakes/frame', 'shared', 'idle CPU %', 'idle wakes/s'))
        for (name, encoding, depth), r in results.items():
            idle = ('%11.3f %13.1f' % (100 * r['idle'], r['wakes'])
                    if r['idle'] is not None else '%11s %13s' % ('-', '-'))
            print('%-10s %5d %-7s %8.1f %16.2f %16.2f %12.1f %7s %s' % (
                name, depth, encoding, r['fps'], 1000 * r['cpu'], 1000 * r['x'],
                r['frame_wakes'], 'yes' if r['shared'] else 'no', idle))
        print('(at rest a viewer should stay below 0.1 % CPU and 20 wake-ups a second)')
        print('\nglassview / vncviewer (goal: viewer CPU per frame at most 0.5 on raw and '
              'hextile, 1.0 on ZRLE and Tight):')
        for depth in DEPTHS:
            for encoding in ENCODINGS:
                g = results['glassview', encoding, depth]
                v = results['vncviewer', encoding, depth]
                ratio = lambda key: g[key] / v[key] if v[key] else float('inf')
                print('  %2d bits %-7s frames/s %.2f, viewer CPU per frame %.2f, '
                      'Xvfb CPU per frame %.2f' % (depth, encoding, ratio('fps'), ratio('cpu'),
                                                   ratio('x')))


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=0)
