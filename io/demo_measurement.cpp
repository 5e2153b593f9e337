#include "demo_measurement.h"

#include <algorithm>
#include <cstdint>
#include <random>

namespace Korvane::io {

namespace {

// Everything is integer arithmetic on the raw output of std::mt19937, whose
// sequence the C++ standard fixes, so every machine produces the same bytes.
constexpr uint32_t kSeed = 1234567u;
constexpr int64_t kAngleSteps = int64_t{1} << 20;  // one period
constexpr int32_t kAmplitude[3] = {42, 38, 45};
constexpr uint32_t kMinGap = 1000;
constexpr uint32_t kGapSpread = 3000;  // gaps of 1000..3999 samples
constexpr int kBurstLength = 8;

/// round(amplitude * sin(2 pi * step / kAngleSteps)) with the rational sine
/// approximation 16 u (H - u) / (5 H^2 - 4 u (H - u)) on each half period H.
int32_t Wave(int64_t step, int32_t amplitude)
{
    constexpr int64_t half = kAngleSteps / 2;
    const bool negative = step >= half;
    const int64_t u = negative ? step - half : step;
    const int64_t p = u * (half - u);
    const int64_t num = 16 * p * amplitude;
    const int64_t den = 5 * half * half - 4 * p;
    const int32_t value = static_cast<int32_t>((2 * num + den) / (2 * den));
    return negative ? -value : value;
}

/// Noise from -3 to 3 steps, most often near 0.
int32_t Noise(uint32_t r)
{
    return static_cast<int32_t>((r & 3u) + ((r >> 2) & 3u)) - 3;
}

/// r scaled to 0..n-1 without a modulo bias worth mentioning.
uint32_t Below(uint32_t r, uint32_t n)
{
    return static_cast<uint32_t>((static_cast<uint64_t>(r) * n) >> 32);
}

}  // namespace

std::array<std::vector<int8_t>, 3> MakeDemoMeasurement(uint32_t samplesPerPhase)
{
    const uint64_t n = samplesPerPhase;
    std::mt19937 rng(kSeed);
    // Waves and noise stay within 48 steps and bursts within 38, so no sample
    // is ever clamped; the clamp only keeps the conversion obviously safe.
    auto toSample = [](int32_t v) { return static_cast<int8_t>(std::clamp(v, -128, 127)); };
    std::array<std::vector<int8_t>, 3> phases;
    for (int p = 0; p < 3; ++p) {
        phases[p].resize(n);
        for (uint64_t i = 0; i < n; ++i) {
            // Phase p lags by p thirds of the period.
            const uint64_t pos = (3 * i + static_cast<uint64_t>(3 - p) % 3 * n) % (3 * n);
            const int64_t step = static_cast<int64_t>(pos * kAngleSteps / (3 * n));
            phases[p][i] = toSample(Wave(step, kAmplitude[p]) + Noise(rng()));
        }
    }

    // Damped bursts: each sample -3/4 of the one before.
    for (uint64_t at = kMinGap + Below(rng(), kGapSpread); at + kBurstLength + 1 < n;
         at += kMinGap + Below(rng(), kGapSpread)) {
        const uint32_t pick = Below(rng(), 100);
        const int source = pick < 40 ? 0 : pick < 88 ? 1 : 2;
        const int32_t sign = (rng() & 1u) != 0 ? 1 : -1;
        const int32_t size = 18 + static_cast<int32_t>(Below(rng(), 21));
        for (int p = 0; p < 3; ++p) {
            int32_t amplitude = size;
            uint64_t start = at;
            if (p != source) {
                const uint32_t chance = p == 2 ? 15 : 75;  // percent
                const uint32_t draw = rng();
                if (Below(draw, 100) >= chance) {
                    continue;
                }
                amplitude = size * (60 + static_cast<int32_t>(Below(rng(), 31))) / 100;
                start += draw & 1u;
            }
            int32_t v = sign * amplitude;
            for (int k = 0; k < kBurstLength; ++k, v = -v * 3 / 4) {
                int8_t& x = phases[p][start + static_cast<uint64_t>(k)];
                x = toSample(x + v);
            }
        }
    }
    return phases;
}

}  // namespace Korvane::io
