// The phase reference of one phase (BM_PhaseReference) against its
// straightforward long double loop (BM_PhaseReferenceStraight), and the
// phase-resolved classification with its tables (BM_PhaseResolved), to set
// beside BM_Classify3P on the same measurement.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "Korvane.h"
#include "demo_measurement.h"

namespace {

const std::array<std::vector<int8_t>, 3>& Demo(uint32_t samples)
{
    static std::map<uint32_t, std::array<std::vector<int8_t>, 3>> cache;
    auto it = cache.find(samples);
    if (it == cache.end()) {
        it = cache.emplace(samples, Korvane::io::MakeDemoMeasurement(samples)).first;
    }
    return it->second;
}

template <Korvane::PhaseReference (*Compute)(const int8_t*, uint32_t, uint32_t)>
void PhaseReferenceOf(benchmark::State& state)
{
    const auto samples = static_cast<uint32_t>(state.range(0));
    const std::vector<int8_t>& x = Demo(samples)[0];
    for (auto _ : state) {
        benchmark::DoNotOptimize(Compute(x.data(), samples, 50));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(samples));
}

void BM_PhaseReference(benchmark::State& state)
{
    PhaseReferenceOf<Korvane::ComputePhaseReference>(state);
}
void BM_PhaseReferenceStraight(benchmark::State& state)
{
    PhaseReferenceOf<Korvane::detail::ComputePhaseReferenceStraight>(state);
}

void BM_PhaseResolved(benchmark::State& state)
{
    const auto samples = static_cast<uint32_t>(state.range(0));
    const auto& m = Demo(samples);
    size_t rows = 0;
    for (auto _ : state) {
        const Korvane::PhaseResolvedResult r = Korvane::PhaseResolved::Classify(
            m[0].data(), m[1].data(), m[2].data(), samples);
        rows = r.peaks.size();
        benchmark::DoNotOptimize(r.result);
    }
    state.SetBytesProcessed(state.iterations() * 3 * static_cast<int64_t>(samples));
    state.counters["peak_rows"] = static_cast<double>(rows);
}

}  // namespace

BENCHMARK(BM_PhaseReference)->Arg(8000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhaseReferenceStraight)->Arg(8000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhaseResolved)->Arg(8000000)->Unit(benchmark::kMillisecond);
