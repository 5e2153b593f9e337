#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include "fft.h"

namespace OrvFFT {
namespace {

ComplexSequence makeSequence(const std::vector<Complex>& values)
{
    ComplexSequence x(static_cast<uint32_t>(values.size()));
    for (uint32_t i = 0; i < x.length(); ++i) {
        x[i] = values[i];
    }
    return x;
}

TEST(Fft, OneToEightMatchesTextbookTransform)
{
    ComplexSequence x(8);
    for (uint32_t i = 0; i < 8; ++i) {
        x[i] = {static_cast<double>(i + 1), 0.0};
    }
    fft(x);
    EXPECT_NEAR(x[0].re, 36.0, 1e-12);
    EXPECT_NEAR(x[0].im, 0.0, 1e-12);
    for (uint32_t k = 1; k < 8; ++k) {
        const double cot = k == 4 ? 0.0 : 1.0 / std::tan(std::numbers::pi * k / 8.0);
        EXPECT_NEAR(x[k].re, -4.0, 1e-12) << "bin " << k;
        EXPECT_NEAR(x[k].im, 4.0 * cot, 1e-12) << "bin " << k;
    }
}

TEST(Fft, ImpulseAndConstantAreExact)
{
    for (uint32_t n : {2u, 16u, 1024u}) {
        ComplexSequence impulse(n);
        ComplexSequence constant(n);
        for (uint32_t i = 0; i < n; ++i) {
            impulse[i] = {i == 0 ? 1.0 : 0.0, 0.0};
            constant[i] = {-2.5, 0.0};
        }
        fft(impulse);
        fft(constant);
        for (uint32_t k = 0; k < n; ++k) {
            EXPECT_EQ(impulse[k].re, 1.0) << n << " bin " << k;
            EXPECT_EQ(impulse[k].im, 0.0) << n << " bin " << k;
            EXPECT_EQ(constant[k].re, k == 0 ? -2.5 * n : 0.0) << n << " bin " << k;
            EXPECT_EQ(constant[k].im, 0.0) << n << " bin " << k;
        }
    }
}

TEST(Fft, ShortLengths)
{
    ComplexSequence two = makeSequence({{3.0, -1.0}, {0.5, 2.0}});
    fft(two);
    EXPECT_EQ(two[0].re, 3.5);
    EXPECT_EQ(two[0].im, 1.0);
    EXPECT_EQ(two[1].re, 2.5);
    EXPECT_EQ(two[1].im, -3.0);

    ComplexSequence one = makeSequence({{0.1, -0.3}});
    fft(one);
    EXPECT_EQ(one[0].re, 0.1);
    EXPECT_EQ(one[0].im, -0.3);
    ifft(one);
    EXPECT_EQ(one[0].re, 0.1);
    EXPECT_EQ(one[0].im, -0.3);

    ComplexSequence empty(0);
    fft(empty);
    ifft(empty);
    EXPECT_EQ(empty.length(), 0u);
}

TEST(Fft, InverseRoundTripIsCloseButNotExact)
{
    const uint32_t n = 256;
    ComplexSequence x(n);
    for (uint32_t i = 0; i < n; ++i) {
        x[i] = {static_cast<double>((i * 37) % 255) - 128.0, 0.0};
    }
    ComplexSequence y(n);
    for (uint32_t i = 0; i < n; ++i) {
        y[i] = x[i];
    }
    fft(y);
    ifft(y);
    bool anyInexact = false;
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_NEAR(y[i].re, x[i].re, 1e-10);
        EXPECT_NEAR(y[i].im, 0.0, 1e-10);
        anyInexact = anyInexact || y[i].re != x[i].re;
    }
    EXPECT_TRUE(anyInexact);
}

TEST(Fft, InverseDividesByLength)
{
    ComplexSequence x(4);
    for (uint32_t i = 0; i < 4; ++i) {
        x[i] = {1.0, 0.0};
    }
    ifft(x);
    EXPECT_EQ(x[0].re, 1.0);
    EXPECT_EQ(x[0].im, 0.0);
    ifft(x);
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(x[i].re, 0.25);
        EXPECT_EQ(x[i].im, 0.0);
    }
}

TEST(Fft, RejectsLengthsThatAreNotPowersOfTwo)
{
    for (uint32_t n : {3u, 6u, 18u, 1000u}) {
        ComplexSequence x(n);
        EXPECT_THROW(fft(x), std::invalid_argument) << n;
        EXPECT_THROW(ifft(x), std::invalid_argument) << n;
        EXPECT_THROW(fftReference(x), std::invalid_argument) << n;
    }
}

TEST(ComplexSequence, LengthAboveLimitIsAnAllocationFailure)
{
    EXPECT_THROW(ComplexSequence(0x10000000u), std::bad_alloc);
    EXPECT_THROW(ComplexSequence(0xFFFFFFFFu), std::bad_alloc);
}

}  // namespace
}  // namespace OrvFFT
