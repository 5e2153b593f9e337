#include "phase_kernels.h"

#include <immintrin.h>

#include <cstdlib>
#include <cstring>

namespace Korvane::detail {

namespace {

/// Start threshold 4 S + 4; |x - A| is at most 255, so from 255 on no sample starts.
constexpr int32_t kNoStartThreshold = 255;

int32_t StartThreshold(int16_t scattering)
{
    return 4 * scattering + 4;
}

#define KORVANE_AVX2 __attribute__((target("avx2")))

KORVANE_AVX2 inline __m256i Load32(const int8_t* x, int32_t w)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + 32 * w));
}

KORVANE_AVX2 inline int64_t Total(__m256i v)
{
    const __m128i s = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_cvtsi128_si64(s) + _mm_extract_epi64(s, 1);
}

/// |x - A| fits a byte as max(x, A) - min(x, A), read unsigned.
KORVANE_AVX2 inline __m256i AbsDev(__m256i v, __m256i level)
{
    return _mm256_sub_epi8(_mm256_max_epi8(v, level), _mm256_min_epi8(v, level));
}

}  // namespace

FrameSummary SummariseFramePortable(const int8_t* x, uint32_t* mask)
{
    int32_t sum = 0;
    for (int32_t i = 0; i < kFrameSamples; ++i) {
        sum += x[i];
    }
    const int32_t a = sum / kFrameSamples;

    uint32_t absSum = 0;
    for (int32_t i = 0; i < kFrameSamples; ++i) {
        absSum += static_cast<uint32_t>(std::abs(x[i] - a));
    }
    const int16_t s = ScatteringValue(absSum);

    const int32_t threshold = StartThreshold(s);
    if (threshold >= kNoStartThreshold) {
        std::memset(mask, 0, kMaskWordsPerFrame * sizeof(uint32_t));
    } else {
        for (int32_t w = 0; w < kMaskWordsPerFrame; ++w) {
            const int8_t* block = x + 32 * w;
            uint32_t bits = 0;
            for (int32_t j = 0; j < 32; ++j) {
                bits |= static_cast<uint32_t>(std::abs(block[j] - a) > threshold) << j;
            }
            mask[w] = bits;
        }
    }
    return {static_cast<int16_t>(a), s};
}

KORVANE_AVX2 FrameSummary SummariseFrameAvx2(const int8_t* x, uint32_t* mask)
{
    const __m256i zero = _mm256_setzero_si256();

    // Sum: bias every sample by 128 so that it is unsigned, sum bytes in
    // groups of eight, remove the bias.
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    __m256i acc = zero;
    for (int32_t w = 0; w < kMaskWordsPerFrame; ++w) {
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(_mm256_xor_si256(Load32(x, w), bias), zero));
    }
    const int32_t sum = static_cast<int32_t>(Total(acc) - int64_t{128} * kFrameSamples);
    const int32_t a = sum / kFrameSamples;

    const __m256i level = _mm256_set1_epi8(static_cast<char>(a));
    acc = zero;
    for (int32_t w = 0; w < kMaskWordsPerFrame; ++w) {
        acc = _mm256_add_epi64(acc, _mm256_sad_epu8(AbsDev(Load32(x, w), level), zero));
    }
    const int16_t s = ScatteringValue(static_cast<uint32_t>(Total(acc)));

    const int32_t threshold = StartThreshold(s);
    if (threshold >= kNoStartThreshold) {
        std::memset(mask, 0, kMaskWordsPerFrame * sizeof(uint32_t));
    } else {
        // |x - A| > T exactly where the saturating difference |x - A| - T is not 0.
        const __m256i t = _mm256_set1_epi8(static_cast<char>(threshold));
        for (int32_t w = 0; w < kMaskWordsPerFrame; ++w) {
            const __m256i quiet =
                _mm256_cmpeq_epi8(_mm256_subs_epu8(AbsDev(Load32(x, w), level), t), zero);
            mask[w] = ~static_cast<uint32_t>(_mm256_movemask_epi8(quiet));
        }
    }
    return {static_cast<int16_t>(a), s};
}

#undef KORVANE_AVX2

}  // namespace Korvane::detail
