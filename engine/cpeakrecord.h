// cPeakRecord: one detected peak, as the engine's producers fill it.
#pragma once

#include <cstdint>

#include "carray.h"

namespace Korvane {

/// One detected peak. A new record has every field 0; each producer sets only
/// the fields it defines. Positions and lengths are in samples.
struct cPeakRecord {
    int32_t mOrder = 0;            ///< sample index of the peak (primary extreme)
    int16_t mMaxSize = 0;          ///< primary extreme, signed: its sign is the polarity
    int16_t mMinSize = 0;          ///< extreme of opposite polarity in the peak window
    float mRatio = 0.0f;           ///< shown after "s/ms/r" in the pulse line
    int32_t mFromOrder = 0;        ///< shown before the position in the pulse line
    int32_t mToOrder = 0;          ///< shown after the position in the pulse line
    uint16_t mIntervalLength = 0;  ///< peak window length, modulo 65536
    int32_t mDistance = 0;         ///< distance to the previous peak of the list, -1 for the first
    int32_t mMinSizeOrder = 0;     ///< index of the opposite extreme, -1 if there is none
    int8_t mHalfWave = 0;          ///< half-wave marker carried to and from the host
    int16_t mAvgFrameValue = 0;    ///< average frame value of the frame the window starts in
    uint8_t mSp = 0;               ///< shown after "sp:" in the pulse line
    int16_t mMinAvgFrameValue = 0; ///< carried to the host record
    int16_t mMaxAvgFrameValue = 0; ///< carried to the host record
};

// Every field of a new record is 0, so zeroed storage holds new records.
template <>
inline constexpr bool kZeroBytesAreDefault<cPeakRecord> = true;

}  // namespace Korvane
