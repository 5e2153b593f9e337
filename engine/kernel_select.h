// Internal: chooses between the portable kernels and the AVX2 ones at run time.
#pragma once

namespace Korvane::detail {

enum class KernelPath { Auto, Portable };

/// Test switch: Portable forces the portable kernels even where AVX2 exists.
void ForceKernelPath(KernelPath path);

/// True when the CPU has AVX2 and the portable path is not forced.
bool UseAvx2();

}  // namespace Korvane::detail
