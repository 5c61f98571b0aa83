"""The terminal's bootable disk image (image.py)."""
