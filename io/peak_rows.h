// The peak table of a measurement as CSV or JSONL rows, one line per
// coincident peak, and the rules by which a resumed batch keeps the rows of
// a peak table already written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "Korvane.h"
#include "results_file.h"

namespace Korvane::io {

/// "measurement,phase,position,angle,size,frame,frame_level,frame_scattering,window_level\n"
std::string PeakCsvHeader();

/// One line per row of `peaks`, each beginning with `name` (quoted as a CSV
/// field when it needs to be), the angle in degrees as the shortest decimal
/// that reads back as the same double, lines ended by "\n".
///
///     PeakCsvRows("m.npy", r.peaks) == "m.npy,1,30134,13.560238540000001,-25,1,9,2,9\n..."
std::string PeakCsvRows(const std::string& name, const std::vector<Korvane::PhaseResolvedPeak>& peaks);

/// The same rows as JSON objects, one per line, with the keys of the CSV
/// header:
///
///     {"measurement":"m.npy","phase":1,"position":30134,"angle":13.560238540000001,"size":-25,...}
std::string PeakJsonlRows(const std::string& name, const std::vector<Korvane::PhaseResolvedPeak>& peaks);

/// What a resumed batch keeps of an existing peak table.
struct ExistingPeaks {
    size_t keepBytes = 0;    // the header and the first `rows` rows end here
    bool hasHeader = false;  // CSV: a complete header line is there
};

/// Reads the peak table `text` (of `path`) of a batch being resumed, whose
/// result rows account for `rows` peaks (ExistingResults::peakRows), and
/// calls `each(phase, angle, size)` for each of those rows. Rows after them
/// (written for a measurement whose result row was not) and a torn last line
/// are left out of keepBytes. Throws InputError naming `path` for a table of
/// other columns, a row that cannot be read, or fewer rows than `rows`.
ExistingPeaks ReadPeakRows(const std::string& path, std::string_view text, ResultsFormat format, uint64_t rows,
                           const std::function<void(uint32_t phase, double angle, int32_t size)>& each);

}  // namespace Korvane::io
