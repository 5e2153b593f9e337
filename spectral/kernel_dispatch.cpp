#include "kernel_dispatch.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace OrvFFT::detail {

namespace {

constexpr uint32_t bit(KernelPath path) { return uint32_t{1} << static_cast<uint32_t>(path); }

/// The paths this CPU can run, asked once.
uint32_t supportedPaths()
{
    static const uint32_t supported = [] {
#if ORVFFT_AVX2_KERNELS
        __builtin_cpu_init();
        return bit(KernelPath::Portable) | (__builtin_cpu_supports("avx2") != 0 ? bit(KernelPath::Avx2) : 0u);
#else
        return bit(KernelPath::Portable);
#endif
    }();
    return supported;
}

/// The paths that may run without a test override: the supported ones, or the
/// one ORVFFT_KERNELS names if it is supported. Read once.
uint32_t defaultPaths()
{
    static const uint32_t paths = [] {
        const uint32_t supported = supportedPaths();
        const char* value = std::getenv("ORVFFT_KERNELS");
        if (value != nullptr) {
            for (KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
                if (std::strcmp(value, kernelPathName(path)) == 0 && (supported & bit(path)) != 0) {
                    return bit(path);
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
constexpr auto kKernelCount = static_cast<std::size_t>(KernelId::Count);
thread_local int8_t tRan[kKernelCount] = {kNone, kNone, kNone};
static_assert(kKernelCount == 3, "one initialiser per kernel");

}  // namespace

const char* kernelPathName(KernelPath path) { return path == KernelPath::Avx2 ? "avx2" : "portable"; }

bool cpuSupports(KernelPath path) { return (supportedPaths() & bit(path)) != 0; }

uint32_t allowedKernelPaths()
{
    const uint32_t forced = gForced.load(std::memory_order_relaxed);
    return forced != 0 ? forced : defaultPaths();
}

bool forceKernelPath(KernelPath path)
{
    if (!cpuSupports(path)) {
        return false;
    }
    gForced.store(bit(path), std::memory_order_relaxed);
    return true;
}

void resetKernelPath() { gForced.store(0, std::memory_order_relaxed); }

constinit std::atomic<bool> gRecordKernels{false};

void recordKernelRan(KernelId kernel, KernelPath path)
{
    tRan[static_cast<std::size_t>(kernel)] = static_cast<int8_t>(path);
}

std::optional<KernelPath> kernelRan(KernelId kernel)
{
    const int8_t ran = tRan[static_cast<std::size_t>(kernel)];
    if (ran == kNone) {
        return std::nullopt;
    }
    return static_cast<KernelPath>(ran);
}

void clearKernelsRan()
{
    gRecordKernels.store(true, std::memory_order_relaxed);
    for (int8_t& ran : tRan) {
        ran = kNone;
    }
}

}  // namespace OrvFFT::detail
