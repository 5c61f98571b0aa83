"""touchvane's black-box tests; harness.py is their bed, which the benchmark
(tools/touchvane/bench) imports as touchvane.harness."""
