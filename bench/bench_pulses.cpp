// The pulse extractor on a quiet signal with narrow bumps: the block kernel
// (BM_Pulses) against the straightforward one (BM_PulsesReference).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "cpeakextractor.h"
#include "pulse_reference.h"

namespace {

/// Quiet background (0..2) with a bump of height 3..16, one to three samples
/// wide, every 700 to 1300 samples. Deterministic.
std::vector<int8_t> QuietWithBumps(size_t length)
{
    std::mt19937 rng(20000);
    std::uniform_int_distribution<int> noise(0, 2);
    std::uniform_int_distribution<int> gap(700, 1300);
    std::uniform_int_distribution<int> height(3, 16);
    std::uniform_int_distribution<int> width(1, 3);
    std::vector<int8_t> s(length);
    for (auto& v : s) {
        v = static_cast<int8_t>(noise(rng));
    }
    for (size_t pos = static_cast<size_t>(gap(rng)); pos + 3 < length;
         pos += static_cast<size_t>(gap(rng))) {
        const int h = height(rng);
        for (int i = width(rng); i > 0; --i) {
            s[pos + static_cast<size_t>(i)] = static_cast<int8_t>(h);
        }
    }
    return s;
}

template <typename Extract>
void RunPulses(benchmark::State& state, Extract extract)
{
    const auto length = static_cast<int32_t>(state.range(0));
    const std::vector<int8_t> signal = QuietWithBumps(static_cast<size_t>(length));
    Korvane::cPeakList list;
    for (auto _ : state) {
        list.mCount = 0;
        extract(signal.data(), length, &list);
        benchmark::DoNotOptimize(list.mCount);
        benchmark::ClobberMemory();
    }
    state.counters["pulses"] = static_cast<double>(list.mCount);
    state.SetItemsProcessed(state.iterations() * length);
    state.SetBytesProcessed(state.iterations() * length);
}

void BM_Pulses(benchmark::State& state)
{
    RunPulses(state, [](const int8_t* data, int32_t length, Korvane::cPeakList* list) {
        Korvane::cPeakExtractor().ExtractPeaksPL(data, length, list, false);
    });
}

void BM_PulsesReference(benchmark::State& state)
{
    RunPulses(state, [](const int8_t* data, int32_t length, Korvane::cPeakList* list) {
        Korvane::detail::ExtractPeaksPLReference(data, length, list, false);
    });
}

}  // namespace

BENCHMARK(BM_Pulses)->Arg(1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PulsesReference)->Arg(1000000)->Unit(benchmark::kMillisecond);
