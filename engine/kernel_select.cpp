#include "kernel_select.h"

#include <atomic>

namespace Korvane::detail {

namespace {
std::atomic<bool> gForcePortable{false};
}

void ForceKernelPath(KernelPath path)
{
    gForcePortable.store(path == KernelPath::Portable, std::memory_order_relaxed);
}

bool UseAvx2()
{
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    return hasAvx2 && !gForcePortable.load(std::memory_order_relaxed);
}

}  // namespace Korvane::detail
