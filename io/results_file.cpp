#include "results_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "csv_record.h"
#include "error.h"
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

}  // namespace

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

ExistingResults ReadJsonlResults(const std::string& path, std::string_view text)
{
    ExistingResults existing;
    size_t pos = 0;
    size_t line = 0;
    while (pos < text.size()) {
        const size_t newline = text.find('\n', pos);
        if (newline == std::string_view::npos) {
            break;  // torn: the row was being written
        }
        ++line;
        const std::string_view row = text.substr(pos, newline - pos);
        pos = newline + 1;
        if (row.find_first_not_of(" \t\r") == std::string_view::npos) {
            existing.keepBytes = pos;
            continue;
        }
        const Json doc = Json::parse(row, nullptr, false);
        if (!doc.is_object() || !doc.contains("measurement") || !doc["measurement"].is_string()) {
            throw InputError(path, "line " + std::to_string(line) +
                                       ": not a result row of korvane batch, so it cannot be resumed");
        }
        KeptRow kept;
        kept.ok = !doc.contains("error") && doc.contains("result") && doc["result"].is_number();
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
        existing.rows[doc["measurement"].get<std::string>()].push_back(kept);
        existing.keepBytes = pos;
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
        kept.ok = record.fields.back().empty();
        if (kept.ok) {
            const std::string& value = record.fields[1];
            double result = 0.0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), result);
            if (ec != std::errc() || end != value.data() + value.size()) {
                throw InputError(path, "line " + std::to_string(record.line) + ": result " + value +
                                           " is not a number, so it cannot be resumed");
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
        }
        existing.rows[record.fields[0]].push_back(kept);
    }
    return existing;
}

ResultsFile::~ResultsFile()
{
    if (mFd >= 0) {
        ::close(mFd);
    }
}

void ResultsFile::Open(const std::string& path, bool truncate)
{
    mPath = path;
    mFd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (mFd < 0) {
        throw InputError(path, "cannot open for writing: " + Errno());
    }
    if (::flock(mFd, LOCK_EX | LOCK_NB) != 0) {
        throw InputError(path, errno == EWOULDBLOCK ? "another batch is writing it"
                                                    : "cannot lock: " + Errno());
    }
    if (truncate) {
        Truncate(0);
    }
    mLastSync = Clock::now();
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
    if (target != nullptr && ::rename(mPath.c_str(), target->c_str()) != 0) {
        throw InputError(*target, "cannot replace it with " + mPath + ": " + Errno());
    }
    const int fd = mFd;
    mFd = -1;
    if (::close(fd) != 0) {
        throw InputError(target != nullptr ? *target : mPath, "cannot write: " + Errno());
    }
}

}  // namespace Korvane::io
