#include "phase_angle.h"

#include <cmath>
#include <stdexcept>
#include <vector>

namespace Korvane {

namespace {

constexpr long double kTwoPi = 6.283185307179586476925286766559005768L;
constexpr double kDegreesPerRadian = 57.295779513082320876798154814105170332;

/// Samples per block: the block sums use one table of rotations.
constexpr uint32_t kBlock = 4096;

void RequireCycles(uint32_t cycles)
{
    if (cycles == 0) {
        throw std::invalid_argument("phase reference: cycles must be at least 1");
    }
}

/// exp(-2 pi i r / N) for 0 <= r < N, evaluated in long double and rounded once.
struct Rotation {
    double re;
    double im;
};

Rotation RotationOf(uint64_t r, uint32_t n)
{
    const long double a = kTwoPi * static_cast<long double>(r) / static_cast<long double>(n);
    return {static_cast<double>(std::cos(a)), static_cast<double>(-std::sin(a))};
}

/// Degrees in [0, 360) of atan2 + 90.
double ReduceDegrees(double degrees)
{
    if (degrees < 0.0) {
        degrees += 360.0;
    }
    if (degrees >= 360.0) {
        degrees -= 360.0;
    }
    return degrees;
}

PhaseReference Finish(double re, double im, uint32_t n)
{
    PhaseReference ref;
    ref.phi = ReduceDegrees(std::atan2(im, re) * kDegreesPerRadian + 90.0);
    ref.amplitude = n != 0 ? 2.0 * std::hypot(re, im) / static_cast<double>(n) : 0.0;
    ref.reliable = ref.amplitude >= 1.0;
    return ref;
}

/// Compensated (Neumaier) sum of the block contributions.
struct CompensatedSum {
    double sum = 0.0;
    double carry = 0.0;

    void Add(double v)
    {
        const double t = sum + v;
        if (std::fabs(sum) >= std::fabs(v)) {
            carry += (sum - t) + v;
        } else {
            carry += (v - t) + sum;
        }
        sum = t;
    }
    double Value() const { return sum + carry; }
};

}  // namespace

PhaseReference ComputePhaseReference(const int8_t* x, uint32_t n, uint32_t cycles)
{
    RequireCycles(cycles);
    if (n == 0) {
        return Finish(0.0, 0.0, 0);
    }
    const uint64_t k = cycles % n;
    const uint32_t tableLength = n < kBlock ? n : kBlock;
    std::vector<double> tre(tableLength);
    std::vector<double> tim(tableLength);
    uint64_t r = 0;
    for (uint32_t j = 0; j < tableLength; ++j) {
        const Rotation t = RotationOf(r, n);
        tre[j] = t.re;
        tim[j] = t.im;
        r = (r + k) % n;
    }
    // Rotation of block b: exp(-2 pi i K b B / N), K b B reduced step by step.
    const uint64_t blockStep = (k * kBlock) % n;

    CompensatedSum re;
    CompensatedSum im;
    uint64_t blockPhase = 0;
    for (uint64_t begin = 0; begin < n; begin += kBlock) {
        const uint32_t length =
            static_cast<uint32_t>(n - begin < kBlock ? n - begin : kBlock);
        const int8_t* b = x + begin;
        // Four interleaved partial sums, combined in a fixed order.
        double sr[4] = {0.0, 0.0, 0.0, 0.0};
        double si[4] = {0.0, 0.0, 0.0, 0.0};
        uint32_t j = 0;
        for (; j + 4 <= length; j += 4) {
            for (uint32_t l = 0; l < 4; ++l) {
                const double v = b[j + l];
                sr[l] += v * tre[j + l];
                si[l] += v * tim[j + l];
            }
        }
        for (; j < length; ++j) {
            const double v = b[j];
            sr[0] += v * tre[j];
            si[0] += v * tim[j];
        }
        const double blockRe = (sr[0] + sr[1]) + (sr[2] + sr[3]);
        const double blockIm = (si[0] + si[1]) + (si[2] + si[3]);
        const Rotation w = RotationOf(blockPhase, n);
        re.Add(blockRe * w.re);
        re.Add(-(blockIm * w.im));
        im.Add(blockRe * w.im);
        im.Add(blockIm * w.re);
        blockPhase = (blockPhase + blockStep) % n;
    }
    return Finish(re.Value(), im.Value(), n);
}

double SampleAngle(uint32_t position, uint32_t n, uint32_t cycles, double phi)
{
    if (n == 0) {
        return phi;
    }
    const uint64_t m = (uint64_t{cycles} % n) * position % n;
    const double angle = 360.0 * static_cast<double>(m) / static_cast<double>(n) + phi;
    return angle >= 360.0 ? angle - 360.0 : angle;
}

namespace detail {

PhaseReference ComputePhaseReferenceStraight(const int8_t* x, uint32_t n, uint32_t cycles)
{
    RequireCycles(cycles);
    long double re = 0.0L;
    long double im = 0.0L;
    for (uint32_t i = 0; i < n; ++i) {
        const uint64_t r = (uint64_t{cycles} % n) * i % n;
        const long double a = kTwoPi * static_cast<long double>(r) / static_cast<long double>(n);
        re += static_cast<long double>(x[i]) * std::cos(a);
        im -= static_cast<long double>(x[i]) * std::sin(a);
    }
    PhaseReference ref;
    long double degrees = std::atan2(im, re) * (360.0L / kTwoPi) + 90.0L;
    if (degrees < 0.0L) {
        degrees += 360.0L;
    }
    if (degrees >= 360.0L) {
        degrees -= 360.0L;
    }
    ref.phi = static_cast<double>(degrees);
    if (ref.phi >= 360.0) {
        ref.phi = 0.0;
    }
    ref.amplitude =
        n != 0 ? static_cast<double>(2.0L * std::hypot(re, im) / static_cast<long double>(n)) : 0.0;
    ref.reliable = ref.amplitude >= 1.0;
    return ref;
}

}  // namespace detail

}  // namespace Korvane
