#include "inputs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sys/stat.h>

#include "csv_record.h"
#include "error.h"
#include "file_readers.h"

namespace Korvane::io {

namespace {

// The measurements of the file `path` in `chosen` (nullptr: its extension's
// format): itself for a file of one, to be read in its turn; else each
// measurement of the opened file.
void AddMeasurementFile(const std::string& path, const OpenOptions& options, const MeasurementFormat* chosen,
                        std::vector<BatchItem>& items)
{
    const MeasurementFormat* format = chosen != nullptr ? chosen : FindMeasurementFormat(path);
    if (format->single) {
        items.push_back({path, {path}, 0, nullptr, chosen});
        return;
    }
    const std::shared_ptr<const MeasurementFile> file = format->open(path, options);
    for (size_t k = 0; k < file->Count(); ++k) {
        items.push_back({file->Name(k), {path}, k, file, chosen});
    }
}

void ListDirectory(const std::string& dir, bool recursive, const OpenOptions& options,
                   std::vector<BatchItem>& items)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) {
        throw InputError(dir, "cannot read the directory: " + ec.message());
    }
    struct Entry {
        std::string name;
        bool directory;
    };
    std::vector<Entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code typeEc;
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file(typeEc) && FindMeasurementFormat(name) != nullptr) {
            entries.push_back({name, false});
        } else if (recursive && !entry.is_symlink(typeEc) && entry.is_directory(typeEc)) {
            entries.push_back({name, true});
        }
    }
    if (ec) {
        throw InputError(dir, "cannot read the directory: " + ec.message());
    }
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& entry : entries) {
        const std::string path = JoinPath(dir, entry.name);
        if (entry.directory) {
            ListDirectory(path, recursive, options, items);
        } else {
            AddMeasurementFile(path, options, nullptr, items);
        }
    }
}

}  // namespace

NotAnInput::NotAnInput(const std::string& input)
    : std::invalid_argument(std::string("each input must be ") + Kinds() + ", not " + input), mInput(input)
{
}

const char* NotAnInput::Kinds()
{
    return "a (3, N) .npy measurement, a .parquet file of signal columns, an HDF5 file (.h5), a COMTRADE record "
           "(.cfg, .cff), a .csv manifest or a directory";
}

std::vector<BatchItem> ParseManifest(std::string_view text, const std::string& baseDir)
{
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);  // a byte-order mark, as spreadsheets write
    }
    const std::vector<CsvRecord> records = ParseCsvRecords(text);
    std::vector<BatchItem> items;
    bool header = false;
    for (const CsvRecord& record : records) {
        if (IsBlankRecord(record)) {
            continue;
        }
        const std::string where = "line " + std::to_string(record.line) + ": ";
        if (!header) {
            const std::vector<std::string> expected = {"measurement", "phase1", "phase2", "phase3"};
            if (record.fields != expected) {
                throw FormatError(where + "the header must be measurement,phase1,phase2,phase3");
            }
            header = true;
            continue;
        }
        if (record.fields.size() != 4) {
            throw FormatError(where + std::to_string(record.fields.size()) +
                              " fields, not 4 (measurement,phase1,phase2,phase3)");
        }
        BatchItem item;
        item.name = record.fields[0];
        if (item.name.empty()) {
            throw FormatError(where + "no measurement name");
        }
        for (size_t p = 1; p <= 3; ++p) {
            const std::string& path = record.fields[p];
            if (path.empty()) {
                throw FormatError(where + "no file for phase" + std::to_string(p));
            }
            item.files.push_back(path.front() == '/' ? path : JoinPath(baseDir, path));
        }
        items.push_back(std::move(item));
    }
    if (!header) {
        throw FormatError("line 1: the header must be measurement,phase1,phase2,phase3");
    }
    return items;
}

std::vector<BatchItem> ExpandInputs(const std::vector<std::string>& inputs, bool recursive,
                                    const OpenOptions& options, const MeasurementFormat* format)
{
    std::vector<BatchItem> items;
    for (const std::string& input : inputs) {
        RefuseNulByte(input);
        struct stat st {};
        if (::stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            ListDirectory(input, recursive, options, items);
        } else if (format != nullptr && LowerExtension(input) != "csv") {
            AddMeasurementFile(input, options, format, items);
        } else if (FindMeasurementFormat(input) != nullptr) {
            AddMeasurementFile(input, options, nullptr, items);
        } else if (LowerExtension(input) == "csv") {
            std::vector<BatchItem> rows;
            try {
                rows = ParseManifest(ReadFile(input), DirectoryPrefix(input));
            } catch (const FormatError& e) {
                throw InputError(input, e.what(), true);
            }
            std::move(rows.begin(), rows.end(), std::back_inserter(items));
        } else if (errno = 0; ::stat(input.c_str(), &st) != 0) {
            throw InputError(input, std::strerror(errno));  // "No such file or directory"
        } else {
            throw NotAnInput(input);
        }
    }
    return items;
}

PhaseViews ReadBatchItem(const BatchItem& item, const std::optional<Format>& format, PhaseBuffers& buffers,
                         const OpenOptions& options)
{
    for (const std::string& file : item.files) {
        RefuseNulByte(file);  // before a format's extension is taken from it
    }
    if (item.files.size() == 3) {
        return ReadPhaseFiles(item.files, format, buffers);
    }
    if (item.opened) {
        return item.opened->Read(item.index, buffers);
    }
    return OpenMeasurementFile(item.files.at(0), options, item.format)->Read(item.index, buffers);
}

}  // namespace Korvane::io
