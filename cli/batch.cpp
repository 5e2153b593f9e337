/*
 * Classifies many three-phase measurements on several threads and writes one row for each, in
 * input order, to a JSONL or CSV file that an interrupted run can pick up again. Inputs are
 * expanded to a list, rows already in the results file are struck off it, and workers load,
 * classify and format the rest. The calling thread alone appends rows, counts outcomes and draws
 * progress; it shares a ring of slots with the workers under one mutex. The row writers and the
 * readers used for resuming must agree on columns and names. A fresh run writes to a side file,
 * which takes the final name only after its last row is synced.
 */
#include "batch.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "commands.h"
#include "formats.h"

namespace korvane_cli {

namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Rows are flushed to the system one by one; fsync at most this often, and at the end.
constexpr auto kSyncInterval = std::chrono::seconds(5);
// The progress bar is redrawn at most this often.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// The library's text of a worker thread: not wanted in a batch.
struct DropText : Korvane::TextSink {
    void Write(std::string_view) override {}
};

// Has to run right after the failed call, before anything else can set errno.
std::string Errno()
{
    return std::strerror(errno);
}

// Keeps the slash: "runs/a.csv" gives "runs/", "/a.csv" gives "/", and a bare "a.csv" gives an
// empty string.
std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A float as JSON writes it (shortest round trip, "23.0", "-1.0").
std::string FloatText(float value)
{
    return Json(ShortestFloat(value)).dump();
}

// The indent of -1 keeps the value on one line, which a JSONL row depends on. Without the replace
// handler, dump() would throw on a byte that is not UTF-8.
std::string JsonText(const Json& value)
{
    // Names and messages are file paths, which need not be UTF-8.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// ---------------------------------------------------------------------------
// CSV records: fields separated by commas, double-quoted when they hold a
// comma, a quote, a line end or surrounding blanks ("" is a quote inside).

std::string CsvField(const std::string& field)
{
    // Surrounding blanks need quotes because ParseCsvRecords trims unquoted fields; a name ending
    // in a blank would otherwise come back changed and not be found on resume.
    const bool quote = field.find_first_of(",\"\r\n") != std::string::npos ||
                       (!field.empty() && (field.front() == ' ' || field.front() == '\t' ||
                                           field.back() == ' ' || field.back() == '\t'));
    if (!quote) {
        return field;
    }
    // Each inner quote is doubled: a "b" becomes "a ""b""", which ParseCsvRecords turns back into
    // the same text.
    std::string out = "\"";
    for (const char c : field) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}

// Carries its place in the text along with its fields, so that errors can name the line and a
// resumed batch knows where the last whole record ends.
struct CsvRecord {
    std::vector<std::string> fields;
    size_t line = 0;       // of its first character, from 1
    size_t begin = 0;      // byte offsets in the text
    size_t end = 0;        // after its line end
    bool complete = false; // ended by a line end
};

// Splits `text` into records. Unquoted fields lose surrounding blanks; a CR
// before a line end is dropped. The last record is incomplete when the text
// does not end with a line end (outside quotes).
std::vector<CsvRecord> ParseCsvRecords(std::string_view text)
{
    std::vector<CsvRecord> records;
    size_t pos = 0;
    size_t line = 1;
    while (pos < text.size()) {
        CsvRecord record;
        // Taken before the record is read, since line ends inside quotes move the counter on while
        // the record is still open.
        record.line = line;
        record.begin = pos;
        std::string field;
        // Stays true after the closing quote until the field ends. It protects the content from
        // trimming and makes the parser refuse further text in the field.
        bool quoted = false;  // the current field was quoted
        bool inQuotes = false;
        bool done = false;
        // Closes the current field and resets the state for the next. Trimming also removes the CR
        // of a CRLF line end, so " a b \r" becomes "a b"; a field of blanks only becomes empty.
        const auto endField = [&] {
            if (!quoted) {
                const size_t first = field.find_first_not_of(" \t\r");
                const size_t last = field.find_last_not_of(" \t\r");
                field = first == std::string::npos ? std::string() : field.substr(first, last - first + 1);
            }
            record.fields.push_back(std::move(field));
            field.clear();
            quoted = false;
        };
        while (pos < text.size() && !done) {
            const char c = text[pos++];
            if (inQuotes) {
                if (c == '"') {
                    // Looks one character ahead: two quotes in a row stand for one quote in the
                    // field, while a single one closes the quoted part.
                    if (pos < text.size() && text[pos] == '"') {
                        field += '"';
                        ++pos;
                    } else {
                        inQuotes = false;
                    }
                } else {
                    // A quoted line end is content, but still counts, so that later records report
                    // their true line.
                    if (c == '\n') {
                        ++line;
                    }
                    field += c;
                }
                continue;
            }
            // A quote opens a quoted field only when nothing but blanks came before it, and those
            // blanks are dropped. In 5"x the quote is an ordinary character.
            if (c == '"' && !quoted && field.find_first_not_of(" \t") == std::string::npos) {
                field.clear();
                quoted = true;
                inQuotes = true;
            } else if (c == ',') {
                endField();
            } else if (c == '\n') {
                ++line;
                endField();
                done = true;
            } else if (quoted) {
                // After the closing quote only blanks and the CR of a line end may follow: "a" ,b
                // is accepted, "a"x is refused.
                if (c != ' ' && c != '\t' && c != '\r') {
                    throw FormatError("line " + std::to_string(line) + ": text after a closing quote");
                }
            } else {
                field += c;
            }
        }
        // The text ended without a line end, perhaps inside quotes. The last field is stored all
        // the same, so a manifest needs no final line end; the readers of results check complete
        // instead.
        if (!done) {
            endField();
        }
        record.complete = done;
        record.end = pos;
        records.push_back(std::move(record));
    }
    return records;
}

// An empty line parses as one empty field. A line holding just a comma has two fields and is not
// blank.
bool IsBlank(const CsvRecord& record)
{
    return record.fields.size() == 1 && record.fields[0].empty();
}

// ---------------------------------------------------------------------------
// Inputs

void ListDirectory(const std::string& dir, bool recursive, std::vector<BatchItem>& items)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code form reports an unreadable directory without a filesystem exception, so the
    // failure can be raised as an InputError that names the directory.
    fs::directory_iterator it(dir, ec);
    if (ec) {
        throw InputError(dir, "cannot read the directory: " + ec.message());
    }
    struct Entry {
        std::string name;
        bool directory;
    };
    std::vector<Entry> entries;
    // When increment fails, the iterator becomes the end iterator and the loop stops as if
    // finished. The check of ec after the loop tells the two apart; without it a partial listing
    // would pass for a full one.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code typeEc;
        const std::string name = entry.path().filename().string();
        // The type test follows symbolic links, so a link to a regular .npy file is taken too.
        if (entry.is_regular_file(typeEc) && LowerExtension(name) == "npy") {
            // Symbolic links to directories are not entered; a link to a parent directory could
            // otherwise make the recursion run in circles.
            entries.push_back({name, false});
        } else if (recursive && !entry.is_symlink(typeEc) && entry.is_directory(typeEc)) {
            entries.push_back({name, true});
        }
    }
    if (ec) {
        throw InputError(dir, "cannot read the directory: " + ec.message());
    }
    // The system lists entries in no fixed order. Sorting by name makes the order of the rows
    // repeatable, with a subdirectory expanded at its own place among the files.
    std::sort(entries.begin(), entries.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    for (const Entry& entry : entries) {
        const std::string path = JoinPath(dir, entry.name);
        if (entry.directory) {
            ListDirectory(path, recursive, items);
        } else {
            // The path is both the name of the measurement and its only file; RunBatch tells this
            // from a manifest row by the number of files.
            items.push_back({path, {path}});
        }
    }
}

// ---------------------------------------------------------------------------
// The results file

enum class ResultsFormat { Jsonl, Csv };

// The outcome of one finished row; result has a meaning only when ok is true.
struct KeptRow {
    bool ok = false;
    float result = 0.0f;
};

// What an existing results file holds: its complete rows by measurement (a
// name listed twice in the inputs has two rows), and where the last of them
// ends (a torn line after it is dropped).
struct Existing {
    // The rows of one name stand in file order, and RunBatch uses them up in that order.
    std::unordered_map<std::string, std::vector<KeptRow>> rows;
    size_t keepBytes = 0;
    // Set by the CSV reader alone. While it is false, RunBatch writes the header before any row of
    // a CSV file.
    bool hasHeader = false;
};

// Walks the text line by line and moves keepBytes past each line it accepts. A foreign line stops
// the resume with an error, so a file that is not a results file is neither cut nor appended to.
Existing ReadJsonlResults(const std::string& path, std::string_view text)
{
    Existing existing;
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
        // With exceptions off, broken JSON gives a discarded value that is not an object, so it
        // meets the same error as a row of the wrong shape.
        const Json doc = Json::parse(row, nullptr, false);
        // doc is const, and operator[] on a const object needs a key that exists, hence contains()
        // comes first.
        if (!doc.is_object() || !doc.contains("measurement") || !doc["measurement"].is_string()) {
            throw InputError(path, "line " + std::to_string(line) +
                                       ": not a result row of korvane batch, so it cannot be resumed");
        }
        KeptRow kept;
        // A row with an error, or with the null result JsonlRow writes for a failure, counts as
        // done but failed.
        kept.ok = !doc.contains("error") && doc.contains("result") && doc["result"].is_number();
        if (kept.ok) {
            kept.result = doc["result"].get<float>();
        }
        existing.rows[doc["measurement"].get<std::string>()].push_back(kept);
        existing.keepBytes = pos;
    }
    return existing;
}

// Parses the whole text and checks its header against the one this batch would write, so rows with
// and without positions cannot end up in one file.
Existing ReadCsvResults(const std::string& path, std::string_view text, bool positions)
{
    Existing existing;
    std::vector<CsvRecord> records;
    try {
        records = ParseCsvRecords(text);
    } catch (const FormatError& e) {
        throw InputError(path, e.what());
    }
    // The expected header goes through the same parser, so names are compared with names, and
    // quoting or a CRLF in the file makes no difference.
    const std::vector<CsvRecord> header = ParseCsvRecords(CsvHeader(positions));
    size_t r = 0;
    if (records.empty() || !records[0].complete) {
        return existing;  // nothing, or a torn header: start again
    }
    if (records[0].fields != header[0].fields) {
        throw InputError(path, "its columns are not those of this batch (with or without --positions), "
                               "so it cannot be resumed");
    }
    existing.hasHeader = true;
    existing.keepBytes = records[0].end;
    const size_t columns = header[0].fields.size();
    // Only the last record can be incomplete. The loop stops there and leaves keepBytes at the end
    // of the row before it.
    for (r = 1; r < records.size() && records[r].complete; ++r) {
        const CsvRecord& record = records[r];
        existing.keepBytes = record.end;
        if (IsBlank(record)) {
            continue;
        }
        // This check also makes the access to fields[1] below valid.
        if (record.fields.size() != columns) {
            throw InputError(path, "line " + std::to_string(record.line) + ": " +
                                       std::to_string(record.fields.size()) + " fields, not " +
                                       std::to_string(columns) + ", so it cannot be resumed");
        }
        KeptRow kept;
        // The last column is the error text; CsvRow leaves it empty for a success.
        kept.ok = record.fields.back().empty();
        if (kept.ok) {
            const std::string& value = record.fields[1];
            double result = 0.0;
            // The number must fill the field: in "23.0x" parsing stops at the x, end falls short
            // of the field's end, and the row is refused. An empty result is refused as well.
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), result);
            if (ec != std::errc() || end != value.data() + value.size()) {
                throw InputError(path, "line " + std::to_string(record.line) + ": result " + value +
                                           " is not a number, so it cannot be resumed");
            }
            kept.result = static_cast<float>(result);
        }
        existing.rows[record.fields[0]].push_back(kept);
    }
    return existing;
}

// The file rows are appended to: each row one write(2), so a killed batch
// leaves whole rows and at most one torn last line.
class ResultsFile {
public:
    ResultsFile() = default;
    ~ResultsFile()
    {
        // Reached with an open file only if Finish did not get to its close, for instance after an
        // exception. The rows stay on disk under the file's current name, and closing gives up the
        // lock.
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    ResultsFile(const ResultsFile&) = delete;
    ResultsFile& operator=(const ResultsFile&) = delete;

    // Opens (creating it if needed) and locks `path` against a second batch.
    void Open(const std::string& path, bool truncate)
    {
        mPath = path;
        // O_APPEND sends each write to the current end, also after Truncate. O_TRUNC is left out
        // because emptying the file before the lock is held would wipe the rows of a batch that is
        // still running.
        mFd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (mFd < 0) {
            throw InputError(path, "cannot open for writing: " + Errno());
        }
        // LOCK_NB makes a second batch fail at once instead of waiting for the first. The lock
        // lasts until the descriptor is closed.
        if (::flock(mFd, LOCK_EX | LOCK_NB) != 0) {
            throw InputError(path, errno == EWOULDBLOCK ? "another batch is writing it"
                                                        : "cannot lock: " + Errno());
        }
        if (truncate) {
            Truncate(0);
        }
        mLastSync = Clock::now();
    }

    // Reads from offset 0 to the end in blocks of 64 KiB. pread keeps its own offset and leaves
    // the file position alone.
    std::string ReadAll()
    {
        std::string text;
        char buffer[1 << 16];
        off_t offset = 0;
        for (;;) {
            const ssize_t n = ::pread(mFd, buffer, sizeof buffer, offset);
            if (n < 0) {
                // A signal interrupted the call before it read anything, so it is simply repeated.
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

    // Used both to empty a fresh file and to cut the tail after the last whole row. The next
    // Append continues at the new end.
    void Truncate(size_t bytes)
    {
        if (::ftruncate(mFd, static_cast<off_t>(bytes)) != 0) {
            throw InputError(mPath, "cannot drop its torn last line: " + Errno());
        }
    }

    void Append(std::string_view text)
    {
        size_t written = 0;
        // write may take only part of the text, so the loop goes on with the rest.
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
        // Rows already written survive a killed process; the sync is for a crash of the system. It
        // is checked only on appending, so after a pause the next row or Finish brings it.
        if (Clock::now() - mLastSync >= kSyncInterval) {
            Sync();
        }
    }

    void Sync()
    {
        if (::fsync(mFd) != 0) {
            throw InputError(mPath, "cannot write: " + Errno());
        }
        mLastSync = Clock::now();
    }

    // Syncs, and renames the file over `target` with the permissions an
    // existing `target` has.
    void Finish(const std::string* target)
    {
        // A null target means the batch was resumed in place, so there is nothing to rename.
        if (target != nullptr) {
            struct stat st {};
            // The mode is set before the rename, so the final name never shows up with other
            // permissions. If the target does not exist, the file keeps the mode it was created
            // with.
            if (::stat(target->c_str(), &st) == 0 && ::fchmod(mFd, st.st_mode & 07777) != 0) {
                throw InputError(mPath, "cannot write: " + Errno());
            }
        }
        // Must come before the rename: otherwise a crash could leave the final name on a file
        // whose rows never reached the disk.
        Sync();
        if (target != nullptr && ::rename(mPath.c_str(), target->c_str()) != 0) {
            throw InputError(*target, "cannot replace it with " + mPath + ": " + Errno());
        }
        // The member is reset first, so that the destructor does not close the same descriptor
        // again when the failed close below throws.
        const int fd = mFd;
        mFd = -1;
        if (::close(fd) != 0) {
            throw InputError(target != nullptr ? *target : mPath, "cannot write: " + Errno());
        }
    }

private:
    std::string mPath;
    int mFd = -1;
    Clock::time_point mLastSync;
};

// ---------------------------------------------------------------------------
// Progress on standard error

std::string Duration(double seconds)
{
    // Adding 0.5 rounds to the nearest second: 59.6 becomes 60 and prints as "1:00".
    const auto total = static_cast<long long>(seconds + 0.5);
    char text[32];
    // 3725 seconds print as "1:02:05", 125 seconds as "2:05".
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    }
    return text;
}

// Draws a bar with rate and remaining time on one terminal line. It has no lock of its own and is
// used from the calling thread only.
class Progress {
public:
    // An empty batch turns the bar off, which keeps Done from dividing by a total of zero.
    Progress(size_t total, bool bar) : mTotal(total), mBar(bar && total > 0), mStart(Clock::now()) {}

    void Done(size_t done)
    {
        const Clock::time_point now = Clock::now();
        // The last row is drawn even inside the interval, so the bar does not stop short of the
        // total.
        if (!mBar || (done < mTotal && now - mLastDraw < kProgressInterval)) {
            return;
        }
        mLastDraw = now;
        const double elapsed = std::chrono::duration<double>(now - mStart).count();
        const double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
        constexpr size_t kWidth = 30;
        // The bar is 30 wide: 5 of 10 gives 15 equals signs, the arrow and 14 blanks. At 30 there
        // is no room for the arrow, and none is drawn.
        const size_t filled = done * kWidth / mTotal;
        std::string bar(filled, '=');
        if (filled < kWidth) {
            bar += '>';
            bar.append(kWidth - filled - 1, ' ');
        }
        // Uses the average rate since the start: 10 of 40 done in 5 s is 2 per second, so 30 more
        // take "0:15 left". With no rate yet, the text is left out.
        const std::string left =
            rate > 0.0 ? Duration(static_cast<double>(mTotal - done) / rate) + " left" : "";
        // The carriage return goes back to the start of the line, and the escape sequence erases
        // what a longer earlier text left behind.
        std::fprintf(stderr, "\r[%s] %zu/%zu  %.1f/s  %s\x1b[K", bar.c_str(), done, mTotal, rate,
                     left.c_str());
        std::fflush(stderr);
        mShown = true;
    }

    // Clears the bar so that a line can be written in its place.
    void Clear()
    {
        if (mShown) {
            std::fputs("\r\x1b[K", stderr);
            mShown = false;
            // Resetting the time lets the next Done redraw the bar without waiting for the
            // interval.
            mLastDraw = {};
        }
    }

    double Seconds() const { return std::chrono::duration<double>(Clock::now() - mStart).count(); }

private:
    size_t mTotal;
    bool mBar;
    bool mShown = false;
    Clock::time_point mStart;
    Clock::time_point mLastDraw{};
};

}  // namespace

// ---------------------------------------------------------------------------

Classified ClassifyPhases(const PhaseViews& phases, bool positions)
{
    const size_t n = phases[0].size();
    // The library gets one length for all three pointers, so a shorter phase would be read past
    // its end.
    if (phases[1].size() != n || phases[2].size() != n) {
        throw std::invalid_argument("phases of unequal length");
    }
    // Guards the cast to uint32_t below, which would silently cut off a larger length.
    if (n > std::numeric_limits<uint32_t>::max()) {
        throw std::invalid_argument("more than 4294967295 samples per phase");
    }
    // The library wants a valid pointer even for zero samples.
    static const int8_t kNone = 0;
    const auto data = [&](size_t p) { return phases[p].empty() ? &kNone : phases[p].data(); };
    Classified c;
    std::array<Korvane::SignalStat, 3> stats;
    c.result = Korvane::PeakClassifier::ClassifySignal_3Phases(
        data(0), data(1), data(2), static_cast<uint32_t>(n), std::span(c.features), std::span(stats),
        c.positions[0], c.positions[1], c.positions[2], positions);
    c.ok = true;
    return c;
}

// Runs load, classification and format on worker threads and calls emit on the calling thread,
// strictly by index. Rows may finish in any order; the slots put them back in order. A measurement
// that cannot be read or classified still gives a row, while a failure in format or emit ends the
// whole run and is rethrown after the workers are joined.
void ClassifyInOrder(const BatchWork& work)
{
    // Also needed by the clamp below, whose upper bound would be 0, under its lower bound of 1.
    if (work.count == 0) {
        return;
    }
    const auto jobs = static_cast<unsigned>(
        std::clamp<size_t>(work.jobs, 1, std::min<size_t>(work.count, std::numeric_limits<unsigned>::max())));
    // Finished rows wait here for their turn; a worker that would run further
    // ahead of the writer than this waits instead.
    const size_t window = std::max<size_t>(4 * static_cast<size_t>(jobs), 16);
    // Holds one finished row until the calling thread has reached its index.
    struct Slot {
        bool ready = false;
        BatchOutcome outcome;
    };
    // Row i uses slot i % window. With 8 jobs there are 32 slots, with 2 jobs the minimum of 16.
    std::vector<Slot> slots(window);
    std::mutex lock;
    std::condition_variable rowReady;
    std::condition_variable slotFree;
    // The next index to hand out. Like taken, stop, failure and the slots, it is read and changed
    // only under the lock.
    size_t claimed = 0;
    // The number of rows the calling thread has moved out of the slots, which is also the index it
    // needs next.
    size_t taken = 0;
    bool stop = false;
    std::exception_ptr failure;

    // Turns a std::exception into the error text of the row, so one bad file does not end the
    // batch. InputError and bad_alloc must stand before the general handler, which would otherwise
    // take them with a plainer text.
    const auto measure = [&](size_t i, PhaseStorage& storage) {
        Classified c;
        try {
            c = ClassifyPhases(work.load(i, storage), work.positions);
        } catch (const InputError& e) {
            c.error = e.File() + ": " + e.what();
        } catch (const std::bad_alloc&) {
            c.error = "not enough memory";
        } catch (const std::exception& e) {
            c.error = e.what();
        }
        // One measurement per worker at a time.
        for (std::vector<int8_t>& phase : storage) {
            // Swapping with an empty vector gives the memory back at once; clear() would keep it
            // while the row is formatted and while the worker waits for a slot. The views from
            // load end here.
            std::vector<int8_t>().swap(phase);
        }
        return c;
    };

    const auto worker = [&] {
        // Declared before guard, so it is destroyed after it and the sink in use stays valid
        // throughout.
        DropText drop;
        Korvane::ScopedTextSink guard(drop);
        PhaseStorage storage;
        for (;;) {
            size_t i = 0;
            {
                std::unique_lock<std::mutex> lk(lock);
                // A worker may run at most window rows ahead. With window 16 and taken 3, row 18
                // may start and gets slot 2, which row 2 has already left; row 19 would hit the
                // slot of row 3 and has to wait.
                slotFree.wait(lk, [&] { return stop || claimed >= work.count || claimed < taken + window; });
                if (stop || claimed >= work.count) {
                    return;
                }
                // Claimed under the lock, so an index goes to one worker only. Loading and
                // classifying then run unlocked.
                i = claimed++;
            }
            BatchOutcome out;
            try {
                const Classified c = measure(i, storage);
                out.index = i;
                out.ok = c.ok;
                out.result = c.result;
                out.error = c.error;
                // The text is built here, in parallel, so that the calling thread has little more
                // to do than write it.
                out.line = work.format(i, c);
            } catch (...) {
                // Reached when format throws, or on something measure does not catch. The first
                // failure is kept, and both conditions are notified so that neither the workers
                // nor the calling thread sleeps on.
                std::lock_guard<std::mutex> lk(lock);
                if (!failure) {
                    failure = std::current_exception();
                }
                stop = true;
                rowReady.notify_all();
                slotFree.notify_all();
                return;
            }
            {
                std::lock_guard<std::mutex> lk(lock);
                slots[i % window].outcome = std::move(out);
                slots[i % window].ready = true;
            }
            // One notification is enough, since only the calling thread waits for this condition.
            rowReady.notify_one();
        }
    };

    std::vector<std::thread> threads;
    // Must run on each way out once threads exist: destroying a joinable std::thread ends the
    // program, and the workers use this function's locals.
    const auto stopAndJoin = [&] {
        {
            // Set under the lock, as a worker that has just tested its condition but is not yet
            // asleep would otherwise miss the wake-up.
            std::lock_guard<std::mutex> lk(lock);
            stop = true;
        }
        slotFree.notify_all();
        for (std::thread& t : threads) {
            t.join();
        }
    };
    try {
        threads.reserve(jobs);
        for (unsigned t = 0; t < jobs; ++t) {
            threads.emplace_back(worker);
        }
    } catch (...) {
        // Not all threads could be started. Those already running are stopped and joined before
        // the error goes on.
        stopAndJoin();
        throw;
    }

    std::exception_ptr emitFailure;
    for (size_t next = 0; next < work.count; ++next) {
        BatchOutcome out;
        {
            std::unique_lock<std::mutex> lk(lock);
            Slot& slot = slots[next % window];
            // Waits for this very row, even if later ones are ready. If a worker failed, rows that
            // are ready without a gap are still emitted, and the loop ends at the first one
            // missing.
            rowReady.wait(lk, [&] { return stop || slot.ready; });
            if (!slot.ready) {
                break;  // a worker failed
            }
            out = std::move(slot.outcome);
            slot.ready = false;
            // Moved on only after the outcome has left the slot, because this is what permits a
            // worker to reuse it.
            taken = next + 1;
        }
        slotFree.notify_all();
        // emit runs without the lock, so a slow disk does not block workers that have free slots.
        // An exception is held back until the workers have been joined.
        try {
            work.emit(std::move(out));
        } catch (...) {
            emitFailure = std::current_exception();
            break;
        }
    }
    stopAndJoin();
    // A failure of emit takes precedence when a worker failed as well.
    if (emitFailure) {
        std::rethrow_exception(emitFailure);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Builds one line of JSON. A failed row has a null result and an error key, by which
// ReadJsonlResults recognises it.
std::string JsonlRow(const std::string& name, const Classified& c, bool positions)
{
    Json row;
    row["measurement"] = name;
    if (c.ok) {
        row["result"] = ShortestFloat(c.result);
        row["phases"] = PhasesJson(c.features, c.positions, positions);
    } else {
        row["result"] = nullptr;
        row["error"] = c.error;
    }
    return JsonText(row) + "\n";
}

// Gives the columns in the order CsvRow fills them: name, result, five for each of three phases
// and the error make 18, and positions add three more before the error.
std::string CsvHeader(bool positions)
{
    std::string header = "measurement,result";
    for (int p = 1; p <= 3; ++p) {
        const std::string prefix = ",P" + std::to_string(p) + "_";
        for (const char* field : {"N_C", "N_F", "N_p", "N_n", "AvgAbsSize"}) {
            header += prefix + field;
        }
    }
    if (positions) {
        for (int p = 1; p <= 3; ++p) {
            header += ",P" + std::to_string(p) + "_positions";
        }
    }
    return header + ",error\n";
}

// Must stay in step with CsvHeader, since a resumed batch refuses a row with another number of
// fields.
std::string CsvRow(const std::string& name, const Classified& c, bool positions)
{
    std::string row = CsvField(name);
    if (c.ok) {
        row += "," + FloatText(c.result);
        for (const Korvane::FeatureVector_c3p& fv : c.features) {
            for (const uint32_t count : {fv.N_C, fv.N_F, fv.N_p, fv.N_n}) {
                row += ',';
                row += std::to_string(count);
            }
            row += ',';
            row += FloatText(fv.AvgAbsSize);
        }
        if (positions) {
            // One field for each phase, with blanks between the numbers: 12 and 40 give "12 40",
            // and an empty list gives an empty field.
            for (const std::vector<int32_t>& list : c.positions) {
                row += ',';
                for (size_t k = 0; k < list.size(); ++k) {
                    if (k != 0) {
                        row += ' ';
                    }
                    row += std::to_string(list[k]);
                }
            }
        }
        // This comma opens the error column and leaves it empty, the mark of a success.
        row += ",";
    } else {
        // Skips the result, the 15 phase columns and, if present, the three position columns. Of
        // 18 columns, 17 commas lead from the name to the error; of 21, it takes 20.
        row.append(positions ? 20 : 17, ',');
        row += CsvField(c.error);
    }
    return row + "\n";
}

// Reads a table with one measurement per row and a file for each phase. The first record that is
// not blank must be the header; a header alone gives an empty list, and any bad row refuses the
// whole manifest.
std::vector<BatchItem> ParseManifest(std::string_view text, const std::string& baseDir)
{
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);  // a byte-order mark, as spreadsheets write
    }
    const std::vector<CsvRecord> records = ParseCsvRecords(text);
    std::vector<BatchItem> items;
    bool header = false;
    for (const CsvRecord& record : records) {
        if (IsBlank(record)) {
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
            // A relative path counts from the manifest's directory and not from the working
            // directory; an absolute one is used as it is.
            item.files.push_back(path.front() == '/' ? path : JoinPath(baseDir, path));
        }
        items.push_back(std::move(item));
    }
    if (!header) {
        throw FormatError("line 1: the header must be measurement,phase1,phase2,phase3");
    }
    return items;
}

// Keeps the order of the inputs and keeps duplicates, which RunBatch tells apart by counting.
std::vector<BatchItem> ExpandInputs(const std::vector<std::string>& inputs, bool recursive)
{
    std::vector<BatchItem> items;
    for (const std::string& input : inputs) {
        struct stat st {};
        // Directories are tested first, so one named "x.npy" is still listed. When stat fails, the
        // extension decides, and a missing .npy file becomes a failed row instead of ending the
        // batch.
        if (::stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            ListDirectory(input, recursive, items);
            continue;
        }
        const std::string ext = LowerExtension(input);
        if (ext == "npy") {
            items.push_back({input, {input}});  // read, and failing, in its turn
        } else if (ext == "csv") {
            std::vector<BatchItem> rows;
            try {
                rows = ParseManifest(ReadFile(input), DirectoryOf(input));
            } catch (const FormatError& e) {
                // The parser knows only the line, so the manifest's name is added here.
                throw InputError(input, e.what());
            }
            std::move(rows.begin(), rows.end(), std::back_inserter(items));
        } else {
            throw UsageError("each INPUT must be a (3, N) .npy measurement, a .csv manifest or a "
                             "directory, not " + input);
        }
    }
    return items;
}

// Sets up the results file, works out what is left to do, runs it and prints a summary. Returns 0
// when no row failed, else 1; a failure of the batch itself leaves as an exception.
int RunBatch(const BatchOptions& options)
{
    const std::string ext = LowerExtension(options.output);
    if (ext != "jsonl" && ext != "csv") {
        throw UsageError("RESULTS must end in .jsonl or .csv, not " + options.output);
    }
    const ResultsFormat format = ext == "csv" ? ResultsFormat::Csv : ResultsFormat::Jsonl;
    struct stat st {};
    if (::stat(options.output.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        throw InputError(options.output, "is a directory");
    }
    if (::stat(options.output.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw InputError(options.output, "is not a regular file: rows are appended and it is replaced at the end");
    }

    // Done before the results file is opened, so a bad input list neither creates nor empties
    // anything.
    const std::vector<BatchItem> items = ExpandInputs(options.inputs, options.recursive);
    // The name a row stores: JSON replaces bytes that are not UTF-8.
    const auto storedName = [&](const std::string& name) {
        // Applies the same replacement as JsonlRow. A name with a byte that is not UTF-8 would
        // otherwise never match its stored row and would be measured again on each resume.
        return format == ResultsFormat::Jsonl ? Json::parse(JsonText(Json(name))).get<std::string>() : name;
    };

    // An interrupted fresh batch left RESULTS.partial: --resume continues it;
    // else --resume continues RESULTS itself, in place.
    const std::string partial = options.output + ".partial";
    ResultsFile file;
    bool renameAtEnd = true;
    Existing existing;
    if (options.resume) {
        const bool havePartial = ::access(partial.c_str(), F_OK) == 0;
        const bool haveOutput = ::access(options.output.c_str(), F_OK) == 0;
        // A partial file is preferred if there is one. With only RESULTS present, work goes on in
        // that file without a rename; with neither, a new partial file is started.
        renameAtEnd = havePartial || !haveOutput;
        const std::string& path = renameAtEnd ? partial : options.output;
        file.Open(path, false);
        const std::string text = file.ReadAll();
        existing = format == ResultsFormat::Csv ? ReadCsvResults(path, text, options.positions)
                                                : ReadJsonlResults(path, text);
        // The torn tail must go before anything is appended, or the next row would be joined to it
        // on one line.
        if (existing.keepBytes < text.size()) {
            file.Truncate(existing.keepBytes);
        }
    } else {
        // Empties a partial file left by an earlier run. RESULTS itself stays untouched until
        // Finish replaces it.
        file.Open(partial, true);
    }
    // Covers a new file and one whose header was torn, which has just been cut to zero bytes.
    if (format == ResultsFormat::Csv && !existing.hasHeader) {
        file.Append(CsvHeader(options.positions));
    }

    // What is left to do, and the outcomes of the measurements already there.
    std::vector<const BatchItem*> todo;
    // Counts rows by result value; std::greater lists the highest value first in the summary.
    std::map<float, size_t, std::greater<>> results;
    size_t kept = 0;
    size_t failed = 0;
    todo.reserve(items.size());
    // The k-th input of a name is done when RESULTS holds k rows of it.
    std::unordered_map<std::string, size_t> used;
    for (const BatchItem& item : items) {
        if (options.resume) {
            const std::string name = storedName(item.name);
            const auto it = existing.rows.find(name);
            size_t& k = used[name];
            // With a name listed three times and two rows in the file, the first two inputs take
            // those rows and the third is measured.
            if (it != existing.rows.end() && k < it->second.size()) {
                const KeptRow& row = it->second[k++];
                ++kept;
                if (row.ok) {
                    ++results[row.result];
                } else {
                    // A failed row counts as finished, so resuming does not try that measurement
                    // again.
                    ++failed;
                }
                continue;
            }
        }
        // Points into items, which is const and outlives the workers, so the pointers stay valid.
        todo.push_back(&item);
    }

    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    Progress progress(todo.size(), terminal);
    size_t done = 0;

    BatchWork work;
    work.count = todo.size();
    // Zero asks for one worker per hardware thread. hardware_concurrency() may itself return 0,
    // hence the minimum of one.
    work.jobs = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    work.positions = options.positions;
    // Runs on several workers at once and only reads shared data. The views it returns point into
    // the worker's own storage.
    work.load = [&](size_t i, PhaseStorage& storage) -> PhaseViews {
        const BatchItem& item = *todo[i];
        // Both readers refuse more than 4294967295 samples per phase.
        storage = item.files.size() == 1 ? ReadMeasurement(item.files[0])
                                         : ReadPhaseFiles(item.files, options.format);
        return {storage[0], storage[1], storage[2]};
    };
    work.format = [&](size_t i, const Classified& c) {
        return format == ResultsFormat::Csv ? CsvRow(todo[i]->name, c, options.positions)
                                            : JsonlRow(todo[i]->name, c, options.positions);
    };
    // Runs on the calling thread alone, so the file, the counters and the progress bar need no
    // lock.
    work.emit = [&](BatchOutcome&& outcome) {
        // Comes first, so a row counts as done only once it has been written.
        file.Append(outcome.line);
        ++done;
        if (outcome.ok) {
            ++results[outcome.result];
        } else {
            ++failed;
            progress.Clear();
            const std::string& name = todo[outcome.index]->name;
            std::string line = "korvane: error: " + outcome.error;
            // For a single .npy file the error may already begin with the path, which is also the
            // name; the name is added only when it would be missing.
            if (!outcome.error.starts_with(name + ": ")) {
                line += " (measurement " + name + ")";
            }
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        progress.Done(done);
    };
    try {
        ClassifyInOrder(work);
        // Reached only when all rows are written. After an exception the file keeps its rows and
        // its present name, ready for a resume.
        file.Finish(renameAtEnd ? &options.output : nullptr);
    } catch (...) {
        progress.Clear();
        throw;
    }
    progress.Clear();

    const double seconds = progress.Seconds();
    size_t analysed = 0;
    std::string counts;
    // Builds a list such as " (23.0: 4, -1.0: 1)"; the first entry opens the bracket, the later
    // ones bring a comma.
    for (const auto& [value, count] : results) {
        analysed += count;
        counts += counts.empty() ? " (" : ", ";
        counts += FloatText(value) + ": " + std::to_string(count);
    }
    if (!counts.empty()) {
        counts += ")";
    }
    std::string summary = "korvane batch: " + std::to_string(items.size()) + " measurements: " +
                          std::to_string(analysed) + " analysed" + counts + ", " + std::to_string(failed) +
                          " failed; ";
    if (options.resume) {
        summary += std::to_string(kept) + " already in " + options.output + ", ";
    }
    char timing[96];
    // done counts the rows of this run only, so rows kept from an earlier one do not inflate the
    // rate.
    std::snprintf(timing, sizeof timing, "%zu done in %.2f s, %.1f measurements/s", done, seconds,
                  seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0);
    std::fprintf(stderr, "%s%s\n", summary.c_str(), timing);
    // Failures kept from an earlier run count too, so resuming a batch with failed rows still
    // returns 1.
    return failed == 0 ? 0 : 1;
}

}  // namespace korvane_cli
