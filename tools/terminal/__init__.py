"""What turns a board into a terminal, as Python for the tests and the
tools, with tools/ on PYTHONPATH:

    terminal.vm      the virtual-machine bed: Debian's kernel in qemu
    terminal.root    the Debian root with systemd and udev (on vm)
    terminal.road    the whole terminal in one machine (on vm)
    terminal.image   the terminal's bootable disk image (on vm and root)
    terminal.netboot the same system booted from the network (on image)

Each subpackage imports the others by their package names, so what stands
on what is written at the top of each module.
"""
