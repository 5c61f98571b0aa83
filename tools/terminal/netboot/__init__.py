"""The terminal booted from the network (netboot.py)."""
