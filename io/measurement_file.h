// A file that holds one or more three-phase measurements: a (3, N) .npy, a
// Parquet file of signal columns, an HDF5 dataset of shape (3, N) or
// (M, 3, N), a COMTRADE record. Every format of this kind implements this
// one interface, so that the tool, the batch, Python and the service list and
// read them alike, and registers its opener in the table of
// measurement_formats.cpp: one line per format.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "error.h"
#include "sample_buffer.h"

namespace Korvane::io {

/// The labels a data set may carry for a measurement (the public power-line
/// data set's metadata): label is 1 when any phase is marked faulty.
struct MeasurementLabels {
    int label = 0;
    std::array<int, 3> targets{};  // per phase, 0 or 1
};

/// How to open a file; each format reads the options that concern it and
/// ignores the others.
struct OpenOptions {
    std::optional<std::string> metadata;            // Parquet: signal_id,id_measurement,phase[,target]
    std::optional<std::array<int, 3>> channels;     // COMTRADE: 1-based analog channels
    bool tolerant = false;                          // COMTRADE: accept a short or long .dat
};

/// An opened file of measurements. Count, Name and Labels are known once the
/// file is open; Read may be called from several threads at once (a format
/// whose library is not thread-safe serialises its own calls).
class MeasurementFile {
public:
    virtual ~MeasurementFile() = default;

    /// The file as the user named it (the path, without any ":" selector).
    virtual const std::string& Path() const = 0;

    /// Measurements in the file, in their order.
    virtual size_t Count() const = 0;

    /// The name of measurement k in result rows: the path for a file of one
    /// measurement, else PATH:SELECTOR ("train.parquet:17", "a.h5:/m[3]").
    virtual std::string Name(size_t k) const = 0;

    /// Labels of measurement k, when the file or its metadata has them.
    virtual std::optional<MeasurementLabels> Labels(size_t /*k*/) const { return std::nullopt; }

    /// What the reader accepted although it disagrees with the file's own
    /// description (a tolerant COMTRADE read of a short .dat, say): one line
    /// of text each, "FILE: PROBLEM" like an error. Known once the file is
    /// open.
    virtual std::vector<std::string> Warnings() const { return {}; }

    /// Reads measurement k into `buffers` (resized as needed) and returns
    /// views of its three phases, each of the same length N <= UINT32_MAX.
    /// Throws InputError naming the file (and column, dataset, channel or
    /// line) for contents that cannot be read.
    virtual PhaseViews Read(size_t k, PhaseBuffers& buffers) const = 0;
};

}  // namespace Korvane::io
