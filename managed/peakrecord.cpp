#include "peakrecord.h"

#include "text_output.h"

namespace Korvane {

void PeakRecord::Print() const
{
    if (mOrder == -1) {
        detail::EmitText(detail::FormatText("Value/Size/AvgDValueA: %d/%d/%d \t Dist: %d \t HalfWave: %d \n",
                    int32_t{mAvgFrameValue}, int32_t{mMaxSize}, int32_t{mAvgDiffValueAbs},
                    mDistance, int32_t{mHalfWave}));
    } else {
        detail::EmitText(detail::FormatText("Order: %d \t Value/Size/AvgDValueA: %d/%d/%d \t Dist: %d \t HalfWave: %d \n",
                    mOrder, int32_t{mAvgFrameValue}, int32_t{mMaxSize},
                    int32_t{mAvgDiffValueAbs}, mDistance, int32_t{mHalfWave}));
    }
}

}  // namespace Korvane
