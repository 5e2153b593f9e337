// The fast transforms and the filter built on them against the
// straightforward versions, bit for bit, on every kernel this CPU can run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "fft.h"
#include "filter.h"
#include "kernel_dispatch.h"

namespace OrvFFT {
namespace {

using detail::KernelId;
using detail::KernelPath;

class ForcedPath {
public:
    explicit ForcedPath(KernelPath path) { EXPECT_TRUE(detail::forceKernelPath(path)); }
    ~ForcedPath() { detail::resetKernelPath(); }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;
};

// The paths this machine runs: always the portable one, AVX2 where present.
std::vector<KernelPath> fastPaths()
{
    std::vector<KernelPath> paths{KernelPath::Portable};
    if (detail::cpuSupports(KernelPath::Avx2)) {
        paths.push_back(KernelPath::Avx2);
    }
    return paths;
}

const char* name(KernelPath path) { return detail::kernelPathName(path); }

ComplexSequence copyOf(const ComplexSequence& x)
{
    ComplexSequence y(x.length());
    if (x.length() != 0) {
        std::memcpy(y.data(), x.data(), sizeof(Complex) * x.length());
    }
    return y;
}

bool sameBits(const ComplexSequence& a, const ComplexSequence& b)
{
    return a.length() == b.length() &&
           (a.length() == 0 || std::memcmp(a.data(), b.data(), sizeof(Complex) * a.length()) == 0);
}

// Random complex values with full-precision mantissas.
ComplexSequence randomSequence(uint32_t n, std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> value(-200.0, 200.0);
    ComplexSequence x(n);
    for (uint32_t i = 0; i < n; ++i) {
        x[i] = {value(rng), value(rng)};
    }
    return x;
}

// What the filter transforms: 8-bit samples of a hum with harmonics and noise.
ComplexSequence measuredSequence(uint32_t n, std::mt19937_64& rng)
{
    std::uniform_int_distribution<int> noise(-6, 6);
    ComplexSequence x(n);
    for (uint32_t i = 0; i < n; ++i) {
        const double hum = 90.0 * std::sin(i * 0.0123) + 20.0 * std::sin(i * 0.0369 + 1.0);
        x[i] = {static_cast<double>(static_cast<int>(hum) + noise(rng)), 0.0};
    }
    return x;
}

constexpr KernelId kAllKernels[] = {KernelId::Passes, KernelId::Conjugate, KernelId::ConjugateDivide};

// Runs fft and ifft of length n; what ran is read back afterwards.
void transformBothWays(uint32_t n)
{
    std::mt19937_64 rng(n);
    ComplexSequence x = randomSequence(n, rng);
    fft(x);
    ifft(x);
}

TEST(FftKernels, EveryKernelRunsTheForcedImplementation)
{
    for (KernelPath path : {KernelPath::Portable, KernelPath::Avx2}) {
        if (!detail::cpuSupports(path)) {
            EXPECT_FALSE(detail::forceKernelPath(path));
            continue;
        }
        for (uint32_t n : {32u, 4096u, 1u << 13}) {
            ForcedPath forced(path);
            detail::clearKernelsRan();
            transformBothWays(n);
            for (KernelId kernel : kAllKernels) {
                EXPECT_EQ(detail::kernelRan(kernel), std::optional(path))
                    << "kernel " << static_cast<int>(kernel) << ", n = " << n << ", forced " << name(path);
            }
        }
    }
}

TEST(FftKernels, ShortLengthsRunTheReferenceCode)
{
    detail::clearKernelsRan();
    transformBothWays(16);
    for (KernelId kernel : kAllKernels) {
        EXPECT_EQ(detail::kernelRan(kernel), std::nullopt) << "kernel " << static_cast<int>(kernel);
    }
}

TEST(FftKernels, SelectTakesTheFirstAllowedEntryAndFallsBackToTheLast)
{
    using Fn = int();
    constexpr detail::KernelEntry<Fn> table[] = {{KernelPath::Avx2, [] { return 2; }},
                                                 {KernelPath::Portable, [] { return 1; }}};
    {
        ForcedPath portable(KernelPath::Portable);
        EXPECT_EQ(detail::select(table)(), 1);
    }
    if (detail::cpuSupports(KernelPath::Avx2)) {
        ForcedPath avx2(KernelPath::Avx2);
        EXPECT_EQ(detail::select(table)(), 2);
        // A table without an entry for the allowed path runs its last entry.
        constexpr detail::KernelEntry<Fn> portableOnly[] = {{KernelPath::Portable, [] { return 1; }}};
        EXPECT_EQ(detail::select(portableOnly)(), 1);
    }
}

// Run by CTest with ORVFFT_KERNELS set (see CMakeLists.txt): without a forced
// path every kernel runs the path it names, or the CPU's best path when the
// value is unknown or unsupported.
TEST(FftKernelsEnvironment, DefaultFollowsOrvfftKernels)
{
    const char* value = std::getenv("ORVFFT_KERNELS");
    if (value == nullptr) {
        GTEST_SKIP() << "ORVFFT_KERNELS not set";
    }
    KernelPath expected = detail::cpuSupports(KernelPath::Avx2) ? KernelPath::Avx2 : KernelPath::Portable;
    if (std::strcmp(value, "portable") == 0) {
        expected = KernelPath::Portable;
    }
    detail::clearKernelsRan();
    transformBothWays(1024);
    for (KernelId kernel : kAllKernels) {
        EXPECT_EQ(detail::kernelRan(kernel), std::optional(expected))
            << "kernel " << static_cast<int>(kernel) << " with ORVFFT_KERNELS=" << value;
    }
}

TEST(FftDifferential, EveryPowerOfTwoMatchesReferenceBitForBit)
{
    std::mt19937_64 rng(20261222);
    for (uint32_t bits = 0; bits <= 20; ++bits) {
        const uint32_t n = 1u << bits;
        for (int kind = 0; kind < 2; ++kind) {
            const ComplexSequence input = kind == 0 ? randomSequence(n, rng) : measuredSequence(n, rng);
            ComplexSequence forward = copyOf(input);
            fftReference(forward);
            ComplexSequence inverse = copyOf(forward);
            ifftReference(inverse);
            for (KernelPath path : fastPaths()) {
                ForcedPath forced(path);
                ComplexSequence x = copyOf(input);
                fft(x);
                ASSERT_TRUE(sameBits(x, forward)) << "fft, n = " << n << ", " << name(path) << ", input " << kind;
                ifft(x);
                ASSERT_TRUE(sameBits(x, inverse)) << "ifft, n = " << n << ", " << name(path) << ", input " << kind;
                // A plan with twiddles of its own, as made when the shared
                // copy cannot be allocated.
                const TransformPlan own(n, false);
                x = copyOf(input);
                own.forward(x);
                ASSERT_TRUE(sameBits(x, forward)) << "own twiddles, n = " << n << ", " << name(path);
                own.inverse(x);
                ASSERT_TRUE(sameBits(x, inverse)) << "own twiddles, n = " << n << ", " << name(path);
            }
        }
    }
}

TEST(FftTwiddles, LengthsUpToTheLimitShareOneCopyLongerOnesMakeTheirOwn)
{
    for (uint32_t bits = 0; bits <= 18; ++bits) {
        const uint32_t n = 1u << bits;
        const TransformPlan first(n);
        const TransformPlan second(n);
        const bool shared = n > 16 && n <= TransformPlan::kSharedLength;
        EXPECT_EQ(first.usesSharedTwiddles(), shared) << "n = " << n;
        EXPECT_EQ(second.usesSharedTwiddles(), shared) << "n = " << n;
        EXPECT_FALSE(TransformPlan(n, false).usesSharedTwiddles()) << "n = " << n;
    }
    EXPECT_THROW(TransformPlan(12), std::invalid_argument);
}

TEST(FftDifferential, FilterAndTestSpectrumMatchReferenceBytes)
{
    std::mt19937_64 rng(7);
    struct Case {
        uint32_t length;
        int32_t from;
        int32_t to;
    };
    const Case cases[] = {{32, 3, 5}, {1024, 1, 0}, {4096, 100, 2000}, {65536, 1, 1}, {65536, 7, 32768},
                          {1u << 20, 40, 9000}, {1u << 20, 1, 0}};
    for (const Case& c : cases) {
        const ComplexSequence signal = measuredSequence(c.length, rng);
        std::vector<int8_t> input(c.length);
        for (uint32_t i = 0; i < c.length; ++i) {
            input[i] = static_cast<int8_t>(signal[i].re);
        }
        std::vector<int8_t> expected(c.length);
        std::vector<int8_t> spectrum(c.length);
        filterFrequenciesReference(c.length, input.data(), expected.data(), c.from, c.to);
        testReference(c.length, spectrum.data());
        for (KernelPath path : fastPaths()) {
            ForcedPath forced(path);
            std::vector<int8_t> output(c.length);
            filterFrequencies(c.length, input.data(), output.data(), c.from, c.to);
            EXPECT_EQ(output, expected) << "filter, length " << c.length << ", " << name(path);
            test(c.length, output.data());
            EXPECT_EQ(output, spectrum) << "test, length " << c.length << ", " << name(path);
        }
    }
}

}  // namespace
}  // namespace OrvFFT
