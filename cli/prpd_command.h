// korvane prpd: the phase-resolved pattern of many measurements, accumulated
// on all cores and written as a numpy array or a long CSV table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "measurement_formats.h"
#include "paths.h"
#include "prpd.h"

namespace korvane_cli {

struct PrpdOptions {
    uint32_t angleBins = 72;  // bins of 360 / angleBins degrees
    uint32_t cycles = 1;      // power cycles each recording spans
    unsigned jobs = 0;        // 0: all cores
    bool recursive = false;
    std::optional<Korvane::io::Format> format;  // of the phase files a manifest names
    const Korvane::io::MeasurementFormat* fileFormat = nullptr;  // of every INPUT file but manifests
    Korvane::io::OpenOptions open;              // --metadata, --channels, --tolerant
    std::string output;                         // .npy, .csv, .png or .svg
    std::vector<std::string> inputs;
};

/// The lower-case extension of a pattern's OUT file ("npy", "csv", "png" or
/// "svg"). Throws UsageError naming `what` for another, or for a figure of
/// more angle bins than it draws.
std::string PrpdOutputKind(const std::string& path, uint32_t angleBins, const std::string& what);

/// The pattern encoded as a file of that kind.
std::string EncodePrpd(const Korvane::io::PrpdPattern& pattern, const std::string& kind);

/// `korvane prpd`: 0 when every measurement was read, 1 when any could not be
/// (its error on standard error; the pattern of the others is written).
/// Throws UsageError for OUT of another extension, an unusable INPUT or bad
/// angle bins; InputError for a file at fault.
int RunPrpd(const PrpdOptions& options);

}  // namespace korvane_cli
