#include "cpeakextractor.h"

#include <algorithm>
#include <cstring>

#include "kernel_dispatch.h"
#include "pulse_reference.h"

#if KORVANE_AVX2_KERNELS
#include <immintrin.h>
#endif

// The extractor works block by block. A block of up to kBlock centres copies
// the samples its windows cover into a straight buffer (the circular wrap is
// resolved once per copied run, not per read) and biases them to unsigned
// bytes, which keeps their order and every difference. Sliding maxima and
// minima over the 39 samples of an outer part are built by doubling (widths 2,
// 4, 8, 16, 32, then 32 + 8 overlapping), a constant amount of work per
// sample; the left and right outer parts of centre t are the 39-wide windows
// starting at t and t + 42. Only centres whose inner part spans 5 or more can
// hold a pulse, so the extremes are built only around the chunks of 32 centres
// that have one (or for the whole block when most chunks do).

namespace Korvane {

namespace {

using detail::kPulseHalfInner;
using detail::kPulseHalfWindow;

constexpr int32_t kOuterWidth = kPulseHalfWindow - kPulseHalfInner;  // 39
constexpr int32_t kRightOuter = kPulseHalfWindow + kPulseHalfInner + 1;  // 42
constexpr int32_t kInnerFirst = kPulseHalfWindow - kPulseHalfInner;  // 39
constexpr int32_t kSpan = 2 * kPulseHalfWindow;                       // window samples - 1
constexpr int32_t kMinInnerRange = detail::kPulseMinExcess + 1;

constexpr int32_t kVec = 32;
constexpr int32_t kBlock = 1024;
static_assert(kBlock % kVec == 0);

// Stage lengths for a whole block: for L windows a stage of width w is built
// over L + 128 (w = 2), + 96, + 64, + 32, + 0 (w = 32) entries, each a multiple
// of kVec and enough for the next stage's reads. Entries past what a block
// needs hold harmless leftovers.
constexpr int32_t kLen39 = kBlock + 64;
constexpr int32_t kLen16 = kBlock + 96;
constexpr int32_t kLen8 = kBlock + 128;
constexpr int32_t kLen4 = kBlock + 160;
constexpr int32_t kLen2 = kBlock + 192;
constexpr int32_t kLenU = kBlock + 224;
static_assert(kOuterWidth == 32 + 8 - 1);
static_assert(kLen2 == kLen39 + 128 && kLen4 == kLen39 + 96 && kLen8 == kLen39 + 64 &&
              kLen16 == kLen39 + 32);
static_assert(kLen39 >= kBlock - 1 + kRightOuter + 1);
static_assert(kLen16 >= kLen39 + 16 && kLen8 >= kLen39 + 31 && kLen8 >= kLen16 + 8);
static_assert(kLen4 >= kLen8 + 4 && kLen2 >= kLen4 + 2 && kLenU >= kLen2 + 1);
static_assert(kLenU >= kBlock + kSpan + kVec);

struct Workspace {
    alignas(32) uint8_t u[kLenU];
    alignas(32) uint8_t hi2[kLen2];
    alignas(32) uint8_t lo2[kLen2];
    alignas(32) uint8_t hi4[kLen4];
    alignas(32) uint8_t lo4[kLen4];
    alignas(32) uint8_t hi8[kLen8];
    alignas(32) uint8_t lo8[kLen8];
    alignas(32) uint8_t hi16[kLen16];
    alignas(32) uint8_t lo16[kLen16];
    alignas(32) uint8_t hi32[kLen39];
    alignas(32) uint8_t lo32[kLen39];
    alignas(32) uint8_t hi39[kLen39];
    alignas(32) uint8_t lo39[kLen39];
};

/// u[k] = biased sample at position first + k (circular), k < len.
void FillBlock(const int8_t* x, int64_t n, int64_t first, int32_t len, uint8_t* u)
{
    int64_t j = first % n;
    if (j < 0) {
        j += n;
    }
    int32_t k = 0;
    while (k < len) {
        const auto run = static_cast<int32_t>(std::min<int64_t>(len - k, n - j));
        const int8_t* src = x + j;
        for (int32_t i = 0; i < run; ++i) {
            u[k + i] = static_cast<uint8_t>(static_cast<uint8_t>(src[i]) ^ 0x80u);
        }
        k += run;
        j += run;
        if (j == n) {
            j = 0;
        }
    }
}

/// Above this many candidate chunks of a block, building the extremes of the
/// whole block at once is cheaper than building them run by run.
constexpr int kDenseChunks = 8;
constexpr int32_t kChunks = kBlock / kVec;
static_assert(kChunks <= 32, "one bit per chunk");

// ---- portable path -------------------------------------------------------

struct PortableKernels {
    static constexpr detail::KernelPath kPath = detail::KernelPath::Portable;

    static uint32_t CandidateChunks(const Workspace& w, int32_t count)
    {
        uint32_t chunks = 0;
        for (int32_t t = 0; t < count; ++t) {
            const uint8_t* in = w.u + t + kInnerFirst;
            const int32_t range =
                std::max({in[0], in[1], in[2]}) - std::min({in[0], in[1], in[2]});
            if (range >= kMinInnerRange) {
                chunks |= uint32_t{1} << (t / kVec);
            }
        }
        return chunks;
    }

    static void Stage(const uint8_t* hiSrc, const uint8_t* loSrc, int32_t d, int32_t len,
                      uint8_t* hiDst, uint8_t* loDst)
    {
        for (int32_t k = 0; k < len; ++k) {
            hiDst[k] = std::max(hiSrc[k], hiSrc[k + d]);
            loDst[k] = std::min(loSrc[k], loSrc[k + d]);
        }
    }

    static void OuterExtremes(Workspace& w, int32_t f, int32_t len)
    {
        Stage(w.u + f, w.u + f, 1, len + 128, w.hi2 + f, w.lo2 + f);
        Stage(w.hi2 + f, w.lo2 + f, 2, len + 96, w.hi4 + f, w.lo4 + f);
        Stage(w.hi4 + f, w.lo4 + f, 4, len + 64, w.hi8 + f, w.lo8 + f);
        Stage(w.hi8 + f, w.lo8 + f, 8, len + 32, w.hi16 + f, w.lo16 + f);
        Stage(w.hi16 + f, w.lo16 + f, 16, len, w.hi32 + f, w.lo32 + f);
        for (int32_t k = f; k < f + len; ++k) {
            w.hi39[k] = std::max(w.hi32[k], w.hi8[k + 31]);
            w.lo39[k] = std::min(w.lo32[k], w.lo8[k + 31]);
        }
    }

    static void EmitChunk(const Workspace& w, int32_t base, int32_t t0, int32_t count,
                          cPeakList* list, bool print)
    {
        for (int32_t t = t0; t < std::min(t0 + kVec, count); ++t) {
            const uint8_t* in = w.u + t + kInnerFirst;
            const int32_t innerMax = std::max({in[0], in[1], in[2]});
            const int32_t innerMin = std::min({in[0], in[1], in[2]});
            const int32_t outerMax = std::max(w.hi39[t], w.hi39[t + kRightOuter]);
            const int32_t outerMin = std::min(w.lo39[t], w.lo39[t + kRightOuter]);
            if (detail::IsPulse(innerMax, innerMin, outerMax, outerMin)) {
                detail::EmitPulse(base + t, list, print);
            }
        }
    }
};

// ---- AVX2 path -----------------------------------------------------------

#if KORVANE_AVX2_KERNELS

#define KORVANE_AVX2 __attribute__((target("avx2")))

KORVANE_AVX2 inline __m256i Load(const uint8_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

KORVANE_AVX2 inline void Store(uint8_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

/// All-ones where a <= b (unsigned bytes).
KORVANE_AVX2 inline __m256i LessEqual(__m256i a, __m256i b)
{
    return _mm256_cmpeq_epi8(_mm256_min_epu8(a, b), a);
}

KORVANE_AVX2 inline void StageAvx2(const uint8_t* hiSrc, const uint8_t* loSrc, int32_t d,
                                   int32_t len, uint8_t* hiDst, uint8_t* loDst)
{
    for (int32_t k = 0; k < len; k += kVec) {
        Store(hiDst + k, _mm256_max_epu8(Load(hiSrc + k), Load(hiSrc + k + d)));
        Store(loDst + k, _mm256_min_epu8(Load(loSrc + k), Load(loSrc + k + d)));
    }
}

struct Avx2Kernels {
    static constexpr detail::KernelPath kPath = detail::KernelPath::Avx2;

    KORVANE_AVX2 static uint32_t CandidateChunks(const Workspace& w, int32_t count)
    {
        const __m256i minInner = _mm256_set1_epi8(kMinInnerRange);
        uint32_t chunks = 0;
        for (int32_t t = 0; t < count; t += kVec) {
            const uint8_t* in = w.u + t + kInnerFirst;
            const __m256i a = Load(in);
            const __m256i b = Load(in + 1);
            const __m256i c = Load(in + 2);
            const __m256i range = _mm256_sub_epi8(_mm256_max_epu8(_mm256_max_epu8(a, b), c),
                                                  _mm256_min_epu8(_mm256_min_epu8(a, b), c));
            const __m256i wide = LessEqual(minInner, range);
            if (!_mm256_testz_si256(wide, wide)) {
                chunks |= uint32_t{1} << (t / kVec);
            }
        }
        return chunks;
    }

    KORVANE_AVX2 static void OuterExtremes(Workspace& w, int32_t f, int32_t len)
    {
        StageAvx2(w.u + f, w.u + f, 1, len + 128, w.hi2 + f, w.lo2 + f);
        StageAvx2(w.hi2 + f, w.lo2 + f, 2, len + 96, w.hi4 + f, w.lo4 + f);
        StageAvx2(w.hi4 + f, w.lo4 + f, 4, len + 64, w.hi8 + f, w.lo8 + f);
        StageAvx2(w.hi8 + f, w.lo8 + f, 8, len + 32, w.hi16 + f, w.lo16 + f);
        StageAvx2(w.hi16 + f, w.lo16 + f, 16, len, w.hi32 + f, w.lo32 + f);
        for (int32_t k = f; k < f + len; k += kVec) {
            Store(w.hi39 + k, _mm256_max_epu8(Load(w.hi32 + k), Load(w.hi8 + k + 31)));
            Store(w.lo39 + k, _mm256_min_epu8(Load(w.lo32 + k), Load(w.lo8 + k + 31)));
        }
    }

    KORVANE_AVX2 static void EmitChunk(const Workspace& w, int32_t base, int32_t t, int32_t count,
                                       cPeakList* list, bool print)
    {
        // The four pulse conditions on unsigned bytes. With the outer range at
        // most 9 the bounds below cannot saturate; above 9 the first condition
        // already fails.
        const __m256i outerLimit = _mm256_set1_epi8(detail::kPulseOuterRangeLimit - 1);
        const __m256i minExcess = _mm256_set1_epi8(detail::kPulseMinExcess + 1);
        const __m256i maxExcess = _mm256_set1_epi8(detail::kPulseMaxExcess - 1);
        const __m256i margin = _mm256_set1_epi8(detail::kPulseFloorMargin);
        const uint8_t* in = w.u + t + kInnerFirst;
        const __m256i a = Load(in);
        const __m256i b = Load(in + 1);
        const __m256i c = Load(in + 2);
        const __m256i innerMax = _mm256_max_epu8(_mm256_max_epu8(a, b), c);
        const __m256i innerMin = _mm256_min_epu8(_mm256_min_epu8(a, b), c);
        const __m256i outerMax =
            _mm256_max_epu8(Load(w.hi39 + t), Load(w.hi39 + t + kRightOuter));
        const __m256i outerMin =
            _mm256_min_epu8(Load(w.lo39 + t), Load(w.lo39 + t + kRightOuter));
        const __m256i innerRange = _mm256_sub_epi8(innerMax, innerMin);
        const __m256i outerRange = _mm256_sub_epi8(outerMax, outerMin);
        const __m256i quiet = LessEqual(outerRange, outerLimit);
        const __m256i above = LessEqual(_mm256_adds_epu8(outerRange, minExcess), innerRange);
        const __m256i below = LessEqual(innerRange, _mm256_adds_epu8(outerRange, maxExcess));
        const __m256i floor = LessEqual(outerMin, _mm256_adds_epu8(innerMin, margin));
        const __m256i pulse =
            _mm256_and_si256(_mm256_and_si256(quiet, above), _mm256_and_si256(below, floor));
        auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(pulse));
        if (count - t < kVec) {
            bits &= (uint32_t{1} << (count - t)) - 1;
        }
        while (bits != 0) {
            detail::EmitPulse(base + t + __builtin_ctz(bits), list, print);
            bits &= bits - 1;
        }
    }
};

#undef KORVANE_AVX2

#endif  // KORVANE_AVX2_KERNELS

// ---- block driver --------------------------------------------------------

/// Emits the pulses of the block's `count` centres, which start at `base`.
template <typename Kernels>
void ScanBlock(Workspace& w, int32_t base, int32_t count, cPeakList* list, bool print)
{
    const uint32_t chunks = Kernels::CandidateChunks(w, count);
    if (chunks == 0) {
        return;
    }
    if (__builtin_popcount(chunks) > kDenseChunks) {
        Kernels::OuterExtremes(w, 0, kLen39);
        for (uint32_t rest = chunks; rest != 0; rest &= rest - 1) {
            Kernels::EmitChunk(w, base, __builtin_ctz(rest) * kVec, count, list, print);
        }
        return;
    }
    // Extremes only for each run of neighbouring candidate chunks; the right
    // outer windows of a run end kRightOuter + kOuterWidth - 1 past its last
    // centre, within two more chunks.
    uint32_t rest = chunks;
    while (rest != 0) {
        const int32_t first = __builtin_ctz(rest);
        const int32_t runLength = __builtin_ctzll(~(uint64_t{rest} >> first));
        Kernels::OuterExtremes(w, first * kVec, (runLength + 2) * kVec);
        for (int32_t chunk = first; chunk < first + runLength; ++chunk) {
            Kernels::EmitChunk(w, base, chunk * kVec, count, list, print);
        }
        rest &= static_cast<uint32_t>(~(((uint64_t{1} << runLength) - 1) << first));
    }
}

/// The whole extraction with one set of kernels.
template <typename Kernels>
void ExtractAll(const int8_t* pData, int32_t dataLength, cPeakList* list, bool print)
{
    detail::NoteKernelRan(detail::KernelId::Pulses, Kernels::kPath);
    Workspace w;
    std::memset(w.u, 0, sizeof w.u);  // the stages read a little past the copied samples
    const int64_t n = dataLength;
    for (int64_t base = 0; base < n; base += kBlock) {
        const auto count = static_cast<int32_t>(std::min<int64_t>(kBlock, n - base));
        FillBlock(pData, n, base - kPulseHalfWindow, count + kSpan, w.u);
        ScanBlock<Kernels>(w, static_cast<int32_t>(base), count, list, print);
    }
}

using ExtractFn = void(const int8_t*, int32_t, cPeakList*, bool);
constexpr detail::KernelEntry<ExtractFn> kExtractTable[] = {
#if KORVANE_AVX2_KERNELS
    {detail::KernelPath::Avx2, ExtractAll<Avx2Kernels>},
#endif
    {detail::KernelPath::Portable, ExtractAll<PortableKernels>},
};

}  // namespace

void cPeakExtractor::ExtractPeaksPL(const int8_t* pData, int32_t dataLength, cPeakList* list,
                                    bool print)
{
    if (dataLength <= 0) {
        return;
    }
    detail::Select(kExtractTable)(pData, dataLength, list, print);
}

}  // namespace Korvane
