// The korvane tool's commands. Each returns the process exit status for a run
// that went through (0); bad input is thrown as InputError, misuse as
// UsageError.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "measurement_formats.h"
#include "paths.h"
#include "usage_error.h"

namespace korvane_cli {

using Korvane::io::Format;

struct ClassifyOptions {
    bool positions = false;
    bool json = false;
    bool quiet = false;
    std::optional<Format> format;    // of phase files (--format raw, csv or npy)
    const Korvane::io::MeasurementFormat* fileFormat = nullptr;  // of one file (--format npy, hdf5, ...)
    std::vector<std::string> files;  // three phases, or one (3, N) .npy, HDF5 or COMTRADE measurement
    Korvane::io::OpenOptions open;   // --channels, --tolerant
    std::optional<std::string> peaks;  // the peak table's CSV file
    uint32_t cycles = 1;               // power cycles the recording spans
};

struct PulsesOptions {
    bool json = false;
    bool quiet = false;
    std::optional<Format> format;
    std::string file;
};

struct DistancesOptions {
    bool json = false;
    bool quiet = false;
    std::string file;
};

struct FilterOptions {
    int32_t from = 0;
    int32_t to = 0;
    std::optional<Format> format;
    std::string input;
    std::string output;
};

struct SpectrumOptions {
    uint32_t length = 0;
    std::string output;
};

struct DemoOptions {
    std::optional<std::string> writeDir;
};

/// mkdir -p: creates `dir` and its parents. Throws InputError naming `dir`
/// when it cannot be created or is not a directory.
void MakeDirectories(const std::string& dir);

int RunClassify(const ClassifyOptions& options);
int RunPulses(const PulsesOptions& options);
int RunDistances(const DistancesOptions& options);
int RunFilter(const FilterOptions& options);
int RunSpectrum(const SpectrumOptions& options);
int RunDemo(const DemoOptions& options);

}  // namespace korvane_cli
