#include "classification.h"

#include <cstdint>
#include <limits>
#include <span>
#include <stdexcept>

namespace Korvane::io {

namespace {

size_t CheckedLength(const PhaseViews& phases)
{
    const size_t n = phases[0].size();
    if (phases[1].size() != n || phases[2].size() != n) {
        throw std::invalid_argument("phases of unequal length");
    }
    if (n > std::numeric_limits<uint32_t>::max()) {
        throw std::invalid_argument("more than 4294967295 samples per phase");
    }
    return n;
}

}  // namespace

Classified ClassifyPhases(const PhaseViews& phases, bool positions)
{
    const size_t n = CheckedLength(phases);
    Classified c;
    c.result = Korvane::PeakClassifier::ClassifySignal_3Phases(
        SamplesOf(phases[0]), SamplesOf(phases[1]), SamplesOf(phases[2]), static_cast<uint32_t>(n),
        std::span(c.features), std::span(c.stats),
        c.positions[0], c.positions[1], c.positions[2], positions);
    c.ok = true;
    return c;
}

Classified ClassifyResolved(const PhaseViews& phases, bool positions, uint32_t cycles)
{
    const size_t n = CheckedLength(phases);
    Korvane::PhaseResolvedOptions options;
    options.cycles = cycles;
    Korvane::PhaseResolvedResult r = Korvane::PhaseResolved::Classify(
        SamplesOf(phases[0]), SamplesOf(phases[1]), SamplesOf(phases[2]), static_cast<uint32_t>(n), options);
    return ClassifiedOf(r, positions);
}

Classified ClassifiedOf(Korvane::PhaseResolvedResult& r, bool positions)
{
    Classified c;
    c.ok = true;
    c.result = r.result;
    c.features = r.features;
    for (Korvane::SignalStat& stat : c.stats) {
        stat.Set(Korvane::cSignalStat{});
    }
    if (positions) {
        c.positions = std::move(r.positions);
    }
    c.reference = r.reference;
    c.peaks = std::move(r.peaks);
    return c;
}

}  // namespace Korvane::io
