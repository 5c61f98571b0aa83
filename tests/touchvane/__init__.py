"""touchvane's black-box tests; harness.py is their bed, on the daemon's bed
that every tier shares (testbed.touchvane)."""
