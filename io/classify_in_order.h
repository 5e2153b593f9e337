// Many measurements classified on several worker threads, one result row per
// measurement, handed to the calling thread strictly in input order.
//
// The core works on any source of measurements: files for `korvane batch`,
// buffers in memory for the benchmark. Each worker thread reads into its own
// reused PhaseBuffers and classifies one measurement at a time, with the
// library's text sent to a sink that drops it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "classification.h"
#include "sample_buffer.h"

namespace Korvane::io {

/// What the calling thread receives per measurement, in input order.
struct BatchOutcome {
    size_t index = 0;
    bool ok = false;
    float result = 0.0f;
    std::string error;
    std::string line;  // the formatted row, line end included
    // With BatchWork::cycles: the measurement's peak table, formatted by
    // formatPeaks (when set), and its rows.
    std::string peakLines;
    std::vector<Korvane::PhaseResolvedPeak> peaks;
};

/// The work of ClassifyInOrder.
struct BatchWork {
    size_t count = 0;      // measurements 0..count-1
    unsigned jobs = 1;     // worker threads, at least 1
    bool positions = false;
    // 0: classify with ClassifyPhases. Else with ClassifyResolved for
    // recordings of this many power cycles, which also gives each phase's
    // reference and the peak table.
    uint32_t cycles = 0;
    // On a worker thread: the phases of measurement i, read into `buffers`
    // (the worker's own, reused) or elsewhere. Throws InputError (or any
    // exception) for a measurement that cannot be read; the message becomes
    // the row's error.
    std::function<PhaseViews(size_t i, PhaseBuffers& buffers)> load;
    // On a worker thread: the row of measurement i.
    std::function<std::string(size_t i, const Classified& c)> format;
    // On a worker thread, optional: the peak table's lines of measurement i.
    std::function<std::string(size_t i, const Classified& c)> formatPeaks;
    // On the calling thread, in input order. An exception thrown here stops
    // the workers and propagates out of ClassifyInOrder.
    std::function<void(BatchOutcome&& outcome)> emit;
};

/// Classifies measurements 0..count-1 on `jobs` worker threads with
/// ClassifyPhases (the same call as `korvane classify`; ClassifyResolved
/// with `cycles`) and calls `emit` once
/// per measurement in index order. At most a few rows per worker wait for
/// their turn, so memory stays at about `jobs` measurements whatever `count`
/// is. An exception of `format` or `emit` stops the work and is rethrown.
///
///     BatchWork work;
///     work.count = items.size();
///     work.load = [&](size_t i, PhaseBuffers& b) { return ReadBatchItem(items[i], {}, b); };
///     work.format = [&](size_t i, const Classified& c) { return JsonlRow(items[i].name, c, false); };
///     work.emit = [&](BatchOutcome&& o) { file.Append(o.line); };
///     ClassifyInOrder(work);
void ClassifyInOrder(const BatchWork& work);

}  // namespace Korvane::io
