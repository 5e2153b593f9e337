// The fast transforms and the filter built on them against the
// straightforward versions, bit for bit, on every kernel this CPU can run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fft.h"
#include "filter.h"

namespace OrvFFT {
namespace {

using detail::FftKernel;
using detail::FftPath;

class ForcedPath {
public:
    explicit ForcedPath(FftPath path) { detail::forceFftPath(path); }
    ~ForcedPath() { detail::forceFftPath(FftPath::Auto); }
    ForcedPath(const ForcedPath&) = delete;
    ForcedPath& operator=(const ForcedPath&) = delete;
};

// The fast paths this machine runs: always the portable one, AVX2 where present.
std::vector<FftPath> fastPaths()
{
    std::vector<FftPath> paths{FftPath::Portable};
    if (__builtin_cpu_supports("avx2")) {
        paths.push_back(FftPath::Auto);
    }
    return paths;
}

const char* name(FftPath path) { return path == FftPath::Auto ? "avx2" : "portable"; }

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

TEST(FftDifferential, AutoRunsAvx2WhereTheCpuHasIt)
{
    EXPECT_EQ(detail::activeFftKernel(1u << 10),
              __builtin_cpu_supports("avx2") ? FftKernel::Avx2 : FftKernel::Portable);
    {
        ForcedPath portable(FftPath::Portable);
        EXPECT_EQ(detail::activeFftKernel(1u << 10), FftKernel::Portable);
    }
    ForcedPath reference(FftPath::Reference);
    EXPECT_EQ(detail::activeFftKernel(1u << 10), FftKernel::Reference);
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
            for (FftPath path : fastPaths()) {
                ForcedPath forced(path);
                ComplexSequence x = copyOf(input);
                fft(x);
                ASSERT_TRUE(sameBits(x, forward)) << "fft, n = " << n << ", " << name(path) << ", input " << kind;
                ifft(x);
                ASSERT_TRUE(sameBits(x, inverse)) << "ifft, n = " << n << ", " << name(path) << ", input " << kind;
            }
        }
    }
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
        {
            ForcedPath reference(FftPath::Reference);
            filterFrequencies(c.length, input.data(), expected.data(), c.from, c.to);
            test(c.length, spectrum.data());
        }
        for (FftPath path : fastPaths()) {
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
