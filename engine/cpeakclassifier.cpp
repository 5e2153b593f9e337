#include "cpeakclassifier.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis_rules.h"
#include "carray.h"
#include "cdistrange.h"
#include "chistogram.h"
#include "classify3p.h"
#include "extractpeaks3p.h"
#include "scratch_array.h"
#include "text_output.h"

// The public array header states the capacity on its own.
static_assert(Korvane::cArray<int32_t>::kCapacity == Korvane::rules::kCapacity);

namespace Korvane {

namespace {

constexpr int32_t kRangeCount = rules::kDistRangeCount;

/// Phase weight by peak count.
float PhaseWeight(uint32_t peakCount)
{
    if (peakCount >= rules::kPeaksForMax) {
        return rules::kWeightFromMax;
    }
    if (peakCount >= rules::kPeaksForMid) {
        return rules::kWeightFromMid;
    }
    if (peakCount >= rules::kPeaksForMin) {
        return rules::kWeightFromMin;
    }
    return 0.0f;
}

/// The classification result from the phases' features; one weighting line each.
float WeighPhaseFeatures(const cFeatureVector_c3p* fvArray, uint32_t signalCount)
{
    uint32_t weightedCount = 0;
    uint32_t largeCount = 0;
    float weightSum = 0.0f;
    for (uint32_t p = 0; p < signalCount; ++p) {
        const cFeatureVector_c3p& fv = fvArray[p];
        detail::EmitText(detail::FormatText(
            "#P%d: N_C: %d, AvgASize: %.1f, N_p/N_n: %d/%d\n", static_cast<int32_t>(p + 1),
            static_cast<int32_t>(fv.N_C), double{fv.AvgAbsSize}, static_cast<int32_t>(fv.N_p),
            static_cast<int32_t>(fv.N_n)));
        const float weight = PhaseWeight(fv.N_C);
        if (weight != 0.0f) {
            ++weightedCount;
        }
        if (weight >= rules::kWeightFromMin) {
            weightSum += weight;
        }
        if (fv.AvgAbsSize > rules::kLargeSizeLimit) {
            ++largeCount;
        }
    }
    if (weightedCount >= rules::kMinWeightedPhases && largeCount <= rules::kMaxLargeSizePhases) {
        return weightSum / static_cast<float>(weightedCount);
    }
    return 0.0f;
}

}  // namespace

cPeakClassifier::cPeakClassifier()
    : mHistogram(std::make_unique<cHistogram>(kRangeCount)),
      mDistRanges(std::make_unique<cDistRange[]>(kRangeCount))
{
    for (int32_t j = 0; j < kRangeCount; ++j) {
        mDistRanges[j] = rules::kDistRanges[j];
    }
}

cPeakClassifier::~cPeakClassifier()
{
    mDistRanges.reset();
    mHistogram.reset();
}

void cPeakClassifier::BuildPeakDistHistogram(const cPeakList* pPeakList, int32_t& nMidRangeDist,
                                             int32_t& nFarDist, float& avgAbsSize,
                                             uint32_t& nearPeaks, float& nearPeakRatio, bool print)
{
    nMidRangeDist = 0;
    nFarDist = 0;
    nearPeaks = 0;
    nearPeakRatio = 0.0f;
    mHistogram->Reset();

    const cPeakList& list = *pPeakList;
    const int32_t n = list.mCount;
    const int32_t rangeCount = mHistogram->GetLength();
    int32_t sizeSum = 0;  // at most 4999 sizes of at most 32768
    for (int32_t i = 1; i < n; ++i) {
        // 64-bit, so that positions far apart cannot overflow into a range.
        const int64_t distance = int64_t{list[i].mOrder} - list[i - 1].mOrder;
        sizeSum += std::abs(int32_t{list[i].mMaxSize});
        for (int32_t j = 0; j < rangeCount; ++j) {
            if (mDistRanges[j].lo <= distance && distance <= mDistRanges[j].hi) {
                mHistogram->Add(j);
                if (j > 0 && j < rangeCount - 1) {
                    ++nMidRangeDist;
                }
                if (j > 1) {
                    ++nFarDist;
                }
                break;
            }
        }
    }
    // The first record's size is not summed, yet the divisor is the full count.
    avgAbsSize = n != 0 ? static_cast<float>(sizeSum) / static_cast<float>(n) : 0.0f;

    int32_t bins[kRangeCount];
    for (int32_t j = 0; j < kRangeCount; ++j) {
        bins[j] = mHistogram->GetBin(j);
    }
    // Near: distances of 1 to 5999 samples, every range but the last.
    for (int32_t j = 0; j < kRangeCount - 1; ++j) {
        nearPeaks += static_cast<uint32_t>(bins[j]);
    }
    if (n != 0) {
        nearPeakRatio = static_cast<float>(nearPeaks) / static_cast<float>(n);
    }
    if (print) {
        std::string line = "DistanceHistogram: (";
        for (int32_t j = 0; j < kRangeCount; ++j) {
            detail::AppendText(line, j == 0 ? "%d" : ", %d", bins[j]);
        }
        detail::AppendText(line, ") - NearPeaks: %d, NearPeakRatio: %.2f\n",
                           static_cast<int32_t>(nearPeaks), double{nearPeakRatio});
        detail::EmitText(line);
    }
}

int32_t cPeakClassifier::GetBin(int32_t range) const
{
    return mHistogram->GetBin(range);
}

float cPeakClassifier::ClassifySignal_3P(const int8_t* const* pData, uint32_t dataLength,
                                         uint32_t signalCount, cFeatureVector_c3p* fvArray,
                                         cSignalStat* /*sigStatArray*/,
                                         cArray<int32_t>** resultPeakList, std::string& /*text*/)
{
    const std::unique_ptr<detail::ScratchArray<cPeakList>[]> lists(
        new detail::ScratchArray<cPeakList>[signalCount]);
    std::vector<cPeakList*> listTable(signalCount);
    for (uint32_t p = 0; p < signalCount; ++p) {
        listTable[p] = &lists[p];
    }
    return detail::ClassifySignal_3P(pData, dataLength, signalCount, fvArray, resultPeakList,
                                     listTable.data(), nullptr);
}

float detail::ClassifySignal_3P(const int8_t* const* pData, uint32_t dataLength,
                                uint32_t signalCount, cFeatureVector_c3p* fvArray,
                                cArray<int32_t>** resultPeakList, cPeakList* const* lists,
                                PhaseFrames* frames)
{
    float result = -1.0f;
    if (ExtractPeaks_3P(pData, signalCount, dataLength, lists, frames) != -1) {
        for (uint32_t p = 0; p < signalCount; ++p) {
            const cPeakList& list = *lists[p];
            const int32_t n = list.mCount;
            cFeatureVector_c3p& fv = fvArray[p];
            fv.N_C = static_cast<uint32_t>(n);
            fv.N_F = static_cast<uint32_t>(n);
            uint32_t sizeSum = 0;
            // The six counts grow from what the caller passed.
            for (int32_t i = 0; i < n; ++i) {
                const cPeakRecord& r = list[i];
                sizeSum += static_cast<uint32_t>(std::abs(int32_t{r.mMaxSize}));
                if (r.mAvgFrameValue >= 0) {
                    ++fv.N_p;
                    ++(r.mMaxSize >= 0 ? fv.N_pp : fv.N_pn);
                } else {
                    ++fv.N_n;
                    ++(r.mMaxSize >= 0 ? fv.N_np : fv.N_nn);
                }
            }
            // Integer division: the mean size is truncated to a whole number.
            fv.AvgAbsSize =
                n != 0 ? static_cast<float>(sizeSum / static_cast<uint32_t>(n)) : 0.0f;
        }
        result = WeighPhaseFeatures(fvArray, signalCount);
    }

    if (resultPeakList != nullptr) {
        detail::EmitText("cPeakClassifier::ClassifySignal_3P():\n");
        std::string line;
        for (uint32_t p = 0; p < signalCount; ++p) {
            line.clear();
            detail::AppendText(line, "#P%d: ", static_cast<int32_t>(p));
            const cPeakList& list = *lists[p];
            for (int32_t i = 0; i < list.mCount; ++i) {
                // "%d, " without the formatting machinery: up to 5000 per line.
                char digits[16];
                const auto end = std::to_chars(digits, digits + sizeof digits, list[i].mOrder).ptr;
                line.append(digits, end);
                line += ", ";
                resultPeakList[p]->Append(list[i].mOrder);
            }
            line += '\n';
            detail::EmitText(line);
        }
    }
    return result;
}

float cPeakClassifier::WeighPhases(const cFeatureVector_c3p* fvArray, uint32_t signalCount)
{
    return WeighPhaseFeatures(fvArray, signalCount);
}

}  // namespace Korvane
