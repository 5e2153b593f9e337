// benchmarks of the classify kernels
