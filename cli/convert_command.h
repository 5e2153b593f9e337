// korvane convert: measurements of any input format written as one HDF5
// archive or as one COMTRADE record each.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "measurement_formats.h"
#include "paths.h"

namespace korvane_cli {

struct ConvertOptions {
    std::string output;                    // OUT.h5 (.hdf5), or a directory with --to comtrade
    std::optional<std::string> to;         // "hdf5" or "comtrade"; default from OUT's extension
    std::optional<std::string> results;    // a .jsonl of korvane batch, stored in the archive
    double rate = 40e6;                    // COMTRADE: samples per second
    double frequency = 50.0;               // COMTRADE: line frequency, Hz
    bool recursive = false;
    std::optional<Korvane::io::Format> format;  // of the phase files a manifest names
    const Korvane::io::MeasurementFormat* fileFormat = nullptr;  // of every INPUT file but manifests
    Korvane::io::OpenOptions open;         // --channels, --tolerant
    std::vector<std::string> inputs;
};

/// `korvane convert`: 0 when every measurement was written. Throws
/// UsageError for an unusable OUT, INPUT or option, InputError for a file at
/// fault; an archive is then not written at all.
int RunConvert(const ConvertOptions& options);

}  // namespace korvane_cli
