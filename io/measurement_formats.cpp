#include "measurement_formats.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "comtrade.h"
#include "hdf5_file.h"
#include "npy_file.h"
#include "parquet_file.h"
#include "paths.h"

namespace Korvane::io {

const std::vector<MeasurementFormat>& MeasurementFormats()
{
    // One line per format: its extensions, its opener, one measurement or many, its name.
    static const std::vector<MeasurementFormat> formats = {
        {{"npy"}, OpenNpyFile, true, "npy"},
        {{"parquet"}, OpenParquetFile, false, "parquet"},
        {{"h5", "hdf5"}, OpenHdf5File, false, "hdf5"},
        {{"cfg", "cff"}, OpenComtradeFile, true, "comtrade"},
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

std::unique_ptr<MeasurementFile> OpenMeasurementFile(const std::string& path, const OpenOptions& options,
                                                     const MeasurementFormat* format)
{
    if (format == nullptr) {
        format = FindMeasurementFormat(path);
    }
    if (format == nullptr) {
        throw std::invalid_argument(path + ": not a file of measurements (no format has the extension '" +
                                    LowerExtension(path) + "')");
    }
    return format->open(path, options);
}

namespace {

// The formats of one-signal files, by name; "npy" is also a file of measurements.
constexpr std::pair<const char*, Format> kSignalFormats[] = {
    {"raw", Format::Raw}, {"csv", Format::Csv}, {"npy", Format::Npy}};

}  // namespace

std::vector<std::string> InputFormatNames()
{
    std::vector<std::string> names;
    for (const auto& [name, format] : kSignalFormats) {
        names.emplace_back(name);
    }
    for (const MeasurementFormat& format : MeasurementFormats()) {
        if (std::find(names.begin(), names.end(), format.Name()) == names.end()) {
            names.push_back(format.Name());
        }
    }
    return names;
}

InputFormat InputFormatNamed(const std::string& name)
{
    InputFormat chosen;
    for (const auto& [signalName, format] : kSignalFormats) {
        if (name == signalName) {
            chosen.signal = format;
        }
    }
    for (const MeasurementFormat& format : MeasurementFormats()) {
        if (name == format.Name()) {
            chosen.file = &format;
        }
    }
    if (!chosen.signal && chosen.file == nullptr) {
        std::string names;
        for (const std::string& known : InputFormatNames()) {
            names += (names.empty() ? "" : ", ") + known;
        }
        throw std::invalid_argument("unknown format '" + name + "' (one of " + names + ")");
    }
    return chosen;
}

}  // namespace Korvane::io
