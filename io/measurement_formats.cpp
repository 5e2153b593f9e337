#include "measurement_formats.h"

#include <algorithm>
#include <stdexcept>

#include "npy_file.h"
#include "parquet_file.h"
#include "paths.h"

namespace Korvane::io {

const std::vector<MeasurementFormat>& MeasurementFormats()
{
    // One line per format: its extensions, its opener, one measurement or many.
    static const std::vector<MeasurementFormat> formats = {
        {{"npy"}, OpenNpyFile, true},
        {{"parquet"}, OpenParquetFile, false},
    };
    return formats;
}

const MeasurementFormat* FindMeasurementFormat(const std::string& path)
{
    const std::string ext = LowerExtension(path);
    if (ext.empty()) {
        return nullptr;
    }
    for (const MeasurementFormat& format : MeasurementFormats()) {
        if (std::find(format.extensions.begin(), format.extensions.end(), ext) != format.extensions.end()) {
            return &format;
        }
    }
    return nullptr;
}

std::unique_ptr<MeasurementFile> OpenMeasurementFile(const std::string& path, const OpenOptions& options)
{
    const MeasurementFormat* format = FindMeasurementFormat(path);
    if (format == nullptr) {
        throw std::invalid_argument(path + ": not a file of measurements (no format has the extension '" +
                                    LowerExtension(path) + "')");
    }
    return format->open(path, options);
}

}  // namespace Korvane::io
