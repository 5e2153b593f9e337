// Benchmarks of the transform and the band-stop filter: the fast and the
// straightforward transform, the filter, and the same work done with FFTW.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "complex_sequence.h"
#include "fft.h"
#include "filter.h"

#ifdef KORVANE_BENCH_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

void fftSizes(benchmark::internal::Benchmark* b)
{
    for (int64_t n : {1024, 4096, 65536, 1048576, 4194304}) {
        b->Arg(n);
    }
    b->Unit(benchmark::kMicrosecond);
}

// The transform is run again on its own output. Every so many runs the input
// is restored, untimed, so the values stay finite and realistic.
constexpr int64_t kRunsPerRestore = 16;

// 8-bit samples of a hum with harmonics and some noise.
std::vector<int8_t> measuredSamples(uint32_t n)
{
    std::vector<int8_t> samples(n);
    uint32_t noise = 12345;
    for (uint32_t i = 0; i < n; ++i) {
        noise = noise * 1103515245u + 12345u;
        const double hum = 90.0 * std::sin(i * 0.0123) + 20.0 * std::sin(i * 0.0369 + 1.0);
        samples[i] = static_cast<int8_t>(static_cast<int>(hum) + static_cast<int>((noise >> 16) % 13) - 6);
    }
    return samples;
}

void fill(double (*values)[2], const std::vector<int8_t>& samples)
{
    for (size_t i = 0; i < samples.size(); ++i) {
        values[i][0] = samples[i];
        values[i][1] = 0.0;
    }
}

void setCounters(benchmark::State& state, int64_t n)
{
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n * static_cast<int64_t>(sizeof(OrvFFT::Complex)));
}

template <void (*Transform)(OrvFFT::ComplexSequence&)>
void runTransform(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    const std::vector<int8_t> samples = measuredSamples(n);
    OrvFFT::ComplexSequence x(n);
    int64_t runs = 0;
    for (auto _ : state) {
        if (runs++ % kRunsPerRestore == 0) {
            state.PauseTiming();
            fill(reinterpret_cast<double(*)[2]>(x.data()), samples);
            state.ResumeTiming();
        }
        Transform(x);
        benchmark::ClobberMemory();
    }
    setCounters(state, n);
}

void BM_FFT(benchmark::State& state) { runTransform<OrvFFT::fft>(state); }
void BM_FFTReference(benchmark::State& state) { runTransform<OrvFFT::fftReference>(state); }

// A wide stop band, an eighth of the spectrum, and its mirror.
int32_t bandFrom(uint32_t n) { return static_cast<int32_t>(n / 8); }
int32_t bandTo(uint32_t n) { return static_cast<int32_t>(n / 4); }

void BM_Filter(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    const std::vector<int8_t> input = measuredSamples(n);
    std::vector<int8_t> output(n);
    for (auto _ : state) {
        OrvFFT::filterFrequencies(n, input.data(), output.data(), bandFrom(n), bandTo(n));
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n);
}

BENCHMARK(BM_FFT)->Apply(fftSizes);
BENCHMARK(BM_FFTReference)->Apply(fftSizes);
BENCHMARK(BM_Filter)->Apply(fftSizes);

#ifdef KORVANE_BENCH_HAVE_FFTW

// FFTW_MEASURE settles on a different plan from run to run; plan a few times
// from scratch and keep the plan that executes fastest.
fftw_plan fastestPlan(int n, fftw_complex* buffer, int sign)
{
    constexpr int kPlannings = 4;
    fftw_plan best = nullptr;
    double bestSeconds = 0.0;
    for (int i = 0; i < kPlannings; ++i) {
        fftw_forget_wisdom();
        fftw_plan plan = fftw_plan_dft_1d(n, buffer, buffer, sign, FFTW_MEASURE);
        std::memset(buffer, 0, sizeof(fftw_complex) * static_cast<size_t>(n));
        double seconds = 1e300;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            fftw_execute(plan);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            seconds = std::min(seconds, took.count());
        }
        if (best == nullptr || seconds < bestSeconds) {
            if (best != nullptr) {
                fftw_destroy_plan(best);
            }
            best = plan;
            bestSeconds = seconds;
        } else {
            fftw_destroy_plan(plan);
        }
    }
    return best;
}

void BM_FFTW(benchmark::State& state)
{
    const auto n = static_cast<int>(state.range(0));
    const std::vector<int8_t> samples = measuredSamples(static_cast<uint32_t>(n));
    fftw_complex* buffer = fftw_alloc_complex(static_cast<size_t>(n));
    fftw_plan plan = fastestPlan(n, buffer, FFTW_FORWARD);
    int64_t runs = 0;
    for (auto _ : state) {
        if (runs++ % kRunsPerRestore == 0) {
            state.PauseTiming();
            fill(buffer, samples);
            state.ResumeTiming();
        }
        fftw_execute(plan);
        benchmark::ClobberMemory();
    }
    setCounters(state, n);
    fftw_destroy_plan(plan);
    fftw_free(buffer);
}

// The band-stop filter with FFTW's complex in-place transform both ways.
void BM_FilterFFTW(benchmark::State& state)
{
    const auto n = static_cast<uint32_t>(state.range(0));
    const std::vector<int8_t> input = measuredSamples(n);
    std::vector<int8_t> output(n);
    fftw_complex* x = fftw_alloc_complex(n);
    fftw_plan forward = fastestPlan(static_cast<int>(n), x, FFTW_FORWARD);
    fftw_plan backward = fastestPlan(static_cast<int>(n), x, FFTW_BACKWARD);
    const int32_t from = bandFrom(n);
    const int32_t to = bandTo(n);
    for (auto _ : state) {
        fill(x, input);
        fftw_execute(forward);
        for (int32_t i = from; i <= to; ++i) {
            x[i][0] = x[i][1] = 0.0;
            x[n - static_cast<uint32_t>(i)][0] = x[n - static_cast<uint32_t>(i)][1] = 0.0;
        }
        fftw_execute(backward);
        const auto length = static_cast<double>(n);
        for (uint32_t i = 0; i < n; ++i) {
            output[i] = OrvFFT::toSample(x[i][0] / length);
        }
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
    state.SetBytesProcessed(state.iterations() * n);
    fftw_destroy_plan(forward);
    fftw_destroy_plan(backward);
    fftw_free(x);
}

BENCHMARK(BM_FFTW)->Apply(fftSizes);
BENCHMARK(BM_FilterFFTW)->Apply(fftSizes);

#endif

}  // namespace
