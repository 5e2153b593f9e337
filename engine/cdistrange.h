// cDistRange: one distance range of the peak classifier.
#pragma once

#include <cstdint>

namespace Korvane {

/// An inclusive range of peak distances, in samples.
struct cDistRange {
    int32_t lo = 0;
    int32_t hi = 0;
};

}  // namespace Korvane
