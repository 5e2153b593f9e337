// The batch path on several threads: 64 demo-sized measurements (3 x 800000
// samples, each turned a little so that no two are alike) from memory through
// the batch core (BM_Batch/<threads>, classification and JSONL rows), against
// one plain read of the same 64 measurements on as many threads
// (BM_BatchMemoryScan/<threads>), the memory-bandwidth limit; and 5,000 small
// measurements (3 x 2000 samples) on up to four times as many threads as
// cores (BM_Batch/many_small/<threads>), where waking workers costs more than
// the work.
#include <benchmark/benchmark.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "classify_in_order.h"
#include "result_rows.h"
#include "demo_measurement.h"

namespace {

constexpr size_t kMeasurements = 64;
constexpr uint32_t kSamples = 800000;
constexpr size_t kSmallMeasurements = 5000;
constexpr uint32_t kSmallSamples = 2000;

using Phases = std::array<std::vector<int8_t>, 3>;

const std::vector<Phases>& Measurements()
{
    static const std::vector<Phases> set = [] {
        const Phases demo = Korvane::io::MakeDemoMeasurement(kSamples);
        std::vector<Phases> m(kMeasurements, demo);
        for (size_t k = 0; k < kMeasurements; ++k) {
            for (auto& phase : m[k]) {
                std::rotate(phase.begin(), phase.begin() + static_cast<std::ptrdiff_t>(k * 12343), phase.end());
            }
        }
        return m;
    }();
    return set;
}

const std::vector<Phases>& SmallMeasurements()
{
    static const std::vector<Phases> set = [] {
        const Phases demo = Korvane::io::MakeDemoMeasurement(kSmallSamples);
        std::vector<Phases> m(kSmallMeasurements, demo);
        for (size_t k = 0; k < kSmallMeasurements; ++k) {
            for (auto& phase : m[k]) {
                std::rotate(phase.begin(), phase.begin() + static_cast<std::ptrdiff_t>(k % kSmallSamples), phase.end());
            }
        }
        return m;
    }();
    return set;
}

void ThreadCounts(benchmark::internal::Benchmark* b)
{
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    for (unsigned t = 1; t < cores; t *= 2) {
        b->Arg(t);
    }
    b->Arg(cores);
}

// Beyond the cores too: more workers than can run at once.
void ManyThreadCounts(benchmark::internal::Benchmark* b)
{
    ThreadCounts(b);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    b->Arg(2 * cores);
    b->Arg(4 * cores);
}

void RunBatch(benchmark::State& state, const std::vector<Phases>& set)
{
    size_t bytes = 0;
    Korvane::io::BatchWork work;
    work.count = set.size();
    work.jobs = static_cast<unsigned>(state.range(0));
    work.load = [&](size_t i, Korvane::io::PhaseBuffers&) {
        return Korvane::io::PhaseViews{set[i][0], set[i][1], set[i][2]};
    };
    work.format = [](size_t i, const Korvane::io::Classified& c) {
        return Korvane::io::JsonlRow(std::to_string(i), c, false);
    };
    work.emit = [&](Korvane::io::BatchOutcome&& outcome) { bytes += outcome.line.size(); };
    for (auto _ : state) {
        Korvane::io::ClassifyInOrder(work);
        benchmark::DoNotOptimize(bytes);
    }
    const auto done = static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(set.size());
    state.SetItemsProcessed(done);
    state.SetBytesProcessed(done * 3 * static_cast<int64_t>(set.front()[0].size()));
    state.counters["measurements_per_second"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}

void BM_Batch(benchmark::State& state)
{
    RunBatch(state, Measurements());
}

__attribute__((target("avx2"))) int64_t ByteSumAvx2(const int8_t* x, size_t n)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i acc[4] = {zero, zero, zero, zero};
    size_t i = 0;
    for (; i + 128 <= n; i += 128) {
        for (int k = 0; k < 4; ++k) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i + 32 * k));
            acc[k] = _mm256_add_epi64(acc[k], _mm256_sad_epu8(v, zero));
        }
    }
    const __m256i a = _mm256_add_epi64(_mm256_add_epi64(acc[0], acc[1]), _mm256_add_epi64(acc[2], acc[3]));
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

// The same 64 measurements read once on `threads` threads, which take them
// one at a time as the batch workers do.
void BM_BatchMemoryScan(benchmark::State& state)
{
    const std::vector<Phases>& set = Measurements();
    const auto threads = static_cast<unsigned>(state.range(0));
    const bool avx2 = __builtin_cpu_supports("avx2");
    std::atomic<int64_t> total{0};
    for (auto _ : state) {
        std::atomic<size_t> next{0};
        std::vector<std::thread> pool;
        pool.reserve(threads);
        for (unsigned t = 0; t < threads; ++t) {
            pool.emplace_back([&] {
                int64_t sum = 0;
                for (size_t i = next++; i < set.size(); i = next++) {
                    for (const auto& phase : set[i]) {
                        sum += avx2 ? ByteSumAvx2(phase.data(), phase.size())
                                    : ByteSumPortable(phase.data(), phase.size());
                    }
                }
                total += sum;
            });
        }
        for (std::thread& t : pool) {
            t.join();
        }
        benchmark::DoNotOptimize(total.load());
    }
    const auto done = static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(set.size());
    state.SetItemsProcessed(done);
    state.SetBytesProcessed(done * 3 * kSamples);
    state.counters["measurements_per_second"] = benchmark::Counter(static_cast<double>(done), benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_Batch)->Apply(ThreadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);
[[maybe_unused]] const auto* const kManySmall =
    benchmark::RegisterBenchmark("BM_Batch/many_small", [](benchmark::State& state) { RunBatch(state, SmallMeasurements()); })
        ->Apply(ManyThreadCounts)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchMemoryScan)->Apply(ThreadCounts)->UseRealTime()->Unit(benchmark::kMillisecond);
