// The fast transform's passes with AVX2 (two complex values per register).
// Every function carries the avx2 target on its own and runs only after a
// run-time check; FMA stays off, so no product can be fused. Compiled only
// for x86.
#include "fft_fast.h"
#include "kernel_dispatch.h"

#if ORVFFT_AVX2_KERNELS

#include <immintrin.h>

#include <bit>

#define ORVFFT_KERNEL __attribute__((target("avx2")))

namespace OrvFFT::detail {
namespace {

struct Avx2 {
    using Reg = __m256d;
    static constexpr uint32_t kWidth = 2;

    struct Twiddle {
        __m256d re;  // (t0.re, t0.re, t1.re, t1.re)
        __m256d im;  // (t0.im, t0.im, t1.im, t1.im)
    };

    ORVFFT_KERNEL static Reg load(const Complex* p) { return _mm256_loadu_pd(&p->re); }
    ORVFFT_KERNEL static void store(Complex* p, Reg v) { _mm256_storeu_pd(&p->re, v); }
    ORVFFT_KERNEL static Reg add(Reg a, Reg b) { return _mm256_add_pd(a, b); }
    ORVFFT_KERNEL static Reg sub(Reg a, Reg b) { return _mm256_sub_pd(a, b); }

    ORVFFT_KERNEL static Twiddle twiddles(const Complex* t)
    {
        const Reg v = load(t);
        return {_mm256_movedup_pd(v), _mm256_permute_pd(v, 0xF)};
    }

    ORVFFT_KERNEL static Reg mul(Reg d, Twiddle t)
    {
        const Reg p = _mm256_mul_pd(d, t.re);                          // (a c, b c)
        const Reg q = _mm256_mul_pd(_mm256_permute_pd(d, 0x5), t.im);  // (b d, a d)
        return _mm256_addsub_pd(p, q);                                 // (a c - b d, b c + a d)
    }

    // Spans 4 and 2 over blocks of four values (x0 x1 | x2 x3).
    ORVFFT_KERNEL static void lastTwoPasses(Complex* x, uint32_t count, const Complex* tw4, const Complex* tw2)
    {
        const Twiddle t4 = twiddles(tw4);
        const Twiddle t2 = {_mm256_set1_pd(tw2->re), _mm256_set1_pd(tw2->im)};
        for (uint32_t s = 0; s < count; s += 4) {
            const Reg a = load(x + s);
            const Reg b = load(x + s + 2);
            const Reg sum = add(a, b);                   // (b0 b1)
            const Reg diff = mul(sub(a, b), t4);         // (b2 b3)
            const Reg p = _mm256_permute2f128_pd(sum, diff, 0x20);  // (b0 b2)
            const Reg q = _mm256_permute2f128_pd(sum, diff, 0x31);  // (b1 b3)
            const Reg even = add(p, q);                  // (y0 y2)
            const Reg odd = mul(sub(p, q), t2);          // (y1 y3)
            store(x + s, _mm256_permute2f128_pd(even, odd, 0x20));
            store(x + s + 2, _mm256_permute2f128_pd(even, odd, 0x31));
        }
    }
};

}  // namespace
}  // namespace OrvFFT::detail

#include "fft_kernels.h"

namespace OrvFFT::detail {

ORVFFT_KERNEL void passesAvx2(Complex* x, uint32_t n, const Complex* phi, const Complex* table)
{
    noteKernelRan(KernelId::Passes, KernelPath::Avx2);
    allPasses<Avx2>(x, n, phi, table);
}

ORVFFT_KERNEL void conjugateAvx2(Complex* x, uint32_t n)
{
    noteKernelRan(KernelId::Conjugate, KernelPath::Avx2);
    const __m256d sign = _mm256_set_pd(-0.0, 0.0, -0.0, 0.0);
    for (uint32_t i = 0; i < n; i += 2) {
        _mm256_storeu_pd(&x[i].re, _mm256_xor_pd(_mm256_loadu_pd(&x[i].re), sign));
    }
}

ORVFFT_KERNEL void conjugateDivideAvx2(Complex* x, uint32_t n)
{
    noteKernelRan(KernelId::ConjugateDivide, KernelPath::Avx2);
    const __m256d sign = _mm256_set_pd(-0.0, 0.0, -0.0, 0.0);
    const __m256d factor = _mm256_set1_pd(exactReciprocal(n));
    for (uint32_t i = 0; i < n; i += 2) {
        _mm256_storeu_pd(&x[i].re, _mm256_mul_pd(_mm256_xor_pd(_mm256_loadu_pd(&x[i].re), sign), factor));
    }
}

}  // namespace OrvFFT::detail

#endif  // ORVFFT_AVX2_KERNELS
