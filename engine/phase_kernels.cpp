#include "phase_kernels.h"

#include <algorithm>
#include <cstdlib>

#include "kernel_dispatch.h"

#if KORVANE_AVX2_KERNELS
#include <immintrin.h>
#endif

namespace Korvane::detail {

namespace {

/// One position of the window scan; false once the window has ended.
inline bool ScanOne(int32_t d, int32_t i, int32_t threshold, WindowScan& w)
{
    // Masks of all ones select: which samples extend the window and which are
    // extremes is data, not control flow. An above-threshold sample can be a
    // new most positive or a new most negative value, never both.
    const int32_t above = -static_cast<int32_t>(std::abs(d) > threshold);
    const int32_t newMax = above & -static_cast<int32_t>(d > w.maxValue);
    const int32_t newMin = above & -static_cast<int32_t>(d < w.minValue);
    w.maxValue ^= (w.maxValue ^ d) & newMax;
    w.maxPos ^= (w.maxPos ^ i) & newMax;
    w.minValue ^= (w.minValue ^ d) & newMin;
    w.minPos ^= (w.minPos ^ i) & newMin;
    w.lastAbove ^= (w.lastAbove ^ i) & above;
    return i - w.lastAbove <= rules::kMaxQuietRun;
}

void SetBit(uint64_t* bits, size_t index)
{
    bits[index / 64] |= uint64_t{1} << (index % 64);
}

}  // namespace

void ClearBits(uint64_t* bits, size_t first, size_t last)
{
    for (size_t b = first; b < last;) {
        const size_t word = b / 64;
        const size_t end = std::min(last, (word + 1) * 64);
        const uint64_t span = end - b == 64 ? ~uint64_t{0} : ((uint64_t{1} << (end - b)) - 1);
        bits[word] &= ~(span << (b % 64));
        b = end;
    }
}

void FramePassPortable(const int8_t* x, uint32_t frames, FrameSummary* out, uint64_t* candidates)
{
    NoteKernelRan(KernelId::FramePass, KernelPath::Portable);
    std::fill_n(candidates, CandidateWords(frames), uint64_t{0});
    // Plain C++ that compilers turn into vector code on any target (SSE2,
    // NEON): each loop runs over one block of 32 samples with narrow
    // accumulators that cannot overflow there (32 samples of -128..127 sum to
    // at most 4096 in magnitude, 32 deviations of at most 255 to 8160), and
    // the block test is one unsigned comparison per sample, so that the
    // loops keep no branch.
    for (uint32_t f = 0; f < frames; ++f, x += kFrameSamples) {
        int32_t sum = 0;
        for (int32_t k = 0; k < kBlocksPerFrame; ++k) {
            const int8_t* block = x + k * kBlockSamples;
            int16_t blockSum = 0;
            for (int32_t i = 0; i < kBlockSamples; ++i) {
                blockSum = static_cast<int16_t>(blockSum + block[i]);
            }
            sum += blockSum;
        }
        const int32_t a = sum / kFrameSamples;
        uint32_t absSum = 0;
        for (int32_t k = 0; k < kBlocksPerFrame; ++k) {
            const int8_t* block = x + k * kBlockSamples;
            uint16_t blockAbs = 0;
            for (int32_t i = 0; i < kBlockSamples; ++i) {
                const auto d = static_cast<int16_t>(block[i] - a);
                blockAbs = static_cast<uint16_t>(blockAbs + static_cast<uint16_t>(d < 0 ? -d : d));
            }
            absSum += blockAbs;
        }
        out[f] = {static_cast<int16_t>(a), ScatteringValue(absSum)};
        // The frame is still in cache: its start candidates now. A sample is
        // outside low..high exactly when x - low, taken modulo 256, exceeds
        // high - low (low <= high always).
        const StartBand band = StartBandOf(out[f]);
        const auto span = static_cast<uint8_t>(band.high - band.low);
        for (int32_t k = 0; k < kBlocksPerFrame; ++k) {
            const int8_t* block = x + k * kBlockSamples;
            uint8_t outside = 0;
            for (int32_t i = 0; i < kBlockSamples; ++i) {
                outside |= static_cast<uint8_t>(static_cast<uint8_t>(block[i] - band.low) > span);
            }
            if (outside != 0) {
                SetBit(candidates, static_cast<size_t>(f) * kBlocksPerFrame + k);
            }
        }
    }
}

namespace {

int32_t FindOutsidePortableBody(const int8_t* block, int32_t from, int8_t lo, int8_t hi)
{
    for (int32_t k = from; k < kBlockSamples; ++k) {
        if (block[k] < lo || block[k] > hi) {
            return k;
        }
    }
    return kBlockSamples;
}

}  // namespace

WindowScan ScanWindowPortable(const int8_t* x, const int16_t* avgFrame, int32_t start,
                              int32_t scanEnd, int32_t threshold)
{
    // Once per window, and a frame of its own anyway: the note stays inline.
    NoteKernelRan(KernelId::ScanWindow, KernelPath::Portable);
    WindowScan w;
    int32_t f = start / kFrameSamples;
    int32_t frameEnd = (f + 1) * kFrameSamples;
    int32_t a = avgFrame[f];
    for (int32_t i = start; i < scanEnd; ++i) {
        if (i == frameEnd) {
            ++f;
            frameEnd += kFrameSamples;
            a = avgFrame[f];
        }
        if (!ScanOne(x[i] - a, i, threshold, w)) {
            break;
        }
    }
    return w;
}

int32_t FindOutsidePortable(const int8_t* block, int32_t from, int8_t lo, int8_t hi)
{
    if (RecordingKernels()) [[unlikely]] {
        return RecordAndRun<KernelId::FindOutside, KernelPath::Portable, FindOutsidePortableBody>(
            block, from, lo, hi);
    }
    return FindOutsidePortableBody(block, from, lo, hi);
}

#if KORVANE_AVX2_KERNELS

namespace {

#define KORVANE_AVX2 __attribute__((target("avx2")))

constexpr int32_t kVectors = kFrameSamples / 32;  // 625 per frame

KORVANE_AVX2 inline __m256i Load32(const int8_t* x)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
}

/// Sum over the frame of |u(x) - u(ref)|, u(v) = v + 128 read as a byte:
/// with ref = 0 that is the sample sum plus 128 per sample, with ref = A the
/// sum of |x - A|.
KORVANE_AVX2 inline int64_t SumAbsBiased(const int8_t* x, __m256i ref)
{
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    __m256i acc[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                      _mm256_setzero_si256()};
    int32_t w = 0;
    for (; w + 4 <= kVectors; w += 4) {
        for (int k = 0; k < 4; ++k) {
            const __m256i v = _mm256_xor_si256(Load32(x + 32 * (w + k)), bias);
            acc[k] = _mm256_add_epi64(acc[k], _mm256_sad_epu8(v, ref));
        }
    }
    for (; w < kVectors; ++w) {
        const __m256i v = _mm256_xor_si256(Load32(x + 32 * w), bias);
        acc[0] = _mm256_add_epi64(acc[0], _mm256_sad_epu8(v, ref));
    }
    const __m256i a =
        _mm256_add_epi64(_mm256_add_epi64(acc[0], acc[1]), _mm256_add_epi64(acc[2], acc[3]));
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    return _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
}

struct PairSums {
    int64_t absSum;   ///< sum of |x - A| of this frame
    int32_t nextSum;  ///< sample sum of the next frame
};

/// Largest signed byte of v.
KORVANE_AVX2 inline int32_t MaxByte(__m256i v)
{
    __m256i m = _mm256_max_epi8(v, _mm256_permute2x128_si256(v, v, 1));
    m = _mm256_max_epi8(m, _mm256_shuffle_epi32(m, 0x4e));
    m = _mm256_max_epi8(m, _mm256_shuffle_epi32(m, 0xb1));
    m = _mm256_max_epi8(m, _mm256_srli_epi32(m, 16));
    m = _mm256_max_epi8(m, _mm256_srli_epi16(m, 8));
    return static_cast<int8_t>(_mm256_cvtsi256_si32(m) & 0xff);
}

/// Smallest signed byte of v.
KORVANE_AVX2 inline int32_t MinByte(__m256i v)
{
    __m256i m = _mm256_min_epi8(v, _mm256_permute2x128_si256(v, v, 1));
    m = _mm256_min_epi8(m, _mm256_shuffle_epi32(m, 0x4e));
    m = _mm256_min_epi8(m, _mm256_shuffle_epi32(m, 0xb1));
    m = _mm256_min_epi8(m, _mm256_srli_epi32(m, 16));
    m = _mm256_min_epi8(m, _mm256_srli_epi16(m, 8));
    return static_cast<int8_t>(_mm256_cvtsi256_si32(m) & 0xff);
}

/// x lies outside lo..hi (lo <= hi) exactly where (x - lo) mod 256, read
/// unsigned, exceeds hi - lo: Outside(x) is non-zero in those bytes.
struct BandTest {
    __m256i low;
    __m256i width;

    KORVANE_AVX2 explicit BandTest(StartBand band)
        : low(_mm256_set1_epi8(band.low)),
          width(_mm256_set1_epi8(static_cast<char>(band.high - band.low)))
    {
    }
    KORVANE_AVX2 __m256i Offset(__m256i x) const { return _mm256_sub_epi8(x, low); }
    KORVANE_AVX2 bool AnyOver(__m256i maxOffset) const
    {
        const __m256i over = _mm256_subs_epu8(maxOffset, width);
        return !_mm256_testz_si256(over, over);
    }
};

constexpr int32_t kGroup = 8;  ///< blocks tested at once
constexpr int32_t kGroups = kBlocksPerFrame / kGroup;  // 78, and one block left
/// Bytes ahead of the next frame's stream that are asked for. Measured on an
/// AMD processor (family 26), three phases of 800000 and of 8000000 samples:
/// 4096 took 15-25 % less time than 2048 on the larger, as long on the
/// smaller; 8192 was as fast on the larger and slower on the smaller; no
/// prefetch at all took 25 % more than 2048.
constexpr int32_t kPrefetchDistance = 4096;

/// Sets the bits of the `count` blocks from x that hold a sample outside the
/// band; block k's bit is first + k. Rarely needed, and kept out of line so
/// that the loops that call it keep their registers for the common case.
KORVANE_AVX2 __attribute__((noinline)) void MarkBlocks(const int8_t* x, int32_t count, const BandTest& band,
                                    uint64_t* candidates, size_t first)
{
    for (int32_t k = 0; k < count; ++k) {
        if (band.AnyOver(band.Offset(Load32(x + k * kBlockSamples)))) {
            SetBit(candidates, first + static_cast<size_t>(k));
        }
    }
}

/// Largest and smallest biased byte (x + 128, read unsigned) of each group of
/// kGroup blocks of one frame, lane by lane; the last entry for the frame's
/// last block.
struct GroupExtremes {
    __m256i max[kGroups + 1];
    __m256i min[kGroups + 1];
};

/// Sets the candidate bits of the frame at `x`, whose first block is `first`,
/// from its groups' extremes: a group outside the band is tested block by
/// block.
KORVANE_AVX2 inline void MarkFromExtremes(const int8_t* x, StartBand startBand,
                                          const GroupExtremes& e, uint64_t* candidates,
                                          size_t first)
{
    const BandTest band(startBand);
    // The band in biased bytes: x + 128 keeps the order of the samples.
    const __m256i low = _mm256_set1_epi8(static_cast<char>(startBand.low ^ 0x80));
    const __m256i high = _mm256_set1_epi8(static_cast<char>(startBand.high ^ 0x80));
    for (int32_t g = 0; g <= kGroups; ++g) {
        const __m256i over = _mm256_or_si256(_mm256_subs_epu8(e.max[g], high),
                                             _mm256_subs_epu8(low, e.min[g]));
        if (!_mm256_testz_si256(over, over)) {
            const int32_t count = g < kGroups ? kGroup : kBlocksPerFrame - kGroups * kGroup;
            MarkBlocks(x + g * kGroup * kBlockSamples, count, band, candidates,
                       first + static_cast<size_t>(g * kGroup));
        }
    }
}

template <bool kNext>
KORVANE_AVX2 inline PairSums AbsAndNextSum(const int8_t* x, __m256i ref, GroupExtremes& e)
{
    const int8_t* next = x + kFrameSamples;
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i ones8 = _mm256_set1_epi8(1);
    const __m256i ones16 = _mm256_set1_epi16(1);
    // Four sums of |x - A|: a chain of additions per load in flight. Measured
    // on the AMD processor, 7-20 % less time than two.
    __m256i abs[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                      _mm256_setzero_si256()};
    __m256i sum32 = _mm256_setzero_si256();
    for (int32_t g = 0; g < kGroups; ++g) {
        const int32_t base = g * kGroup * kBlockSamples;
        if constexpr (kNext) {
            // The next frame comes from memory: ask for it ahead, which the
            // hardware's own prefetching does not do soon enough once the
            // measurement no longer fits in the cache. An address, not a
            // pointer into the buffer: it may lie past its end, where a
            // prefetch does nothing.
            const uintptr_t ahead = reinterpret_cast<uintptr_t>(next + base) + kPrefetchDistance;
            for (uintptr_t line = 0; line < kGroup * kBlockSamples; line += 64) {
                _mm_prefetch(reinterpret_cast<const char*>(ahead + line), _MM_HINT_T0);
            }
        }
        // 16-bit lanes hold at most 8 pair sums of magnitude 256.
        __m256i sum16 = _mm256_setzero_si256();
        __m256i hi = _mm256_setzero_si256();
        __m256i lo = _mm256_set1_epi8(-1);
        for (int32_t j = 0; j < kGroup; j += 4) {
            for (int32_t k = 0; k < 4; ++k) {
                const __m256i v = _mm256_xor_si256(Load32(x + base + (j + k) * kBlockSamples), bias);
                abs[k] = _mm256_add_epi64(abs[k], _mm256_sad_epu8(v, ref));
                hi = _mm256_max_epu8(hi, v);
                lo = _mm256_min_epu8(lo, v);
            }
            if constexpr (kNext) {
                const int8_t* n = next + base + j * kBlockSamples;
                const __m256i s0 = _mm256_maddubs_epi16(ones8, Load32(n));
                const __m256i s1 = _mm256_maddubs_epi16(ones8, Load32(n + kBlockSamples));
                const __m256i s2 = _mm256_maddubs_epi16(ones8, Load32(n + 2 * kBlockSamples));
                const __m256i s3 = _mm256_maddubs_epi16(ones8, Load32(n + 3 * kBlockSamples));
                const __m256i s01 = _mm256_add_epi16(s0, s1);
                const __m256i s23 = _mm256_add_epi16(s2, s3);
                sum16 = _mm256_add_epi16(sum16, _mm256_add_epi16(s01, s23));
            }
        }
        e.max[g] = hi;
        e.min[g] = lo;
        if constexpr (kNext) {
            sum32 = _mm256_add_epi32(sum32, _mm256_madd_epi16(sum16, ones16));
        }
    }
    // The last block.
    const int32_t base = kGroups * kGroup * kBlockSamples;
    static_assert(kBlocksPerFrame - kGroups * kGroup == 1);
    const __m256i last = _mm256_xor_si256(Load32(x + base), bias);
    abs[0] = _mm256_add_epi64(abs[0], _mm256_sad_epu8(last, ref));
    e.max[kGroups] = last;
    e.min[kGroups] = last;
    if constexpr (kNext) {
        sum32 = _mm256_add_epi32(
            sum32, _mm256_madd_epi16(_mm256_maddubs_epi16(ones8, Load32(next + base)), ones16));
    }
    const __m256i a =
        _mm256_add_epi64(_mm256_add_epi64(abs[0], abs[1]), _mm256_add_epi64(abs[2], abs[3]));
    const __m128i a2 = _mm_add_epi64(_mm256_castsi256_si128(a), _mm256_extracti128_si256(a, 1));
    const __m128i s4 =
        _mm_add_epi32(_mm256_castsi256_si128(sum32), _mm256_extracti128_si256(sum32, 1));
    const __m128i s2 = _mm_add_epi32(s4, _mm_shuffle_epi32(s4, 0x4e));
    const __m128i s1 = _mm_add_epi32(s2, _mm_shuffle_epi32(s2, 0xb1));
    return {_mm_cvtsi128_si64(a2) + _mm_extract_epi64(a2, 1), _mm_cvtsi128_si32(s1)};
}

}  // namespace

KORVANE_AVX2 void FramePassAvx2(const int8_t* x, uint32_t frames, FrameSummary* out,
                                uint64_t* candidates)
{
    NoteKernelRan(KernelId::FramePass, KernelPath::Avx2);
    std::fill_n(candidates, CandidateWords(frames), uint64_t{0});
    if (frames == 0) {
        return;
    }
    // Frame f needs its own sum before its deviations, and its scattering
    // value before its start test. So the deviations of frame f are summed in
    // the same loop as the samples of frame f + 1 (one stream from cache, one
    // from memory), the same loop keeps the largest and smallest sample of
    // each group of 8 blocks of frame f, and then those extremes are tested
    // against frame f's start band: frame f is read again only in the groups
    // that leave the band. Reading all of frame f a second time for the test
    // took 5-8 % longer on an AMD processor (family 25, 32 KiB first-level
    // cache, which frames f and f + 1 together overflow).
    //
    // The pass is bound by instruction throughput, not by memory: about 11
    // instructions per 32 samples (7 vector operations and 2 loads among
    // them), where a plain read of the samples takes under 3. Testing the
    // blocks inside the summing loop against a guessed band, corrected once
    // the true band is known, ran 10-15 % slower: the corrections and their
    // mispredicted branches cost more than the second read from the cache.
    GroupExtremes extremes;
    int32_t sum = static_cast<int32_t>(SumAbsBiased(x, _mm256_setzero_si256()) -
                                       int64_t{128} * kFrameSamples);
    for (uint32_t f = 0; f < frames; ++f) {
        const int8_t* frame = x + static_cast<size_t>(f) * kFrameSamples;
        const int32_t a = sum / kFrameSamples;
        const __m256i level = _mm256_set1_epi8(static_cast<char>(a + 128));
        const PairSums s = f + 1 < frames ? AbsAndNextSum<true>(frame, level, extremes)
                                          : AbsAndNextSum<false>(frame, level, extremes);
        sum = s.nextSum;
        out[f] = {static_cast<int16_t>(a), ScatteringValue(static_cast<uint32_t>(s.absSum))};
        MarkFromExtremes(frame, StartBandOf(out[f]), extremes, candidates,
                         static_cast<size_t>(f) * kBlocksPerFrame);
    }
}

namespace {

KORVANE_AVX2 int32_t FindOutsideAvx2Body(const int8_t* block, int32_t from, int8_t lo, int8_t hi)
{
    const __m256i inside = _mm256_cmpeq_epi8(
        _mm256_subs_epu8(_mm256_sub_epi8(Load32(block), _mm256_set1_epi8(lo)),
                         _mm256_set1_epi8(static_cast<char>(hi - lo))),
        _mm256_setzero_si256());
    const uint64_t outside = ~static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(inside)));
    const uint64_t fromOn = outside >> from << from;
    return fromOn == 0 ? kBlockSamples : std::min(kBlockSamples, __builtin_ctzll(fromOn));
}

}  // namespace

KORVANE_AVX2 WindowScan ScanWindowAvx2(const int8_t* x, const int16_t* avgFrame, int32_t start,
                                       int32_t scanEnd, int32_t threshold)
{
    NoteKernelRan(KernelId::ScanWindow, KernelPath::Avx2);
    WindowScan w;
    int32_t f = start / kFrameSamples;
    int32_t frameEnd = (f + 1) * kFrameSamples;
    int32_t a = avgFrame[f];
    // Above the threshold means outside a - threshold .. a + threshold.
    __m256i lo = _mm256_set1_epi8(static_cast<char>(std::max(a - threshold, -128)));
    __m256i hi = _mm256_set1_epi8(static_cast<char>(std::min(a + threshold, 127)));
    int32_t i = start;
    while (i < scanEnd) {
        if (i == frameEnd) {
            ++f;
            frameEnd += kFrameSamples;
            a = avgFrame[f];
            lo = _mm256_set1_epi8(static_cast<char>(std::max(a - threshold, -128)));
            hi = _mm256_set1_epi8(static_cast<char>(std::min(a + threshold, 127)));
        }
        if (i + 32 > std::min(frameEnd, scanEnd)) {
            // The last samples before a frame boundary or the scan end.
            if (!ScanOne(x[i] - a, i, threshold, w)) {
                return w;
            }
            ++i;
            continue;
        }

        const __m256i v = Load32(x + i);
        __m256i hiLanes = _mm256_cmpgt_epi8(v, hi);
        __m256i loLanes = _mm256_cmpgt_epi8(lo, v);
        uint32_t hiBits = static_cast<uint32_t>(_mm256_movemask_epi8(hiLanes));
        uint32_t loBits = static_cast<uint32_t>(_mm256_movemask_epi8(loLanes));

        // Quiet positions of this block, after the quiet run (at most
        // kMaxQuietRun) that ends just before it; the window ends at the
        // first quiet position past that run length.
        const int32_t carry = w.lastAbove < 0 ? 0 : i - 1 - w.lastAbove;
        const uint64_t quiet =
            (static_cast<uint64_t>(~(hiBits | loBits)) << carry) | ((uint64_t{1} << carry) - 1);
        uint64_t runs = quiet;
        for (int32_t k = 1; k <= rules::kMaxQuietRun; ++k) {
            runs &= quiet >> k;
        }
        const bool ends = runs != 0;
        if (ends) {
            // Only the positions before the run belong to the window.
            const int32_t keep = __builtin_ctzll(runs) - carry;
            const __m256i lane =
                _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
            const __m256i inside =
                _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(keep)), lane);
            hiLanes = _mm256_and_si256(hiLanes, inside);
            loLanes = _mm256_and_si256(loLanes, inside);
            hiBits = static_cast<uint32_t>(_mm256_movemask_epi8(hiLanes));
            loBits = static_cast<uint32_t>(_mm256_movemask_epi8(loLanes));
        }
        if (hiBits != 0) {
            const int32_t m = MaxByte(_mm256_blendv_epi8(_mm256_set1_epi8(-128), v, hiLanes));
            if (m - a > w.maxValue) {
                const uint32_t at = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                                        v, _mm256_set1_epi8(static_cast<char>(m))))) &
                                    hiBits;
                w.maxValue = m - a;
                w.maxPos = i + __builtin_ctz(at);
            }
        }
        if (loBits != 0) {
            const int32_t m = MinByte(_mm256_blendv_epi8(_mm256_set1_epi8(127), v, loLanes));
            if (m - a < w.minValue) {
                const uint32_t at = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(
                                        v, _mm256_set1_epi8(static_cast<char>(m))))) &
                                    loBits;
                w.minValue = m - a;
                w.minPos = i + __builtin_ctz(at);
            }
        }
        if ((hiBits | loBits) != 0) {
            w.lastAbove = i + 31 - __builtin_clz(hiBits | loBits);
        }
        if (ends) {
            return w;
        }
        i += 32;
    }
    return w;
}

KORVANE_AVX2 int32_t FindOutsideAvx2(const int8_t* block, int32_t from, int8_t lo, int8_t hi)
{
    if (RecordingKernels()) [[unlikely]] {
        return RecordAndRun<KernelId::FindOutside, KernelPath::Avx2, FindOutsideAvx2Body>(
            block, from, lo, hi);
    }
    return FindOutsideAvx2Body(block, from, lo, hi);
}

#undef KORVANE_AVX2

#endif  // KORVANE_AVX2_KERNELS

}  // namespace Korvane::detail
