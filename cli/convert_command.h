// korvane convert: the measurements of a file of several (a Parquet file of
// signal columns) as one (3, N) .npy each.
#pragma once

#include <optional>
#include <string>

namespace korvane_cli {

struct ConvertOptions {
    std::optional<std::string> metadata;  // META.csv of a Parquet input
    std::string input;
    std::string output;  // directory, created as needed
};

/// Writes DIR/<selector>.npy for every measurement of INPUT (K for the K-th
/// triple of columns, the id_measurement with metadata; characters other
/// than letters, digits, '.', '-' and '_' become '_'), with a progress bar on
/// a terminal. 0 when every measurement was written, 1 when any could not be
/// read (each reported on stderr). Throws UsageError for an INPUT of no
/// format, InputError for a file at fault.
int RunConvert(const ConvertOptions& options);

}  // namespace korvane_cli
