// PeakExtractor: conversions between the engine's fixed-capacity arrays and
// the host's lists.
#pragma once

#include <cstdint>
#include <vector>

#include "carray.h"
#include "cpeakrecord.h"
#include "korvane_export.h"
#include "peakrecord.h"

namespace Korvane {

/// Moves peak positions and peak records between native cArray objects and
/// host lists (std::vector). The conversions only append to their destination
/// and never change their source. No instance state.
class KORVANE_API PeakExtractor {
public:
    PeakExtractor() = default;

    /// Appends the positions of *peakArray[0], [1] and [2] to p1PeakList,
    /// p2PeakList and p3PeakList, in this order. Throws std::invalid_argument,
    /// before appending anything, if the table or one of its arrays is null.
    static void ConvertPeakLists(cArray<int32_t>** peakArray, std::vector<int32_t>& p1PeakList,
                                 std::vector<int32_t>& p2PeakList,
                                 std::vector<int32_t>& p3PeakList);
    /// Host to native: appends one record per element of `pPeakList` to
    /// `peakArray`, carrying order, maximum and minimum size, distance, half
    /// wave and average frame value; every other native field is 0. A full
    /// array drops the rest silently (at most 5000 records).
    static void ConvertPeakLists(cArray<cPeakRecord>& peakArray,
                                 const std::vector<PeakRecord>& pPeakList);
    /// Native to host: appends one PeakRecord per native record. The host
    /// record gets the same fields plus the interval length (read as signed
    /// 16-bit) and the minimum and maximum average frame values;
    /// mAvgDiffValueAbs is 0.
    static void ConvertPeakLists(std::vector<PeakRecord>& pPeakList,
                                 const cArray<cPeakRecord>& peakArray);

private:
    static void ConvertPeakLists(const cArray<int32_t>& peakArray, std::vector<int32_t>& peakList);
};

}  // namespace Korvane
