// korvane batch: many measurements classified on all cores, one result row
// per measurement, written in input order to a file that survives an
// interrupted run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "measurement_formats.h"
#include "paths.h"

namespace korvane_cli {

struct BatchOptions {
    unsigned jobs = 0;  // 0: all cores
    bool positions = false;
    bool resume = false;
    bool recursive = false;
    std::optional<Korvane::io::Format> format;  // of the phase files a manifest names
    const Korvane::io::MeasurementFormat* fileFormat = nullptr;  // of every INPUT file but manifests
    Korvane::io::OpenOptions open;              // --metadata, --channels, --tolerant
    std::string output;
    std::vector<std::string> inputs;
    std::optional<std::string> peaks;  // the long peak table, .csv or .jsonl
    std::optional<std::string> prpd;   // the pattern, .npy or .csv
    uint32_t angleBins = 72;           // of the pattern
    uint32_t cycles = 1;               // power cycles each recording spans
};

/// `korvane batch`: 0 when every measurement has a result, 1 when any failed.
/// Throws UsageError for RESULTS, PEAKS or OUT of another extension, an
/// unusable INPUT or --cycles without --peaks or --prpd; InputError for a
/// file at fault. PEAKS is written like RESULTS (rows appended as each
/// measurement is done, its rows before its result row, renamed at the end);
/// OUT is written once at the end.
int RunBatch(const BatchOptions& options);

}  // namespace korvane_cli
