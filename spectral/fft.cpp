// The fast transform: the passes in a cache-friendly order with vectorised
// butterflies, then a tiled reordering. Every butterfly and every twiddle is
// computed with the same operations, on the same operands, as in
// fftReference, so the results are the same to the last bit.
//
// The twiddles of a length are the same for every call, so lengths up to
// TransformPlan::kSharedLength make them once per process: one slot per
// length, filled by the first call that needs it and never changed or freed
// afterwards (under 800 KiB for all of them together, each table twice).
// Readers take a slot with one acquire load; two threads that fill the same
// slot at once both make the same values, and the one that loses the
// exchange frees its copy.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <new>

#include "fft.h"
#include "fft_fast.h"
#include "kernel_dispatch.h"

namespace OrvFFT {

namespace detail {

namespace {

constexpr KernelEntry<PassesFn> kPassesTable[] = {
#if ORVFFT_AVX2_KERNELS
    {KernelPath::Avx2, passesAvx2},
#endif
    {KernelPath::Portable, passesPortable},
};
constexpr KernelEntry<ConjugateFn> kConjugateTable[] = {
#if ORVFFT_AVX2_KERNELS
    {KernelPath::Avx2, conjugateAvx2},
#endif
    {KernelPath::Portable, conjugatePortable},
};
constexpr KernelEntry<ConjugateFn> kConjugateDivideTable[] = {
#if ORVFFT_AVX2_KERNELS
    {KernelPath::Avx2, conjugateDivideAvx2},
#endif
    {KernelPath::Portable, conjugateDividePortable},
};

constexpr double kPi = 3.141592653589793;

uint32_t reverseBits(uint32_t v)
{
    v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
    v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
    v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
    v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
    return (v >> 16) | (v << 16);
}

// Reverses the low `bits` bits of v, bits >= 1.
uint32_t reverseLow(uint32_t v, uint32_t bits) { return reverseBits(v) >> (32 - bits); }

constexpr uint32_t kTileBits = 4;
constexpr uint32_t kTile = 1u << kTileBits;

}  // namespace

void passRotations(uint32_t n, Complex* phi)
{
    const double theta = kPi / static_cast<double>(n);
    Complex r{std::cos(theta), -std::sin(theta)};
    for (uint32_t p = 0; (n >> p) > 1; ++p) {
        r = r * r;
        phi[p] = r;
    }
}

void fillTwiddleTable(Complex* table, uint32_t n, const Complex* phi)
{
    const uint32_t top = n < kTableSpan ? n : kTableSpan;
    auto p = static_cast<uint32_t>(std::countr_zero(n)) - static_cast<uint32_t>(std::countr_zero(top));
    // Span top's recurrence, one value per value of the others.
    Complex* outTop = table + (top / 2 - 1);
    Complex tTop{1.0, 0.0};
    const Complex phiTop = phi[p];
    for (uint32_t span = top / 2; span >= 2; span /= 2) {
        ++p;
        Complex* tw = table + (span / 2 - 1);
        Complex t{1.0, 0.0};
        for (uint32_t l = 0; l < span / 2; ++l) {
            tw[l] = t;
            t = t * phi[p];
            *outTop++ = tTop;
            tTop = tTop * phiTop;
        }
    }
    *outTop = tTop;
}

namespace {

// The reordering of a sequence that stays in cache, 64 <= n <= kSmallReorder:
// the index a splits into (hi, mid, lo) of 3, m - 6 and 3 bits, and x[a]
// trades places with x[(rev lo, rev mid, rev hi)] directly. Rows of eight
// values lie n/8 apart, few enough per cache set.
void bitReverseInCache(Complex* x, uint32_t m)
{
    constexpr uint32_t kBits = 3;
    constexpr uint32_t kSide = 1u << kBits;
    static constexpr uint32_t rev[kSide] = {0, 4, 2, 6, 1, 5, 3, 7};
    const uint32_t midBits = m - 2 * kBits;
    const uint32_t stride = 1u << (m - kBits);
    uint32_t revRow[kSide];
    for (uint32_t i = 0; i < kSide; ++i) {
        revRow[i] = rev[i] * stride;
    }
    for (uint32_t mid = 0; mid < (1u << midBits); ++mid) {
        const uint32_t rmid = midBits == 0 ? 0 : reverseLow(mid, midBits);
        if (rmid < mid) {
            continue;
        }
        Complex* a = x + mid * kSide;
        Complex* b = x + rmid * kSide;
        if (rmid != mid) {
            for (uint32_t hi = 0; hi < kSide; ++hi) {
                for (uint32_t lo = 0; lo < kSide; ++lo) {
                    Complex& p = a[hi * stride + lo];
                    Complex& q = b[revRow[lo] + rev[hi]];
                    const Complex t = p;
                    p = q;
                    q = t;
                }
            }
        } else {
            // A tile that maps onto itself: each pair once.
            for (uint32_t hi = 0; hi < kSide; ++hi) {
                for (uint32_t lo = 0; lo < kSide; ++lo) {
                    if (rev[lo] * kSide + rev[hi] > hi * kSide + lo) {
                        Complex& p = a[hi * stride + lo];
                        Complex& q = a[revRow[lo] + rev[hi]];
                        const Complex t = p;
                        p = q;
                        q = t;
                    }
                }
            }
        }
    }
}

constexpr uint32_t kSmallReorder = 1u << 14;

}  // namespace

// The index a splits into (hi, mid, lo) with hi and lo of kTileBits bits; its
// reversal is (rev lo, rev mid, rev hi). The tiles {(hi, mid, lo)} and
// {(hi, rev mid, lo)} therefore exchange their values transposed, which takes
// a copy of both tiles and rows of kTile consecutive values.
void bitReversePermute(Complex* x, uint32_t n)
{
    const auto m = static_cast<uint32_t>(std::countr_zero(n));
    if (m >= 6 && n <= kSmallReorder) {
        bitReverseInCache(x, m);
        return;
    }
    if (m <= 2 * kTileBits) {
        for (uint32_t a = 0; a < n; ++a) {
            const uint32_t b = reverseLow(a, m);
            if (b > a) {
                const Complex t = x[a];
                x[a] = x[b];
                x[b] = t;
            }
        }
        return;
    }
    static constexpr uint32_t rev[kTile] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
    const uint32_t midBits = m - 2 * kTileBits;
    const uint32_t mids = 1u << midBits;
    const uint32_t stride = n >> kTileBits;
    // Each tile pair is mid <= rev mid; the rows of the next pair are fetched
    // while this one is exchanged, since they lie far apart.
    const auto nextPair = [&](uint32_t mid) {
        for (++mid; mid < mids && reverseLow(mid, midBits) < mid; ++mid) {
        }
        return mid;
    };
    Complex tileA[kTile * kTile];
    Complex tileB[kTile * kTile];
    for (uint32_t mid = 0; mid < mids; mid = nextPair(mid)) {
        const uint32_t rmid = reverseLow(mid, midBits);
        Complex* rowsA = x + mid * kTile;
        Complex* rowsB = x + rmid * kTile;
        if (const uint32_t next = nextPair(mid); next < mids) {
            const Complex* nextA = x + next * kTile;
            const Complex* nextB = x + reverseLow(next, midBits) * kTile;
            for (uint32_t hi = 0; hi < kTile; ++hi) {
                for (uint32_t lo = 0; lo < kTile; lo += 4) {
                    __builtin_prefetch(nextA + hi * stride + lo, 1);
                    __builtin_prefetch(nextB + hi * stride + lo, 1);
                }
            }
        }
        for (uint32_t hi = 0; hi < kTile; ++hi) {
            for (uint32_t lo = 0; lo < kTile; ++lo) {
                tileA[hi * kTile + lo] = rowsA[hi * stride + lo];
                tileB[hi * kTile + lo] = rowsB[hi * stride + lo];
            }
        }
        for (uint32_t i = 0; i < kTile; ++i) {
            for (uint32_t j = 0; j < kTile; ++j) {
                rowsA[i * stride + j] = tileB[rev[j] * kTile + rev[i]];
                rowsB[i * stride + j] = tileA[rev[j] * kTile + rev[i]];
            }
        }
    }
}

namespace {

// n's twiddles, or null when their storage cannot be allocated.
std::unique_ptr<Twiddles> makeTwiddles(uint32_t n, std::nothrow_t) noexcept
{
    std::unique_ptr<Twiddles> made(new (std::nothrow) Twiddles);
    if (made == nullptr) {
        return nullptr;
    }
    const uint32_t values = n < kTableSpan ? n : kTableSpan;
    made->storage = AlignedComplexArray(static_cast<Complex*>(::operator new[](
        sizeof(Complex) * (2 * values + kCopyGap), AlignedDelete::kAlignment, std::nothrow)));
    if (made->storage == nullptr) {
        return nullptr;
    }
    Complex* first = made->storage.get();
    Complex* second = first + values + kCopyGap;
    passRotations(n, made->phi);
    fillTwiddleTable(first, n, made->phi);
    std::copy(first, first + values, second);
    made->copies[0] = first;
    made->copies[1] = second;
    return made;
}

constexpr uint32_t kSharedSlots = std::countr_zero(TransformPlan::kSharedLength) + 1;

// Slot b holds the twiddles of length 2^b once made.
constinit std::atomic<const Twiddles*> sharedSlots[kSharedSlots] = {};

// The shared twiddles of kShortLength < n <= kSharedLength; null when they
// were not made yet and cannot be allocated now.
const Twiddles* sharedTwiddles(uint32_t n) noexcept
{
    std::atomic<const Twiddles*>& slot = sharedSlots[std::countr_zero(n)];
    if (const Twiddles* made = slot.load(std::memory_order_acquire)) {
        return made;
    }
    std::unique_ptr<Twiddles> mine = makeTwiddles(n, std::nothrow);
    if (mine == nullptr) {
        return nullptr;
    }
    const Twiddles* other = nullptr;
    if (slot.compare_exchange_strong(other, mine.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
        return mine.release();
    }
    return other;
}

}  // namespace

}  // namespace detail

TransformPlan::TransformPlan(uint32_t n, bool shared) : mLength(n)
{
    checkTransformLength(n);
    if (n <= detail::kShortLength) {
        return;
    }
    if (shared && n <= kSharedLength) {
        mTwiddles = detail::sharedTwiddles(n);
    }
    if (mTwiddles == nullptr) {
        mOwn = detail::makeTwiddles(n, std::nothrow);
        if (mOwn == nullptr) {
            throw std::bad_alloc();
        }
        mTwiddles = mOwn.get();
    }
}

TransformPlan::~TransformPlan() = default;

void TransformPlan::forward(ComplexSequence& x) const
{
    if (mTwiddles == nullptr) {
        fftReference(x);
        return;
    }
    detail::select(detail::kPassesTable)(x.data(), mLength, mTwiddles->phi, mTwiddles->tableFor(x.data()));
    detail::bitReversePermute(x.data(), mLength);
}

void TransformPlan::inverse(ComplexSequence& x) const
{
    if (mTwiddles == nullptr) {
        ifftReference(x);
        return;
    }
    // Conjugating in place gives the same values as the reference's copies.
    detail::select(detail::kConjugateTable)(x.data(), mLength);
    forward(x);
    detail::select(detail::kConjugateDivideTable)(x.data(), mLength);
}

void fft(ComplexSequence& x) { TransformPlan(x.length()).forward(x); }

void ifft(ComplexSequence& x) { TransformPlan(x.length()).inverse(x); }

}  // namespace OrvFFT
