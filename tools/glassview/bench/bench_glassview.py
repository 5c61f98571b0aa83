#!/usr/bin/python3
"""Frame rate and CPU cost of glassview beside TigerVNC's vncviewer.

    cmake --build BUILD --target bench-glassview
    (or: PYTHONPATH=tests GLASSVIEW=... RFB_TEST_SERVER=... \
         python3 tools/glassview/bench/bench_glassview.py [seconds])

The test server streams full-screen 1024x768 frames, a new one as soon as
the previous update has gone out, in raw and in ZRLE; each viewer runs on its
own 1280x1024 Xvfb, alone, and is measured over the same interval: frames
the server sent, CPU seconds of the viewer and of its X server (which does
the drawing).  Then the CPU a viewer burns while connected to a quiet
server.  Prints a table and the glassview/vncviewer ratios."""

import os
import subprocess
import sys
import time
import unittest

from glassview import harness

TICK = os.sysconf('SC_CLK_TCK')
SECONDS = float(sys.argv[1]) if len(sys.argv) > 1 else 8.0
IDLE_SECONDS = 5.0


def cpu_seconds(pid):
    """User and system CPU of a process, all its threads, in seconds."""
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def viewer_command(name, encoding, port):
    if name == 'glassview':
        return [harness.GLASSVIEW, '--', '-encodings', encoding.lower(),
                harness.address_of(port)]
    return ['vncviewer', '-PreferredEncoding=' + encoding, '-AutoSelect=0', '-FullColor=1',
            '-NoJPEG=1', '-RemoteResize=0', '-Shared=1', '127.0.0.1::%d' % port]


class Bench(unittest.TestCase):
    def run_viewer(self, name, encoding):
        bed = harness.Bed(self)
        screen = bed.xvfb(1280, 1024)
        server = bed.test_server((1024, 768))
        env = dict(os.environ)
        env.update(screen.env())
        env['GTK2_RC_FILES'] = bed.gtkrc()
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
                    cpu_seconds(screen.proc.pid))
        t0, f0, c0, x0 = sample()
        time.sleep(SECONDS)
        t1, f1, c1, x1 = sample()
        server.command('stream off')
        time.sleep(1)
        i0, iv0 = time.monotonic(), cpu_seconds(viewer.pid)
        time.sleep(IDLE_SECONDS)
        i1, iv1 = time.monotonic(), cpu_seconds(viewer.pid)
        self.assertIsNone(viewer.poll(), '%s ended during the run' % name)
        bed.close()
        frames = max(f1 - f0, 1)
        return {'fps': frames / (t1 - t0), 'cpu': (c1 - c0) / frames,
                'x': (x1 - x0) / frames, 'idle': (iv1 - iv0) / (i1 - i0)}

    def test_bench(self):
        results = {}
        for encoding in ('Raw', 'ZRLE'):
            for name in ('glassview', 'vncviewer'):
                results[name, encoding] = self.run_viewer(name, encoding)
        print('\n%-10s %-5s %8s %16s %16s %12s' % ('viewer', 'enc', 'frames/s',
                                                  'viewer ms/frame', 'Xvfb ms/frame',
                                                  'idle CPU %'))
        for (name, encoding), r in results.items():
            print('%-10s %-5s %8.1f %16.2f %16.2f %12.2f' % (
                name, encoding, r['fps'], 1000 * r['cpu'], 1000 * r['x'], 100 * r['idle']))
        print('\nglassview / vncviewer:')
        for encoding in ('Raw', 'ZRLE'):
            g, v = results['glassview', encoding], results['vncviewer', encoding]
            ratio = lambda key: g[key] / v[key] if v[key] else float('inf')
            print('  %-5s frames/s %.2f, viewer CPU per frame %.2f, Xvfb CPU per frame %.2f, '
                  'idle CPU %.2f' % (encoding, ratio('fps'), ratio('cpu'), ratio('x'),
                                     ratio('idle')))


if __name__ == '__main__':
    unittest.main(argv=sys.argv[:1], verbosity=0)
