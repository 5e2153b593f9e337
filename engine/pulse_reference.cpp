#include "pulse_reference.h"

#include <algorithm>

#include "text_output.h"

namespace Korvane::detail {

void EmitPulse(int32_t order, cPeakList* list, bool print)
{
    cPeakRecord record;
    record.mOrder = order;
    record.mMaxSize = kPulseRecordSize;
    list->Append(record);
    if (print) {
        // The interval length and sp are unsigned fields: widened, never sign-extended.
        EmitText(FormatText("#Peak: %d-%d-%d (%d); s/ms/r: %d/%d/%.2f; a: %d, sp: %d\n",
                            record.mFromOrder, record.mOrder, record.mToOrder,
                            int{record.mIntervalLength}, int{record.mMaxSize},
                            int{record.mMinSize}, double{record.mRatio},
                            int{record.mAvgFrameValue}, int{record.mSp}));
    }
}

void ExtractPeaksPLReference(const int8_t* pData, int32_t dataLength, cPeakList* list, bool print)
{
    if (dataLength <= 0) {
        return;
    }
    const int64_t n = dataLength;
    for (int32_t i = 0; i < dataLength; ++i) {
        int32_t innerMax = INT8_MIN;
        int32_t innerMin = INT8_MAX;
        int32_t outerMax = INT8_MIN;
        int32_t outerMin = INT8_MAX;
        for (int32_t k = -kPulseHalfWindow; k <= kPulseHalfWindow; ++k) {
            int64_t pos = (int64_t{i} + k) % n;
            if (pos < 0) {
                pos += n;
            }
            const int32_t sample = pData[pos];
            if (k >= -kPulseHalfInner && k <= kPulseHalfInner) {
                innerMax = std::max(innerMax, sample);
                innerMin = std::min(innerMin, sample);
            } else {
                outerMax = std::max(outerMax, sample);
                outerMin = std::min(outerMin, sample);
            }
        }
        if (IsPulse(innerMax, innerMin, outerMax, outerMin)) {
            EmitPulse(i, list, print);
        }
    }
}

}  // namespace Korvane::detail
