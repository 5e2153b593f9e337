// The fast transform's passes on any processor, one complex value per step:
// with SSE2 where the target has it (every x86-64), in plain C++ elsewhere.
// Both compute every component with the same operations in the same order.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <bit>

#include "fft_fast.h"
#include "kernel_dispatch.h"

#define ORVFFT_KERNEL

namespace OrvFFT::detail {
namespace {

// Portable: the vector type of fft_kernels.h, one complex value wide;
// conjugateAll(x, n) sets x[i] = conj(x[i]) and conjugateScaled(x, n, f)
// x[i] = conj(x[i]) * f.

#if defined(__SSE2__)

struct Portable {
    using Reg = __m128d;
    static constexpr uint32_t kWidth = 1;

    struct Twiddle {
        __m128d re;  // (t.re, t.re)
        __m128d im;  // (t.im, t.im)
    };

    static Reg load(const Complex* p) { return _mm_loadu_pd(&p->re); }
    static void store(Complex* p, Reg v) { _mm_storeu_pd(&p->re, v); }
    static Reg add(Reg a, Reg b) { return _mm_add_pd(a, b); }
    static Reg sub(Reg a, Reg b) { return _mm_sub_pd(a, b); }

    static Twiddle twiddles(const Complex* t) { return {_mm_set1_pd(t->re), _mm_set1_pd(t->im)}; }

    static Reg mul(Reg d, Twiddle t)
    {
        const Reg p = _mm_mul_pd(d, t.re);                           // (a c, b c)
        const Reg q = _mm_mul_pd(_mm_shuffle_pd(d, d, 1), t.im);     // (b d, a d)
        return _mm_move_sd(_mm_add_pd(p, q), _mm_sub_sd(p, q));      // (a c - b d, b c + a d)
    }

    static void lastTwoPasses(Complex* x, uint32_t count, const Complex* tw4, const Complex* tw2);
};

void conjugateAll(Complex* x, uint32_t n)
{
    const __m128d sign = _mm_set_pd(-0.0, 0.0);
    for (uint32_t i = 0; i < n; ++i) {
        _mm_storeu_pd(&x[i].re, _mm_xor_pd(_mm_loadu_pd(&x[i].re), sign));
    }
}

void conjugateScaled(Complex* x, uint32_t n, double factor)
{
    const __m128d sign = _mm_set_pd(-0.0, 0.0);
    const __m128d f = _mm_set1_pd(factor);
    for (uint32_t i = 0; i < n; ++i) {
        _mm_storeu_pd(&x[i].re, _mm_mul_pd(_mm_xor_pd(_mm_loadu_pd(&x[i].re), sign), f));
    }
}

#else

struct Portable {
    using Reg = Complex;
    static constexpr uint32_t kWidth = 1;
    using Twiddle = Complex;

    static Reg load(const Complex* p) { return *p; }
    static void store(Complex* p, Reg v) { *p = v; }
    static Reg add(Reg a, Reg b) { return a + b; }
    static Reg sub(Reg a, Reg b) { return a - b; }
    static Twiddle twiddles(const Complex* t) { return *t; }
    static Reg mul(Reg d, Twiddle t) { return d * t; }  // (a c - b d, b c + a d)

    static void lastTwoPasses(Complex* x, uint32_t count, const Complex* tw4, const Complex* tw2);
};

void conjugateAll(Complex* x, uint32_t n)
{
    for (uint32_t i = 0; i < n; ++i) {
        x[i].im = -x[i].im;
    }
}

void conjugateScaled(Complex* x, uint32_t n, double factor)
{
    for (uint32_t i = 0; i < n; ++i) {
        x[i] = {x[i].re * factor, -x[i].im * factor};
    }
}

#endif

}  // namespace
}  // namespace OrvFFT::detail

#include "fft_kernels.h"

namespace OrvFFT::detail {

namespace {

void Portable::lastTwoPasses(Complex* x, uint32_t count, const Complex* tw4, const Complex* tw2)
{
    for (uint32_t s = 0; s < count; s += 4) {
        radix4<Portable>(x + s, 4, tw4, tw2);
    }
}

}  // namespace

void passesPortable(Complex* x, uint32_t n, const Complex* phi, const Complex* table)
{
    noteKernelRan(KernelId::Passes, KernelPath::Portable);
    allPasses<Portable>(x, n, phi, table);
}

void conjugatePortable(Complex* x, uint32_t n)
{
    noteKernelRan(KernelId::Conjugate, KernelPath::Portable);
    conjugateAll(x, n);
}

void conjugateDividePortable(Complex* x, uint32_t n)
{
    noteKernelRan(KernelId::ConjugateDivide, KernelPath::Portable);
    conjugateScaled(x, n, exactReciprocal(n));
}

}  // namespace OrvFFT::detail
