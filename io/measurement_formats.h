// The registry of files of measurements: which opener an extension selects.
// A new format is one line in the table of measurement_formats.cpp plus its
// own files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement_file.h"
#include "paths.h"

namespace Korvane::io {

/// Opens a file of one format. Throws InputError naming the file.
using MeasurementFileOpener = std::unique_ptr<MeasurementFile> (*)(const std::string& path,
                                                                   const OpenOptions& options);

/// A format of files of measurements, as the registry knows it.
struct MeasurementFormat {
    std::vector<std::string> extensions;  // lower case, without the dot: {"h5", "hdf5"}
    MeasurementFileOpener open = nullptr;
    /// The file holds exactly one measurement, named by its path. A batch
    /// then opens and reads it in its turn, so that a file that cannot be
    /// read fails its own row; other files are opened while the inputs are
    /// expanded, to learn their measurements.
    bool single = false;
    /// The name `--format` and Python's `format=` know it by: "hdf5".
    std::string name;

    const std::string& Name() const { return name; }
};

/// Every registered format, in the table's order.
const std::vector<MeasurementFormat>& MeasurementFormats();

/// The format of `path`'s extension (any case), or nullptr. A file of several
/// measurements may carry a selector after a colon, which is not part of
/// the extension.
///
///     FindMeasurementFormat("a/M.NPY")->single == true
///     FindMeasurementFormat("a.h5:/runs/m")->single == false
const MeasurementFormat* FindMeasurementFormat(const std::string& path);

/// Opens `path` with `format`'s opener, or without it with the opener its
/// extension selects. Throws std::invalid_argument for an extension no format
/// has, InputError for a file the format cannot open.
///
///     const auto file = OpenMeasurementFile("m.npy", {});
///     PhaseBuffers buffers;
///     const PhaseViews phases = file->Read(0, buffers);
std::unique_ptr<MeasurementFile> OpenMeasurementFile(const std::string& path, const OpenOptions& options = {},
                                                     const MeasurementFormat* format = nullptr);

/// A format the user names instead of the one the extension selects (the
/// tool's `--format`, Python's `format=`): of one-signal phase files (raw,
/// csv, npy), of files of measurements (npy and every format of the table),
/// or of both (npy).
struct InputFormat {
    std::optional<Format> signal;             // of phase files, when it is one of theirs
    const MeasurementFormat* file = nullptr;  // of files of measurements, when it is one of theirs
};

/// The format called `name`. Throws std::invalid_argument for a name no
/// format has: "unknown format 'x' (one of raw, csv, npy, hdf5, comtrade, ...)"
/// with every name.
///
///     InputFormatNamed("hdf5").file == FindMeasurementFormat("a.h5")
///     InputFormatNamed("csv").signal == Format::Csv
InputFormat InputFormatNamed(const std::string& name);

/// Every name InputFormatNamed knows: the signal formats, then the table's.
std::vector<std::string> InputFormatNames();

}  // namespace Korvane::io
