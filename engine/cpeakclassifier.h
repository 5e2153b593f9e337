// cPeakClassifier: the three-phase classification and the peak distance
// histogram of the peak analysis engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "carray.h"
#include "cfeaturevector_c3p.h"
#include "cpeaklist.h"
#include "csignalstat.h"
#include "korvane_export.h"

namespace Korvane {

// The engine's own types behind the members below; their headers are not
// part of the installed API.
class cHistogram;
struct cDistRange;

/// The engine's classifier. An instance owns a 10-bin histogram and the ten
/// distance ranges it bins peak distances into; one instance serves one call at
/// a time. The static ClassifySignal_3P uses no instance. Not copyable.
class KORVANE_API cPeakClassifier {
public:
    cPeakClassifier();
    ~cPeakClassifier();
    cPeakClassifier(const cPeakClassifier&) = delete;
    cPeakClassifier& operator=(const cPeakClassifier&) = delete;

    /// Bins the distances (in samples) between successive peaks of `pPeakList`
    /// into the ten ranges and derives the mid-range, far and near counts, the
    /// mean absolute size and the near-peak ratio. Overwrites every output.
    /// With `print`, writes one "DistanceHistogram: (...)" line to the text sink (stdout by default).
    void BuildPeakDistHistogram(const cPeakList* pPeakList, int32_t& nMidRangeDist,
                                int32_t& nFarDist, float& avgAbsSize, uint32_t& nearPeaks,
                                float& nearPeakRatio, bool print);

    /// Counter of distance range `range` (0..9) after the last
    /// BuildPeakDistHistogram call. Unchecked.
    int32_t GetBin(int32_t range) const;

    /// Classifies `signalCount` phases of `dataLength` signed 8-bit samples
    /// each. Fills fvArray[p] with the peak counts and mean size of phase p and
    /// prints one weighting line per phase. Returns -1.0 when the measurement
    /// cannot be analysed, else 0.0 or the mean phase weight (0.6 to 1.0). If
    /// `resultPeakList` is not null, appends the peak positions of phase p to
    /// *resultPeakList[p] and prints them. `sigStatArray` and `text` are
    /// neither read nor written. The caller owns every argument.
    static float ClassifySignal_3P(const int8_t* const* pData, uint32_t dataLength,
                                   uint32_t signalCount, cFeatureVector_c3p* fvArray,
                                   cSignalStat* sigStatArray, cArray<int32_t>** resultPeakList,
                                   std::string& text);

private:
    static float WeighPhases(const cFeatureVector_c3p* fvArray, uint32_t signalCount);

    std::unique_ptr<cHistogram> mHistogram;      ///< 10 bins, direct mode
    std::unique_ptr<cDistRange[]> mDistRanges;   ///< the ten ranges, ascending
};

}  // namespace Korvane
