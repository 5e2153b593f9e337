// The phase reference of one phase: where in the power cycle its first sample
// lies, from the fundamental of the whole recording, and the angle of every
// sample that follows from it.
//
// Example: a phase of 400000 samples that holds K = 20 power cycles.
//
//     const Korvane::PhaseReference ref = Korvane::ComputePhaseReference(x, 400000, 20);
//     // ref.phi: angle of sample 0 in degrees, from the upward zero crossing
//     const double a = Korvane::SampleAngle(12345, 400000, 20, ref.phi);
#pragma once

#include <cstdint>

#include "korvane_export.h"

namespace Korvane {

/// The fundamental of one phase of N samples spanning K power cycles, from
/// X = sum_n x[n] exp(-2 pi i K n / N) (the DFT of the whole phase at bin K).
struct PhaseReference {
    /// atan2(Im X, Re X) + 90, in degrees in [0, 360): modelling the phase as
    /// c + A sin(2 pi K n / N + phi), the angle of sample 0 measured from the
    /// upward zero crossing.
    double phi = 0.0;
    /// 2 |X| / N, in sample steps: A of that model (0 for N = 0).
    double amplitude = 0.0;
    /// False when the amplitude is below one step: phi and the angles are still
    /// given, but the recording holds no usable fundamental at K cycles.
    bool reliable = false;
};

/// The phase reference of the `n` samples at `x` for `cycles` power cycles.
/// `x` may be null when n is 0. Throws std::invalid_argument for cycles = 0.
/// Computed in double precision by blocks of kPhaseBlock samples against a
/// table of rotations that are each correct to the last bit, the block sums
/// rotated and added with compensation, so that phi is accurate far beyond
/// 1e-9 degrees up to several million samples. Uses AVX2 when the CPU has it,
/// with results identical to the last bit on every path.
KORVANE_API PhaseReference ComputePhaseReference(const int8_t* x, uint32_t n, uint32_t cycles);

/// The same for the `count` phases x[0..count-1] of `n` samples each, into
/// out[0..count-1], sharing the rotation tables. Throws std::invalid_argument,
/// before writing anything, for cycles = 0, a null `x` or `out` with count > 0,
/// or a null phase with n > 0.
KORVANE_API void ComputePhaseReferences(const int8_t* const* x, uint32_t count, uint32_t n,
                                        uint32_t cycles, PhaseReference* out);

/// Samples per block of the phase reference.
inline constexpr uint32_t kPhaseBlock = 2048;

/// Angle in degrees in [0, 360) of sample `position` of a phase of `n`
/// samples spanning `cycles` cycles whose sample 0 lies at `phi`:
/// (360 K position / N + phi) mod 360, with K position reduced modulo N in
/// integers first. Returns phi for n = 0. Throws std::invalid_argument for a
/// phi outside [0, 360).
KORVANE_API double SampleAngle(uint32_t position, uint32_t n, uint32_t cycles, double phi);

namespace detail {

/// Block sums of the phase reference: sum_j x[j] tre[j] into *re and
/// sum_j x[j] tim[j] into *im, j < length, in 16 interleaved partial sums
/// combined in a fixed order. The two versions give identical results; call
/// the AVX2 one only when the CPU has it.
void PhaseBlockSumPortable(const int8_t* x, const double* tre, const double* tim,
                           uint32_t length, double* re, double* im);
#if defined(__x86_64__) || defined(__i386__)  // where the AVX2 kernels are compiled
__attribute__((target("avx2"))) void PhaseBlockSumAvx2(const int8_t* x, const double* tre,
                                                       const double* tim, uint32_t length,
                                                       double* re, double* im);
#endif

/// The straightforward version of ComputePhaseReference: one long double
/// rotation per sample, summed in long double. The reference the fast version
/// is compared against; same arguments and errors, the same results to within
/// the rounding of the fast version.
PhaseReference ComputePhaseReferenceStraight(const int8_t* x, uint32_t n, uint32_t cycles);

}  // namespace detail

}  // namespace Korvane
