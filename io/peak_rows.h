// The peak table of a measurement as CSV rows, one line per coincident peak.
#pragma once

#include <string>
#include <vector>

#include "Korvane.h"

namespace Korvane::io {

/// "measurement,phase,position,angle,size,frame,frame_level,frame_scattering,window_level\n"
std::string PeakCsvHeader();

/// One line per row of `peaks`, each beginning with `name` (quoted as a CSV
/// field when it needs to be), the angle in degrees as the shortest decimal
/// that reads back as the same double, lines ended by "\n".
///
///     PeakCsvRows("m.npy", r.peaks) == "m.npy,1,30134,13.560238540000001,-25,1,9,2,9\n..."
std::string PeakCsvRows(const std::string& name, const std::vector<Korvane::PhaseResolvedPeak>& peaks);

}  // namespace Korvane::io
