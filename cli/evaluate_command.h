// korvane evaluate: a batch's results scored against labels.
#pragma once

#include <optional>
#include <string>

namespace korvane_cli {

struct EvaluateOptions {
    std::optional<double> threshold;  // default: the sweep's best
    bool json = false;
    std::string results;  // RESULTS.jsonl or .csv of korvane batch
    std::string labels;   // metadata CSV with target, or measurement,label
};

/// Prints the confusion matrices, their ratios and the threshold sweep (or
/// one JSON document with --json). Throws InputError for files that cannot
/// be read and for results of which no row has a label.
int RunEvaluate(const EvaluateOptions& options);

}  // namespace korvane_cli
