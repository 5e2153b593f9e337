// The error of the transforms against a discrete Fourier transform computed
// in long double with exactly computed twiddles. The fast and the reference
// transform give the same bits, so this catches what the differential tests
// cannot: a numerical regression that both share.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "fft.h"

namespace OrvFFT {
namespace {

struct LongComplex {
    long double re;
    long double im;
};

// Bins `bins` of the transform of x, each a direct sum over all N inputs.
// The twiddle of j*k is taken from a table of e^(-2 pi i m/N), m = j*k mod N,
// each entry computed on its own in long double.
std::vector<LongComplex> exactBins(const ComplexSequence& x, const std::vector<uint32_t>& bins)
{
    const uint32_t n = x.length();
    const long double w = 2.0L * std::numbers::pi_v<long double> / static_cast<long double>(n);
    std::vector<LongComplex> twiddle(n);
    for (uint32_t m = 0; m < n; ++m) {
        twiddle[m] = {std::cos(w * m), -std::sin(w * m)};
    }
    std::vector<LongComplex> result;
    for (uint32_t k : bins) {
        long double re = 0.0L;
        long double im = 0.0L;
        for (uint32_t j = 0; j < n; ++j) {
            const LongComplex t = twiddle[static_cast<uint32_t>(uint64_t{j} * k & (n - 1))];
            re += x[j].re * t.re - x[j].im * t.im;
            im += x[j].im * t.re + x[j].re * t.im;
        }
        result.push_back({re, im});
    }
    return result;
}

// sqrt(sum |got - exact|^2 / sum |exact|^2) over the bins.
double relativeError(const ComplexSequence& got, const std::vector<uint32_t>& bins,
                     const std::vector<LongComplex>& exact)
{
    long double error = 0.0L;
    long double norm = 0.0L;
    for (size_t i = 0; i < bins.size(); ++i) {
        const long double dre = got[bins[i]].re - exact[i].re;
        const long double dim = got[bins[i]].im - exact[i].im;
        error += dre * dre + dim * dim;
        norm += exact[i].re * exact[i].re + exact[i].im * exact[i].im;
    }
    return static_cast<double>(std::sqrt(error / norm));
}

ComplexSequence copyOf(const ComplexSequence& x)
{
    ComplexSequence y(x.length());
    for (uint32_t i = 0; i < x.length(); ++i) {
        y[i] = x[i];
    }
    return y;
}

TEST(FftAccuracy, ErrorAgainstLongDoubleTransformIsBounded)
{
    struct Case {
        uint32_t bits;
        uint32_t checkedBins;  // every bin up to this many, else a spread of them
        double bound;
    };
    // About three times the error measured (2.0e-13 and 1.7e-12): the error
    // comes mostly from the twiddle recurrence and grows with the length of
    // its longest chain, n/2 products, to about 1e-10 at 2^20.
    const Case cases[] = {{12, 4096, 6e-13}, {16, 96, 5e-12}};
    std::mt19937_64 rng(20261223);
    std::uniform_real_distribution<double> value(-128.0, 127.0);
    for (const Case& c : cases) {
        const uint32_t n = 1u << c.bits;
        ComplexSequence x(n);
        for (uint32_t i = 0; i < n; ++i) {
            x[i] = {value(rng), value(rng)};
        }
        // The low and high bins and the middle, and an odd stride through the rest.
        std::vector<uint32_t> bins;
        if (c.checkedBins >= n) {
            for (uint32_t k = 0; k < n; ++k) {
                bins.push_back(k);
            }
        } else {
            for (uint32_t k : {0u, 1u, 2u, n / 2 - 1, n / 2, n / 2 + 1, n - 2, n - 1}) {
                bins.push_back(k);
            }
            for (uint32_t i = 0; bins.size() < c.checkedBins; ++i) {
                bins.push_back((i * 40503u + 3u) & (n - 1));
            }
        }
        const std::vector<LongComplex> exact = exactBins(x, bins);

        ComplexSequence fast = copyOf(x);
        fft(fast);
        ComplexSequence reference = copyOf(x);
        fftReference(reference);
        const double fastError = relativeError(fast, bins, exact);
        EXPECT_LT(fastError, c.bound) << "fft, n = " << n;
        EXPECT_LT(relativeError(reference, bins, exact), c.bound) << "fftReference, n = " << n;
        // Not exact either: a transform without rounding would show 0 here.
        EXPECT_GT(fastError, 0.0) << n;

        // The inverse brings the input back to about the same relative error.
        ifft(fast);
        long double error = 0.0L;
        long double norm = 0.0L;
        for (uint32_t i = 0; i < n; ++i) {
            const long double dre = fast[i].re - x[i].re;
            const long double dim = fast[i].im - x[i].im;
            error += dre * dre + dim * dim;
            norm += static_cast<long double>(x[i].re) * x[i].re + static_cast<long double>(x[i].im) * x[i].im;
        }
        EXPECT_LT(static_cast<double>(std::sqrt(error / norm)), 2 * c.bound) << "ifft after fft, n = " << n;
    }
}

}  // namespace
}  // namespace OrvFFT
