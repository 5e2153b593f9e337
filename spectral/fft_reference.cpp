#include <cmath>
#include <stdexcept>
#include <string>

#include "fft.h"

namespace OrvFFT {

namespace {

constexpr double kPi = 3.141592653589793;

uint32_t reverseBits(uint32_t v)
{
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

ComplexSequence conjugated(const ComplexSequence& x)
{
    ComplexSequence y(x.length());
    for (uint32_t i = 0; i < x.length(); ++i) {
        y[i] = conj(x[i]);
    }
    return y;
}

}  // namespace

void checkTransformLength(uint32_t n)
{
    if (!isTransformLength(n)) {
        throw std::invalid_argument("OrvFFT: length " + std::to_string(n) +
                                    " is neither 0 nor a power of two");
    }
}

void fftReference(ComplexSequence& x)
{
    const uint32_t n = x.length();
    checkTransformLength(n);
    if (n <= 1) {
        return;
    }
    const double theta = kPi / static_cast<double>(n);
    Complex phi{std::cos(theta), -std::sin(theta)};

    for (uint32_t h = n; h > 1;) {
        const uint32_t span = h;
        h /= 2;
        phi = phi * phi;
        Complex t{1.0, 0.0};
        for (uint32_t l = 0; l < h; ++l) {
            for (uint32_t a = l; a < n; a += span) {
                const uint32_t b = a + h;
                const Complex d = x[a] - x[b];
                x[a] = x[a] + x[b];
                x[b] = d * t;
            }
            t = t * phi;
        }
    }

    const auto m = static_cast<uint32_t>(std::log2(static_cast<double>(n)));
    for (uint32_t a = 0; a < n; ++a) {
        const uint32_t b = reverseBits(a) >> (32 - m);
        if (b > a) {
            const Complex tmp = x[a];
            x[a] = x[b];
            x[b] = tmp;
        }
    }
}

void ifftReference(ComplexSequence& x)
{
    checkTransformLength(x.length());
    x = conjugated(x);
    fftReference(x);
    x = conjugated(x);
    const auto n = static_cast<double>(x.length());
    for (uint32_t i = 0; i < x.length(); ++i) {
        x[i] = {x[i].re / n, x[i].im / n};
    }
}

}  // namespace OrvFFT
