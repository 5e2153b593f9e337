// Fuzz target: the phase reference, whose block kernels must agree to the
// last bit on every path and stay close to the long double loop, and the
// angle of a sample, which must stay in [0, 360).
//
// Input layout: the cycles, the phase length and a position from the end,
// the samples (tiled to the length) from the front.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "fuzz_support.h"
#include "kernel_dispatch.h"
#include "phase_angle.h"

using namespace Korvane;

namespace {

FUZZ_UNINSTRUMENTED double AngleDistance(double a, double b)
{
    const double d = std::fabs(a - b);
    return std::fmin(d, 360.0 - d);
}

bool SameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const uint32_t n = in.ConsumeIntegralInRange<uint32_t>(0, 30000);
    const uint32_t cycles = in.ConsumeIntegralInRange<uint32_t>(0, 2 * n + 2);
    const uint32_t position = in.ConsumeIntegral<uint32_t>();
    const std::vector<uint8_t> payload = in.ConsumeRemainingBytes<uint8_t>();
    std::vector<int8_t> x(n);
    for (uint32_t i = 0; i < n && !payload.empty(); ++i) {
        x[i] = static_cast<int8_t>(payload[i % payload.size()]);
    }

    if (cycles == 0) {
        try {
            ComputePhaseReference(x.data(), n, cycles);
            FUZZ_CHECK(false);
        } catch (const std::invalid_argument&) {
        }
        return 0;
    }

    PhaseReference byPath[2];
    int ran = 0;
    for (detail::KernelPath path : {detail::KernelPath::Portable, detail::KernelPath::Avx2}) {
        if (detail::ForceKernelPath(path)) {
            byPath[ran++] = ComputePhaseReference(x.data(), n, cycles);
        }
    }
    detail::ResetKernelPath();
    FUZZ_CHECK(ran >= 1);
    const PhaseReference& fast = byPath[0];
    if (ran == 2) {
        FUZZ_CHECK(SameBits(byPath[1].phi, fast.phi));
        FUZZ_CHECK(SameBits(byPath[1].amplitude, fast.amplitude));
    }
    FUZZ_CHECK(fast.phi >= 0.0 && fast.phi < 360.0);
    FUZZ_CHECK(fast.reliable == (fast.amplitude >= 1.0));

    const PhaseReference straight = detail::ComputePhaseReferenceStraight(x.data(), n, cycles);
    FUZZ_CHECK(std::fabs(fast.amplitude - straight.amplitude) <= 1e-12 * (1.0 + straight.amplitude));
    // Below that the angle of a vanishing fundamental is only rounding noise.
    if (straight.amplitude >= 1e-3) {
        FUZZ_CHECK(AngleDistance(fast.phi, straight.phi) <= 1e-9);
    }

    const double angle = SampleAngle(n != 0 ? position % n : position, n, cycles, fast.phi);
    FUZZ_CHECK(angle >= 0.0 && angle < 360.0);
    return 0;
}
