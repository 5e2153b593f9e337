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
    Korvane::io::OpenOptions open;              // --channels, --tolerant
    std::optional<std::string> metadata;        // META.csv of the Parquet inputs' signal columns
    std::string output;
    std::vector<std::string> inputs;
};

/// `korvane batch`: 0 when every measurement has a result, 1 when any failed.
/// Throws UsageError for RESULTS of another extension or an unusable INPUT,
/// InputError for a file at fault.
int RunBatch(const BatchOptions& options);

}  // namespace korvane_cli
