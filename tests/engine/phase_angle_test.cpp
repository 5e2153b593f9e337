#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "demo_measurement.h"
#include "kernel_dispatch.h"
#include "phase_angle.h"

using namespace Korvane;

namespace {

constexpr long double kPi = 3.141592653589793238462643383279502884L;

/// round(c + a sin(2 pi K n / N + phi)) for a phi that is 90 degrees minus a
/// multiple of half the angle between samples. The samples then come in pairs
/// mirrored about the crest (bit-identical values), so the rounding errors
/// shift X only along the fundamental and the DFT's angle is exactly phi.
std::vector<int8_t> MirroredSine(uint32_t k, uint32_t n, double phiDegrees, long double a,
                                 long double c)
{
    const uint64_t g = std::gcd(uint64_t{k}, uint64_t{n});
    const long double jReal = (90.0L - phiDegrees) * n / (180.0L * g);
    const int64_t j = std::llround(jReal);
    EXPECT_LT(std::fabs(jReal - static_cast<long double>(j)), 1e-9L)
        << "phi " << phiDegrees << " is no half-sample step from 90 degrees for N " << n;
    const int64_t twoN = 2 * int64_t{n};
    std::vector<int8_t> x(n);
    for (uint32_t i = 0; i < n; ++i) {
        // The angle from the crest is pi q / N.
        int64_t q = (2 * int64_t{k} * i - static_cast<int64_t>(g) * j) % twoN;
        q = q < 0 ? q + twoN : q;
        const int64_t s = q <= n ? q : twoN - q;
        const long double v = std::round(c + a * std::cos(kPi * s / n));
        x[i] = static_cast<int8_t>(std::fmax(-128.0L, std::fmin(127.0L, v)));
    }
    return x;
}

double AngleDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::fmin(d, 360.0 - d);
}

TEST(PhaseReference, QuantizedSinesOfKnownOffset)
{
    struct Case {
        uint32_t k;
        uint32_t n;
        double phi;
        double a;
    };
    const Case cases[] = {
        {1, 360000, 331.0, 100.37},      // a recording that starts at 331 degrees
        {50, 7200000, 331.0, 40.3},      // 50 cycles, near the largest recordings
        {3, 1080000, 12.5, 60.7},
        {7, 1260000, 200.0, 3.4},        // a few steps only
        {2, 40000, 90.0, 120.2},
        {1, 144000, 359.75, 80.1},
        {1, 360000, 331.0, 150.0},       // clipped at both rails
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << "K " << t.k << ", N " << t.n << ", phi " << t.phi);
        const std::vector<int8_t> x = MirroredSine(t.k, t.n, t.phi, t.a, 2.3L);
        const PhaseReference ref = ComputePhaseReference(x.data(), t.n, t.k);
        EXPECT_LT(AngleDistance(ref.phi, t.phi), 1e-9) << ref.phi;
        EXPECT_GE(ref.phi, 0.0);
        EXPECT_LT(ref.phi, 360.0);
        EXPECT_TRUE(ref.reliable);
        if (t.a < 128.0) {
            EXPECT_NEAR(ref.amplitude, t.a, 0.1);  // quantization moves it a little
        }
        if (t.n <= 2000000) {
            const PhaseReference straight =
                detail::ComputePhaseReferenceStraight(x.data(), t.n, t.k);
            EXPECT_LT(AngleDistance(straight.phi, t.phi), 1e-9) << straight.phi;
        }
    }
}

TEST(PhaseReference, FastAgreesWithStraightLoop)
{
    struct Case {
        uint32_t n;
        uint32_t k;
    };
    // Below one block, a block plus a tail, many blocks, K beyond N / 2 and
    // K = N (a constant rotation), and the largest size.
    const Case cases[] = {{1, 1},          {2000, 1},      {2049, 2},    {100003, 7},
                          {600000, 1},     {600000, 50},   {20000, 19999}, {20000, 20000},
                          {8000000, 1}};
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << "N " << t.n << ", K " << t.k);
        const std::vector<int8_t> x = Korvane::io::MakeDemoMeasurement(t.n)[1];
        const PhaseReference fast = ComputePhaseReference(x.data(), t.n, t.k);
        const PhaseReference straight = detail::ComputePhaseReferenceStraight(x.data(), t.n, t.k);
        EXPECT_LT(AngleDistance(fast.phi, straight.phi), 1e-9 + 1e-12 / straight.amplitude);
        EXPECT_NEAR(fast.amplitude, straight.amplitude, 1e-12 * (1.0 + straight.amplitude));
        EXPECT_EQ(fast.reliable, straight.reliable);
    }
}

TEST(PhaseReference, SameBitsOnEveryKernelPath)
{
    using Korvane::detail::KernelPath;
    const uint32_t n = 3 * kPhaseBlock + 37;  // whole blocks and a tail that is no lane multiple
    const auto m = Korvane::io::MakeDemoMeasurement(n);
    const int8_t* x[3] = {m[0].data(), m[1].data(), m[2].data()};
    std::vector<std::array<PhaseReference, 3>> results;
    for (KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
        if (!detail::ForceKernelPath(path)) {
            continue;
        }
        detail::ClearKernelsRan();
        std::array<PhaseReference, 3> r;
        ComputePhaseReferences(x, 3, n, 2, r.data());
        EXPECT_EQ(detail::KernelRan(detail::KernelId::PhaseSum), path);
        results.push_back(r);
        // One phase alone gives the same as in company.
        const PhaseReference alone = ComputePhaseReference(x[2], n, 2);
        EXPECT_EQ(std::memcmp(&alone.phi, &r[2].phi, sizeof alone.phi), 0);
    }
    detail::ResetKernelPath();
    for (size_t i = 1; i < results.size(); ++i) {
        for (size_t p = 0; p < 3; ++p) {
            EXPECT_EQ(std::memcmp(&results[i][p].phi, &results[0][p].phi, sizeof(double)), 0);
            EXPECT_EQ(std::memcmp(&results[i][p].amplitude, &results[0][p].amplitude,
                                  sizeof(double)),
                      0);
        }
    }
}

TEST(PhaseReference, ReliabilityAndErrors)
{
    const std::vector<int8_t> flat(50000, 7);
    const PhaseReference none = ComputePhaseReference(flat.data(), 50000, 1);
    EXPECT_LT(none.amplitude, 1e-9);
    EXPECT_FALSE(none.reliable);

    // One sample of +1 per cycle: amplitude 2 K / N, far below a step.
    std::vector<int8_t> faint(50000, 0);
    faint[0] = 1;
    const PhaseReference weak = ComputePhaseReference(faint.data(), 50000, 1);
    EXPECT_NEAR(weak.amplitude, 2.0 / 50000, 1e-15);
    EXPECT_FALSE(weak.reliable);
    EXPECT_DOUBLE_EQ(weak.phi, 90.0);  // a cosine peak at sample 0

    const PhaseReference empty = ComputePhaseReference(nullptr, 0, 1);
    EXPECT_EQ(empty.amplitude, 0.0);
    EXPECT_FALSE(empty.reliable);

    EXPECT_THROW(ComputePhaseReference(flat.data(), 50000, 0), std::invalid_argument);
    EXPECT_THROW(ComputePhaseReference(nullptr, 50000, 1), std::invalid_argument);
    PhaseReference untouched[2];
    untouched[0].phi = 7.0;
    const int8_t* withNull[2] = {flat.data(), nullptr};
    EXPECT_THROW(ComputePhaseReferences(withNull, 2, 50000, 1, untouched), std::invalid_argument);
    EXPECT_EQ(untouched[0].phi, 7.0);
    for (double phi : {-0.5, 360.0, std::nan("")}) {
        EXPECT_THROW(SampleAngle(1, 100, 1, phi), std::invalid_argument) << phi;
    }
    EXPECT_THROW(detail::ComputePhaseReferenceStraight(flat.data(), 50000, 0),
                 std::invalid_argument);
}

TEST(SampleAngle, ReducesInIntegersBeforeScaling)
{
    struct Case {
        uint32_t position;
        uint32_t n;
        uint32_t k;
        double phi;
        double expected;
    };
    const Case cases[] = {
        {0, 400000, 1, 331.0, 331.0},
        {100000, 400000, 1, 331.0, 61.0},          // wraps past 360
        {50000, 400000, 2, 0.0, 90.0},
        {200000, 400000, 20, 10.0, 10.0},          // whole cycles
        {2000000000, 4000000000u, 3999999999u, 0.0, 180.0},  // K position near 2^63
        {7, 0, 1, 45.0, 45.0},
        {1, 4, 3, 90.0, 0.0},                      // exactly 360 becomes 0
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(testing::Message() << "position " << t.position << ", N " << t.n);
        const double a = SampleAngle(t.position, t.n, t.k, t.phi);
        EXPECT_DOUBLE_EQ(a, t.expected);
        EXPECT_GE(a, 0.0);
        EXPECT_LT(a, 360.0);
    }
}

}  // namespace
