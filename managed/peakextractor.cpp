#include "peakextractor.h"

#include <stdexcept>

namespace Korvane {

void PeakExtractor::ConvertPeakLists(cArray<int32_t>** peakArray, std::vector<int32_t>& p1PeakList,
                                     std::vector<int32_t>& p2PeakList,
                                     std::vector<int32_t>& p3PeakList)
{
    if (peakArray == nullptr || peakArray[0] == nullptr || peakArray[1] == nullptr ||
        peakArray[2] == nullptr) {
        throw std::invalid_argument("ConvertPeakLists: null peak array");
    }
    ConvertPeakLists(*peakArray[0], p1PeakList);
    ConvertPeakLists(*peakArray[1], p2PeakList);
    ConvertPeakLists(*peakArray[2], p3PeakList);
}

void PeakExtractor::ConvertPeakLists(cArray<cPeakRecord>& peakArray,
                                     const std::vector<PeakRecord>& pPeakList)
{
    for (const PeakRecord& peak : pPeakList) {
        if (peakArray.mCount >= peakArray.mCapacity) {
            break;  // a full array drops every further record
        }
        cPeakRecord record;
        record.mMaxSize = peak.GetMaxSize();
        record.mMinSize = peak.GetMinSize();
        record.mDistance = peak.GetDistance();
        record.mHalfWave = peak.GetHalfWave();
        record.mOrder = peak.GetOrder();
        record.mAvgFrameValue = peak.GetAvgValue();
        peakArray.Append(record);
    }
}

void PeakExtractor::ConvertPeakLists(std::vector<PeakRecord>& pPeakList,
                                     const cArray<cPeakRecord>& peakArray)
{
    if (peakArray.mCount > 0) {
        pPeakList.reserve(pPeakList.size() + static_cast<size_t>(peakArray.mCount));
    }
    for (int32_t i = 0; i < peakArray.mCount; ++i) {
        const cPeakRecord& record = peakArray[i];
        PeakRecord peak(record.mMinSize, record.mMaxSize, record.mDistance, record.mHalfWave,
                        record.mOrder, record.mAvgFrameValue, 0);
        peak.SetIntervalLength(static_cast<int16_t>(record.mIntervalLength));
        peak.SetMinAvgFrameValue(record.mMinAvgFrameValue);
        peak.SetMaxAvgFrameValue(record.mMaxAvgFrameValue);
        pPeakList.push_back(peak);
    }
}

void PeakExtractor::ConvertPeakLists(const cArray<int32_t>& peakArray,
                                     std::vector<int32_t>& peakList)
{
    if (peakArray.mCount > 0) {
        peakList.insert(peakList.end(), peakArray.mData, peakArray.mData + peakArray.mCount);
    }
}

}  // namespace Korvane
