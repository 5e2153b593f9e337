// The korvane tool's commands. Each returns the process exit status for a run
// that went through (0); bad input is thrown as InputError, misuse as
// UsageError.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "io.h"

namespace Korvane {
class FeatureVector_c3p;
}

namespace korvane_cli {

/// Wrong use of the command line; exit status 2.
class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct ClassifyOptions {
    bool positions = false;
    bool json = false;
    bool quiet = false;
    std::optional<Format> format;
    std::vector<std::string> files;  // three phases, or one (3, N) .npy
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

int RunClassify(const ClassifyOptions& options);
int RunPulses(const PulsesOptions& options);
int RunDistances(const DistancesOptions& options);
int RunFilter(const FilterOptions& options);
int RunSpectrum(const SpectrumOptions& options);
int RunDemo(const DemoOptions& options);

/// The shortest decimal that reads back to `value` as a float, as a double
/// (so that a JSON writer prints those digits and no more).
double ShortestFloat(float value);

/// The "phases" array of `classify --json`: one object per phase with its
/// number, counts and AvgAbsSize, and its positions when `withPositions`.
nlohmann::ordered_json PhasesJson(const std::array<Korvane::FeatureVector_c3p, 3>& features,
                                  const std::array<std::vector<int32_t>, 3>& positions,
                                  bool withPositions);

}  // namespace korvane_cli
