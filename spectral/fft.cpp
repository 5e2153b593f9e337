// The fast transform: the passes in a cache-friendly order with vectorised
// butterflies, then a tiled reordering. Every butterfly and every twiddle is
// computed with the same operations, on the same operands, as in
// fftReference, so the results are the same to the last bit.
#include <atomic>
#include <bit>
#include <cmath>
#include <memory>

#include "fft.h"
#include "fft_fast.h"

namespace OrvFFT {

namespace detail {

namespace {

std::atomic<FftPath> gForcedPath{FftPath::Auto};

bool useAvx2()
{
    static const bool hasAvx2 = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return hasAvx2 && fftPath() == FftPath::Auto;
}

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

// The rotations and twiddles of one transform of a checked length
// n > kShortLength. They are made before the sequence is touched, so a failed
// allocation leaves it unchanged.
class Transform {
public:
    explicit Transform(uint32_t n)
        : mLength(n), mTable(new Complex[n < kTableSpan ? n : kTableSpan]), mAvx2(useAvx2())
    {
        passRotations(n, mPhi);
        fillTwiddleTable(mTable.get(), n, mPhi);
    }

    bool avx2() const { return mAvx2; }

    // Every pass, then the reordering.
    void run(Complex* x) const
    {
        if (mAvx2) {
            passesAvx2(x, mLength, mPhi, mTable.get());
        } else {
            passesPortable(x, mLength, mPhi, mTable.get());
        }
        bitReversePermute(x, mLength);
    }

private:
    uint32_t mLength;
    Complex mPhi[32];
    std::unique_ptr<Complex[]> mTable;
    bool mAvx2;
};

}  // namespace

void forceFftPath(FftPath path) { gForcedPath.store(path, std::memory_order_relaxed); }

FftPath fftPath() { return gForcedPath.load(std::memory_order_relaxed); }

FftKernel activeFftKernel(uint32_t n)
{
    if (fftPath() == FftPath::Reference || n <= kShortLength) {
        return FftKernel::Reference;
    }
    return useAvx2() ? FftKernel::Avx2 : FftKernel::Portable;
}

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
    for (uint32_t span = 2, p = static_cast<uint32_t>(std::countr_zero(n)) - 1; span <= top; span *= 2, --p) {
        Complex* tw = table + (span / 2 - 1);
        Complex t{1.0, 0.0};
        for (uint32_t l = 0; l < span / 2; ++l) {
            tw[l] = t;
            t = t * phi[p];
        }
    }
}

// The index a splits into (hi, mid, lo) with hi and lo of kTileBits bits; its
// reversal is (rev lo, rev mid, rev hi). The tiles {(hi, mid, lo)} and
// {(hi, rev mid, lo)} therefore exchange their values transposed, which takes
// a copy of both tiles and rows of kTile consecutive values.
void bitReversePermute(Complex* x, uint32_t n)
{
    const auto m = static_cast<uint32_t>(std::countr_zero(n));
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

}  // namespace detail

void fft(ComplexSequence& x)
{
    const uint32_t n = x.length();
    if (detail::activeFftKernel(n) == detail::FftKernel::Reference) {
        fftReference(x);
        return;
    }
    checkTransformLength(n);
    detail::Transform(n).run(x.data());
}

void ifft(ComplexSequence& x)
{
    const uint32_t n = x.length();
    if (detail::activeFftKernel(n) == detail::FftKernel::Reference) {
        ifftReference(x);
        return;
    }
    checkTransformLength(n);
    const detail::Transform transform(n);
    // Conjugating in place gives the same values as the reference's copies.
    if (transform.avx2()) {
        detail::conjugateAvx2(x.data(), n);
    } else {
        detail::conjugatePortable(x.data(), n);
    }
    transform.run(x.data());
    if (transform.avx2()) {
        detail::conjugateDivideAvx2(x.data(), n);
    } else {
        detail::conjugateDividePortable(x.data(), n);
    }
}

}  // namespace OrvFFT
