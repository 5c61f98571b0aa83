"""Boots Debian's kernel in qemu with touchvane inside, to try the daemon by
hand on the real uinput, evdev, 8250 and serio_raw drivers.

    tools/touchvane/try-in-vm BUILD_DIR [--arch amd64|i386] [--cache DIR]

BUILD_DIR is a build tree (build/release for the x86_64 daemon, build/m32
for the 32-bit one, which runs on both kernels; i386 needs the 32-bit
build).  The guest's console takes over this terminal (Ctrl-A X ends qemu,
as does "poweroff -f" in the guest); its /dev/ttyS1 is wired to a panel
simulator on this machine, whose commands (see tools/README.md) go
through a FIFO from a second terminal:

    echo 'tap 500 700' > /tmp/try-in-vm-XXXX/panel

In the guest, as the console's banner repeats:

    stty -F /dev/ttyS1 raw -echo        # the daemon makes it raw too, but keeps its speed
    touchvane -f -s /dev/ttyS1 &
    evdev-probe watch touchvane         # the pointer's events, as evdev has them

and /dev/serio_raw0 is qemu's PS/2 mouse on the i8042 AUX port, for
psmouse=1 in /etc/touchvane.conf (-s /dev/serio_raw0).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading

from terminal.vm import vm

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

BANNER = r'''echo
echo "  stty -F /dev/ttyS1 raw -echo; touchvane -f -s /dev/ttyS1 &"
echo "  evdev-probe watch touchvane"
echo "  panel commands from the host: echo 'tap 500 700' > %s"
echo
'''


def is_32_bit(program):
    with open(program, 'rb') as f:
        return f.read(5)[4] == 1


def main():
    parser = argparse.ArgumentParser(prog='try-in-vm', description=__doc__.split('\n\n')[0])
    parser.add_argument('build_dir')
    parser.add_argument('--arch', choices=sorted(vm.ARCHES), default='amd64')
    parser.add_argument('--cache', default=vm.default_cache(SOURCE_DIR))
    args = parser.parse_args()

    build = os.path.abspath(args.build_dir)
    touchvane = os.path.join(build, 'touchvane', 'touchvane')
    probe = os.path.join(build, 'tools', 'terminal', 'vm', 'evdev-probe')
    panel_sim = os.path.join(build, 'tools', 'touchvane', 'panel_sim', 'panel-sim')
    for path in (touchvane, probe, panel_sim):
        if not os.path.exists(path):
            sys.exit('%s is missing: build %s first' % (path, build))
    if args.arch == 'i386' and not is_32_bit(touchvane):
        sys.exit('the i386 kernel needs the 32-bit daemon: use build/m32')
    problem = vm.qemu_missing(args.arch)
    if problem:
        sys.exit(problem)

    work = tempfile.mkdtemp(prefix='try-in-vm-')
    fifo = os.path.join(work, 'panel')
    os.mkfifo(fifo)
    kernel = vm.fetch_kernel(args.arch, args.cache)
    image = vm.Initramfs(kernel)
    image.add_modules(['uinput', 'evdev', 'serio_raw'])
    image.add_program(touchvane, '/bin/touchvane')
    image.add_program(probe, '/bin/evdev-probe')
    image.add_init_lines(['echo -n serio_raw > /sys/bus/serio/devices/serio1/drvctl',
                          BANNER % fifo])
    image.write(os.path.join(work, 'initrd'))

    # Opened for reading and writing, the FIFO never reports an end of input.
    commands = os.open(fifo, os.O_RDWR)
    panel = subprocess.Popen([panel_sim, '--log', os.path.join(work, 'panel.log')],
                             stdin=commands, stdout=subprocess.PIPE, text=True)
    line = panel.stdout.readline().strip()
    threading.Thread(target=panel.stdout.read, daemon=True).start()  # its replies
    try:
        machine = vm.Machine(kernel, work, serial1=line, interactive=True)
        print('kernel %s; panel simulator on %s; Ctrl-A X ends qemu' % (kernel.package, line))
        machine.start()
        machine.process.wait()
    finally:
        panel.kill()
        panel.wait()
        os.close(commands)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == '__main__':
    main()
