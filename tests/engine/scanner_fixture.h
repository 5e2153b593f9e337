// Builds phase buffers from a readable layout: frames of a given average and
// scattering value, and deviation values placed at given positions. The
// background of each frame is chosen so that the frame statistics come out
// exactly as declared (checked when the buffer is built), while no background
// sample rises above the frame's continuation threshold.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis_rules.h"
#include "cpeaklist.h"
#include "cpeakrecord.h"
#include "extractpeaks3p.h"
#include "kernel_dispatch.h"

namespace Korvane {

inline bool operator==(const cPeakRecord& a, const cPeakRecord& b)
{
    return a.mOrder == b.mOrder && a.mMaxSize == b.mMaxSize && a.mMinSize == b.mMinSize &&
           a.mRatio == b.mRatio && a.mFromOrder == b.mFromOrder && a.mToOrder == b.mToOrder &&
           a.mIntervalLength == b.mIntervalLength && a.mDistance == b.mDistance &&
           a.mMinSizeOrder == b.mMinSizeOrder && a.mHalfWave == b.mHalfWave &&
           a.mAvgFrameValue == b.mAvgFrameValue && a.mSp == b.mSp &&
           a.mMinAvgFrameValue == b.mMinAvgFrameValue && a.mMaxAvgFrameValue == b.mMaxAvgFrameValue;
}

inline std::ostream& operator<<(std::ostream& os, const cPeakRecord& r)
{
    return os << "{order " << r.mOrder << ", max " << r.mMaxSize << ", min " << r.mMinSize << " @"
              << r.mMinSizeOrder << ", len " << r.mIntervalLength << ", dist " << r.mDistance
              << ", avg " << r.mAvgFrameValue << ", ratio " << r.mRatio << ", from " << r.mFromOrder
              << ", to " << r.mToOrder << ", hw " << int(r.mHalfWave) << ", sp " << int(r.mSp)
              << ", minAvg " << r.mMinAvgFrameValue << ", maxAvg " << r.mMaxAvgFrameValue << "}";
}

}  // namespace Korvane

namespace scanner_test {

constexpr int32_t kFrame = Korvane::rules::kFrameLength;

/// One phase: frames of declared level (average frame value) and scattering
/// value, plus deviation values at chosen positions. Positions past the last
/// frame take raw sample values instead.
class Phase {
public:
    explicit Phase(std::vector<int> levels, int scattering = 2)
    {
        for (int level : levels) {
            frames_.push_back({level, scattering});
        }
    }

    /// Scattering value of one frame; `absDevSum` fixes D exactly.
    Phase& Scattering(size_t frame, int s, int64_t absDevSum = -1)
    {
        frames_.at(frame).scattering = s;
        frames_.at(frame).absDevSum = absDevSum;
        return *this;
    }
    /// The frame's sample sum becomes 20000 * level + residual.
    Phase& Residual(size_t frame, int residual)
    {
        frames_.at(frame).residual = residual;
        frames_.at(frame).hasResidual = true;
        return *this;
    }
    /// Lets background samples reach 2*S+1 (at least 1) instead of S, so that
    /// a given D can be reached; every deviation run is then followed by three
    /// zeros, which ends any window there.
    Phase& LooseBackground(size_t frame)
    {
        frames_.at(frame).loose = true;
        return *this;
    }
    /// Deviation values from `pos` on (raw samples past the last frame).
    Phase& Dev(int32_t pos, std::vector<int> values)
    {
        for (int v : values) {
            dev_[pos++] = v;
        }
        runEnds_.push_back(pos);
        return *this;
    }

    int32_t FrameCount() const { return static_cast<int32_t>(frames_.size()); }

    /// The phase's samples; `length` >= 20000 per frame, the rest is `tail`.
    std::vector<int8_t> Samples(uint32_t length, int tail = 0) const
    {
        std::vector<int8_t> x(length, static_cast<int8_t>(tail));
        std::vector<int> dev(static_cast<size_t>(FrameCount()) * kFrame, 0);
        std::vector<bool> fixed(dev.size(), false);
        for (auto [pos, v] : dev_) {
            if (pos < static_cast<int32_t>(dev.size())) {
                dev[pos] = v;
                fixed[pos] = true;
            } else {
                x.at(pos) = Checked(v);
            }
        }
        for (int32_t f = 0; f < FrameCount(); ++f) {
            if (frames_[f].loose) {
                for (int32_t end : runEnds_) {
                    for (int32_t i = end; i < end + 3 && i < (f + 1) * kFrame; ++i) {
                        if (i >= f * kFrame && !fixed[i]) {
                            fixed[i] = true;
                        }
                    }
                }
            }
            FillBackground(f, dev, fixed);
        }
        for (size_t i = 0; i < dev.size(); ++i) {
            x[i] = Checked(frames_[i / kFrame].level + dev[i]);
        }
        Verify(x);
        return x;
    }

private:
    struct FrameLayout {
        int level;
        int scattering;
        int64_t absDevSum = -1;
        int residual = 0;
        bool hasResidual = false;
        bool loose = false;
    };

    static int8_t Checked(int v)
    {
        if (v < -128 || v > 127) {
            throw std::logic_error("sample out of range: " + std::to_string(v));
        }
        return static_cast<int8_t>(v);
    }

    void FillBackground(int32_t f, std::vector<int>& dev, const std::vector<bool>& fixed) const
    {
        const FrameLayout& fs = frames_[f];
        const int bound = fs.loose ? std::max(2 * fs.scattering + 1, 1) : fs.scattering;
        int64_t sum = 0;
        int64_t absSum = 0;
        std::vector<int32_t> freePos;
        for (int32_t i = f * kFrame; i < (f + 1) * kFrame; ++i) {
            if (fixed[i]) {
                sum += dev[i];
                absSum += std::abs(dev[i]);
            } else {
                freePos.push_back(i);
            }
        }
        int64_t residual = fs.hasResidual ? fs.residual : (bound == 0 ? sum : 0);
        // By default D = 20000 * S - 5000, which rounds to S and leaves room.
        int64_t target = fs.absDevSum >= 0 ? fs.absDevSum
                         : bound == 0      ? absSum
                                           : int64_t{kFrame} * fs.scattering - 5000;
        int64_t b = residual - sum;
        int64_t q = target - absSum;
        if ((q - std::llabs(b)) % 2 != 0) {
            // Keep the declared D when given, else nudge it.
            if (fs.absDevSum >= 0) {
                residual += fs.level < 0 ? -1 : 1;
                b = residual - sum;
            } else {
                ++q;
            }
        }
        const int64_t positive = (q + b) / 2;
        const int64_t negative = (q - b) / 2;
        if (positive < 0 || negative < 0 || (bound == 0 && (positive | negative) != 0)) {
            throw std::logic_error("frame " + std::to_string(f) + ": cannot balance background");
        }
        std::vector<int> values;
        int64_t p = positive;
        int64_t n = negative;
        while (p > 0 || n > 0) {
            if (p > 0) {
                const int v = static_cast<int>(std::min<int64_t>(p, bound));
                values.push_back(v);
                p -= v;
            }
            if (n > 0) {
                const int v = static_cast<int>(std::min<int64_t>(n, bound));
                values.push_back(-v);
                n -= v;
            }
        }
        const int64_t m = static_cast<int64_t>(freePos.size());
        const int64_t nz = static_cast<int64_t>(values.size());
        if (nz > m) {
            throw std::logic_error("frame " + std::to_string(f) + ": background too small");
        }
        // Spread the zeros evenly so that they never form a run of three.
        size_t next = 0;
        for (int64_t i = 0; i < m; ++i) {
            const bool nonZero = (i + 1) * nz / m > i * nz / m;
            dev[freePos[i]] = nonZero ? values[next++] : 0;
        }
    }

    void Verify(const std::vector<int8_t>& x) const
    {
        for (int32_t f = 0; f < FrameCount(); ++f) {
            int32_t sum = 0;
            for (int32_t i = 0; i < kFrame; ++i) {
                sum += x[f * kFrame + i];
            }
            const int a = sum / kFrame;
            uint32_t d = 0;
            for (int32_t i = 0; i < kFrame; ++i) {
                d += static_cast<uint32_t>(std::abs(x[f * kFrame + i] - a));
            }
            const int s = static_cast<int>(std::roundf(static_cast<float>(d) / 20000.0f));
            const FrameLayout& fs = frames_[f];
            if (a != fs.level || s != fs.scattering ||
                (fs.absDevSum >= 0 && d != static_cast<uint32_t>(fs.absDevSum))) {
                throw std::logic_error("frame " + std::to_string(f) + " came out as level " +
                                       std::to_string(a) + ", scattering " + std::to_string(s));
            }
        }
    }

    std::vector<FrameLayout> frames_;
    std::map<int32_t, int> dev_;
    std::vector<int32_t> runEnds_;
};

/// Which implementation a test runs.
enum class Impl { Reference, Portable, Avx2 };

inline std::string ImplName(Impl impl)
{
    switch (impl) {
        case Impl::Reference: return "Reference";
        case Impl::Portable: return "Portable";
        case Impl::Avx2: return "Avx2";
    }
    return "?";
}

inline bool ImplAvailable(Impl impl)
{
    return impl != Impl::Avx2 || Korvane::detail::CpuSupports(Korvane::detail::KernelPath::Avx2);
}

struct Outcome {
    int32_t result = 0;
    std::vector<std::vector<Korvane::cPeakRecord>> lists;
};

/// Runs one implementation on the given sample pointers (null entries allowed
/// for buffers that must not be read).
inline Outcome ExtractRaw(Impl impl, const std::vector<const int8_t*>& data, uint32_t length)
{
    const uint32_t count = static_cast<uint32_t>(data.size());
    std::vector<Korvane::cPeakList> lists(count);
    std::vector<Korvane::cPeakList*> listPtrs;
    for (auto& l : lists) {
        listPtrs.push_back(&l);
    }
    Outcome out;
    if (impl == Impl::Reference) {
        out.result =
            Korvane::detail::ExtractPeaks_3P_Reference(data.data(), count, length, listPtrs.data());
    } else {
        namespace kd = Korvane::detail;
        const kd::KernelPath path =
            impl == Impl::Portable ? kd::KernelPath::Portable : kd::KernelPath::Avx2;
        if (!kd::ForceKernelPath(path)) {
            throw std::logic_error("kernel path not available: " + ImplName(impl));
        }
        kd::ClearKernelsRan();
        out.result = Korvane::ExtractPeaks_3P(data.data(), count, length, listPtrs.data());
        kd::ResetKernelPath();
        // Every kernel that ran must have run the forced path.
        for (kd::KernelId kernel :
             {kd::KernelId::FramePass, kd::KernelId::FindOutside, kd::KernelId::ScanWindow}) {
            const std::optional<kd::KernelPath> ran = kd::KernelRan(kernel);
            if (ran.has_value() && *ran != path) {
                throw std::logic_error("a kernel ran another path than " + ImplName(impl));
            }
        }
        if (count > 0 && !kd::KernelRan(kd::KernelId::FramePass).has_value()) {
            throw std::logic_error("the frame pass did not run");
        }
    }
    for (auto& l : lists) {
        out.lists.emplace_back(l.mData, l.mData + l.mCount);
    }
    return out;
}

inline Outcome Extract(Impl impl, const std::vector<std::vector<int8_t>>& phases, uint32_t length)
{
    std::vector<const int8_t*> data;
    for (const auto& p : phases) {
        data.push_back(p.data());
    }
    return ExtractRaw(impl, data, length);
}

/// A peak record as the scanner writes it; every other field stays 0.
inline Korvane::cPeakRecord Peak(int32_t order, int16_t maxSize, int16_t minSize,
                                 int32_t minSizeOrder, uint16_t length, int16_t avgFrameValue,
                                 int32_t distance = -1)
{
    Korvane::cPeakRecord r;
    r.mOrder = order;
    r.mMaxSize = maxSize;
    r.mMinSize = minSize;
    r.mMinSizeOrder = minSizeOrder;
    r.mIntervalLength = length;
    r.mAvgFrameValue = avgFrameValue;
    r.mDistance = distance;
    return r;
}

}  // namespace scanner_test
