// Scoring classification results against labels: confusion matrices per
// measurement and per signal, the Matthews correlation coefficient,
// precision, recall and accuracy, and a sweep over every threshold.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "signal_metadata.h"

namespace Korvane::io {

/// Counts of one confusion matrix. The ratios are 0 where their
/// denominator is 0, and Mcc() is 0 when any marginal (predicted or actual
/// positives or negatives) is empty.
struct Confusion {
    uint64_t tp = 0, fp = 0, tn = 0, fn = 0;

    void Add(bool predicted, bool actual);
    uint64_t Total() const { return tp + fp + tn + fn; }
    double Mcc() const;
    double Precision() const;
    double Recall() const;
    double Accuracy() const;
};

/// One row of a batch's results: `result` is empty for a measurement that
/// failed (an error row) or has no result.
struct ResultRow {
    std::string measurement;
    std::optional<double> result;
};

/// Reads the rows of a batch's RESULTS file, .jsonl or .csv (by extension).
/// Throws InputError(path, "line 3: ...") for a file that cannot be read.
std::vector<ResultRow> ReadResults(const std::string& path);

/// The label of one measurement and, when known, its signals' targets.
struct EvaluationLabel {
    int label = 0;
    std::optional<std::array<int, 3>> targets;  // phases 0, 1, 2
};

/// Labels by measurement key: the id_measurement of a metadata CSV, or the
/// `measurement` of a `measurement,label` CSV.
using LabelTable = std::unordered_map<std::string, EvaluationLabel>;

/// Labels of metadata groups (see GroupSignals): label 1 when any signal
/// has target 1; groups without their three phases or targets are left out.
LabelTable LabelsOfGroups(const std::vector<SignalGroup>& groups);

/// Reads labels from a metadata CSV (signal_id,id_measurement,phase,target:
/// label 1 when any signal has target 1) or a `measurement,label` CSV.
/// Throws InputError naming the file and line.
LabelTable ReadEvaluationLabels(const std::string& path);

/// The MCC per signal (per measurement when the labels have no targets) at
/// one threshold of the sweep.
struct SweepPoint {
    double threshold = 0;
    double mcc = 0;
};

struct Evaluation {
    double threshold = 0;
    bool thresholdGiven = false;       // else the sweep's best
    Confusion measurements;            // positive: result >= threshold; label: any signal faulty
    std::optional<Confusion> signals;  // each signal predicted as its measurement; label: its target
    size_t results = 0;                // rows read
    size_t matched = 0;                // rows with a label
    size_t failed = 0;                 // matched rows with no result, an error or -1: negative
    size_t unlabeled = 0;              // rows without a label, left out
    size_t unscored = 0;               // labels without a result row
    std::vector<SweepPoint> sweep;     // ascending thresholds
    size_t best = 0;                   // index into sweep (if not empty)
};

/// Joins `rows` with `labels` and scores them. A row named PATH:ID matches
/// the label keyed ID (or, first, its whole name). With no threshold, the
/// sweep's best is used: the highest MCC, the lowest threshold among equals
/// (0.5 when no row has a result).
///
///   Evaluation e = Evaluate(ReadResults("out.csv"), ReadEvaluationLabels("meta.csv"), std::nullopt);
///   e.signals->Mcc();
Evaluation Evaluate(const std::vector<ResultRow>& rows, const LabelTable& labels, std::optional<double> threshold);

/// The evaluation as the text `korvane evaluate` prints: the threshold, both
/// confusion matrices with their MCC, precision, recall and accuracy, the
/// counts, and the sweep with its best threshold marked. Numbers use '.'
/// whatever the locale.
///
///   threshold 0.8 (the best of the sweep)
///                       TP      FP      TN      FN      MCC  precision   recall  accuracy
///   measurements         1       0       1       2   0.3333     1.0000   0.3333    0.5000
///   signals              1       2       5       4  -0.0976     0.3333   0.2000    0.5000
///   results 5, matched 4, failed 1 (counted negative), unlabeled 1, labels without result 1
///
///   sweep (MCC per signal)
///    threshold       MCC
///          0.3   -0.6831
///          0.8   -0.0976  best
std::string EvaluationText(const Evaluation& e);

/// The evaluation as one JSON document (keys: threshold, threshold_given,
/// measurements, signals, counts, sweep).
std::string EvaluationJson(const Evaluation& e);

}  // namespace Korvane::io
