#include "results_file.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "csv_record.h"
#include "error.h"
#include "jsonl_lines.h"
#include "paths.h"
#include "phase_fields.h"
#include "result_rows.h"

namespace Korvane::io {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Rows are flushed to the system one by one; fsync at most this often, and at the end.
constexpr auto kSyncInterval = std::chrono::seconds(5);

std::string Errno()
{
    return std::strerror(errno);
}

std::string LinePrefix(size_t line)
{
    return "line " + std::to_string(line) + ": ";
}

constexpr const char* kNotResumed = ", so it cannot be resumed";

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// 16 hex digits of FNV-1a over `text`: short names for the files of a batch
// that fit whatever the length of RESULTS' name.
std::string NameHash(std::string_view text)
{
    uint64_t h = 14695981039346656037ull;
    for (const char c : text) {
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (size_t i = 16; i-- > 0; h >>= 4) {
        hex[i] = kHex[h & 0xf];
    }
    return hex;
}

// A result a batch can have written: a finite number within float's range
// (converting a larger one to float would be undefined).
bool IsResultValue(double value)
{
    return std::isfinite(value) && std::fabs(value) <= std::numeric_limits<float>::max();
}

// A ready row must belong to a batch of the same --positions: every phase
// carries "positions" exactly when it does.
bool IsBatchRow(const Json& doc, bool positions, std::string& problem)
{
    if (!doc.is_object() || !doc.contains("measurement") || !doc["measurement"].is_string() ||
        !doc.contains("result")) {
        return false;
    }
    const Json& result = doc["result"];
    if (result.is_null()) {
        return doc.contains("error") && doc["error"].is_string() && !doc.contains("phases");
    }
    if (!result.is_number() || !IsResultValue(result.get<double>()) || doc.contains("error") ||
        !doc.contains("phases")) {
        return false;
    }
    const Json& phases = doc["phases"];
    if (!phases.is_array() || phases.size() != 3) {
        return false;
    }
    for (const Json& phase : phases) {
        if (!phase.is_object()) {
            return false;
        }
        if (phase.contains("positions") != positions) {
            problem = positions ? "a row without peak positions, but this batch runs with --positions"
                                : "a row with peak positions, but this batch runs without --positions";
            return false;
        }
    }
    return true;
}

}  // namespace

void ExistingResults::CheckAgainst(const std::string& path, const std::vector<std::string>& names,
                                   const std::vector<bool>& labelled) const
{
    struct Listed {
        size_t count = 0;
        bool labelled = false;
    };
    std::unordered_map<std::string, Listed> listed;
    for (size_t k = 0; k < names.size(); ++k) {
        Listed& entry = listed[names[k]];
        ++entry.count;
        entry.labelled = entry.labelled || (k < labelled.size() && labelled[k]);
    }
    std::unordered_map<std::string, size_t> seen;
    for (const auto& [name, row] : order) {
        const auto it = listed.find(name);
        if (it == listed.end()) {
            throw InputError(path, LinePrefix(row.line) + "measurement " + name + " is not among the inputs" +
                                       kNotResumed);
        }
        if (++seen[name] > it->second.count) {
            throw InputError(path, LinePrefix(row.line) + "one more row of measurement " + name +
                                       " than the inputs list" + kNotResumed);
        }
        if (row.labelled != it->second.labelled) {
            throw InputError(path, LinePrefix(row.line) + (row.labelled ? "a row with labels, but measurement "
                                                                        : "a row without labels, but measurement ") +
                                       name + (row.labelled ? " has none in this batch" : " has them in this batch") +
                                       kNotResumed);
        }
    }
}

const KeptRow* ExistingResults::Take(const std::string& name)
{
    const auto it = rows.find(name);
    size_t& k = mTaken[name];
    if (it == rows.end() || k >= it->second.size()) {
        return nullptr;
    }
    return &it->second[k++];
}

std::string StoredName(const std::string& name, ResultsFormat format)
{
    return format == ResultsFormat::Jsonl ? Json::parse(JsonText(Json(name))).get<std::string>() : name;
}

ExistingResults ReadJsonlResults(const std::string& path, std::string_view text, bool positions)
{
    ExistingResults existing;
    JsonlLines lines(text);
    std::string_view row;
    while (lines.Next(row)) {
        const size_t line = lines.Line();
        if (JsonlLines::IsBlank(row)) {
            existing.keepBytes = lines.End();
            continue;
        }
        const Json doc = Json::parse(row, nullptr, false);
        std::string problem = "not a result row of korvane batch";
        if (!IsBatchRow(doc, positions, problem)) {
            throw InputError(path, LinePrefix(line) + problem + kNotResumed);
        }
        KeptRow kept;
        kept.line = line;
        kept.ok = doc["result"].is_number();
        if (kept.ok) {
            kept.result = doc["result"].get<float>();
            if (kept.result != -1.0f && doc.contains("phases") && doc["phases"].is_array()) {
                for (const Json& phase : doc["phases"]) {
                    if (phase.is_object() && phase.contains("N_C") && phase["N_C"].is_number_unsigned()) {
                        existing.peakRows += phase["N_C"].get<uint64_t>();
                    }
                }
            }
        }
        const std::string name = doc["measurement"].get<std::string>();
        kept.labelled = doc.contains("label");
        existing.rows[name].push_back(kept);
        existing.order.emplace_back(name, kept);
        existing.keepBytes = lines.End();
    }
    return existing;
}

ExistingResults ReadCsvResults(const std::string& path, std::string_view text, bool positions, bool labelColumns,
                               bool reference)
{
    ExistingResults existing;
    std::vector<CsvRecord> records;
    try {
        records = ParseCsvRecords(text);
    } catch (const FormatError& e) {
        throw InputError(path, e.what());
    }
    const std::vector<CsvRecord> header = ParseCsvRecords(CsvHeader(positions, labelColumns, reference));
    size_t r = 0;
    if (records.empty() || !records[0].complete) {
        return existing;  // nothing, or a torn header: start again
    }
    if (records[0].fields != header[0].fields) {
        throw InputError(path, "its columns are not those of this batch (with or without --positions, --peaks "
                               "or labels), so it cannot be resumed");
    }
    existing.hasHeader = true;
    existing.keepBytes = records[0].end;
    const size_t columns = header[0].fields.size();
    for (r = 1; r < records.size() && records[r].complete; ++r) {
        const CsvRecord& record = records[r];
        existing.keepBytes = record.end;
        if (IsBlankRecord(record)) {
            continue;
        }
        if (record.fields.size() != columns) {
            throw InputError(path, "line " + std::to_string(record.line) + ": " +
                                       std::to_string(record.fields.size()) + " fields, not " +
                                       std::to_string(columns) + ", so it cannot be resumed");
        }
        KeptRow kept;
        kept.line = record.line;
        kept.ok = record.fields.back().empty();
        const std::string& value = record.fields[1];
        if (kept.ok) {
            double result = 0.0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), result);
            // from_chars takes "nan" and "inf": no result of a batch.
            if (ec != std::errc() || end != value.data() + value.size() || !IsResultValue(result)) {
                throw InputError(path, LinePrefix(record.line) + "result " + value + " is not a finite float" +
                                           kNotResumed);
            }
            kept.result = static_cast<float>(result);
            if (kept.result != -1.0f) {
                for (size_t p = 0; p < 3; ++p) {
                    // N_C is the first feature of each phase.
                    const std::string& count = record.fields[2 + p * kPhaseFields.size()];
                    uint64_t n = 0;
                    const auto [at, bad] = std::from_chars(count.data(), count.data() + count.size(), n);
                    if (bad == std::errc() && at == count.data() + count.size()) {
                        existing.peakRows += n;
                    }
                }
            }
        } else if (!value.empty()) {
            throw InputError(path, LinePrefix(record.line) + "an error row with the result " + value +
                                       kNotResumed);
        }
        // The label column follows the features, the phase reference and the positions.
        kept.labelled = labelColumns &&
                        !record.fields[2 + 3 * kPhaseFields.size() + (reference ? 6 : 0) + (positions ? 3 : 0)].empty();
        existing.rows[record.fields[0]].push_back(kept);
        existing.order.emplace_back(record.fields[0], kept);
    }
    return existing;
}

ResultsFile::~ResultsFile()
{
    if (mFd >= 0) {
        ::close(mFd);
    }
}

void ResultsFile::Create(const std::string& path)
{
    mPath = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            throw InputError(path, "is a symbolic link; rows are never written through one, so it is left alone");
        }
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            throw InputError(path, "is not a regular file of yours; left alone");
        }
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            throw InputError(path, "cannot remove the earlier working file: " + Errno());
        }
    }
    mFd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (mFd < 0) {
        throw InputError(path, "cannot open for writing: " + Errno());
    }
    mLastSync = Clock::now();
}

bool ResultsFile::OpenExisting(const std::string& path)
{
    mPath = path;
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
        if (errno == ENOENT) {
            return false;
        }
        throw InputError(path, "cannot open for writing: " + Errno());
    }
    if (S_ISLNK(named.st_mode)) {
        throw InputError(path, "is a symbolic link; rows are never written through one, so it is left alone");
    }
    if (!S_ISREG(named.st_mode)) {
        throw InputError(path, "is not a regular file; left alone");
    }
    if (named.st_uid != ::geteuid()) {
        throw InputError(path, "belongs to another user; a batch appends only to its own files");
    }
    mFd = ::open(path.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (mFd < 0 || ::fstat(mFd, &opened) != 0) {
        throw InputError(path, "cannot open for writing: " + Errno());
    }
    if (!SameFile(named, opened)) {
        throw InputError(path, "changed while it was being opened; left alone");
    }
    mLastSync = Clock::now();
    return true;
}

std::string ResultsFile::ReadAll()
{
    std::string text;
    char buffer[1 << 16];
    off_t offset = 0;
    for (;;) {
        const ssize_t n = ::pread(mFd, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw InputError(mPath, "cannot read: " + Errno());
        }
        if (n == 0) {
            return text;
        }
        text.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
}

void ResultsFile::Truncate(size_t bytes)
{
    if (::ftruncate(mFd, static_cast<off_t>(bytes)) != 0) {
        throw InputError(mPath, "cannot drop its torn last line: " + Errno());
    }
}

void ResultsFile::Append(std::string_view text)
{
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(mFd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw InputError(mPath, "cannot write: " + Errno());
        }
        written += static_cast<size_t>(n);
    }
    if (Clock::now() - mLastSync >= kSyncInterval) {
        Sync();
    }
}

void ResultsFile::Sync()
{
    if (::fsync(mFd) != 0) {
        throw InputError(mPath, "cannot write: " + Errno());
    }
    mLastSync = Clock::now();
}

void ResultsFile::Finish(const std::string* target)
{
    if (target != nullptr) {
        struct stat st {};
        if (::stat(target->c_str(), &st) == 0 && ::fchmod(mFd, st.st_mode & 07777) != 0) {
            throw InputError(mPath, "cannot write: " + Errno());
        }
    }
    Sync();
    // Only the file this batch wrote replaces the target: not a link or
    // another file put in its place meanwhile.
    struct stat named {};
    struct stat written {};
    if (target != nullptr && (::lstat(mPath.c_str(), &named) != 0 || ::fstat(mFd, &written) != 0 ||
                              !SameFile(named, written) || !S_ISREG(named.st_mode))) {
        throw InputError(mPath, "was replaced while the batch wrote it, so " + *target + " is left as it was");
    }
    if (target != nullptr && ::rename(mPath.c_str(), target->c_str()) != 0) {
        throw InputError(*target, "cannot replace it with " + mPath + ": " + Errno());
    }
    const int fd = mFd;
    mFd = -1;
    if (::close(fd) != 0) {
        throw InputError(target != nullptr ? *target : mPath, "cannot write: " + Errno());
    }
}

ResultsPaths ResultsPathsFor(const std::string& output)
{
    ResultsPaths paths;
    paths.target = output;
    struct stat link {};
    struct stat st {};
    if (::lstat(output.c_str(), &link) == 0) {
        if (::stat(output.c_str(), &st) != 0) {
            throw InputError(output, errno == ENOENT ? "is a symbolic link to nothing; not replaced"
                                                     : "cannot write: " + Errno());
        }
        if (S_ISDIR(st.st_mode)) {
            throw InputError(output, "is a directory");
        }
        if (!S_ISREG(st.st_mode)) {
            throw InputError(output, "is not a regular file: rows are appended and it is replaced at the end");
        }
        if (S_ISLNK(link.st_mode)) {
            char resolved[PATH_MAX];
            if (::realpath(output.c_str(), resolved) == nullptr) {
                throw InputError(output, "cannot write: " + Errno());
            }
            paths.target = resolved;
        }
    } else if (errno != ENOENT) {
        throw InputError(output, "cannot write: " + Errno());
    }

    const std::string dir = ContainingDirectory(paths.target);
    const size_t slash = paths.target.find_last_of('/');
    const std::string base = slash == std::string::npos ? paths.target : paths.target.substr(slash + 1);
    const long nameMax = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
    const size_t limit = nameMax > 0 ? static_cast<size_t>(nameMax) : size_t{255};
    const std::string hash = NameHash(base);
    paths.working = base.size() + 8 <= limit ? paths.target + ".partial"
                                             : JoinPath(dir, ".korvane-" + hash + ".partial");
    paths.lock = JoinPath(dir, ".korvane-" + hash + ".lock");
    return paths;
}

ResultsLock::ResultsLock(const ResultsPaths& paths, const std::string& output) : mPath(paths.lock)
{
    // The lock file is removed when its batch ends, so a lock won on a file
    // that is no longer the one named there is tried again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        mFd = ::open(mPath.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
        if (mFd < 0) {
            throw InputError(output, "cannot create the lock file " + mPath + ": " + Errno());
        }
        struct stat opened {};
        if (::fstat(mFd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(mFd);
            mFd = -1;
            throw InputError(output, "the lock file " + mPath + " is not a regular file");
        }
        if (::flock(mFd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(mFd);
            mFd = -1;
            throw InputError(output, error == EWOULDBLOCK ? "another batch is writing it"
                                                          : "cannot lock: " + std::string(std::strerror(error)));
        }
        struct stat named {};
        if (::stat(mPath.c_str(), &named) == 0 && SameFile(named, opened)) {
            return;
        }
        ::close(mFd);
        mFd = -1;
    }
    throw InputError(output, "cannot lock: its lock file " + mPath + " keeps changing");
}

ResultsLock::~ResultsLock()
{
    if (mFd < 0) {
        return;
    }
    struct stat opened {};
    struct stat named {};
    if (::fstat(mFd, &opened) == 0 && ::stat(mPath.c_str(), &named) == 0 && SameFile(opened, named)) {
        ::unlink(mPath.c_str());
    }
    ::close(mFd);
}

}  // namespace Korvane::io
