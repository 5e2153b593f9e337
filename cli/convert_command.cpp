#include "convert_command.h"

#include <cstdio>
#include <set>
#include <stdexcept>
#include <unistd.h>

#include "commands.h"
#include "error.h"
#include "formats.h"
#include "measurement_formats.h"
#include "output_set.h"
#include "paths.h"
#include "progress.h"
#include "standard_streams.h"

namespace korvane_cli {

namespace {

// A file name for measurement `name` of `path`: its selector, made safe.
std::string FileName(const std::string& name, const std::string& path, size_t k, std::set<std::string>& used)
{
    const bool selected = name.size() > path.size() && name.compare(0, path.size(), path) == 0 && name[path.size()] == ':';
    std::string selector = selected ? name.substr(path.size() + 1) : std::to_string(k);
    for (char& c : selector) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == '_';
        if (!plain) {
            c = '_';
        }
    }
    if (selector.empty() || selector.front() == '.') {
        selector = std::string(1, 'm').append(selector);
    }
    // Two selectors that became the same name keep apart by their index.
    if (!used.insert(selector).second) {
        selector += '_';
        selector += std::to_string(k);
        used.insert(selector);
    }
    return selector + ".npy";
}

}  // namespace

int RunConvert(const ConvertOptions& options)
{
    using namespace Korvane::io;
    if (FindMeasurementFormat(options.input) == nullptr) {
        throw UsageError("INPUT must be a file of measurements such as a .parquet file, not " + options.input);
    }
    OpenOptions open;
    open.metadata = options.metadata;
    const std::unique_ptr<MeasurementFile> file = OpenMeasurementFile(options.input, open);
    MakeDirectories(options.output);

    Progress progress(file->Count(), ::isatty(STDERR_FILENO) != 0);
    PhaseBuffers buffers;
    std::set<std::string> used;
    size_t failed = 0;
    for (size_t k = 0; k < file->Count(); ++k) {
        const std::string name = file->Name(k);
        const std::string target = JoinPath(options.output, FileName(name, file->Path(), k, used));
        try {
            const PhaseViews phases = file->Read(k, buffers);
            const std::string header = NpyMeasurementHeader(phases[0].size());
            std::vector<std::string_view> pieces = {header};
            for (const auto& phase : phases) {
                pieces.emplace_back(reinterpret_cast<const char*>(phase.data()), phase.size());
            }
            OutputSet outputs;
            outputs.Add(target, std::move(pieces));
            outputs.Commit();
        } catch (const InputError& e) {
            if (e.File() != file->Path()) {
                throw;  // the output cannot be written: nothing further will be
            }
            ++failed;
            progress.Clear();
            std::string line = "korvane: error: " + e.File() + ": " + e.what();
            if (!std::string(e.what()).starts_with("measurement ")) {
                line += " (measurement " + name + ")";
            }
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        progress.Done(k + 1);
    }
    progress.Clear();
    std::string summary = "korvane convert: ";
    summary += std::to_string(file->Count() - failed);
    summary += " of ";
    summary += std::to_string(file->Count());
    summary += " measurements written to ";
    summary += options.output;
    if (failed != 0) {
        summary += ", ";
        summary += std::to_string(failed);
        summary += " failed";
    }
    summary += '\n';
    WriteStandardOutput(summary);
    return failed ? 1 : 0;
}

}  // namespace korvane_cli
