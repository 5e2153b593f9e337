// benchmarks of the pulses kernels
