// The managed three-phase classification of the demo measurement
// (BM_Classify3P) against a plain vectorised read of the same three buffers
// (BM_MemoryScan), the memory-speed limit.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <immintrin.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "Korvane.h"
#include "demo_measurement.h"
#include "phase_kernels.h"

// ---------------------------------------------------------------------------
// Allocation tracking: the C allocator's entry points are replaced by ones that
// forward to the C library's own and keep the live byte count and its
// high-water mark, so that a benchmark can read the peak memory one call adds.
// This sees every heap allocation of the program, operator new included, and
// (below) the anonymous mappings of large zeroed arrays.

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<int64_t> gLiveBytes{0};
std::atomic<int64_t> gPeakBytes{0};

void* Track(void* p)
{
    if (p != nullptr) {
        const auto size = static_cast<int64_t>(malloc_usable_size(p));
        const int64_t live = gLiveBytes.fetch_add(size) + size;
        int64_t peak = gPeakBytes.load();
        while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
        }
    }
    return p;
}

void Untrack(void* p)
{
    if (p != nullptr) {
        gLiveBytes.fetch_sub(static_cast<int64_t>(malloc_usable_size(p)));
    }
}

// Anonymous mappings made through mmap (the zeroed storage of large arrays)
// count as well; the few live at once are kept in a small table.
struct Mapping {
    void* address;
    size_t bytes;
};
std::mutex gMappingsLock;
Mapping gMappings[64];

void TrackMapping(void* p, size_t bytes)
{
    std::lock_guard<std::mutex> lock(gMappingsLock);
    for (Mapping& m : gMappings) {
        if (m.address == nullptr) {
            m = {p, bytes};
            const auto size = static_cast<int64_t>(bytes);
            const int64_t live = gLiveBytes.fetch_add(size) + size;
            int64_t peak = gPeakBytes.load();
            while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
            }
            return;
        }
    }
}

void UntrackMapping(void* p)
{
    std::lock_guard<std::mutex> lock(gMappingsLock);
    for (Mapping& m : gMappings) {
        if (m.address == p) {
            gLiveBytes.fetch_sub(static_cast<int64_t>(m.bytes));
            m = {nullptr, 0};
            return;
        }
    }
}

}  // namespace

extern "C" {
void* mmap(void* address, size_t bytes, int prot, int flags, int fd, off_t offset)
{
    void* p = reinterpret_cast<void*>(syscall(SYS_mmap, address, bytes, prot, flags, fd, offset));
    if (p != MAP_FAILED && (flags & MAP_ANONYMOUS) != 0) {
        TrackMapping(p, bytes);
    }
    return p;
}
int munmap(void* address, size_t bytes)
{
    UntrackMapping(address);
    return static_cast<int>(syscall(SYS_munmap, address, bytes));
}
void* malloc(size_t n) { return Track(__libc_malloc(n)); }
void* calloc(size_t n, size_t size) { return Track(__libc_calloc(n, size)); }
void free(void* p)
{
    Untrack(p);
    __libc_free(p);
}
void* realloc(void* p, size_t n)
{
    Untrack(p);
    void* q = __libc_realloc(p, n);
    if (q == nullptr && n != 0) {
        Track(p);  // the old block is still there
        return nullptr;
    }
    return Track(q);
}
void* memalign(size_t align, size_t n) { return Track(__libc_memalign(align, n)); }
void* aligned_alloc(size_t align, size_t n) { return Track(__libc_memalign(align, n)); }
int posix_memalign(void** out, size_t align, size_t n)
{
    void* p = __libc_memalign(align, n);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = Track(p);
    return 0;
}
}

namespace {

/// The demo measurement of `samples` per phase, made once per size.
const std::array<std::vector<int8_t>, 3>& Measurement(uint32_t samples)
{
    static std::map<uint32_t, std::array<std::vector<int8_t>, 3>> cache;
    auto it = cache.find(samples);
    if (it == cache.end()) {
        it = cache.emplace(samples, Korvane::io::MakeDemoMeasurement(samples)).first;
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
    const auto classify = [&] {
        for (auto& p : positions) {
            p = std::vector<int32_t>();
        }
        result = Korvane::PeakClassifier::ClassifySignal_3Phases(
            m[0].data(), m[1].data(), m[2].data(), samples, features, stats, positions[0],
            positions[1], positions[2], true);
    };
    {
        DiscardStdout quiet;
        for (auto _ : state) {
            const int64_t before = gLiveBytes.load();
            gPeakBytes.store(before);
            classify();
            peakAdded = std::max(peakAdded, gPeakBytes.load() - before);
            benchmark::DoNotOptimize(result);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * 3 * static_cast<int64_t>(samples));
    // The heap high-water mark one call adds, in bytes (zeroed storage counts in
    // full, whether or not it is ever written).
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

// The frame pass alone over the first phase of the demo measurement, on the
// portable path (0) and the AVX2 path (1), beside a plain read of the same
// phase: how fast the pass draws samples, set against the memory's rate
// (bytes per cycle: bytes per second over the clock in the output's context).
void FramePassOnPath(benchmark::State& state, bool avx2)
{
    const auto samples = static_cast<uint32_t>(state.range(0));
    const std::vector<int8_t>& x = Measurement(samples)[0];
    const uint32_t frames = samples / static_cast<uint32_t>(Korvane::detail::kFrameSamples);
    std::vector<Korvane::detail::FrameSummary> out(frames);
    std::vector<uint64_t> candidates(Korvane::detail::CandidateWords(frames));
    for (auto _ : state) {
#if KORVANE_AVX2_KERNELS
        if (avx2) {
            Korvane::detail::FramePassAvx2(x.data(), frames, out.data(), candidates.data());
        } else
#endif
        {
            Korvane::detail::FramePassPortable(x.data(), frames, out.data(), candidates.data());
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::DoNotOptimize(candidates.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(frames) * Korvane::detail::kFrameSamples);
}

void BM_FramePass(benchmark::State& state)
{
    const bool avx2 = state.range(1) != 0;
    if (avx2 && !__builtin_cpu_supports("avx2")) {
        state.SkipWithError("no AVX2 on this CPU");
        return;
    }
    FramePassOnPath(state, avx2);
}

void BM_PhaseScan(benchmark::State& state)
{
    const auto samples = static_cast<uint32_t>(state.range(0));
    const std::vector<int8_t>& x = Measurement(samples)[0];
    const bool avx2 = __builtin_cpu_supports("avx2");
    for (auto _ : state) {
        int64_t sum = avx2 ? ByteSumAvx2(x.data(), x.size()) : ByteSumPortable(x.data(), x.size());
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(samples));
}

}  // namespace

BENCHMARK(BM_Classify3P)->Arg(800000)->Arg(8000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryScan)->Arg(800000)->Arg(8000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramePass)->ArgsProduct({{800000, 8000000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PhaseScan)->Arg(800000)->Arg(8000000)->Unit(benchmark::kMicrosecond);
