#include "peakrecord.h"

#include <cstdio>

namespace Korvane {

void PeakRecord::Print() const
{
    if (mOrder == -1) {
        std::printf("Value/Size/AvgDValueA: %d/%d/%d \t Dist: %d \t HalfWave: %d \n",
                    int32_t{mAvgFrameValue}, int32_t{mMaxSize}, int32_t{mAvgDiffValueAbs},
                    mDistance, int32_t{mHalfWave});
    } else {
        std::printf("Order: %d \t Value/Size/AvgDValueA: %d/%d/%d \t Dist: %d \t HalfWave: %d \n",
                    mOrder, int32_t{mAvgFrameValue}, int32_t{mMaxSize},
                    int32_t{mAvgDiffValueAbs}, mDistance, int32_t{mHalfWave});
    }
}

}  // namespace Korvane
