#include "extractpeaks3p.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include "analysis_rules.h"
#include "chistogram.h"
#include "kernel_dispatch.h"
#include "phase_kernels.h"

namespace Korvane {

namespace {

using rules::FrameCount;
using rules::kFrameLength;
using rules::kMaxQuietRun;
using rules::kMinWindowLength;

/// Fewer than three distinct frame levels out of 256 fails the analysis.
bool HasEnoughFrameLevels(const cHistogram& histogram)
{
    return static_cast<float>(histogram.GetNonEmptyCount()) /
               static_cast<float>(histogram.GetLength()) >=
           rules::kMinFrameLevelShare;
}

/// Frame levels beyond 85 % of the phase's extreme levels cannot start a window.
struct FrameLimits {
    int32_t upper;
    int32_t lower;

    FrameLimits(int32_t maxAvgFrameValue, int32_t minAvgFrameValue)
        : upper(static_cast<int32_t>(static_cast<float>(maxAvgFrameValue) * rules::kFrameLimitFactor)),
          lower(static_cast<int32_t>(static_cast<float>(minAvgFrameValue) * rules::kFrameLimitFactor))
    {
    }

    bool CanStart(int32_t avgFrameValue) const
    {
        return avgFrameValue >= 0 ? avgFrameValue <= upper : avgFrameValue >= lower;
    }
};

/// The frame figures of one phase into `out`, with the frame limits that the
/// start test applies.
void StoreFrames(const int16_t* avgFrame, const int16_t* scattering, uint32_t frames,
                 PhaseFrames& out)
{
    int32_t maxAvg = 0;
    int32_t minAvg = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        maxAvg = std::max<int32_t>(maxAvg, avgFrame[f]);
        minAvg = std::min<int32_t>(minAvg, avgFrame[f]);
    }
    const FrameLimits limits(maxAvg, minAvg);
    out.level.assign(avgFrame, avgFrame + frames);
    out.scattering.assign(scattering, scattering + frames);
    out.used.resize(frames);
    for (uint32_t f = 0; f < frames; ++f) {
        out.used[f] = limits.CanStart(avgFrame[f]) ? 1 : 0;
    }
}

/// Per-phase state of the peak loop.
struct ScanState {
    cPeakRecord record;         ///< working record: the pending peak
    int32_t cursor = 0;         ///< where the next scan starts
    int32_t lastAccepted = -1;  ///< mOrder of the last accepted peak
    bool rescan = false;
    bool pending = false;
    bool selected = false;
};

/// Extremes of one peak window, in the order the window scan meets them.
struct WindowExtremes : detail::WindowScan {
    void Take(int32_t d, int32_t i)
    {
        if (d > maxValue) {
            maxValue = d;
            maxPos = i;
        } else if (d < minValue) {
            minValue = d;
            minPos = i;
        }
        lastAbove = i;
    }

    /// Describes the window that starts at `start` in `record`; returns its length.
    int32_t Write(int32_t start, int16_t avgFrameValue, cPeakRecord& record) const
    {
        const bool positivePrimary = std::abs(maxValue) > std::abs(minValue);
        record.mOrder = positivePrimary ? maxPos : minPos;
        record.mMaxSize = static_cast<int16_t>(positivePrimary ? maxValue : minValue);
        record.mMinSize = static_cast<int16_t>(positivePrimary ? minValue : maxValue);
        record.mMinSizeOrder = positivePrimary ? minPos : maxPos;
        const int32_t length = lastAbove - start + 1;
        record.mIntervalLength = static_cast<uint16_t>(length);
        record.mAvgFrameValue = avgFrameValue;
        return length;
    }
};

/// The coincidence loop over all phases. `findNext(p)` is FindNextPeak of
/// phase p: it scans from st[p].cursor and fills st[p].record. Returns the
/// number of groups that reached the frame-value filter.
template <typename FindNext>
int32_t RunPeakLoop(uint32_t signalCount, ScanState* st, cPeakList* const* peakLists,
                    FindNext&& findNext)
{
    int32_t groups = 0;
    for (;;) {
        uint32_t pendingCount = 0;
        for (uint32_t p = 0; p < signalCount; ++p) {
            if (st[p].rescan) {
                st[p].pending = findNext(p);
                st[p].rescan = false;
            }
            pendingCount += st[p].pending ? 1 : 0;
        }
        if (pendingCount <= 1) {
            return groups;
        }

        uint32_t lead = signalCount;
        for (uint32_t p = 0; p < signalCount; ++p) {
            st[p].selected = false;
            if (st[p].pending &&
                (lead == signalCount || st[p].record.mOrder < st[lead].record.mOrder)) {
                lead = p;
            }
        }
        st[lead].selected = true;
        st[lead].rescan = true;

        const int64_t leadOrder = st[lead].record.mOrder;
        bool joined = false;
        for (uint32_t p = 0; p < signalCount; ++p) {
            const int64_t order = st[p].record.mOrder;
            if (p != lead && st[p].pending && order >= leadOrder && order <= leadOrder + rules::kJoinSpan) {
                st[p].selected = true;
                st[p].rescan = true;
                joined = true;
            }
        }
        if (!joined) {
            continue;
        }

        // Rejected when one member's frame level lies near every other member's.
        bool rejected = false;
        for (uint32_t p = 0; p < signalCount && !rejected; ++p) {
            if (!st[p].selected) {
                continue;
            }
            bool nearAll = true;
            for (uint32_t q = 0; q < signalCount && nearAll; ++q) {
                if (q != p && st[q].selected &&
                    std::abs(st[p].record.mAvgFrameValue - st[q].record.mAvgFrameValue) >
                        rules::kJoinFrameLevelDistance) {
                    nearAll = false;
                }
            }
            rejected = nearAll;
        }
        ++groups;
        if (rejected) {
            continue;
        }

        for (uint32_t p = 0; p < signalCount; ++p) {
            if (!st[p].selected) {
                continue;
            }
            cPeakRecord& r = st[p].record;
            r.mDistance = st[p].lastAccepted == -1 ? -1 : r.mOrder - st[p].lastAccepted;
            st[p].lastAccepted = r.mOrder;
            peakLists[p]->Append(r);
        }
    }
}

// ---------------------------------------------------------------------------
// Reference: every deviation value stored, one position at a time.

struct ReferencePhase {
    std::unique_ptr<int16_t[]> deviation;   ///< d(n) for n < scan end
    std::unique_ptr<int16_t[]> avgFrame;    ///< A(f)
    std::unique_ptr<int16_t[]> scattering;  ///< S(f)
    int32_t maxAvgFrameValue = 0;
    int32_t minAvgFrameValue = 0;
};

void ReferenceFrameStatistics(const int8_t* x, uint32_t frames, ReferencePhase& ph,
                              cHistogram& histogram)
{
    histogram.Reset();
    ph.maxAvgFrameValue = 0;
    ph.minAvgFrameValue = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        const size_t begin = static_cast<size_t>(f) * kFrameLength;
        int32_t sum = 0;
        for (int32_t i = 0; i < kFrameLength; ++i) {
            sum += x[begin + i];
        }
        const int16_t a = static_cast<int16_t>(sum / kFrameLength);
        ph.avgFrame[f] = a;
        histogram.Add(a);
        if (a > ph.maxAvgFrameValue) {
            ph.maxAvgFrameValue = a;
        } else if (a < ph.minAvgFrameValue) {
            ph.minAvgFrameValue = a;
        }
        uint32_t absSum = 0;
        for (int32_t i = 0; i < kFrameLength; ++i) {
            const int16_t d = static_cast<int16_t>(x[begin + i] - a);
            ph.deviation[begin + i] = d;
            absSum += static_cast<uint32_t>(std::abs(d));
        }
        ph.scattering[f] = detail::ScatteringValue(absSum);
    }
}

bool ReferenceFindNextPeak(const ReferencePhase& ph, int32_t scanEnd, ScanState& st)
{
    const FrameLimits limits(ph.maxAvgFrameValue, ph.minAvgFrameValue);
    int32_t pos = st.cursor;
    if (pos >= scanEnd) {
        return false;
    }
    for (;;) {
        for (;;) {
            const int32_t f = pos / kFrameLength;
            if (std::abs(ph.deviation[pos]) > rules::StartThreshold(ph.scattering[f]) &&
                limits.CanStart(ph.avgFrame[f])) {
                break;
            }
            ++pos;
            st.cursor = pos;
            if (pos >= scanEnd) {
                return false;
            }
        }

        const int32_t start = pos;
        const int32_t startFrame = start / kFrameLength;
        const int32_t threshold = ph.scattering[startFrame];
        WindowExtremes w;
        for (int32_t i = start; i < scanEnd; ++i) {
            const int32_t d = ph.deviation[i];
            if (std::abs(d) > threshold) {
                w.Take(d, i);
            }
            if (i - w.lastAbove > kMaxQuietRun) {
                break;
            }
        }
        const int32_t length = w.Write(start, ph.avgFrame[startFrame], st.record);
        st.cursor = start + length;
        if (length >= kMinWindowLength) {
            return true;
        }
        // Skip the successor of a short window's last sample as well.
        pos = st.cursor + 1;
        st.cursor = pos;
        if (pos >= scanEnd) {
            return false;
        }
    }
}

// ---------------------------------------------------------------------------
// Fast path: one frame pass per phase gives the frame statistics and marks
// the blocks of 32 samples that hold a start candidate, while each frame is in
// cache; the start test then reads only the marked blocks again, and deviation
// values are computed where a window reads them.

using FramePassFn = void(const int8_t*, uint32_t, detail::FrameSummary*, uint64_t*);
using FindOutsideFn = int32_t(const int8_t*, int32_t, int8_t, int8_t);
using ScanWindowFn = detail::WindowScan(const int8_t*, const int16_t*, int32_t, int32_t, int32_t);

constexpr detail::KernelEntry<FramePassFn> kFramePassTable[] = {
#if KORVANE_AVX2_KERNELS
    {detail::KernelPath::Avx2, detail::FramePassAvx2},
#endif
    {detail::KernelPath::Portable, detail::FramePassPortable},
};
constexpr detail::KernelEntry<FindOutsideFn> kFindOutsideTable[] = {
#if KORVANE_AVX2_KERNELS
    {detail::KernelPath::Avx2, detail::FindOutsideAvx2},
#endif
    {detail::KernelPath::Portable, detail::FindOutsidePortable},
};
constexpr detail::KernelEntry<ScanWindowFn> kScanWindowTable[] = {
#if KORVANE_AVX2_KERNELS
    {detail::KernelPath::Avx2, detail::ScanWindowAvx2},
#endif
    {detail::KernelPath::Portable, detail::ScanWindowPortable},
};

struct Kernels {
    FramePassFn* framePass;
    FindOutsideFn* findOutside;
    ScanWindowFn* scanWindow;
};

constexpr int32_t kBlock = detail::kBlockSamples;
constexpr int32_t kBlocksPerFrame = detail::kBlocksPerFrame;

struct FastPhase {
    const int8_t* x = nullptr;
    int16_t* avgFrame = nullptr;        ///< A(f), F entries
    int16_t* scattering = nullptr;      ///< S(f), F entries
    detail::StartBand* band = nullptr;  ///< F entries
    uint64_t* candidates = nullptr;     ///< a bit per block that can start a window
    size_t prefetchFrom = 0;            ///< candidates before this block are prefetched
};

/// Frame statistics, start bands and start candidates of one phase; false
/// when the phase fails the validity check. `summaries` has room for F
/// entries. The frames outside the frame limits lose their candidates.
bool FastFrameStatistics(FastPhase& ph, uint32_t frames, const Kernels& k,
                         detail::FrameSummary* summaries, cHistogram& histogram)
{
    histogram.Reset();
    k.framePass(ph.x, frames, summaries, ph.candidates);
    int32_t maxAvg = 0;
    int32_t minAvg = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        const detail::FrameSummary fs = summaries[f];
        ph.avgFrame[f] = fs.avgFrameValue;
        ph.scattering[f] = fs.scatteringValue;
        ph.band[f] = detail::StartBandOf(fs);
        histogram.Add(fs.avgFrameValue);
        maxAvg = std::max<int32_t>(maxAvg, fs.avgFrameValue);
        minAvg = std::min<int32_t>(minAvg, fs.avgFrameValue);
    }
    if (!HasEnoughFrameLevels(histogram)) {
        return false;
    }
    const FrameLimits limits(maxAvg, minAvg);
    for (uint32_t f = 0; f < frames; ++f) {
        if (!limits.CanStart(ph.avgFrame[f])) {
            const size_t first = static_cast<size_t>(f) * kBlocksPerFrame;
            detail::ClearBits(ph.candidates, first, first + kBlocksPerFrame);
        }
    }
    return true;
}

/// The first candidate block at or after block b, `blocks` if none.
size_t NextCandidate(const uint64_t* bits, size_t b, size_t blocks)
{
    if (b >= blocks) {
        return blocks;
    }
    size_t word = b / 64;
    uint64_t w = bits[word] >> (b % 64) << (b % 64);
    while (w == 0) {
        ++word;
        if (word * 64 >= blocks) {
            return blocks;
        }
        w = bits[word];
    }
    return word * 64 + static_cast<size_t>(__builtin_ctzll(w));
}

/// The marked blocks were read by the frame pass and have left the cache
/// since; their reads are started this many candidates ahead of the scan, so
/// that the scan does not wait for each in turn.
constexpr int kPrefetchAhead = 8;

void PrefetchNextCandidate(FastPhase& ph, size_t blocks)
{
    const size_t c = NextCandidate(ph.candidates, ph.prefetchFrom, blocks);
    if (c < blocks) {
        // The block and the line after it, where a window goes on.
        const int8_t* p = ph.x + c * kBlock;
        __builtin_prefetch(p);
        if (c + 2 < blocks) {
            __builtin_prefetch(p + 2 * kBlock);
        }
    }
    ph.prefetchFrom = c + 1;
}

/// First position at or after `pos` that passes the start test, or scanEnd:
/// only the marked blocks are read.
int32_t NextStart(FastPhase& ph, const Kernels& k, int32_t pos, int32_t scanEnd)
{
    const size_t blocks = static_cast<size_t>(scanEnd / kBlock);
    size_t b = static_cast<size_t>(pos / kBlock);
    int32_t from = pos % kBlock;
    for (;;) {
        const size_t next = NextCandidate(ph.candidates, b, blocks);
        if (next >= blocks) {
            return scanEnd;
        }
        if (next != b) {
            from = 0;
            b = next;
        }
        if (ph.prefetchFrom <= b) {
            ph.prefetchFrom = b + 1;
            for (int i = 0; i < kPrefetchAhead; ++i) {
                PrefetchNextCandidate(ph, blocks);
            }
        } else {
            PrefetchNextCandidate(ph, blocks);
        }
        const int32_t blockStart = static_cast<int32_t>(b) * kBlock;
        const detail::StartBand band = ph.band[b / kBlocksPerFrame];
        const int32_t i = k.findOutside(ph.x + blockStart, from, band.low, band.high);
        if (i < kBlock) {
            return blockStart + i;
        }
        ++b;
        from = 0;
    }
}

bool FastFindNextPeak(FastPhase& ph, const Kernels& k, int32_t scanEnd, ScanState& st)
{
    int32_t pos = st.cursor;
    for (;;) {
        const int32_t start = NextStart(ph, k, pos, scanEnd);
        st.cursor = start;
        if (start >= scanEnd) {
            return false;
        }

        const int32_t startFrame = start / kFrameLength;
        WindowExtremes w;
        static_cast<detail::WindowScan&>(w) =
            k.scanWindow(ph.x, ph.avgFrame, start, scanEnd, ph.scattering[startFrame]);
        const int32_t length = w.Write(start, ph.avgFrame[startFrame], st.record);
        st.cursor = start + length;
        if (length >= kMinWindowLength) {
            return true;
        }
        pos = st.cursor + 1;
        st.cursor = pos;
        if (pos >= scanEnd) {
            return false;
        }
    }
}

}  // namespace

namespace detail {

int32_t ExtractPeaks_3P_Reference(const int8_t* const* pData, uint32_t signalCount,
                                  uint32_t dataLength, cPeakList* const* peakLists,
                                  PhaseFrames* frameFigures)
{
    const uint32_t frames = FrameCount(dataLength);
    const int32_t scanEnd = static_cast<int32_t>(frames) * kFrameLength;

    std::vector<ReferencePhase> phases(signalCount);
    for (ReferencePhase& ph : phases) {
        ph.deviation = std::make_unique_for_overwrite<int16_t[]>(static_cast<size_t>(scanEnd));
        ph.avgFrame = std::make_unique_for_overwrite<int16_t[]>(frames);
        ph.scattering = std::make_unique_for_overwrite<int16_t[]>(frames);
    }
    std::vector<ScanState> st(signalCount);
    cHistogram histogram(rules::kFrameLevelBins, rules::kFrameLevelOffset);

    bool valid = true;
    for (uint32_t p = 0; p < signalCount && (valid || frameFigures != nullptr); ++p) {
        ReferenceFrameStatistics(pData[p], frames, phases[p], histogram);
        valid = valid && HasEnoughFrameLevels(histogram);
        if (frameFigures != nullptr) {
            StoreFrames(phases[p].avgFrame.get(), phases[p].scattering.get(), frames,
                        frameFigures[p]);
        }
        st[p].rescan = true;
    }
    if (!valid) {
        return -1;
    }

    return RunPeakLoop(signalCount, st.data(), peakLists, [&](uint32_t p) {
        return ReferenceFindNextPeak(phases[p], scanEnd, st[p]);
    });
}

}  // namespace detail

int32_t ExtractPeaks_3P(const int8_t* const* pData, uint32_t signalCount, uint32_t dataLength,
                        cPeakList* const* peakLists, PhaseFrames* frameFigures)
{
    const uint32_t frames = FrameCount(dataLength);
    const int32_t scanEnd = static_cast<int32_t>(frames) * kFrameLength;
    const size_t phases = signalCount;

    // Per phase and frame: A and S, the start band; per phase and block: a
    // start candidate bit.
    const size_t words = detail::CandidateWords(frames);
    auto frameValues = std::make_unique_for_overwrite<int16_t[]>(2 * phases * frames);
    auto bands = std::make_unique_for_overwrite<detail::StartBand[]>(phases * frames);
    auto candidates = std::make_unique_for_overwrite<uint64_t[]>(phases * words);
    auto summaries = std::make_unique_for_overwrite<detail::FrameSummary[]>(frames);
    std::vector<FastPhase> ph(phases);
    std::vector<ScanState> st(phases);
    cHistogram histogram(rules::kFrameLevelBins, rules::kFrameLevelOffset);

    const Kernels k{detail::Select(kFramePassTable), detail::Select(kFindOutsideTable),
                    detail::Select(kScanWindowTable)};
    bool valid = true;
    for (size_t p = 0; p < phases; ++p) {
        ph[p].x = pData[p];
        ph[p].avgFrame = frameValues.get() + 2 * p * frames;
        ph[p].scattering = ph[p].avgFrame + frames;
        ph[p].band = bands.get() + p * frames;
        ph[p].candidates = candidates.get() + p * words;
        if (!valid && frameFigures == nullptr) {
            break;
        }
        valid = FastFrameStatistics(ph[p], frames, k, summaries.get(), histogram) && valid;
        if (frameFigures != nullptr) {
            StoreFrames(ph[p].avgFrame, ph[p].scattering, frames, frameFigures[p]);
        }
        st[p].rescan = true;
    }
    if (!valid) {
        return -1;
    }

    return RunPeakLoop(signalCount, st.data(), peakLists,
                       [&](uint32_t p) { return FastFindNextPeak(ph[p], k, scanEnd, st[p]); });
}

}  // namespace Korvane
