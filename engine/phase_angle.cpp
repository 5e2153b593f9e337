#include "phase_angle.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include "kernel_dispatch.h"

#if KORVANE_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace Korvane {

namespace {

constexpr long double kTwoPi = 6.283185307179586476925286766559005768L;
constexpr double kDegreesPerRadian = 57.295779513082320876798154814105170332;

void RequireCycles(uint32_t cycles)
{
    if (cycles == 0) {
        throw std::invalid_argument("phase reference: cycles must be at least 1");
    }
}

/// exp(-2 pi i r / N) in long double.
struct RotationL {
    long double re;
    long double im;
};

RotationL RotationOf(uint64_t r, uint32_t n)
{
    const long double a = kTwoPi * static_cast<long double>(r) / static_cast<long double>(n);
    return {std::cos(a), -std::sin(a)};
}

RotationL Times(RotationL a, RotationL b)
{
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}

/// The rotations exp(-2 pi i (j step mod N) / N), j = 0 .. count - 1, each
/// rounded once to double. Every 64th is evaluated directly and those between
/// are stepped from it in long double, so that each is within a few 1e-18 of
/// the exact value before it is rounded.
void Rotations(uint64_t step, uint32_t n, size_t count, double* re, double* im)
{
    constexpr size_t kRestart = 64;
    const RotationL w = RotationOf(step, n);
    uint64_t r = 0;
    RotationL v{1.0L, 0.0L};
    for (size_t j = 0; j < count; ++j) {
        if (j % kRestart == 0) {
            v = RotationOf(r, n);
        } else {
            v = Times(v, w);
        }
        re[j] = static_cast<double>(v.re);
        im[j] = static_cast<double>(v.im);
        r = (r + step) % n;
    }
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

namespace detail {

// Both block kernels keep 16 partial sums per part, sample j in sum j % 16,
// and combine them as ((s0+s4)+(s8+s12)) + ... in one fixed order, so that
// their results are identical to the last bit.
namespace {

constexpr int kLanes = 16;

void CombineLanes(const double* s, double& out)
{
    double u[4];
    for (int k = 0; k < 4; ++k) {
        u[k] = (s[k] + s[k + 4]) + (s[k + 8] + s[k + 12]);
    }
    out = (u[0] + u[1]) + (u[2] + u[3]);
}

}  // namespace

void PhaseBlockSumPortable(const int8_t* x, const double* tre, const double* tim,
                           uint32_t length, double* re, double* im)
{
    NoteKernelRan(KernelId::PhaseSum, KernelPath::Portable);
    double sr[kLanes] = {};
    double si[kLanes] = {};
    uint32_t j = 0;
    for (; j + kLanes <= length; j += kLanes) {
        for (int l = 0; l < kLanes; ++l) {
            const double v = x[j + l];
            sr[l] += v * tre[j + l];
            si[l] += v * tim[j + l];
        }
    }
    for (; j < length; ++j) {
        const double v = x[j];
        sr[j % kLanes] += v * tre[j];
        si[j % kLanes] += v * tim[j];
    }
    CombineLanes(sr, *re);
    CombineLanes(si, *im);
}

#if KORVANE_AVX2_KERNELS
__attribute__((target("avx2"))) void PhaseBlockSumAvx2(const int8_t* x, const double* tre,
                                                       const double* tim, uint32_t length,
                                                       double* re, double* im)
{
    NoteKernelRan(KernelId::PhaseSum, KernelPath::Avx2);
    __m256d ar[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                     _mm256_setzero_pd()};
    __m256d ai[4] = {_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(),
                     _mm256_setzero_pd()};
    uint32_t j = 0;
    for (; j + kLanes <= length; j += kLanes) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + j));
        const __m128i quarters[4] = {bytes, _mm_srli_si128(bytes, 4), _mm_srli_si128(bytes, 8),
                                     _mm_srli_si128(bytes, 12)};
        for (int k = 0; k < 4; ++k) {
            const __m256d v = _mm256_cvtepi32_pd(_mm_cvtepi8_epi32(quarters[k]));
            ar[k] = _mm256_add_pd(ar[k], _mm256_mul_pd(v, _mm256_loadu_pd(tre + j + 4 * k)));
            ai[k] = _mm256_add_pd(ai[k], _mm256_mul_pd(v, _mm256_loadu_pd(tim + j + 4 * k)));
        }
    }
    alignas(32) double sr[kLanes];
    alignas(32) double si[kLanes];
    for (int k = 0; k < 4; ++k) {
        _mm256_store_pd(sr + 4 * k, ar[k]);
        _mm256_store_pd(si + 4 * k, ai[k]);
    }
    for (; j < length; ++j) {
        const double v = x[j];
        sr[j % kLanes] += v * tre[j];
        si[j % kLanes] += v * tim[j];
    }
    CombineLanes(sr, *re);
    CombineLanes(si, *im);
}
#endif

}  // namespace detail

namespace {

using BlockSumFn = void(const int8_t*, const double*, const double*, uint32_t, double*, double*);
constexpr detail::KernelEntry<BlockSumFn> kBlockSumTable[] = {
#if KORVANE_AVX2_KERNELS
    {detail::KernelPath::Avx2, detail::PhaseBlockSumAvx2},
#endif
    {detail::KernelPath::Portable, detail::PhaseBlockSumPortable},
};

}  // namespace

void ComputePhaseReferences(const int8_t* const* x, uint32_t count, uint32_t n, uint32_t cycles,
                            PhaseReference* out)
{
    RequireCycles(cycles);
    if (count > 0 && (x == nullptr || out == nullptr)) {
        throw std::invalid_argument("phase reference: null phase table or output");
    }
    for (uint32_t p = 0; p < count && n > 0; ++p) {
        if (x[p] == nullptr) {
            throw std::invalid_argument("phase reference: null sample buffer");
        }
    }
    if (n == 0) {
        for (uint32_t p = 0; p < count; ++p) {
            out[p] = Finish(0.0, 0.0, 0);
        }
        return;
    }
    const uint64_t k = cycles % n;
    const uint32_t block = n < kPhaseBlock ? n : kPhaseBlock;
    const size_t blocks = (static_cast<size_t>(n) + block - 1) / block;
    // The rotations inside a block, and the rotation of each block's start.
    std::vector<double> table(2 * (static_cast<size_t>(block) + blocks));
    double* tre = table.data();
    double* tim = tre + block;
    double* wre = tim + block;
    double* wim = wre + blocks;
    Rotations(k, n, block, tre, tim);
    Rotations((k * block) % n, n, blocks, wre, wim);

    BlockSumFn* const blockSum = detail::Select(kBlockSumTable);
    for (uint32_t p = 0; p < count; ++p) {
        CompensatedSum re;
        CompensatedSum im;
        for (size_t b = 0; b < blocks; ++b) {
            const size_t begin = b * block;
            const uint32_t length = static_cast<uint32_t>(n - begin < block ? n - begin : block);
            double br;
            double bi;
            blockSum(x[p] + begin, tre, tim, length, &br, &bi);
            re.Add(br * wre[b]);
            re.Add(-(bi * wim[b]));
            im.Add(br * wim[b]);
            im.Add(bi * wre[b]);
        }
        out[p] = Finish(re.Value(), im.Value(), n);
    }
}

PhaseReference ComputePhaseReference(const int8_t* x, uint32_t n, uint32_t cycles)
{
    PhaseReference ref;
    ComputePhaseReferences(&x, 1, n, cycles, &ref);
    return ref;
}

double SampleAngle(uint32_t position, uint32_t n, uint32_t cycles, double phi)
{
    if (!(phi >= 0.0 && phi < 360.0)) {
        throw std::invalid_argument("sample angle: phi must lie in [0, 360)");
    }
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
