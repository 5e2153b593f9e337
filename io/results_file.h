// The result file of a batch: rows appended one write(2) each, so that a
// killed batch leaves whole rows and at most one torn last line, and the
// rules by which a resumed batch keeps the rows already there.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Korvane::io {

enum class ResultsFormat { Jsonl, Csv };

/// What a kept row says of its measurement.
struct KeptRow {
    bool ok = false;
    float result = 0.0f;
    size_t line = 0;        // in the file, from 1
    bool labelled = false;  // carries a label and targets
};

/// What an existing results file holds: its complete rows by measurement (a
/// name listed twice in the inputs has two rows), and where the last of them
/// ends (a torn line after it is dropped).
struct ExistingResults {
    std::unordered_map<std::string, std::vector<KeptRow>> rows;
    std::vector<std::pair<std::string, KeptRow>> order;  // each row in file order
    size_t keepBytes = 0;
    bool hasHeader = false;
    /// Rows of the peak table that the kept rows account for: N_C of every
    /// phase of each analysed measurement (none for a result of -1 or an
    /// error), so that a peak table written beside the results can be cut
    /// back to match them.
    uint64_t peakRows = 0;

    /// Throws InputError naming `path` and the first line whose row is not
    /// one of `names` (the stored names of the inputs, a name once per
    /// input), is one more row of a name than the inputs list, or carries
    /// labels where its input has none or the other way round (`labelled`:
    /// per name, whether its input has labels; empty for none at all).
    void CheckAgainst(const std::string& path, const std::vector<std::string>& names,
                      const std::vector<bool>& labelled = {}) const;

    /// The row of the next input named `name` (the k-th input of a name is
    /// done when the file holds k rows of it), or nullptr when it is still
    /// to be classified.
    const KeptRow* Take(const std::string& name);

private:
    std::unordered_map<std::string, size_t> mTaken;
};

/// The rows of a JSONL results file `text` (read from `path`). Throws
/// InputError naming `path` and the line of a row that is not a batch row:
/// a row is {"measurement":NAME,"result":NUMBER,"phases":[3 objects]} (NUMBER
/// a finite float), with "positions" in every phase exactly when
/// `positions`, or {"measurement":NAME,"result":null,"error":TEXT}; either
/// may end in "sources".
ExistingResults ReadJsonlResults(const std::string& path, std::string_view text, bool positions);

/// The rows of a CSV results file; its header must be CsvHeader(positions,
/// labelColumns, reference).
/// A torn header is no header. Throws InputError naming `path` for other
/// columns, a row of the wrong width, or a result that is not a finite
/// float (or not empty in an error row).
ExistingResults ReadCsvResults(const std::string& path, std::string_view text, bool positions,
                               bool labelColumns = false, bool reference = false);

/// The name a row of `format` stores for `name`: JSON replaces bytes that
/// are not UTF-8, CSV keeps them.
std::string StoredName(const std::string& name, ResultsFormat format);

/// Where a batch writing RESULTS `output` works. A symbolic link as RESULTS
/// stays: its target is what is resumed and replaced. The working file is
/// "TARGET.partial" beside the target, or ".korvane-HASH.partial" when that
/// name would be longer than the directory allows; the lock file is
/// ".korvane-HASH.lock" there (HASH: 16 hex digits of the target's name).
struct ResultsPaths {
    std::string target;   // the file that is replaced or resumed in place
    std::string working;  // the working file of a batch that renames at the end
    std::string lock;
};

/// Throws InputError naming `output` for a directory, something that is not
/// a regular file, or a symbolic link to nothing.
ResultsPaths ResultsPathsFor(const std::string& output);

/// Excludes every other batch on the same RESULTS while alive: a lock on
/// the lock file, which is removed again (lock held) when the batch ends.
class ResultsLock {
public:
    /// Throws InputError naming `output` when another batch holds the lock.
    ResultsLock(const ResultsPaths& paths, const std::string& output);
    ~ResultsLock();
    ResultsLock(const ResultsLock&) = delete;
    ResultsLock& operator=(const ResultsLock&) = delete;

private:
    std::string mPath;
    int mFd = -1;
};

/// The file rows are appended to. The working file is never opened through
/// a symbolic link, and an existing one is appended to only when it is a
/// regular file of the running user.
///
///     ResultsLock lock(paths, output);
///     ResultsFile file;
///     file.Create(paths.working);
///     file.Append(row);
///     file.Finish(&paths.target);  // renamed over the target
class ResultsFile {
public:
    ResultsFile() = default;
    ~ResultsFile();
    ResultsFile(const ResultsFile&) = delete;
    ResultsFile& operator=(const ResultsFile&) = delete;

    /// Creates `path` anew (O_EXCL), after removing an earlier file of the
    /// running user there. Throws InputError, changing nothing, for a link
    /// or a file of another user in its place.
    void Create(const std::string& path);

    /// Opens the existing `path` to append to it; false when there is none.
    /// Throws InputError for a link, something not a regular file, or a file
    /// of another user.
    bool OpenExisting(const std::string& path);

    /// Everything the file holds.
    std::string ReadAll();

    /// Keeps the first `bytes` bytes (drops a torn last line).
    void Truncate(size_t bytes);

    /// Appends `text` in one write; syncs at most every few seconds.
    void Append(std::string_view text);

    /// Flushes the rows to the disk.
    void Sync();

    /// Syncs, renames the file over `target` (when not null) with the
    /// permissions an existing `target` has, and closes it. Throws
    /// InputError, leaving `target` alone, when the path no longer names the
    /// file written (a link or another file was put in its place).
    void Finish(const std::string* target);

private:
    std::string mPath;
    int mFd = -1;
    std::chrono::steady_clock::time_point mLastSync;
};

}  // namespace Korvane::io
