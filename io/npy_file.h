// The (3, N) int8 .npy measurement as a MeasurementFile.
#pragma once

#include <memory>
#include <string>

#include "measurement_file.h"

namespace Korvane::io {

/// A (3, N) C-order int8 .npy file: one measurement, named by its path.
/// Opening does not touch the file; Read(0, ...) reads it in full with the
/// bounded reader (ReadMeasurement), so that a pipe is read once and a file
/// that cannot be read fails when it is read. Read of k != 0 throws
/// std::out_of_range.
///
///     const auto file = OpenNpyFile("demo/measurement.npy", {});
///     PhaseBuffers buffers;
///     const PhaseViews phases = file->Read(0, buffers);
std::unique_ptr<MeasurementFile> OpenNpyFile(const std::string& path, const OpenOptions& options);

}  // namespace Korvane::io
