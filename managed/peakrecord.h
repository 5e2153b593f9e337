// PeakRecord: the host's copy of one detected peak.
#pragma once

#include <cstdint>

#include "korvane_export.h"
#include "record_fields.h"

namespace Korvane {

/// One peak as the host sees it: the native cPeakRecord fields the host needs
/// and the host's own mAvgDiffValueAbs, behind accessors. Positions and
/// lengths are in samples, sizes and frame values in sample steps. A plain
/// value; copy it freely.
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

    // One getter and one setter per field of KORVANE_PEAK_RECORD_FIELDS
    // (record_fields.h): GetMinSize()/SetMinSize(v), ..., GetAvgValue()/
    // SetAvgFrameValue(v) for mAvgFrameValue, ... Each returns or stores the
    // field unchanged. GetIntervalLength() is the native window length read as
    // signed: 40000 becomes -25536.
#define KORVANE_ACCESSORS(type, name, getter, setter, meaning) \
    type getter() const { return name; }                       \
    void setter(type value) { name = value; }
    KORVANE_PEAK_RECORD_FIELDS(KORVANE_ACCESSORS)
#undef KORVANE_ACCESSORS

    /// Writes the record's line to the text sink (stdout by default): "Order: %d \t Value/Size/AvgDValueA:
    /// ..." or, for an order of -1, the same line without the order.
    void Print() const;

private:
#define KORVANE_DECLARE(type, name, getter, setter, meaning) type name = 0;
    KORVANE_PEAK_RECORD_FIELDS(KORVANE_DECLARE)
#undef KORVANE_DECLARE
};

}  // namespace Korvane
