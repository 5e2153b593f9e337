// Internal: the passes of the fast transform, written once for a complex
// vector type V and compiled once per instruction set. Only fft_portable.cpp
// and fft_avx2.cpp include it, after defining ORVFFT_KERNEL (the attribute
// that picks the instruction set) and their V:
//   V::Reg holds V::kWidth consecutive complex values; load/store/add/sub;
//   V::twiddles(t) prepares kWidth consecutive twiddles for V::mul(d, tw),
//   which is d*t as (a c - b d, b c + a d) with no fused operation;
//   V::lastTwoPasses(x, count, tw4, tw2) runs spans 4 and 2 over count values.
// There is deliberately no include guard: each including file gets its own
// copy with internal linkage, compiled for its instruction set.

namespace OrvFFT::detail {
namespace {

inline const Complex* tableFor(const Complex* table, uint32_t span) { return table + (span / 2 - 1); }

// One radix-2 pass over `count` butterflies (a[l], b[l]) with twiddle tw[l].
template <class V>
ORVFFT_KERNEL inline void butterflies(Complex* a, Complex* b, const Complex* tw, uint32_t count)
{
    for (uint32_t l = 0; l < count; l += V::kWidth) {
        const auto p = V::load(a + l);
        const auto q = V::load(b + l);
        V::store(a + l, V::add(p, q));
        V::store(b + l, V::mul(V::sub(p, q), V::twiddles(tw + l)));
    }
}

// The passes of span `span` and span/2 over one block of `span` values: each
// value is loaded and stored once for two passes, with the same operations
// as two radix-2 passes.
template <class V>
ORVFFT_KERNEL inline void radix4(Complex* x, uint32_t span, const Complex* outer, const Complex* inner)
{
    const uint32_t h = span / 2;
    const uint32_t q = span / 4;
    for (uint32_t l = 0; l < q; l += V::kWidth) {
        const auto a0 = V::load(x + l);
        const auto a1 = V::load(x + l + q);
        const auto a2 = V::load(x + l + h);
        const auto a3 = V::load(x + l + h + q);
        const auto b0 = V::add(a0, a2);
        const auto b2 = V::mul(V::sub(a0, a2), V::twiddles(outer + l));
        const auto b1 = V::add(a1, a3);
        const auto b3 = V::mul(V::sub(a1, a3), V::twiddles(outer + l + q));
        const auto t = V::twiddles(inner + l);
        V::store(x + l, V::add(b0, b1));
        V::store(x + l + q, V::mul(V::sub(b0, b1), t));
        V::store(x + l + h, V::add(b2, b3));
        V::store(x + l + h + q, V::mul(V::sub(b2, b3), t));
    }
}

// Every pass of a block of 32 <= span <= kLeafSpan values, breadth-first:
// the block and its twiddles stay in L1.
template <class V>
ORVFFT_KERNEL void leaf(Complex* x, uint32_t span, const Complex* table)
{
    uint32_t m = span;
    if ((__builtin_ctz(span) & 1) != 0) {
        butterflies<V>(x, x + span / 2, tableFor(table, span), span / 2);
        m = span / 2;
    }
    for (; m > 4; m /= 4) {
        for (uint32_t s = 0; s < span; s += m) {
            radix4<V>(x + s, m, tableFor(table, m), tableFor(table, m / 2));
        }
    }
    V::lastTwoPasses(x, span, tableFor(table, 4), tableFor(table, 2));
}

// Every pass of a block of span <= kTableSpan values, depth-first: two
// passes over the block, then each quarter on its own.
template <class V>
ORVFFT_KERNEL void subtree(Complex* x, uint32_t span, const Complex* table)
{
    if (span <= kLeafSpan) {
        leaf<V>(x, span, table);
        return;
    }
    radix4<V>(x, span, tableFor(table, span), tableFor(table, span / 2));
    for (uint32_t s = 0; s < span; s += span / 4) {
        subtree<V>(x + s, span / 4, table);
    }
}

// One pass of span > kTableSpan over all n values. Its twiddles come from the
// recurrence a chunk at a time, and each chunk serves every block.
template <class V>
ORVFFT_KERNEL void upperPass(Complex* x, uint32_t n, uint32_t span, Complex phi)
{
    constexpr uint32_t kChunk = 64;
    Complex tw[kChunk];
    const uint32_t h = span / 2;
    Complex t{1.0, 0.0};
    for (uint32_t l0 = 0; l0 < h; l0 += kChunk) {
        for (uint32_t j = 0; j < kChunk; ++j) {
            tw[j] = t;
            t = t * phi;
        }
        for (uint32_t s = 0; s < n; s += span) {
            butterflies<V>(x + s + l0, x + s + l0 + h, tw, kChunk);
        }
    }
}

template <class V>
ORVFFT_KERNEL void allPasses(Complex* x, uint32_t n, const Complex* phi, const Complex* table)
{
    uint32_t span = n;
    for (uint32_t p = 0; span > kTableSpan; span /= 2, ++p) {
        upperPass<V>(x, n, span, phi[p]);
    }
    for (uint32_t s = 0; s < n; s += span) {
        subtree<V>(x + s, span, table);
    }
}

}  // namespace
}  // namespace OrvFFT::detail
