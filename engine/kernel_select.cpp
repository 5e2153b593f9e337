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
    // The CPU model may not be initialised yet when a host calls us from its
    // own static initialisers.
    static const bool hasAvx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return hasAvx2 && !gForcePortable.load(std::memory_order_relaxed);
}

}  // namespace Korvane::detail
