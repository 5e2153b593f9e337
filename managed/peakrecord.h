// PeakRecord: the host's copy of one detected peak.
#pragma once

#include <cstdint>

#include "korvane_export.h"

namespace Korvane {

/// One peak as the host sees it: the native cPeakRecord fields the host needs,
/// behind accessors. Positions and lengths are in samples, sizes and frame
/// values in sample steps. A plain value; copy it freely.
class KORVANE_API PeakRecord {
public:
    /// Every field 0.
    PeakRecord() = default;
    /// Sets the seven named fields; interval length and the minimum and
    /// maximum average frame values are 0. Note the order: minimum size first.
    PeakRecord(int16_t minSize, int16_t maxSize, int32_t dist, int8_t halfWave, int32_t order,
               int16_t avgFrameValue, int16_t avgDiffValueAbs)
        : mMinSize(minSize),
          mMaxSize(maxSize),
          mDistance(dist),
          mHalfWave(halfWave),
          mOrder(order),
          mAvgFrameValue(avgFrameValue),
          mAvgDiffValueAbs(avgDiffValueAbs)
    {
    }

    int16_t GetMinSize() const { return mMinSize; }
    void SetMinSize(int16_t minSize) { mMinSize = minSize; }
    int16_t GetMaxSize() const { return mMaxSize; }
    void SetMaxSize(int16_t maxSize) { mMaxSize = maxSize; }
    int32_t GetDistance() const { return mDistance; }
    void SetDistance(int32_t distance) { mDistance = distance; }
    int8_t GetHalfWave() const { return mHalfWave; }
    void SetHalfWave(int8_t halfWave) { mHalfWave = halfWave; }
    int32_t GetOrder() const { return mOrder; }
    void SetOrder(int32_t order) { mOrder = order; }
    /// The average frame value of the frame the peak starts in.
    int16_t GetAvgValue() const { return mAvgFrameValue; }
    void SetAvgFrameValue(int16_t avgFrameValue) { mAvgFrameValue = avgFrameValue; }
    int16_t GetAvgDiffValueAbs() const { return mAvgDiffValueAbs; }
    void SetAvgDiffValueAbs(int16_t avgDiffValueAbs) { mAvgDiffValueAbs = avgDiffValueAbs; }
    /// The native window length read as signed: 40000 becomes -25536.
    int16_t GetIntervalLength() const { return mIntervalLength; }
    void SetIntervalLength(int16_t intervalLength) { mIntervalLength = intervalLength; }
    int16_t GetMinAvgFrameValue() const { return mMinAvgFrameValue; }
    void SetMinAvgFrameValue(int16_t minAvgFrameValue) { mMinAvgFrameValue = minAvgFrameValue; }
    int16_t GetMaxAvgFrameValue() const { return mMaxAvgFrameValue; }
    void SetMaxAvgFrameValue(int16_t maxAvgFrameValue) { mMaxAvgFrameValue = maxAvgFrameValue; }

    /// Writes the record's line to the text sink (stdout by default): "Order: %d \t Value/Size/AvgDValueA:
    /// ..." or, for an order of -1, the same line without the order.
    void Print() const;

private:
    int16_t mMinSize = 0;
    int16_t mMaxSize = 0;
    int32_t mDistance = 0;
    int8_t mHalfWave = 0;
    int32_t mOrder = 0;
    int16_t mAvgFrameValue = 0;
    int16_t mAvgDiffValueAbs = 0;  ///< no native counterpart
    int16_t mIntervalLength = 0;
    int16_t mMinAvgFrameValue = 0;
    int16_t mMaxAvgFrameValue = 0;
};

}  // namespace Korvane
