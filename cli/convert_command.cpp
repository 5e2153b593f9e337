#include "convert_command.h"

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "comtrade.h"
#include "error.h"
#include "file_readers.h"
#include "hdf5_file.h"
#include "inputs.h"
#include "paths.h"
#include "phase_fields.h"
#include "results_file.h"
#include "standard_streams.h"
#include "usage_error.h"

namespace korvane_cli {

using namespace Korvane::io;

namespace {

/// Reads `item`, writing the warnings of the file it opens to standard error
/// (those of a file the expansion opened, once, through `warned`).
PhaseViews ReadItem(const BatchItem& item, const ConvertOptions& options, PhaseBuffers& buffers,
                    std::set<const MeasurementFile*>& warned)
{
    auto warn = [](const MeasurementFile& file) {
        for (const std::string& warning : file.Warnings()) {
            WriteStandardError("korvane: warning: " + warning + "\n");
        }
    };
    if (item.opened) {
        if (warned.insert(item.opened.get()).second) {
            warn(*item.opened);
        }
        return item.opened->Read(item.index, buffers);
    }
    if (item.files.size() == 1) {
        const auto file = OpenMeasurementFile(item.files[0], options.open, item.format);
        warn(*file);
        return file->Read(item.index, buffers);
    }
    return ReadBatchItem(item, options.format, buffers, options.open);
}

/// The results of `korvane batch` in a .jsonl file, one per item, matched by
/// the measurement's name (the k-th item of a name takes the k-th row of it).
std::vector<MeasurementResult> ReadResults(const std::string& path, const std::vector<BatchItem>& items)
{
    const std::string text = ReadFile(path);
    std::map<std::string, std::vector<MeasurementResult>> rows;
    size_t line = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view row(text.data() + at, end - at);
        at = end + 1;
        ++line;
        if (row.find_first_not_of(" \t\r") == std::string_view::npos) {
            continue;
        }
        try {
            const nlohmann::json j = nlohmann::json::parse(row);
            MeasurementResult r;
            if (!j.at("result").is_null()) {
                r.result = j.at("result").get<float>();
                const auto& phases = j.at("phases");
                for (size_t p = 0; p < 3; ++p) {
                    const auto& row = phases.at(p);
                    for (const PhaseField& field : kPhaseFields) {
                        const auto& v = row.at(std::string(field.name));
                        if (field.IsCount()) {
                            r.features[p].*field.count = v.get<uint32_t>();
                        } else {
                            r.features[p].*field.value = v.get<float>();
                        }
                    }
                }
            } else {
                r.error = j.value("error", std::string());
            }
            rows[j.at("measurement").get<std::string>()].push_back(std::move(r));
        } catch (const nlohmann::json::exception&) {
            throw InputError(path, "line " + std::to_string(line) + ": not a row of korvane batch", true);
        }
    }
    std::vector<MeasurementResult> out;
    std::map<std::string, size_t> taken;
    for (const BatchItem& item : items) {
        const std::string name = StoredName(item.name, ResultsFormat::Jsonl);
        const auto it = rows.find(name);
        size_t& k = taken[name];
        if (it == rows.end() || k >= it->second.size()) {
            throw InputError(path, "no row for the measurement " + item.name, true);
        }
        out.push_back(it->second[k++]);
    }
    return out;
}

/// The file name of the record of `name`: the file's stem, then the selector,
/// letters, digits, '-' and '_' kept, runs of anything else as one '_'.
std::string RecordName(const std::string& name)
{
    const size_t colon = name.find(':');
    std::string file = name.substr(0, colon);
    const size_t slash = file.rfind('/');
    file = file.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = file.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        file.resize(dot);
    }
    const std::string raw = file + (colon == std::string::npos ? "" : "_" + name.substr(colon + 1));
    std::string out;
    for (char c : raw) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_';
        if (keep) {
            out += c;
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    while (!out.empty() && out.back() == '_') {
        out.pop_back();
    }
    return out.empty() ? "measurement" : out;
}

void CheckLength(const BatchItem& item, const PhaseViews& views, size_t first)
{
    const size_t n = views[0].size();
    if (n == 0) {
        throw InputError(item.name, "holds no samples, which neither format can store");
    }
    if (first != 0 && n != first) {
        throw InputError(item.name, std::to_string(n) + " samples per phase, where the archive's measurements have " +
                                        std::to_string(first));
    }
}

}  // namespace

int RunConvert(const ConvertOptions& options)
{
    std::string to = options.to.value_or("");
    const std::string ext = LowerExtension(options.output);
    if (to.empty()) {
        if (ext != "h5" && ext != "hdf5") {
            throw UsageError("OUT must end in .h5 or .hdf5, or be a directory with --to comtrade, not " +
                             options.output);
        }
        to = "hdf5";
    }
    if (options.results && to != "hdf5") {
        throw UsageError("--results goes with an HDF5 archive, not --to " + to);
    }
    if (options.results && LowerExtension(*options.results) != "jsonl") {
        throw UsageError("--results takes the .jsonl rows of korvane batch, not " + *options.results);
    }

    std::vector<BatchItem> items;
    try {
        items = ExpandInputs(options.inputs, options.recursive, options.open, options.fileFormat);
    } catch (const NotAnInput& e) {
        throw UsageError(std::string("each INPUT must be ") + NotAnInput::Kinds() + ", not " + e.Input());
    }
    if (items.empty()) {
        throw UsageError("the inputs hold no measurement");
    }
    std::set<const MeasurementFile*> warned;
    PhaseBuffers buffers;

    if (to == "hdf5") {
        std::vector<MeasurementResult> results;
        if (options.results) {
            results = ReadResults(*options.results, items);
        }
        Hdf5Writer writer(options.output);
        size_t first = 0;
        for (const BatchItem& item : items) {
            const PhaseViews views = ReadItem(item, options, buffers, warned);
            CheckLength(item, views, first);
            first = views[0].size();
            writer.Add(item.name, views);
        }
        writer.Finish(results);
        return 0;
    }

    // One record per measurement, named after it; two of one name would
    // overwrite each other, so that is refused before anything is written.
    std::map<std::string, std::string> names;
    std::vector<std::string> paths;
    for (const BatchItem& item : items) {
        const std::string path = JoinPath(options.output, RecordName(item.name) + ".cfg");
        const auto [it, fresh] = names.emplace(path, item.name);
        if (!fresh) {
            throw UsageError("two measurements would be written as " + path + ": " + it->second + " and " + item.name);
        }
        paths.push_back(path);
    }
    std::error_code ec;
    std::filesystem::create_directories(options.output, ec);
    if (ec || !std::filesystem::is_directory(options.output)) {
        throw InputError(options.output, ec ? "cannot create the directory: " + ec.message() : "is not a directory");
    }
    ComtradeWriteOptions write;
    write.rate = options.rate;
    write.frequency = options.frequency;
    for (size_t i = 0; i < items.size(); ++i) {
        const PhaseViews views = ReadItem(items[i], options, buffers, warned);
        CheckLength(items[i], views, 0);
        if (views[0].size() >= UINT32_MAX) {
            throw InputError(items[i].name, "more samples than a COMTRADE record can number");
        }
        WriteComtrade(paths[i], views, write);
    }
    return 0;
}

}  // namespace korvane_cli
