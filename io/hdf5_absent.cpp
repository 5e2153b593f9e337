// The HDF5 entry points of a build configured with KORVANE_WITH_HDF5=OFF
// (the aarch64 cross build, whose arm64 HDF5 package cannot be installed
// beside the host's). The format stays in the table, so an .h5 input gets an
// error of the usual form in place of "no format has the extension".
#include "hdf5_file.h"

#include "error.h"
#include "paths.h"

namespace Korvane::io {

namespace {

constexpr const char* kAbsent = "this build reads and writes no HDF5 files (configured with KORVANE_WITH_HDF5=OFF)";

/// The file of "FILE.h5:/dataset": the input up to the first colon that
/// follows an HDF5 extension, else the whole input.
std::string FileOf(const std::string& input)
{
    for (size_t colon = input.find(':'); colon != std::string::npos; colon = input.find(':', colon + 1)) {
        const std::string ext = LowerExtension(input.substr(0, colon));
        if (ext == "h5" || ext == "hdf5") {
            return input.substr(0, colon);
        }
    }
    return input;
}

}  // namespace

struct Hdf5Writer::State {};

Hdf5Writer::Hdf5Writer(std::string path) : mPath(std::move(path))
{
    throw InputError(mPath, kAbsent);
}

Hdf5Writer::~Hdf5Writer() = default;

void Hdf5Writer::Add(const std::string& /*name*/, const PhaseViews& /*phases*/)
{
    throw InputError(mPath, kAbsent);
}

void Hdf5Writer::Finish(std::span<const MeasurementResult> /*results*/)
{
    throw InputError(mPath, kAbsent);
}

void WriteHdf5(const std::string& path, std::span<const std::string> /*names*/,
               std::span<const PhaseViews> /*measurements*/, std::span<const MeasurementResult> /*results*/)
{
    throw InputError(path, kAbsent);
}

std::unique_ptr<MeasurementFile> OpenHdf5File(const std::string& input, const OpenOptions& /*options*/)
{
    throw InputError(FileOf(input), kAbsent);
}

}  // namespace Korvane::io
