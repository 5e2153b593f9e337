// Internal: the passes of the fast transform, written once for a complex
// vector type V and compiled once per instruction set. Only fft_portable.cpp
// and fft_avx2.cpp include it, after defining ORVFFT_KERNEL (the attribute
// that picks the instruction set) and their V:
//   V::Reg holds V::kWidth consecutive complex values; load/store/add/sub;
//   V::twiddles(t) prepares kWidth consecutive twiddles for V::mul(d, tw),
//   which is d*t as (a c - b d, b c + a d) with no fused operation;
//   V::lastTwoPasses(x, count, tw4, tw2) runs spans 4 and 2 over count
//   values.
// There is deliberately no include guard: each including file gets its own
// copy with internal linkage, compiled for its instruction set.

namespace OrvFFT::detail {
namespace {

inline const Complex* tableFor(const Complex* table, uint32_t span) { return table + (span / 2 - 1); }

// The kWidth butterflies (a[w], a[h + w]) of one pass, with twiddles tw[w].
template <class V>
ORVFFT_KERNEL inline void butterflyAt(Complex* a, uint32_t h, const Complex* tw)
{
    const auto p = V::load(a);
    const auto q = V::load(a + h);
    V::store(a, V::add(p, q));
    V::store(a + h, V::mul(V::sub(p, q), V::twiddles(tw)));
}

// One radix-2 pass over `count` butterflies (a[l], a[h + l]) with twiddle tw[l].
template <class V>
ORVFFT_KERNEL inline void butterflies(Complex* a, uint32_t h, const Complex* tw, uint32_t count)
{
    for (uint32_t l = 0; l < count; l += V::kWidth) {
        butterflyAt<V>(a + l, h, tw + l);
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
    if ((std::countr_zero(span) & 1) != 0) {
        butterflies<V>(x, span / 2, tableFor(table, span), span / 2);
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

// The passes above kTableSpan take their twiddles from the recurrence a chunk
// at a time; the next chunk is made while the first block uses the current
// one, so the recurrence's latency overlaps the butterflies.
constexpr uint32_t kChunk = 64;

// What radix4 does at positions l.. of a block (x + l), except the outer
// pass's butterflies (l, l + 2q), which are done already. `outer` holds the
// outer twiddles of l + q, `inner` the inner pass's of l.
template <class V>
ORVFFT_KERNEL inline void radix4RestAt(Complex* x, uint32_t q, const Complex* outer, const Complex* inner)
{
    const auto b0 = V::load(x);
    const auto a1 = V::load(x + q);
    const auto b2 = V::load(x + 2 * q);
    const auto a3 = V::load(x + 3 * q);
    const auto b1 = V::add(a1, a3);
    const auto b3 = V::mul(V::sub(a1, a3), V::twiddles(outer));
    const auto t = V::twiddles(inner);
    V::store(x, V::add(b0, b1));
    V::store(x + q, V::mul(V::sub(b0, b1), t));
    V::store(x + 2 * q, V::add(b2, b3));
    V::store(x + 3 * q, V::mul(V::sub(b2, b3), t));
}

// Writes `count` values of the recurrence t, t*phi, ... to out and returns
// the next one. Taking t by value keeps the recurrence in registers.
inline Complex step(Complex* out, uint32_t count, Complex t, Complex phi)
{
    for (uint32_t w = 0; w < count; ++w) {
        out[w] = t;
        t = t * phi;
    }
    return t;
}

// The outer pass of span `span` at positions [0, count) of every block.
// buf[cur] holds the twiddles of the first chunk on entry; on return it holds
// those of the chunk at `count` when makeLast is set. t is the recurrence's
// next value; the one after the last value made is returned.
template <class V>
ORVFFT_KERNEL Complex outerPositions(Complex* x, uint32_t n, uint32_t span, uint32_t count, Complex (*buf)[kChunk],
                                     uint32_t& cur, Complex t, Complex phi, bool makeLast)
{
    constexpr uint32_t W = V::kWidth;
    const uint32_t h = span / 2;
    for (uint32_t l0 = 0; l0 < count; l0 += kChunk, cur ^= 1) {
        const Complex* tw = buf[cur];
        Complex* next = buf[cur ^ 1];
        if (makeLast || l0 + kChunk < count) {
            for (uint32_t j = 0; j < kChunk; j += W) {
                butterflyAt<V>(x + l0 + j, h, tw + j);
                t = step(next + j, W, t, phi);
            }
        } else {
            for (uint32_t j = 0; j < kChunk; j += W) {
                butterflyAt<V>(x + l0 + j, h, tw + j);
            }
        }
        for (uint32_t s = span; s < n; s += span) {
            for (uint32_t j = 0; j < kChunk; j += W) {
                butterflyAt<V>(x + s + l0 + j, h, tw + j);
            }
        }
    }
    return t;
}

// One pass of span > kTableSpan over all n values.
template <class V>
ORVFFT_KERNEL void upperPass(Complex* x, uint32_t n, uint32_t span, Complex phi)
{
    Complex buf[2][kChunk];
    uint32_t cur = 0;
    const Complex t = step(buf[0], kChunk, Complex{1.0, 0.0}, phi);
    outerPositions<V>(x, n, span, span / 2, buf, cur, t, phi, false);
}

// The passes of span and span/2 > kTableSpan over all n values. The outer
// pass first runs alone over the first quarter of every block; then the rest
// of both passes runs as radix4 does, with the outer recurrence going on from
// where it stopped and the inner one running beside it. Only the outer
// recurrence's latency is paid.
template <class V>
ORVFFT_KERNEL void upperPair(Complex* x, uint32_t n, uint32_t span, Complex phiOuter, Complex phiInner)
{
    constexpr uint32_t W = V::kWidth;
    const uint32_t q = span / 4;
    Complex outer[2][kChunk];
    Complex inner[2][kChunk];
    uint32_t cur = 0;
    Complex to = step(outer[0], kChunk, Complex{1.0, 0.0}, phiOuter);
    to = outerPositions<V>(x, n, span, q, outer, cur, to, phiOuter, true);
    Complex ti = step(inner[cur], kChunk, Complex{1.0, 0.0}, phiInner);
    for (uint32_t l0 = 0; l0 < q; l0 += kChunk, cur ^= 1) {
        const Complex* twOuter = outer[cur];
        const Complex* twInner = inner[cur];
        if (l0 + kChunk < q) {
            Complex* nextOuter = outer[cur ^ 1];
            Complex* nextInner = inner[cur ^ 1];
            for (uint32_t j = 0; j < kChunk; j += W) {
                radix4RestAt<V>(x + l0 + j, q, twOuter + j, twInner + j);
                to = step(nextOuter + j, W, to, phiOuter);
                ti = step(nextInner + j, W, ti, phiInner);
            }
        } else {
            for (uint32_t j = 0; j < kChunk; j += W) {
                radix4RestAt<V>(x + l0 + j, q, twOuter + j, twInner + j);
            }
        }
        for (uint32_t s = span; s < n; s += span) {
            for (uint32_t j = 0; j < kChunk; j += W) {
                radix4RestAt<V>(x + s + l0 + j, q, twOuter + j, twInner + j);
            }
        }
    }
}

// Every pass of a transform of n > kTableSpan values.
template <class V>
ORVFFT_KERNEL void largePasses(Complex* x, uint32_t n, const Complex* phi, const Complex* table)
{
    uint32_t span = n;
    uint32_t p = 0;
    while (span > kTableSpan) {
        if (span / 2 > kTableSpan) {
            upperPair<V>(x, n, span, phi[p], phi[p + 1]);
            span /= 4;
            p += 2;
        } else {
            upperPass<V>(x, n, span, phi[p]);
            span /= 2;
            p += 1;
        }
    }
    for (uint32_t s = 0; s < n; s += span) {
        subtree<V>(x + s, span, table);
    }
}

// Every pass of a transform of n > kShortLength values, with n's twiddles.
template <class V>
ORVFFT_KERNEL void allPasses(Complex* x, uint32_t n, const Complex* phi, const Complex* table)
{
    if (n <= kTableSpan) {
        subtree<V>(x, n, table);
    } else {
        largePasses<V>(x, n, phi, table);
    }
}

}  // namespace
}  // namespace OrvFFT::detail
