// korvane convert: the measurements of any inputs written as (3, N) .npy
// files in a directory, as one HDF5 archive, or as one COMTRADE record each.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "measurement_formats.h"
#include "paths.h"

namespace korvane_cli {

struct ConvertOptions {
    std::string output;                    // OUT.h5 (.hdf5), else a directory (created as needed)
    std::optional<std::string> to;         // "npy", "hdf5" or "comtrade"; default from OUT's extension
    std::optional<std::string> results;    // a .jsonl of korvane batch, stored in the archive
    std::optional<double> rate;            // COMTRADE: samples per second (default 40 MHz)
    std::optional<double> frequency;       // COMTRADE: line frequency, Hz (default 50)
    bool recursive = false;
    std::optional<Korvane::io::Format> format;  // of the phase files a manifest names
    const Korvane::io::MeasurementFormat* fileFormat = nullptr;  // of every INPUT file but manifests
    Korvane::io::OpenOptions open;         // --metadata, --channels, --tolerant
    std::vector<std::string> inputs;
};

/// `korvane convert`, with a progress bar on a terminal and a summary line on
/// standard output ("korvane convert: 3 of 3 measurements written to OUT").
///
/// - npy (OUT not .h5/.hdf5, no --to): DIR/NAME.npy per measurement, NAME the
///   selector of a measurement of a file of several ("train.parquet:7" ->
///   7.npy), else the file's stem; characters other than letters, digits,
///   '.', '-' and '_' become '_', and a NAME taken already gets "_K" (K the
///   measurement's position among all).
/// - hdf5: one archive (Hdf5Writer), with `results` when given.
/// - comtrade: DIR/NAME.cfg + .dat per measurement (WriteComtrade), NAME the
///   file's stem and the selector; two of one NAME are refused before
///   anything is written.
///
/// Returns 0 when every measurement was written, 1 when any could not be
/// read: into a directory the others are written and each failure is
/// reported on standard error; an archive is then not written at all.
/// Throws UsageError for an unusable OUT, INPUT or option, InputError for a
/// file at fault that stops the conversion.
int RunConvert(const ConvertOptions& options);

}  // namespace korvane_cli
