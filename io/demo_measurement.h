// The demo measurement: a synthetic three-phase recording that needs no file.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace Korvane::io {

/// Three phases of `samplesPerPhase` signed 8-bit samples each, the same bytes on every machine.
///
/// Each phase holds one period of the power frequency over the whole buffer
/// (the phases 120 degrees apart, amplitudes of about 40 steps), noise of up to
/// 3 steps and short damped pulse bursts, one every 2500 samples on average.
/// Most bursts also reach one or both other phases, weaker, at the same sample
/// or one later, as crosstalk does; the third phase takes part least often.
std::array<std::vector<int8_t>, 3> MakeDemoMeasurement(uint32_t samplesPerPhase);

}  // namespace Korvane::io
