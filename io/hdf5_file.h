// HDF5 archives of measurements: an int8 dataset of shape (3, N) holds one
// measurement, one of shape (M, 3, N) holds M of them, one (3, N) slab each.
//
// Every call into the HDF5 library, from the readers and the writer alike,
// holds one process-wide mutex, so measurements are read one at a time even
// when several workers ask for them; the classification of what was read
// still runs in parallel. Nothing else in the process may call the library
// while a file is open here.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "measurement_file.h"
#include "measurement_result.h"

namespace Korvane::io {

/// Opens an HDF5 input: "FILE.h5" (or .hdf5), "FILE.h5:/path/to/dataset" or
/// "FILE.h5:/path/to/dataset[i]" for measurement i alone of an (M, 3, N)
/// dataset. Without a dataset path the file must hold exactly one int8
/// dataset of rank 2 or 3. The dataset is int8 (either byte order), of shape
/// (3, N) or (M, 3, N) with N <= UINT32_MAX, contiguous or chunked, with or
/// without the deflate and shuffle filters. A file that a writer still
/// appends to in single-writer/multiple-reader mode shows what was complete
/// when it was opened.
///
/// Names: the input as given for a (3, N) dataset, "FILE.h5:/path[i]" for
/// measurement i of an (M, 3, N) one. Read(k) reads one measurement by
/// hyperslab; its three views lie in buffers[0], which holds 3 N samples.
///
/// Throws InputError: the file cannot be opened ("FILE: not an HDF5 file
/// ..."), the dataset is missing or ambiguous (the message lists the
/// candidates), or it has another type or shape ("dataset /x: float64 of
/// shape (3, 10) is not int8 of shape (3, N) or (M, 3, N)").
///
///     auto file = OpenHdf5File("archive.h5:/measurements");
///     PhaseBuffers buffers;
///     for (size_t k = 0; k < file->Count(); ++k) {
///         PhaseViews phases = file->Read(k, buffers);
///     }
std::unique_ptr<MeasurementFile> OpenHdf5File(const std::string& input,
                                              const OpenOptions& options = {});

/// Where the writer puts things, and so where readers of its files find them.
inline constexpr const char* kHdf5MeasurementsDataset = "/measurements";  // int8 (M, 3, N)
inline constexpr const char* kHdf5NamesDataset = "/names";                // UTF-8 strings (M)
inline constexpr const char* kHdf5ResultsGroup = "/results";

/// Writes an HDF5 archive of measurements that all have the same length N:
/// /measurements, int8 of shape (M, 3, N), one measurement per chunk,
/// deflate level 1; /names, M variable-length UTF-8 strings; with results,
/// the group /results: result (float32, M; NaN for a failed measurement),
/// error (strings, M; empty unless failed), and per feature of the result
/// rows (kPhaseFields: N_C ... N_nn as uint32, AvgAbsSize as float32) one
/// dataset of shape (M, 3).
///
/// The file appears complete or not at all: it is written beside PATH under a
/// temporary name and renamed over PATH by Finish. A writer destroyed before
/// Finish removes what it wrote. Memory holds one name per measurement, never
/// more than the measurement being added.
///
///     Hdf5Writer writer("out.h5");
///     writer.Add("a.npy", phases);
///     writer.Finish();
class Hdf5Writer {
public:
    /// Creates the temporary file beside `path`. Throws InputError(path, ...).
    explicit Hdf5Writer(std::string path);
    ~Hdf5Writer();
    Hdf5Writer(const Hdf5Writer&) = delete;
    Hdf5Writer& operator=(const Hdf5Writer&) = delete;

    /// Appends one measurement. Throws std::invalid_argument for phases of
    /// unequal length, of no samples, or of another length than the first
    /// measurement's, before anything is written; InputError(path, ...) when
    /// writing fails.
    void Add(const std::string& name, const PhaseViews& phases);

    /// Writes the names (and `results`, one per measurement added, when not
    /// empty), closes the file and renames it to the path. Throws
    /// std::invalid_argument when nothing was added or `results` has another
    /// count; InputError(path, ...) when writing fails.
    void Finish(std::span<const MeasurementResult> results = {});

private:
    struct State;
    std::string mPath;
    std::unique_ptr<State> mState;
};

/// Hdf5Writer in one call: `names` and `measurements` side by side, results
/// optional. Checks every argument before writing.
void WriteHdf5(const std::string& path, std::span<const std::string> names,
               std::span<const PhaseViews> measurements,
               std::span<const MeasurementResult> results = {});

}  // namespace Korvane::io
