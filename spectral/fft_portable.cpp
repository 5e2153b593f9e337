// The fast transform's passes on baseline x86-64 (SSE2, one complex value
// per register).
#include <emmintrin.h>

#include <bit>

#include "fft_fast.h"
#include "kernel_dispatch.h"

#define ORVFFT_KERNEL

namespace OrvFFT::detail {
namespace {

struct Sse2 {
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

}  // namespace
}  // namespace OrvFFT::detail

#include "fft_kernels.h"

namespace OrvFFT::detail {

namespace {

void Sse2::lastTwoPasses(Complex* x, uint32_t count, const Complex* tw4, const Complex* tw2)
{
    for (uint32_t s = 0; s < count; s += 4) {
        radix4<Sse2>(x + s, 4, tw4, tw2);
    }
}

}  // namespace

void passesPortable(Complex* x, uint32_t n, const Complex* phi, const Complex* table)
{
    noteKernelRan(KernelId::Passes, KernelPath::Portable);
    allPasses<Sse2>(x, n, phi, table);
}

void conjugatePortable(Complex* x, uint32_t n)
{
    noteKernelRan(KernelId::Conjugate, KernelPath::Portable);
    const __m128d sign = _mm_set_pd(-0.0, 0.0);
    for (uint32_t i = 0; i < n; ++i) {
        _mm_storeu_pd(&x[i].re, _mm_xor_pd(_mm_loadu_pd(&x[i].re), sign));
    }
}

void conjugateDividePortable(Complex* x, uint32_t n)
{
    noteKernelRan(KernelId::ConjugateDivide, KernelPath::Portable);
    const __m128d sign = _mm_set_pd(-0.0, 0.0);
    const __m128d factor = _mm_set1_pd(exactReciprocal(n));
    for (uint32_t i = 0; i < n; ++i) {
        _mm_storeu_pd(&x[i].re, _mm_mul_pd(_mm_xor_pd(_mm_loadu_pd(&x[i].re), sign), factor));
    }
}

}  // namespace OrvFFT::detail
