// korvane batch: many measurements classified on several worker threads, one
// result row per measurement, written in input order to a file that survives
// an interrupted run.
//
// The core (ClassifyInOrder) works on any source of measurements: files for
// the command, buffers in memory for the benchmark. Each worker thread reads
// and classifies one measurement at a time with the library's text sent to a
// sink that drops it; finished rows are handed to the calling thread strictly
// in input order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Korvane.h"
#include "io.h"

namespace korvane_cli {

/// The three phases of one measurement, as views of samples that stay valid
/// until the worker's next load.
using PhaseViews = std::array<std::span<const int8_t>, 3>;

/// Storage a loader may fill and return views of.
using PhaseStorage = std::array<std::vector<int8_t>, 3>;

/// One measurement's outcome on the worker thread that classified it.
struct Classified {
    bool ok = false;
    float result = 0.0f;
    std::array<Korvane::FeatureVector_c3p, 3> features;
    std::array<std::vector<int32_t>, 3> positions;  // empty unless asked for
    std::string error;                              // "FILE: PROBLEM" when !ok
};

/// What the calling thread receives per measurement, in input order.
struct BatchOutcome {
    size_t index = 0;
    bool ok = false;
    float result = 0.0f;
    std::string error;
    std::string line;  // the formatted row, line end included
};

struct BatchWork {
    size_t count = 0;      // measurements 0..count-1
    unsigned jobs = 1;     // worker threads, at least 1
    bool positions = false;
    // On a worker thread: the phases of measurement i, in `storage` or
    // elsewhere. Throws InputError (or any exception) for a measurement that
    // cannot be read; the message becomes the row's error.
    std::function<PhaseViews(size_t i, PhaseStorage& storage)> load;
    // On a worker thread: the row of measurement i.
    std::function<std::string(size_t i, const Classified& c)> format;
    // On the calling thread, in input order. An exception thrown here stops
    // the workers and propagates out of ClassifyInOrder.
    std::function<void(BatchOutcome&& outcome)> emit;
};

/// Classifies measurements 0..count-1 on `jobs` worker threads with the
/// managed Korvane::PeakClassifier::ClassifySignal_3Phases (the same call as
/// `korvane classify`) and calls `emit` once per measurement in index order.
/// At most a few rows per worker wait for their turn, so memory stays at
/// about `jobs` measurements whatever `count` is.
void ClassifyInOrder(const BatchWork& work);

/// One classification of three phases of equal length, as `korvane classify`
/// makes it; the library's text goes to the calling thread's sink. Throws
/// std::invalid_argument for phases of unequal length or longer than
/// uint32_t counts (loaders check both first, naming the file).
Classified ClassifyPhases(const PhaseViews& phases, bool positions);

/// The JSONL row: {"measurement":NAME,"result":R,"phases":[...]} with the
/// phases of `korvane classify --json`, or {"measurement":NAME,"result":null,
/// "error":MSG} for a failure. Line end included.
std::string JsonlRow(const std::string& name, const Classified& c, bool positions);

/// The CSV header and row: measurement,result, then P<k>_N_C, P<k>_N_F,
/// P<k>_N_p, P<k>_N_n, P<k>_AvgAbsSize for k = 1..3, with positions
/// P1_positions..P3_positions (space-separated), then error.
std::string CsvHeader(bool positions);
std::string CsvRow(const std::string& name, const Classified& c, bool positions);

/// One measurement of a batch: a (3, N) .npy file, or three one-phase files.
struct BatchItem {
    std::string name;                 // the row's "measurement"
    std::vector<std::string> files;   // 1 or 3 paths
};

/// The measurements INPUTs stand for, in order: a .npy file is itself; a
/// directory gives its .npy files sorted by name (descending into
/// subdirectories, in name order, when `recursive`); a .csv manifest gives
/// its rows. Throws UsageError for an INPUT that is none of these, and
/// InputError for a directory or manifest that cannot be read.
std::vector<BatchItem> ExpandInputs(const std::vector<std::string>& inputs, bool recursive);

/// The rows of a manifest: header "measurement,phase1,phase2,phase3", one
/// measurement a line, phase paths relative to `baseDir` unless absolute.
/// Fields may be double-quoted. Throws FormatError ("line N: ...").
std::vector<BatchItem> ParseManifest(std::string_view text, const std::string& baseDir);

struct BatchOptions {
    unsigned jobs = 0;  // 0: all cores
    bool positions = false;
    bool resume = false;
    bool recursive = false;
    std::optional<Format> format;  // of the phase files a manifest names
    std::string output;
    std::vector<std::string> inputs;
};

/// `korvane batch`: 0 when every measurement has a result, 1 when any failed.
int RunBatch(const BatchOptions& options);

}  // namespace korvane_cli
