"""Whether qemu's KVM runs a guest here at the processor's own speed.

    from terminal.vm import kvm
    problem = kvm.missing()      # None, or why KVM is of no use here
    accel = 'tcg' if problem else 'kvm'

/dev/kvm alone does not tell: a hypervisor that offers its guests KVM
without the processor's virtualisation (no vmx or svm flag in
/proc/cpuinfo, e.g. a software nested KVM) runs every guest instruction
that is not its own kind of guest's through KVM's instruction emulator:
firmware, boot loaders and kernels crawl, and the emulator stops at
instructions it lacks (RDRAND, in the i386 kernel's decompressor).  So a
probe runs: a firmware of a few bytes counts to LOOPS in real mode and
leaves qemu by its debug-exit port.  KVM on the processor's own
virtualisation takes a few milliseconds for it; the emulator takes
seconds (16 s here for ten million, where TCG takes 0.06 s).
"""

import os
import struct
import subprocess
import tempfile
import time

from .bed import qemu_binary

LOOPS = 3000000
# Ample for qemu's start and the loop on a busy machine; the emulator
# needs several times as long.
LIMIT_SECONDS = 3.0


def _probe_firmware():
    """A 64 KiB BIOS image: at the reset vector a jump to F000:0000, where
    ecx counts to LOOPS and the value 0 goes to isa-debug-exit's port."""
    code = (b'\x66\x31\xc9'                                  # xor ecx, ecx
            b'\x66\x41'                                      # inc ecx
            b'\x66\x81\xf9' + struct.pack('<I', LOOPS) +     # cmp ecx, LOOPS
            b'\x75\xf5'                                      # jne inc
            b'\xba\x01\x05\xb0\x00\xee'                      # out 0x501, 0
            b'\xf4\xeb\xfd')                                 # hlt
    rom = bytearray(b'\xf4' * 65536)
    rom[:len(code)] = code
    rom[0xfff0:0xfff5] = b'\xea\x00\x00\x00\xf0'            # jmp f000:0000
    return bytes(rom)


def missing(arch='i386'):
    """None when KVM runs guests natively here, else the reason it is not used."""
    if not os.path.exists('/dev/kvm'):
        return 'no /dev/kvm'
    if not os.access('/dev/kvm', os.R_OK | os.W_OK):
        return '/dev/kvm is not open to this user'
    with tempfile.NamedTemporaryFile(suffix='.rom') as rom:
        rom.write(_probe_firmware())
        rom.flush()
        started = time.monotonic()
        try:
            result = subprocess.run(
                [qemu_binary(arch), '-accel', 'kvm', '-M', 'pc', '-bios', rom.name,
                 '-display', 'none', '-nodefaults', '-device', 'isa-debug-exit'],
                stdin=subprocess.DEVNULL, capture_output=True, timeout=LIMIT_SECONDS)
        except subprocess.TimeoutExpired:
            return ('KVM here runs guest code in its instruction emulator: a loop of %d '
                    'steps in real mode took more than %.0f s (vmx or svm in /proc/cpuinfo: '
                    '%s)' % (LOOPS, LIMIT_SECONDS, _flags_note()))
    # isa-debug-exit: qemu exits with (value << 1) | 1.
    if result.returncode != 1:
        return 'qemu with -accel kvm failed (%d): %s' % (
            result.returncode, result.stderr.decode(errors='replace').strip()[-300:])
    return None if time.monotonic() - started < LIMIT_SECONDS else 'KVM too slow here'


def _flags_note():
    try:
        with open('/proc/cpuinfo') as f:
            flags = next((line.split(':', 1)[1].split() for line in f
                          if line.startswith('flags')), [])
    except OSError:
        return 'unknown'
    return 'yes' if {'vmx', 'svm'} & set(flags) else 'no'


if __name__ == '__main__':
    print(missing() or 'KVM runs guests natively here')
