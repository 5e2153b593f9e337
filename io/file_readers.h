// Bounded reads of signal, measurement and peak files. Regular files are
// checked for size before they are read; streams (pipes, devices) are read in
// pieces with a running limit. A signal is held once: the samples are read
// straight into the returned vectors or the caller's buffers.
//
// Every reader throws InputError naming the file: "cannot open: ...",
// "is a directory", "more than N samples", the format's own problem, or "not
// enough memory to read it". On a thread with a ReadCheck (read_check.h) a
// read that waits for a stream can be stopped: it throws ReadInterrupted.
//
//     const auto phases = ReadMeasurement("demo/measurement.npy");  // 3 x N
//     const auto signal = ReadSignal("p1.csv", FormatOfPath("p1.csv"));
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "formats.h"
#include "paths.h"
#include "sample_buffer.h"

namespace Korvane::io {

/// The samples of a one-signal file in `format`; more than `maxSamples` is
/// bad input.
std::vector<int8_t> ReadSignal(const std::string& path, Format format,
                               uint64_t maxSamples = UINT32_MAX);

/// The three phases of a (3, N) .npy measurement; N above `maxSamples` is
/// bad input.
std::array<std::vector<int8_t>, 3> ReadMeasurement(const std::string& path,
                                                   uint64_t maxSamples = UINT32_MAX);

/// The same, read into `buffers` (a worker's, reused from one measurement to
/// the next); the views stay valid until the buffers are next resized.
PhaseViews ReadMeasurement(const std::string& path, PhaseBuffers& buffers,
                           uint64_t maxSamples = UINT32_MAX);

/// Where ReadNpyArray puts the data: storage for `rows` rows (1 or 3) of
/// `perRow` samples each, one row after the other, asked for once the header
/// is read and checked.
using NpyStorage = std::function<std::span<int8_t>(size_t rows, size_t perRow)>;

/// A .npy file of int8, a (3, N) measurement or else a 1-D signal, read
/// straight into the storage `storage` gives (a numpy array, say); more than
/// `maxSamples` per row is bad input, refused before any storage is asked
/// for. A file that is neither gets the measurement's complaint.
///
///     std::vector<int8_t> data;
///     ReadNpyArray("m.npy", UINT32_MAX, [&](size_t rows, size_t n) {
///         data.resize(rows * n);
///         return std::span<int8_t>(data);
///     });
void ReadNpyArray(const std::string& path, uint64_t maxSamples, const NpyStorage& storage);

/// The three phases of a measurement kept as three one-signal files, each
/// read in `format`, or without it in the format its extension selects.
/// `files` holds three paths; phases of different lengths are bad input,
/// named by the first file whose length differs from the first phase's.
std::array<std::vector<int8_t>, 3> ReadPhaseFiles(const std::vector<std::string>& files,
                                                  const std::optional<Format>& format,
                                                  uint64_t maxSamples = UINT32_MAX);

/// The same, read into `buffers` (.npy and raw files straight into them).
PhaseViews ReadPhaseFiles(const std::vector<std::string>& files, const std::optional<Format>& format,
                          PhaseBuffers& buffers, uint64_t maxSamples = UINT32_MAX);

/// The first `keep` peaks of a peak file, every line checked.
std::vector<PeakLine> ReadPeakFile(const std::string& path, size_t keep);

/// The whole file as bytes; more than `limit` bytes is bad input.
std::string ReadFile(const std::string& path, uint64_t limit = uint64_t{1} << 30);

}  // namespace Korvane::io
