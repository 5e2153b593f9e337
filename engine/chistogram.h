// cHistogram: fixed-length integer histogram of the peak analysis engine.
#pragma once

#include <cstdint>
#include <memory>

#include "korvane_export.h"

namespace Korvane {

namespace detail {

/// Prints the standard assertion report (program name, "chistogram.h", line,
/// function, expression) to stderr and aborts. Unlike assert(), this check
/// stays in release builds: a bin outside the histogram would be an
/// out-of-bounds write.
[[noreturn]] KORVANE_API void HistogramCheckFailed(const char* expression, unsigned line,
                                                   const char* function);

}  // namespace detail

#define KORVANE_HISTOGRAM_CHECK(cond, text) \
    ((cond) ? static_cast<void>(0)          \
            : ::Korvane::detail::HistogramCheckFailed(text, __LINE__, __func__))

/// Histogram of `mLength` signed 32-bit counters. In direct mode Add(v) counts
/// into bin v; in offset mode into bin v + mOffset. A bin outside
/// 0..mLength-1 is a programming error and stops the process.
class cHistogram {
public:
    /// Direct mode: Add(v) counts into bin v.
    explicit cHistogram(int32_t length) : cHistogram(length, 0, false) {}
    /// Offset mode: Add(v) counts into bin v + offset.
    cHistogram(int32_t length, int32_t offset) : cHistogram(length, offset, true) {}
    ~cHistogram() = default;
    cHistogram(const cHistogram&) = delete;
    cHistogram& operator=(const cHistogram&) = delete;

    void Add(int32_t value)
    {
        int64_t offset = 0;  // 64-bit, so that value + offset cannot overflow
        if (mUseOffset) {
            offset = mOffset;
        } else {
            KORVANE_HISTOGRAM_CHECK(value < mLength, "value < mLength");
        }
        const int64_t index = value + offset;
        KORVANE_HISTOGRAM_CHECK(index >= 0 && index < mLength,
                                "value + offset >= 0 && value + offset < mLength");
        int32_t& bin = mBins[index];
        if (bin == 0) {
            ++mNonEmptyCount;
        }
        ++bin;
    }

    /// Sets every counter and the non-empty count to 0; length and mode stay.
    void Reset()
    {
        for (int32_t i = 0; i < mLength; ++i) {
            mBins[i] = 0;
        }
        mNonEmptyCount = 0;
    }

    /// Counter of the bin Add(value) counts into. Unchecked.
    int32_t GetBin(int32_t value) const { return mBins[mUseOffset ? value + mOffset : value]; }
    int32_t GetLength() const { return mLength; }
    int32_t GetNonEmptyCount() const { return mNonEmptyCount; }

private:
    cHistogram(int32_t length, int32_t offset, bool useOffset)
        : mBins(std::make_unique<int32_t[]>(static_cast<size_t>(length))),
          mNonEmptyCount(0),
          mLength(length),
          mOffset(offset),
          mUseOffset(useOffset)
    {
    }

    std::unique_ptr<int32_t[]> mBins;  ///< one counter per bin
    int32_t mNonEmptyCount;            ///< bins whose counter is not zero
    int32_t mLength;                   ///< number of bins
    int32_t mOffset;                   ///< added to every value in offset mode
    bool mUseOffset;                   ///< true: offset mode, false: direct mode
};

#undef KORVANE_HISTOGRAM_CHECK

}  // namespace Korvane
