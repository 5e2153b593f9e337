#include "measurement_formats.h"

#include <algorithm>
#include <stdexcept>

#include "comtrade.h"
#include "hdf5_file.h"
#include "npy_file.h"
#include "paths.h"

namespace Korvane::io {

const std::vector<MeasurementFormat>& MeasurementFormats()
{
    // One line per format: its extensions, its opener, one measurement or many.
    static const std::vector<MeasurementFormat> formats = {
        {{"npy"}, OpenNpyFile, true},
        {{"h5", "hdf5"}, OpenHdf5File, false},
        {{"cfg", "cff"}, OpenComtradeFile, true},
    };
    return formats;
}

namespace {

const MeasurementFormat* FormatOfExtension(const std::string& ext)
{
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

}  // namespace

const MeasurementFormat* FindMeasurementFormat(const std::string& path)
{
    if (const MeasurementFormat* format = FormatOfExtension(LowerExtension(path))) {
        return format;
    }
    // A file of several measurements with a selector after it: "a.h5:/m".
    for (size_t colon = path.find(':'); colon != std::string::npos; colon = path.find(':', colon + 1)) {
        const MeasurementFormat* format = FormatOfExtension(LowerExtension(path.substr(0, colon)));
        if (format != nullptr && !format->single) {
            return format;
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
