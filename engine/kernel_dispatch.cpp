#include "kernel_dispatch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace Korvane::detail {

namespace {

constexpr uint32_t Bit(KernelPath path)
{
    return uint32_t{1} << static_cast<uint32_t>(path);
}

/// The paths this CPU can run, asked once.
uint32_t SupportedPaths()
{
    static const uint32_t supported = [] {
#if KORVANE_AVX2_KERNELS
        __builtin_cpu_init();
        return Bit(KernelPath::Portable) |
               (__builtin_cpu_supports("avx2") != 0 ? Bit(KernelPath::Avx2) : 0u);
#else
        return Bit(KernelPath::Portable);
#endif
    }();
    return supported;
}

/// The paths that may run without a test override: the supported ones, or the
/// one KORVANE_KERNELS names if it is supported. Read once.
uint32_t DefaultPaths()
{
    static const uint32_t paths = [] {
        const uint32_t supported = SupportedPaths();
        const char* value = std::getenv("KORVANE_KERNELS");
        if (value != nullptr) {
            for (KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
                if (std::strcmp(value, KernelPathName(path)) == 0 && (supported & Bit(path)) != 0) {
                    return Bit(path);
                }
            }
        }
        return supported;
    }();
    return paths;
}

/// Bit of the forced path, 0 when none is forced.
std::atomic<uint32_t> gForced{0};

constexpr int8_t kNone = -1;
constexpr auto kKernelCount = static_cast<size_t>(KernelId::Count);
thread_local int8_t tRan[kKernelCount] = {kNone, kNone, kNone, kNone, kNone};
static_assert(kKernelCount == 5, "one initialiser per kernel");

}  // namespace

const char* KernelPathName(KernelPath path)
{
    return path == KernelPath::Avx2 ? "avx2" : "portable";
}

bool CpuSupports(KernelPath path)
{
    return (SupportedPaths() & Bit(path)) != 0;
}

uint32_t AllowedKernelPaths()
{
    const uint32_t forced = gForced.load(std::memory_order_relaxed);
    return forced != 0 ? forced : DefaultPaths();
}

bool ForceKernelPath(KernelPath path)
{
    if (!CpuSupports(path)) {
        return false;
    }
    gForced.store(Bit(path), std::memory_order_relaxed);
    return true;
}

void ResetKernelPath()
{
    gForced.store(0, std::memory_order_relaxed);
}

constinit std::atomic<bool> gRecordKernels{false};

void RecordKernelRan(KernelId kernel, KernelPath path)
{
    tRan[static_cast<size_t>(kernel)] = static_cast<int8_t>(path);
}

std::optional<KernelPath> KernelRan(KernelId kernel)
{
    const int8_t ran = tRan[static_cast<size_t>(kernel)];
    if (ran == kNone) {
        return std::nullopt;
    }
    return static_cast<KernelPath>(ran);
}

void ClearKernelsRan()
{
    gRecordKernels.store(true, std::memory_order_relaxed);
    for (int8_t& ran : tRan) {
        ran = kNone;
    }
}

}  // namespace Korvane::detail
