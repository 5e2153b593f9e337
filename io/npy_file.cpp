#include "npy_file.h"

#include <stdexcept>

#include "file_readers.h"

namespace Korvane::io {

namespace {

class NpyFile final : public MeasurementFile {
public:
    explicit NpyFile(std::string path) : mPath(std::move(path)) {}

    const std::string& Path() const override { return mPath; }
    size_t Count() const override { return 1; }
    std::string Name(size_t /*k*/) const override { return mPath; }

    PhaseViews Read(size_t k, PhaseBuffers& buffers) const override
    {
        if (k != 0) {
            throw std::out_of_range("a .npy file holds one measurement, not " + std::to_string(k + 1));
        }
        return ReadMeasurement(mPath, buffers);
    }

private:
    std::string mPath;
};

}  // namespace

std::unique_ptr<MeasurementFile> OpenNpyFile(const std::string& path, const OpenOptions& /*options*/)
{
    return std::make_unique<NpyFile>(path);
}

}  // namespace Korvane::io
