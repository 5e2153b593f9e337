// What a batch's inputs stand for: files of measurements, directories of
// them and manifests, expanded into one item per measurement.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "measurement_formats.h"
#include "paths.h"
#include "sample_buffer.h"

namespace Korvane::io {

/// One measurement of a batch: measurement `index` of a file of
/// measurements, or three one-phase files.
struct BatchItem {
    std::string name;                // the row's "measurement"
    std::vector<std::string> files;  // 1 path: a file of measurements; 3: one-phase files
    size_t index = 0;                // in a file of measurements
    std::shared_ptr<const MeasurementFile> opened;  // that file, when the expansion opened it
    const MeasurementFormat* format = nullptr;      // of that file, when not its extension's
};

/// An input that is none of a file of measurements, a manifest and a
/// directory: a usage error. what() is "each input must be ..., not INPUT".
class NotAnInput : public std::invalid_argument {
public:
    explicit NotAnInput(const std::string& input);
    const std::string& Input() const { return mInput; }
    /// What an input may be: "a (3, N) .npy measurement, an HDF5 file (.h5), a COMTRADE record (.cfg, .cff), a .csv manifest or a directory".
    static const char* Kinds();

private:
    std::string mInput;
};

/// The measurements INPUTs stand for, in order: a file of one measurement
/// (.npy) is itself, read (and failing) in its turn; a file of several
/// measurements is opened and gives each of them; a directory gives its
/// files of measurements sorted by name (descending into subdirectories, not
/// links to them, in name order, when `recursive`); a .csv manifest gives its
/// rows. Throws NotAnInput for an existing INPUT that is none of these, and
/// InputError for one that does not exist ("No such file or directory") and
/// for a directory or manifest that cannot be read (Contents() set for a
/// malformed manifest: "line N: ...").
///
/// With `format`, every INPUT that is neither a directory nor a .csv manifest
/// is a file of measurements in that format, whatever its extension; the
/// files of a directory keep the formats of their extensions.
///
///     for (const BatchItem& item : ExpandInputs({"data", "list.csv"}, false)) ...
std::vector<BatchItem> ExpandInputs(const std::vector<std::string>& inputs, bool recursive,
                                    const OpenOptions& options = {}, const MeasurementFormat* format = nullptr);

/// The rows of a manifest: header "measurement,phase1,phase2,phase3", one
/// measurement a line, phase paths joined to `baseDir` (as written, see
/// DirectoryPrefix) unless absolute. Fields may be double-quoted; a leading
/// byte-order mark is skipped. Throws FormatError ("line N: ...").
std::vector<BatchItem> ParseManifest(std::string_view text, const std::string& baseDir);

/// Reads `item` into `buffers`: its phase files in `format` (or by their
/// extensions), or its measurement of a file of measurements (in
/// `item.format`, or by its extension). Throws InputError naming the file.
PhaseViews ReadBatchItem(const BatchItem& item, const std::optional<Format>& format, PhaseBuffers& buffers,
                         const OpenOptions& options = {});

}  // namespace Korvane::io
