// The managed three-phase classification of the demo measurement
// (BM_Classify3P) against a plain vectorised read of the same three buffers
// (BM_MemoryScan), the memory-speed limit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <immintrin.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <vector>

#include "Korvane.h"
// The demo generator lives with the command-line tool; the benchmark compiles
// its own copy, so that it needs nothing of the tool's build.
#include "../cli/demo_measurement.cpp"

// ---------------------------------------------------------------------------
// Allocation tracking: every operator new and delete of the program updates
// the live byte count and its high-water mark, so that a benchmark can read
// the peak memory one call adds.

namespace {

std::atomic<int64_t> gLiveBytes{0};
std::atomic<int64_t> gPeakBytes{0};

void* Track(void* p)
{
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    const int64_t live = gLiveBytes.fetch_add(static_cast<int64_t>(malloc_usable_size(p))) +
                         static_cast<int64_t>(malloc_usable_size(p));
    int64_t peak = gPeakBytes.load();
    while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void Untrack(void* p)
{
    if (p != nullptr) {
        gLiveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
        std::free(p);
    }
}

void* AlignedAlloc(std::size_t n, std::align_val_t a)
{
    const auto align = static_cast<std::size_t>(a);
    return std::aligned_alloc(align, (n + align - 1) / align * align);
}

}  // namespace

void* operator new(std::size_t n)
{
    return Track(std::malloc(n == 0 ? 1 : n));
}
void* operator new[](std::size_t n)
{
    return Track(std::malloc(n == 0 ? 1 : n));
}
void* operator new(std::size_t n, std::align_val_t a)
{
    return Track(AlignedAlloc(n, a));
}
void* operator new[](std::size_t n, std::align_val_t a)
{
    return Track(AlignedAlloc(n, a));
}
void operator delete(void* p) noexcept
{
    Untrack(p);
}
void operator delete[](void* p) noexcept
{
    Untrack(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    Untrack(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    Untrack(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    Untrack(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    Untrack(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    Untrack(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    Untrack(p);
}

namespace {

/// The demo measurement of `samples` per phase, made once per size.
const std::array<std::vector<int8_t>, 3>& Measurement(uint32_t samples)
{
    static std::map<uint32_t, std::array<std::vector<int8_t>, 3>> cache;
    auto it = cache.find(samples);
    if (it == cache.end()) {
        it = cache.emplace(samples, korvane_cli::MakeDemoMeasurement(samples)).first;
    }
    return it->second;
}

/// Sends file descriptor 1 to /dev/null while it lives.
class DiscardStdout {
public:
    DiscardStdout()
    {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        const int devNull = open("/dev/null", O_WRONLY);
        if (saved_ < 0 || devNull < 0 || dup2(devNull, STDOUT_FILENO) < 0) {
            std::abort();
        }
        close(devNull);
    }
    ~DiscardStdout()
    {
        std::fflush(stdout);
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
    }
    DiscardStdout(const DiscardStdout&) = delete;
    DiscardStdout& operator=(const DiscardStdout&) = delete;

private:
    int saved_ = -1;
};

void BM_Classify3P(benchmark::State& state)
{
    const auto samples = static_cast<uint32_t>(state.range(0));
    const auto& m = Measurement(samples);
    std::array<Korvane::FeatureVector_c3p, 3> features;
    std::array<Korvane::SignalStat, 3> stats;
    std::array<std::vector<int32_t>, 3> positions;
    float result = 0.0f;
    int64_t peakAdded = 0;
    {
        DiscardStdout quiet;
        for (auto _ : state) {
            for (auto& p : positions) {
                p = std::vector<int32_t>();
            }
            const int64_t before = gLiveBytes.load();
            gPeakBytes.store(before);
            result = Korvane::PeakClassifier::ClassifySignal_3Phases(
                m[0].data(), m[1].data(), m[2].data(), samples, features, stats, positions[0],
                positions[1], positions[2], true);
            peakAdded = std::max(peakAdded, gPeakBytes.load() - before);
            benchmark::DoNotOptimize(result);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * 3 * static_cast<int64_t>(samples));
    state.counters["peak_bytes"] = static_cast<double>(peakAdded);
    state.counters["result"] = result;
    state.counters["peaks"] =
        static_cast<double>(positions[0].size() + positions[1].size() + positions[2].size());
}

__attribute__((target("avx2"))) int64_t ByteSumAvx2(const int8_t* x, size_t n)
{
    // Four independent accumulators keep several loads in flight.
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc[4] = {zero, zero, zero, zero};
    size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        for (int k = 0; k < 4; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i + 32 * k));
            acc[k] = _mm256_add_epi64(acc[k], _mm256_sad_epu8(v, zero));
        }
    }
    const __m256i a =
        _mm256_add_epi64(_mm256_add_epi64(acc[0], acc[1]), _mm256_add_epi64(acc[2], acc[3]));
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    int64_t sum = _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
    for (; i < n; ++i) {
        sum += static_cast<uint8_t>(x[i]);
    }
    return sum;
}

int64_t ByteSumPortable(const int8_t* x, size_t n)
{
    int64_t sum = 0;
    for (size_t i = 0; i < n; ++i) {
        sum += static_cast<uint8_t>(x[i]);
    }
    return sum;
}

void BM_MemoryScan(benchmark::State& state)
{
    const auto samples = static_cast<uint32_t>(state.range(0));
    const auto& m = Measurement(samples);
    const bool avx2 = __builtin_cpu_supports("avx2");
    for (auto _ : state) {
        int64_t sum = 0;
        for (const auto& phase : m) {
            sum += avx2 ? ByteSumAvx2(phase.data(), phase.size())
                        : ByteSumPortable(phase.data(), phase.size());
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * 3 * static_cast<int64_t>(samples));
}

}  // namespace

BENCHMARK(BM_Classify3P)->Arg(800000)->Arg(8000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryScan)->Arg(800000)->Arg(8000000)->Unit(benchmark::kMicrosecond);
