// PhaseResolved: the three-phase classification together with where in the
// power cycle each peak lies, the peak table and the frame table, from one
// pass of the classification.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "featurevector_c3p.h"
#include "korvane_export.h"
#include "phase_angle.h"

namespace Korvane {

/// One coincident peak of the classification.
struct PhaseResolvedPeak {
    uint8_t phase = 0;           ///< 1..3
    int32_t position = 0;        ///< sample index in the phase
    double angle = 0.0;          ///< degrees in [0, 360), from the phase's own reference
    /// The sample minus the level of its frame, in signed steps: the size the
    /// classification's statistics use (|size| sums to AvgAbsSize, its sign
    /// splits N_pp/N_pn and N_np/N_nn).
    int16_t size = 0;
    uint32_t frame = 0;          ///< frame of the position (position / 20000)
    int16_t frameLevel = 0;      ///< level A of that frame, steps
    int16_t frameScattering = 0; ///< scattering value S of that frame, steps
    /// Level of the frame where the peak's window starts, by whose sign the
    /// classification counts the peak in N_p or N_n. Equal to frameLevel
    /// unless the window crosses a frame boundary before its extreme.
    int16_t windowLevel = 0;
};

/// One frame of 20000 samples of one phase, as the classification saw it.
struct PhaseResolvedFrame {
    uint8_t phase = 0;      ///< 1..3
    uint32_t frame = 0;     ///< 0-based; samples 20000 frame .. 20000 frame + 19999
    int16_t level = 0;      ///< average frame value A (sum / 20000, toward zero), steps
    int16_t scattering = 0; ///< scattering value S (mean |x - A|, rounded), steps
    /// True when peak windows may start in the frame; false when its level
    /// lies beyond 85 % of the phase's highest (lowest) level, the crest
    /// frames the scan leaves out.
    bool used = false;
};

/// What PhaseResolved::Classify computes and writes.
struct PhaseResolvedOptions {
    /// Power cycles the recording spans (K, at least 1): the reference is the
    /// fundamental at K cycles per recording.
    uint32_t cycles = 1;
    /// Write the lines ClassifySignal_3Phases writes (weighting lines, then
    /// the result line) to the text sink. Off by default: the result carries
    /// everything those lines say.
    bool writeText = false;
    /// With writeText, also the position lines, as ClassifySignal_3Phases
    /// writes them when asked for positions.
    bool positionLines = false;
};

/// Everything of one measurement.
struct PhaseResolvedResult {
    /// The classification result: -1.0 when the measurement cannot be
    /// analysed, else 0.0 or the mean phase weight (0.6 to 1.0).
    float result = -1.0f;
    /// Features of phases 1..3 as ClassifySignal_3Phases fills them.
    std::array<FeatureVector_c3p, 3> features;
    /// Peak positions of each phase, ascending (at most 5000 each).
    std::array<std::vector<int32_t>, 3> positions;
    /// Phase reference of each phase.
    std::array<PhaseReference, 3> reference;
    /// One row per peak: phase 1 first, each phase in position order; empty
    /// when the result is -1.0.
    std::vector<PhaseResolvedPeak> peaks;
    /// One row per phase and whole frame: phase 1 first, each in frame order.
    /// Given also when the result is -1.0 (a phase with fewer than three
    /// distinct levels shows why); empty below 20000 samples.
    std::vector<PhaseResolvedFrame> frames;
};

/// The classification with its phase-resolved tables. No instance state.
///
///     Korvane::PhaseResolvedOptions options;
///     options.cycles = 50;  // one second of 50 Hz
///     const Korvane::PhaseResolvedResult r =
///         Korvane::PhaseResolved::Classify(p1, p2, p3, length, options);
///     for (const Korvane::PhaseResolvedPeak& peak : r.peaks) {
///         std::printf("P%d %8d %7.2f %4d\n", peak.phase, peak.position, peak.angle, peak.size);
///     }
class KORVANE_API PhaseResolved {
public:
    /// Classifies the three phases of `dataLength` samples exactly as
    /// PeakClassifier::ClassifySignal_3Phases does (same result and features,
    /// bit for bit) and, from the same peak extraction, fills the peak and
    /// frame tables and each phase's reference. Writes text only with
    /// options.writeText. Throws std::invalid_argument, before doing anything,
    /// for a null sample pointer with a positive length or cycles = 0.
    static PhaseResolvedResult Classify(const int8_t* pData1, const int8_t* pData2,
                                        const int8_t* pData3, uint32_t dataLength,
                                        const PhaseResolvedOptions& options = {});
};

}  // namespace Korvane
