// benchmarks of the fft kernels
