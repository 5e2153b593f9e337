#include "convert_command.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "comtrade.h"
#include "command_inputs.h"
#include "error.h"
#include "file_readers.h"
#include "formats.h"
#include "hdf5_file.h"
#include "inputs.h"
#include "output_set.h"
#include "paths.h"
#include "phase_fields.h"
#include "progress.h"
#include "results_file.h"
#include "standard_streams.h"
#include "usage_error.h"

namespace korvane_cli {

using namespace Korvane::io;

namespace {

/// Reads `item`, writing the warnings of the file it opens to standard error
/// (those of a file the expansion opened, once, through `warned`).
PhaseViews ReadItem(const BatchItem& item, const ConvertOptions& options, const OpenOptions& open,
                    PhaseBuffers& buffers, std::set<const MeasurementFile*>& warned, Progress& progress)
{
    auto warn = [&progress](const MeasurementFile& file) {
        for (const std::string& warning : file.Warnings()) {
            progress.Clear();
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
        const auto file = OpenMeasurementFile(item.files[0], open, item.format);
        warn(*file);
        return file->Read(item.index, buffers);
    }
    return ReadBatchItem(item, options.format, buffers, open);
}

/// A float field of a row: a finite number a float holds (a forged 1e39
/// would not convert).
float FloatField(const nlohmann::json& v)
{
    const double d = v.get<double>();
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max()) {
        throw std::domain_error("not a float");
    }
    return static_cast<float>(d);
}

/// A count field of a row: a whole number from 0 to 2^32 - 1.
uint32_t CountField(const nlohmann::json& v)
{
    if (!v.is_number_unsigned() || v.get<uint64_t>() > std::numeric_limits<uint32_t>::max()) {
        throw std::domain_error("not a count");
    }
    return static_cast<uint32_t>(v.get<uint64_t>());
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
                r.result = FloatField(j.at("result"));
                const auto& phases = j.at("phases");
                for (size_t p = 0; p < 3; ++p) {
                    const auto& row = phases.at(p);
                    for (const PhaseField& field : kPhaseFields) {
                        const auto& v = row.at(std::string(field.name));
                        if (field.IsCount()) {
                            r.features[p].*field.count = CountField(v);
                        } else {
                            r.features[p].*field.value = FloatField(v);
                        }
                    }
                }
            } else {
                r.error = j.value("error", std::string());
            }
            rows[j.at("measurement").get<std::string>()].push_back(std::move(r));
        } catch (const nlohmann::json::exception&) {
            throw InputError(path, "line " + std::to_string(line) + ": not a row of korvane batch", true);
        } catch (const std::domain_error&) {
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

/// The file of a measurement of a file of several, and its selector:
/// "a.h5:/m[2]" -> {"a.h5", "/m[2]"}; empty selector for any other item.
std::pair<std::string, std::string> FileAndSelector(const BatchItem& item)
{
    const std::string path = item.opened ? item.opened->Path() : item.files.size() == 1 ? item.files[0] : "";
    const std::string& name = item.name;
    if (!path.empty() && name.size() > path.size() + 1 && name.compare(0, path.size(), path) == 0 &&
        name[path.size()] == ':') {
        return {path, name.substr(path.size() + 1)};
    }
    return {name, ""};
}

/// The stem of a path's last component: "d/a.b.npy" -> "a.b".
std::string Stem(const std::string& path)
{
    const size_t slash = path.rfind('/');
    std::string file = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const size_t dot = file.rfind('.');
    if (dot != std::string::npos && dot > 0) {
        file.resize(dot);
    }
    return file;
}

/// The .npy file name of item `k`: its selector, or the stem of its file,
/// made safe; one taken already gets "_K".
std::string NpyName(const BatchItem& item, size_t k, std::set<std::string>& used)
{
    const auto [file, selector] = FileAndSelector(item);
    std::string name = selector.empty() ? Stem(file) : selector;
    for (char& c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == '_';
        if (!plain) {
            c = '_';
        }
    }
    if (name.empty() || name.front() == '.') {
        name.insert(name.begin(), 'm');
    }
    while (!used.insert(name).second) {
        name += '_';
        name += std::to_string(k);
    }
    return name + ".npy";
}

/// The file name of the record of a measurement: the file's stem, then the
/// selector, letters, digits, '-' and '_' kept, runs of anything else as one '_'.
std::string RecordName(const BatchItem& item)
{
    const auto [file, selector] = FileAndSelector(item);
    const std::string raw = Stem(file) + (selector.empty() ? "" : "_" + selector);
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

void WriteNpy(const std::string& path, const PhaseViews& phases)
{
    const std::string header = NpyMeasurementHeader(phases[0].size());
    std::vector<std::string_view> pieces = {header};
    for (const auto& phase : phases) {
        pieces.emplace_back(reinterpret_cast<const char*>(phase.data()), phase.size());
    }
    OutputSet outputs;
    outputs.Add(path, std::move(pieces));
    outputs.Commit();
}

void Summarise(size_t written, size_t total, const std::string& output)
{
    std::string summary = "korvane convert: " + std::to_string(written) + " of " + std::to_string(total) +
                          " measurements written to " + output;
    if (written != total) {
        summary += ", " + std::to_string(total - written) + " failed";
    }
    WriteStandardOutput(summary + "\n");
}

}  // namespace

int RunConvert(const ConvertOptions& options)
{
    const std::string ext = LowerExtension(options.output);
    const std::string to = options.to.value_or(ext == "h5" || ext == "hdf5" ? "hdf5" : "npy");
    if (to == "hdf5" && ext != "h5" && ext != "hdf5") {
        throw UsageError("an HDF5 archive must end in .h5 or .hdf5, not " + options.output);
    }
    if (to != "hdf5" && (ext == "h5" || ext == "hdf5")) {
        throw UsageError("--to " + to + " writes a directory, not the archive " + options.output);
    }
    if (options.results && to != "hdf5") {
        throw UsageError("--results goes with an HDF5 archive, not --to " + to);
    }
    if ((options.rate || options.frequency) && to != "comtrade") {
        throw UsageError("--rate and --frequency go with --to comtrade, not --to " + to);
    }
    if (options.results && LowerExtension(*options.results) != "jsonl") {
        throw UsageError("--results takes the .jsonl rows of korvane batch, not " + *options.results);
    }

    // An input whose extension no format has is a usage error even when it
    // does not exist, as it could not be converted if it did.
    for (const std::string& input : options.inputs) {
        const std::string inputExt = LowerExtension(input);
        struct stat st {};
        const bool directory = ::stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        if (!directory && options.fileFormat == nullptr && !inputExt.empty() && inputExt != "csv" &&
            FindMeasurementFormat(input) == nullptr) {
            throw NotAMeasurementInput(input);
        }
    }

    const OpenOptions& open = options.open;
    const std::vector<BatchItem> items = ExpandCommandInputs(options.inputs, options.recursive, open, options.fileFormat);
    if (items.empty()) {
        throw UsageError("the inputs hold no measurement");
    }
    std::set<const MeasurementFile*> warned;
    PhaseBuffers buffers;
    Progress progress(items.size(), ::isatty(STDERR_FILENO) != 0);

    if (to == "hdf5") {
        std::vector<MeasurementResult> results;
        if (options.results) {
            results = ReadResults(*options.results, items);
        }
        Hdf5Writer writer(options.output);
        size_t first = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            const PhaseViews views = ReadItem(items[i], options, open, buffers, warned, progress);
            CheckLength(items[i], views, first);
            first = views[0].size();
            writer.Add(items[i].name, views);
            progress.Done(i + 1);
        }
        writer.Finish(results);
        progress.Clear();
        Summarise(items.size(), items.size(), options.output);
        return 0;
    }

    // The file of each measurement. Two records of one name would overwrite
    // each other, so that is refused before anything is written.
    std::vector<std::string> paths;
    if (to == "npy") {
        std::set<std::string> used;
        for (size_t i = 0; i < items.size(); ++i) {
            paths.push_back(JoinPath(options.output, NpyName(items[i], i, used)));
        }
    } else {
        std::map<std::string, std::string> names;
        for (const BatchItem& item : items) {
            const std::string path = JoinPath(options.output, RecordName(item) + ".cfg");
            const auto [it, fresh] = names.emplace(path, item.name);
            if (!fresh) {
                throw UsageError("two measurements would be written as " + path + ": " + it->second + " and " +
                                 item.name);
            }
            paths.push_back(path);
        }
    }
    MakeDirectories(options.output);

    ComtradeWriteOptions write;
    write.rate = options.rate.value_or(write.rate);
    write.frequency = options.frequency.value_or(write.frequency);
    size_t failed = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const BatchItem& item = items[i];
        PhaseViews views;
        try {
            views = ReadItem(item, options, open, buffers, warned, progress);
            CheckLength(item, views, 0);
            if (to == "comtrade" && views[0].size() >= UINT32_MAX) {
                throw InputError(item.name, "more samples than a COMTRADE record can number");
            }
        } catch (const InputError& e) {
            // This measurement is not written; the others are.
            ++failed;
            progress.Clear();
            std::string line = "korvane: error: " + e.File() + ": " + e.what();
            if (e.File() != item.name && !std::string(e.what()).starts_with("measurement ")) {
                line += " (measurement " + item.name + ")";
            }
            WriteStandardError(line + "\n");
            progress.Done(i + 1);
            continue;
        }
        if (to == "npy") {
            WriteNpy(paths[i], views);
        } else {
            WriteComtrade(paths[i], views, write);
        }
        progress.Done(i + 1);
    }
    progress.Clear();
    Summarise(items.size() - failed, items.size(), options.output);
    return failed != 0 ? 1 : 0;
}

}  // namespace korvane_cli
