// The registry of files of measurements: which opener an extension selects.
// A new format is one line in the table of measurement_formats.cpp plus its
// own files.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "measurement_file.h"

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
};

/// Every registered format, in the table's order.
const std::vector<MeasurementFormat>& MeasurementFormats();

/// The format of `path`'s extension (any case), or nullptr.
///
///     FindMeasurementFormat("a/M.NPY")->single == true
const MeasurementFormat* FindMeasurementFormat(const std::string& path);

/// Opens `path` with the opener its extension selects. Throws
/// std::invalid_argument for an extension no format has, InputError for a
/// file the format cannot open.
///
///     const auto file = OpenMeasurementFile("m.npy", {});
///     PhaseBuffers buffers;
///     const PhaseViews phases = file->Read(0, buffers);
std::unique_ptr<MeasurementFile> OpenMeasurementFile(const std::string& path, const OpenOptions& options = {});

}  // namespace Korvane::io
