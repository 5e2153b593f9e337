// PeakClassifier: the host's entry points to the three-phase classification,
// the single-signal pulse check and the peak distance histogram.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "carray.h"
#include "cfeaturevector_c3p.h"
#include "csignalstat.h"
#include "featurevector_c3p.h"
#include "korvane_export.h"
#include "peakrecord.h"
#include "signalstat.h"

namespace Korvane {

/// Everything the peak distance histogram of a peak list yields.
struct PeakDistHistogram {
    /// Distances per range, in samples: 1-30, 31-100, 101-200, 201-999, then
    /// steps of 1000 up to 5999, and 6000-400000.
    std::array<int32_t, 10> bins{};
    int32_t nMidRangeDist = 0;       ///< distances in ranges 1 to 8
    int32_t nFarDist = 0;            ///< distances in ranges 2 to 9
    float avgAbsSize = 0.0f;         ///< sum of |size| but the first peak's, over the count
    uint32_t nearPeaks = 0;          ///< distances in ranges 0 to 8 (1 to 5999 samples)
    float nearPeakRatio = 0.0f;      ///< nearPeaks divided by the number of peaks
};

/// Static operations that run one engine call each: they create the native
/// objects they need, copy the results into the caller's objects and lists,
/// and release everything before returning. Lists are only appended to. No
/// instance state.
class KORVANE_API PeakClassifier {
public:
    PeakClassifier() = default;

    /// Scans `dataLength` samples of `pData` for narrow rising pulses, printing
    /// one "#Peak" line per pulse, appends up to 5000 found peaks to
    /// `pPeakList`, writes "Fault: %d; #Peaks: %d\n" to the text sink (stdout, flushed, by default).
    /// Returns true (fault) from 29 peaks on. Throws std::invalid_argument for
    /// a null `pData` with a positive length.
    static bool ClassifySignalPl(const int8_t* pData, int32_t dataLength,
                                 std::vector<PeakRecord>& pPeakList);

    /// Classifies three phases of `dataLength` samples each. Writes the
    /// features of phase i into fvArray_dnet[i] and the (default) signal
    /// statistics into sigStatArray_dnet[i]; with `resultPeakListGenerate`
    /// appends each phase's peak positions to its list, otherwise leaves the
    /// lists alone. Prints the engine's lines, then "Result: R\n". Returns
    /// -1.0 when the measurement cannot be analysed, else 0.0 or the mean
    /// phase weight (0.6 to 1.0). Throws std::out_of_range, before doing
    /// anything, if a span holds fewer than three elements, and
    /// std::invalid_argument for a null sample pointer with a positive length.
    static float ClassifySignal_3Phases(const int8_t* pData1, const int8_t* pData2,
                                        const int8_t* pData3, uint32_t dataLength,
                                        std::span<FeatureVector_c3p> fvArray_dnet,
                                        std::span<SignalStat> sigStatArray_dnet,
                                        std::vector<int32_t>& p1PeakList,
                                        std::vector<int32_t>& p2PeakList,
                                        std::vector<int32_t>& p3PeakList,
                                        bool resultPeakListGenerate);

    /// Writes the result line "Result: R\n" to the text sink (stdout, flushed,
    /// by default), as ClassifySignal_3Phases does: R with at most seven
    /// significant digits, fixed-point for decimal exponents -4 to 6 (0.0001
    /// prints "0.0001", 0.00001 prints "1E-05"), else d.ddddddE+dd, with the
    /// decimal separator of the user's locale (the first non-empty one of
    /// LC_ALL, LC_NUMERIC and LANG; "." for none, C or POSIX). NaN prints
    /// "NaN", infinities "Infinity" and "-Infinity".
    static void PrintResult(float result);

    /// For native callers: runs cPeakClassifier::ClassifySignal_3P with these
    /// arguments unchanged and returns its result. Prints no result line; the
    /// engine's own lines still appear. The caller owns every argument.
    static float ClassifySignal_3Phases(const int8_t* const* pData, uint32_t dataLength,
                                        uint32_t signalCount, cFeatureVector_c3p* fvArray,
                                        cSignalStat* sigStatArray,
                                        cArray<int32_t>** resultPeakList);

    /// Bins the distances between successive peaks of the first 5000 records
    /// of `pPeakList` and stores the ten bin counters through `histogram`
    /// (the caller provides ten int32_t; null stores nothing). Prints nothing.
    static void BuildPeakDistHistogram(const std::vector<PeakRecord>& pPeakList,
                                       int32_t* histogram);
    /// The same, returning the bins and the derived counts. Prints nothing.
    static PeakDistHistogram BuildPeakDistHistogram(const std::vector<PeakRecord>& pPeakList);
};

}  // namespace Korvane
