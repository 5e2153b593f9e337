// Ingest of measurement files from disk: what `korvane ingest` and the watch
// folders share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ingestor.h"
#include "store.h"

namespace Korvane::service {

/// The time of a measurement file: the ISO 8601 stamp in its name
/// (TimeInFileName), else its modification time. Throws
/// std::filesystem::filesystem_error when the file cannot be examined.
int64_t FileTimeMs(const std::filesystem::path& file);

/// Reads, hashes, classifies and stores one file as a measurement of
/// `asset`, named by its file name. A .npy is stored as it is; a file of
/// another format of the io library (a COMTRADE record, an HDF5 file) must
/// hold one measurement, which is stored as its .npy (so the same samples
/// are one content whatever the file). A .npy that cannot be read as a
/// measurement is stored as an error row (IngestStatus::BadInput with the
/// row); a file that cannot be opened, is larger than `maxBytes` (for
/// another format: or whose .npy would be), or of another format that
/// cannot be read or holds several measurements, is not stored (BadInput
/// without a row, `error` the problem). A compressed HDF5 dataset is
/// inflated before its size is known: memory is bounded by its announced
/// shape, not by `maxBytes`.
/// `cycles` is the power cycles the measurement spans; `beforeInsert` as
/// in Ingestor::Process.
IngestOutcome IngestFile(Store& store, const std::string& asset, const std::filesystem::path& file, size_t maxBytes,
                         uint32_t cycles = 1, const std::function<void()>& beforeInsert = nullptr);

/// IngestFile of every file on `jobs` threads (0: one per core). The files
/// are read and classified in parallel but stored in the order of `files`,
/// so that of several files of one content the first given is the one
/// stored; `done` runs for each file in that order, one call at a time, with
/// its index in `files`. Returns the outcomes in the order of `files`.
///
///     auto outcomes = IngestFiles(*store, "T1", files, 0, kDefaultMaxBody, [](size_t, const IngestOutcome&) {});
std::vector<IngestOutcome> IngestFiles(Store& store, const std::string& asset,
                                       const std::vector<std::filesystem::path>& files, size_t jobs, size_t maxBytes,
                                       const std::function<void(size_t, const IngestOutcome&)>& done,
                                       uint32_t cycles = 1);

}  // namespace Korvane::service
