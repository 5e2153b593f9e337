// The result file of a batch: rows appended one write(2) each, so that a
// killed batch leaves whole rows and at most one torn last line, and the
// rules by which a resumed batch keeps the rows already there.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Korvane::io {

enum class ResultsFormat { Jsonl, Csv };

/// What a kept row says of its measurement.
struct KeptRow {
    bool ok = false;
    float result = 0.0f;
};

/// What an existing results file holds: its complete rows by measurement (a
/// name listed twice in the inputs has two rows), and where the last of them
/// ends (a torn line after it is dropped).
struct ExistingResults {
    std::unordered_map<std::string, std::vector<KeptRow>> rows;
    size_t keepBytes = 0;
    bool hasHeader = false;
    /// Rows of the peak table that the kept rows account for: N_C of every
    /// phase of each analysed measurement (none for a result of -1 or an
    /// error), so that a peak table written beside the results can be cut
    /// back to match them.
    uint64_t peakRows = 0;

    /// The row of the next input named `name` (the k-th input of a name is
    /// done when the file holds k rows of it), or nullptr when it is still
    /// to be classified.
    const KeptRow* Take(const std::string& name);

private:
    std::unordered_map<std::string, size_t> mTaken;
};

/// The rows of a JSONL results file `text` (read from `path`). Throws
/// InputError naming `path` and the line of a row that is not a batch row.
ExistingResults ReadJsonlResults(const std::string& path, std::string_view text);

/// The rows of a CSV results file; its header must be CsvHeader(positions,
/// labelColumns, reference).
/// A torn header is no header. Throws InputError naming `path` for other
/// columns, a row of the wrong width or a result that is not a number.
ExistingResults ReadCsvResults(const std::string& path, std::string_view text, bool positions,
                               bool labelColumns = false, bool reference = false);

/// The name a row of `format` stores for `name`: JSON replaces bytes that
/// are not UTF-8, CSV keeps them.
std::string StoredName(const std::string& name, ResultsFormat format);

/// The file rows are appended to, locked against a second batch while open.
///
///     ResultsFile file;
///     file.Open("results.jsonl.partial", true);
///     file.Append(row);
///     file.Finish(&target);  // renamed over target
class ResultsFile {
public:
    ResultsFile() = default;
    ~ResultsFile();
    ResultsFile(const ResultsFile&) = delete;
    ResultsFile& operator=(const ResultsFile&) = delete;

    /// Opens (creating it if needed) and locks `path` against a second
    /// batch; with `truncate` empties it. Throws InputError.
    void Open(const std::string& path, bool truncate);

    /// Everything the file holds.
    std::string ReadAll();

    /// Keeps the first `bytes` bytes (drops a torn last line).
    void Truncate(size_t bytes);

    /// Appends `text` in one write; syncs at most every few seconds.
    void Append(std::string_view text);

    /// Flushes the rows to the disk.
    void Sync();

    /// Syncs, renames the file over `target` (when not null) with the
    /// permissions an existing `target` has, and closes it.
    void Finish(const std::string* target);

private:
    std::string mPath;
    int mFd = -1;
    std::chrono::steady_clock::time_point mLastSync;
};

}  // namespace Korvane::io
