#include "io.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvane_cli {

namespace {

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

std::string Errno()
{
    return ErrnoText(errno);
}

class Fd {
public:
    explicit Fd(int fd = -1) : mFd(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : mFd(other.Release()) {}
    Fd& operator=(Fd&&) = delete;
    int Get() const { return mFd; }
    void Reset(int fd = -1)
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
        mFd = fd;
    }
    int Release()
    {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd;
};

// ---------------------------------------------------------------------------
// Standard descriptors and standard output.

// Descriptors that were closed at start and now hold a placeholder.
bool gPlaceholder[3] = {false, false, false};

int gStdoutError = 0;  // errno of the first failed write to standard output
int gStderrError = 0;  // same for standard error

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The standard descriptor (1 or 2) that already writes to the file `target`,
// or -1. Placeholders of closed descriptors do not count.
int StandardDescriptorFor(const struct stat& target)
{
    for (int fd = 1; fd <= 2; ++fd) {
        struct stat st {};
        if (!gPlaceholder[fd] && ::fstat(fd, &st) == 0 && SameFile(st, target)) {
            return fd;
        }
    }
    return -1;
}

// Writes all of `bytes` to `fd`; the errno of a failure, or 0.
int WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Temporary files, removed by the signal handler.
//
// The table is written only with the cleanup signals blocked, so the handler
// never sees a slot half written; it only reads it.

constexpr size_t kTempSlots = 16;
constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXFSZ};

struct TempSlot {
    volatile sig_atomic_t used;
    char path[PATH_MAX];
};
TempSlot gTempSlots[kTempSlots];

extern "C" void CleanupAndDie(int signal)
{
    const int savedErrno = errno;
    for (TempSlot& slot : gTempSlots) {
        if (slot.used != 0) {
            ::unlink(slot.path);
            slot.used = 0;
        }
    }
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
    errno = savedErrno;
    // Delivered with the default action once the handler returns and the
    // signal is no longer blocked.
    ::raise(signal);
}

class BlockCleanupSignals {
public:
    BlockCleanupSignals()
    {
        sigset_t set;
        sigemptyset(&set);
        for (const int s : kCleanupSignals) {
            sigaddset(&set, s);
        }
        ::pthread_sigmask(SIG_BLOCK, &set, &mOld);
    }
    ~BlockCleanupSignals() { ::pthread_sigmask(SIG_SETMASK, &mOld, nullptr); }
    BlockCleanupSignals(const BlockCleanupSignals&) = delete;
    BlockCleanupSignals& operator=(const BlockCleanupSignals&) = delete;

private:
    sigset_t mOld;
};

// A temporary file ".korvane-XXXXXX" in `dir` (empty for the working
// directory), registered for removal by the signal handler until it is
// renamed into place or removed.
class TempFile {
public:
    TempFile(const std::string& dir, const std::string& output)
    {
        const std::string name = (dir.empty() ? std::string() : dir + "/") + ".korvane-XXXXXX";
        if (name.size() >= PATH_MAX) {
            throw InputError(output, "cannot create a temporary file beside it: " + ErrnoText(ENAMETOOLONG));
        }
        BlockCleanupSignals block;
        for (size_t i = 0; i < kTempSlots; ++i) {
            if (gTempSlots[i].used == 0) {
                mSlot = i;
                break;
            }
        }
        if (mSlot == kTempSlots) {
            throw InputError(output, "cannot create a temporary file beside it: too many at once");
        }
        TempSlot& slot = gTempSlots[mSlot];
        std::memcpy(slot.path, name.c_str(), name.size() + 1);
        mFd.Reset(::mkostemp(slot.path, O_CLOEXEC));
        if (mFd.Get() < 0) {
            const int error = errno;
            mSlot = kTempSlots;
            throw InputError(output, "cannot create a temporary file beside it: " + ErrnoText(error));
        }
        mPath = slot.path;
        slot.used = 1;
    }

    ~TempFile() { Remove(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int Descriptor() const { return mFd.Get(); }
    const std::string& Path() const { return mPath; }
    int Close() { return ::close(mFd.Release()) == 0 ? 0 : errno; }

    // Renames the file over `target`; the errno of a failure, or 0.
    int RenameTo(const std::string& target)
    {
        BlockCleanupSignals block;
        if (::rename(mPath.c_str(), target.c_str()) != 0) {
            return errno;
        }
        gTempSlots[mSlot].used = 0;
        mSlot = kTempSlots;
        return 0;
    }

    void Remove()
    {
        mFd.Reset();
        if (mSlot < kTempSlots) {
            BlockCleanupSignals block;
            ::unlink(mPath.c_str());
            gTempSlots[mSlot].used = 0;
            mSlot = kTempSlots;
        }
    }

private:
    class Fd mFd;
    size_t mSlot = kTempSlots;
    std::string mPath;
};

// Mode of a newly created file: what open(2) with 0666 would give.
mode_t NewFileMode()
{
    BlockCleanupSignals block;  // the umask is process state; keep the window short
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string DirectoryOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return {};
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// ---------------------------------------------------------------------------
// Reading.

constexpr size_t kPiece = size_t{1} << 18;

struct Input {
    Fd fd;
    bool regular = false;
    uint64_t size = 0;  // regular files only
};

Input OpenInput(const std::string& path)
{
    Input in;
    in.fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (in.fd.Get() < 0) {
        throw InputError(path, "cannot open: " + Errno());
    }
    struct stat st {};
    if (::fstat(in.fd.Get(), &st) != 0) {
        throw InputError(path, "cannot read: " + Errno());
    }
    if (S_ISDIR(st.st_mode)) {
        throw InputError(path, "is a directory");
    }
    in.regular = S_ISREG(st.st_mode);
    in.size = in.regular ? static_cast<uint64_t>(st.st_size) : 0;
    return in;
}

// Reads up to `n` bytes, fewer only at the end of the file.
size_t ReadFully(int fd, const std::string& path, char* buffer, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, buffer + got, n - got);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw InputError(path, "cannot read: " + Errno());
        }
        if (r == 0) {
            break;
        }
        got += static_cast<size_t>(r);
    }
    return got;
}

// Feeds the rest of the file to `consume` in pieces.
template <typename Consume>
void ReadPieces(int fd, const std::string& path, Consume&& consume)
{
    const std::unique_ptr<char[]> buffer(new char[kPiece]);
    for (;;) {
        const ssize_t r = ::read(fd, buffer.get(), kPiece);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw InputError(path, "cannot read: " + Errno());
        }
        if (r == 0) {
            return;
        }
        consume(std::string_view(buffer.get(), static_cast<size_t>(r)));
    }
}

bool AtEnd(int fd, const std::string& path)
{
    char byte = 0;
    return ReadFully(fd, path, &byte, 1) == 0;
}

// The bytes of a stream, in blocks mapped from the system so that moving them
// into their final vector returns each block as soon as it is copied: the
// data is held about once.
class StreamBlocks {
public:
    StreamBlocks() = default;
    ~StreamBlocks()
    {
        for (const Block& b : mBlocks) {
            ::munmap(b.data, kBlock);
        }
    }
    StreamBlocks(const StreamBlocks&) = delete;
    StreamBlocks& operator=(const StreamBlocks&) = delete;

    // Reads until the end of the file or until more than `limit` bytes are held.
    void Fill(int fd, const std::string& path, uint64_t limit)
    {
        while (mSize <= limit) {
            if (mBlocks.empty() || mBlocks.back().used == kBlock) {
                void* p = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (p == MAP_FAILED) {
                    throw std::bad_alloc();
                }
                mBlocks.push_back({static_cast<char*>(p), 0});
            }
            Block& b = mBlocks.back();
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock - b.used, limit + 1 - mSize));
            const size_t got = ReadFully(fd, path, b.data + b.used, want);
            b.used += got;
            mSize += got;
            if (got < want) {
                return;
            }
        }
    }

    uint64_t Size() const { return mSize; }

    // Appends the next `n` held bytes to `out`.
    void MoveInto(std::vector<int8_t>& out, uint64_t n)
    {
        out.reserve(out.size() + static_cast<size_t>(n));
        while (n > 0) {
            Block& b = mBlocks.front();
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n, b.used - mOffset));
            out.insert(out.end(), b.data + mOffset, b.data + mOffset + take);
            mOffset += take;
            n -= take;
            if (mOffset == b.used) {
                ::munmap(b.data, kBlock);
                mBlocks.erase(mBlocks.begin());
                mOffset = 0;
            }
        }
    }

private:
    static constexpr size_t kBlock = size_t{1} << 20;
    struct Block {
        char* data;
        size_t used;
    };
    std::vector<Block> mBlocks;
    size_t mOffset = 0;
    uint64_t mSize = 0;
};

std::string TooMany(uint64_t maxSamples, const char* what = "samples")
{
    return "more than " + std::to_string(maxSamples) + " " + what;
}

// Reads `n` bytes of data into each of `rows` (one row for a signal, three
// for a measurement) once the layout is known.
void ReadNpyData(Input& in, const std::string& path, const NpyLayout& layout, uint64_t dataOffset,
                 std::span<std::vector<int8_t>> rows, uint64_t maxSamples)
{
    const uint64_t perRow = layout.count / rows.size();
    if (in.regular) {
        CheckNpyDataSize(layout, in.size >= dataOffset ? in.size - dataOffset : 0);
        if (perRow > maxSamples) {
            throw InputError(path, TooMany(maxSamples, rows.size() == 1 ? "samples" : "samples per phase"));
        }
        uint64_t read = 0;
        for (std::vector<int8_t>& row : rows) {
            row.resize(static_cast<size_t>(perRow));
            const size_t got = ReadFully(in.fd.Get(), path, reinterpret_cast<char*>(row.data()), row.size());
            read += got;
            if (got < row.size()) {
                CheckNpyDataSize(layout, read);  // the file shrank while being read
            }
        }
        if (!AtEnd(in.fd.Get(), path)) {
            CheckNpyDataSize(layout, read, true);  // it grew
        }
        return;
    }
    if (perRow > maxSamples) {
        throw InputError(path, TooMany(maxSamples, rows.size() == 1 ? "samples" : "samples per phase"));
    }
    StreamBlocks blocks;
    blocks.Fill(in.fd.Get(), path, layout.count);
    CheckNpyDataSize(layout, blocks.Size(), blocks.Size() > layout.count);
    for (std::vector<int8_t>& row : rows) {
        blocks.MoveInto(row, perRow);
    }
}

// The layout of a .npy file from its first bytes; `dataOffset` gets where its
// data starts.
NpyLayout ReadNpyLayout(Input& in, const std::string& path, bool measurement, uint64_t& dataOffset)
{
    std::string head(12, '\0');
    size_t got = ReadFully(in.fd.Get(), path, head.data(), 8);
    if (got == 8 && head.compare(0, 6, "\x93NUMPY") == 0) {
        const size_t width = head[6] == 1 ? 2 : 4;
        got += ReadFully(in.fd.Get(), path, head.data() + 8, width);
    }
    head.resize(got);
    const NpyPreamble preamble = ParseNpyPreamble(head);
    std::string dictionary(preamble.headerLength, '\0');
    const size_t present = ReadFully(in.fd.Get(), path, dictionary.data(), dictionary.size());
    if (present < dictionary.size()) {
        throw FormatError("truncated .npy header: " + std::to_string(preamble.headerLength) +
                          " bytes announced, " + std::to_string(present) + " present");
    }
    dataOffset = preamble.headerStart + preamble.headerLength;
    return ParseNpyHeader(dictionary, measurement);
}

template <typename Read>
auto Reading(const std::string& path, Read&& read)
{
    try {
        return read();
    } catch (const FormatError& e) {
        throw InputError(path, e.what());
    } catch (const std::bad_alloc&) {
        throw InputError(path, "not enough memory to read it");
    }
}

// ---------------------------------------------------------------------------
// Writing.

enum class Target { Replace, InPlace, Standard };

}  // namespace

// ---------------------------------------------------------------------------

void GuardStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // Opened the other way round, so that using it fails as before.
        const int placeholder = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (placeholder < 0) {
            std::_Exit(1);  // the process cannot be made safe; nothing can be reported
        }
        if (placeholder != fd) {  // not expected: lower ones are open by now
            ::dup2(placeholder, fd);
            ::close(placeholder);
        }
        gPlaceholder[fd] = true;
    }
}

void InstallSignalCleanup()
{
    for (const int s : kCleanupSignals) {
        struct sigaction old {};
        if (::sigaction(s, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = CleanupAndDie;
        sigemptyset(&action.sa_mask);
        for (const int other : kCleanupSignals) {
            sigaddset(&action.sa_mask, other);  // one cleanup at a time
        }
        ::sigaction(s, &action, nullptr);
    }
}

void WriteStandardOutput(std::string_view text)
{
    if (gStdoutError != 0 || text.empty()) {
        return;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        gStdoutError = errno != 0 ? errno : EIO;
    }
}

void WriteStandardError(std::string_view text)
{
    if (gStderrError != 0 || text.empty()) {
        return;
    }
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size() || std::fflush(stderr) != 0) {
        gStderrError = errno != 0 ? errno : EIO;
    }
}

namespace {

// Flushes standard output; the errno of its first failure, or 0.
int StandardOutputError()
{
    errno = 0;
    if (std::fflush(stdout) != 0 && gStdoutError == 0) {
        gStdoutError = errno != 0 ? errno : EIO;
    }
    return gStdoutError;
}

}  // namespace

void FinishStandardOutput()
{
    StandardOutputError();
    if (gStdoutError == 0 && std::ferror(stdout) != 0) {
        gStdoutError = EIO;  // a write made around WriteStandardOutput
    }
    if (std::fclose(stdout) != 0 && gStdoutError == 0) {
        gStdoutError = errno != 0 ? errno : EIO;
    }
    if (gStdoutError != 0) {
        throw InputError("-", "cannot write: " + ErrnoText(gStdoutError));
    }
    if (gStderrError != 0) {
        throw InputError("-", "cannot write to standard error: " + ErrnoText(gStderrError));
    }
}

std::string LowerExtension(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return {};
    }
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return ext;
}

std::string JoinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty() || dir.back() == '/') {
        return dir + name;
    }
    return dir + "/" + name;
}

Format FormatOfPath(const std::string& path)
{
    const std::string ext = LowerExtension(path);
    if (ext == "npy") {
        return Format::Npy;
    }
    if (ext == "csv" || ext == "txt") {
        return Format::Csv;
    }
    return Format::Raw;
}

std::string ReadFile(const std::string& path, uint64_t limit)
{
    return Reading(path, [&] {
        Input in = OpenInput(path);
        if (in.regular && in.size > limit) {
            throw InputError(path, TooMany(limit, "bytes"));
        }
        std::string contents;
        contents.reserve(static_cast<size_t>(in.size));
        ReadPieces(in.fd.Get(), path, [&](std::string_view piece) {
            if (piece.size() > limit - contents.size()) {
                throw InputError(path, TooMany(limit, "bytes"));
            }
            contents.append(piece);
        });
        return contents;
    });
}

std::vector<int8_t> ReadSignal(const std::string& path, Format format, uint64_t maxSamples)
{
    return Reading(path, [&] {
        Input in = OpenInput(path);
        std::vector<int8_t> samples;
        switch (format) {
        case Format::Npy: {
            uint64_t dataOffset = 0;
            const NpyLayout layout = ReadNpyLayout(in, path, false, dataOffset);
            ReadNpyData(in, path, layout, dataOffset, std::span(&samples, 1), maxSamples);
            return samples;
        }
        case Format::Csv: {
            CsvSignalParser parser;
            if (in.regular) {
                // At most one sample every two bytes; the room is only reserved, not touched.
                parser.Reserve(static_cast<size_t>(std::min<uint64_t>(in.size / 2 + 1, maxSamples)));
            }
            ReadPieces(in.fd.Get(), path, [&](std::string_view piece) {
                parser.Feed(piece);
                if (parser.Count() > maxSamples) {
                    throw InputError(path, TooMany(maxSamples));
                }
            });
            samples = parser.Finish();
            if (samples.size() > maxSamples) {
                throw InputError(path, TooMany(maxSamples));
            }
            return samples;
        }
        case Format::Raw:
            break;
        }
        if (in.regular) {
            if (in.size > maxSamples) {
                throw InputError(path, TooMany(maxSamples));
            }
            samples.reserve(static_cast<size_t>(in.size));
            ReadPieces(in.fd.Get(), path, [&](std::string_view piece) {
                if (piece.size() > maxSamples - samples.size()) {
                    throw InputError(path, TooMany(maxSamples));  // it grew
                }
                samples.insert(samples.end(), piece.begin(), piece.end());
            });
            return samples;
        }
        StreamBlocks blocks;
        blocks.Fill(in.fd.Get(), path, maxSamples);
        if (blocks.Size() > maxSamples) {
            throw InputError(path, TooMany(maxSamples));
        }
        blocks.MoveInto(samples, blocks.Size());
        return samples;
    });
}

std::array<std::vector<int8_t>, 3> ReadMeasurement(const std::string& path, uint64_t maxSamples)
{
    return Reading(path, [&] {
        Input in = OpenInput(path);
        uint64_t dataOffset = 0;
        const NpyLayout layout = ReadNpyLayout(in, path, true, dataOffset);
        std::array<std::vector<int8_t>, 3> phases;
        ReadNpyData(in, path, layout, dataOffset, std::span(phases), maxSamples);
        return phases;
    });
}

std::array<std::vector<int8_t>, 3> ReadPhaseFiles(const std::vector<std::string>& files,
                                                  const std::optional<Format>& format, uint64_t maxSamples)
{
    std::array<std::vector<int8_t>, 3> phases;
    for (size_t p = 0; p < 3; ++p) {
        phases[p] = ReadSignal(files[p], format ? *format : FormatOfPath(files[p]), maxSamples);
    }
    for (size_t p = 1; p < 3; ++p) {
        if (phases[p].size() != phases[0].size()) {
            throw InputError(files[p], std::to_string(phases[p].size()) + " samples, but " + files[0] +
                                           " has " + std::to_string(phases[0].size()));
        }
    }
    return phases;
}

std::vector<PeakLine> ReadPeakFile(const std::string& path, size_t keep)
{
    return Reading(path, [&] {
        Input in = OpenInput(path);
        PeakFileParser parser(keep);
        ReadPieces(in.fd.Get(), path, [&](std::string_view piece) { parser.Feed(piece); });
        parser.Finish();
        return parser.Peaks();
    });
}

// ---------------------------------------------------------------------------

struct OutputSet::Entry {
    std::string path;                 // as given, for messages
    std::vector<std::string_view> pieces;
    Target target = Target::Replace;
    std::string finalPath;            // what the rename replaces
    std::unique_ptr<TempFile> temp;
    Fd special;                       // opened in place
    int standardFd = -1;
};

OutputSet::OutputSet() = default;
OutputSet::~OutputSet() = default;  // TempFile removes what was not renamed

namespace {

// Opens a socket file for writing as a stream client.
int ConnectSocket(const std::string& path)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int WritePieces(int fd, const std::vector<std::string_view>& pieces)
{
    for (const std::string_view piece : pieces) {
        if (const int error = WriteAll(fd, piece); error != 0) {
            return error;
        }
    }
    return 0;
}

}  // namespace

void OutputSet::Add(const std::string& path, std::vector<std::string_view> pieces)
{
    auto entry = std::make_unique<Entry>();
    entry->path = path;
    entry->pieces = std::move(pieces);
    if (path == "-") {
        entry->target = Target::Standard;
        entry->standardFd = 1;
        mEntries.push_back(std::move(entry));
        return;
    }

    struct stat link {};
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &link) == 0;
    if (!exists && errno != ENOENT) {
        throw InputError(path, "cannot write: " + Errno());
    }
    if (exists && ::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            throw InputError(path, "is a symbolic link to nothing; not replaced");
        }
        throw InputError(path, "cannot write: " + Errno());
    }
    if (exists && S_ISDIR(st.st_mode)) {
        throw InputError(path, "is a directory");
    }
    if (exists && S_ISBLK(st.st_mode)) {
        throw InputError(path, "is a block device; not written");
    }
    if (exists && (entry->standardFd = StandardDescriptorFor(st)) >= 0) {
        entry->target = Target::Standard;
    } else if (exists && !S_ISREG(st.st_mode)) {
        entry->target = Target::InPlace;
        // No O_CREAT: whatever the name now is, nothing is created in its place.
        entry->special.Reset(S_ISSOCK(st.st_mode) ? ConnectSocket(path)
                                                  : ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC));
        if (entry->special.Get() < 0) {
            throw InputError(path, "cannot open: " + Errno());
        }
        struct stat opened {};
        if (::fstat(entry->special.Get(), &opened) != 0 || S_ISREG(opened.st_mode) || S_ISDIR(opened.st_mode)) {
            throw InputError(path, "changed while it was being opened");
        }
    } else {
        entry->target = Target::Replace;
        entry->finalPath = path;
        if (exists && S_ISLNK(link.st_mode)) {
            // Replace the file the link leads to, and keep the link.
            char resolved[PATH_MAX];
            if (::realpath(path.c_str(), resolved) == nullptr) {
                throw InputError(path, "cannot write: " + Errno());
            }
            entry->finalPath = resolved;
        }
        entry->temp = std::make_unique<TempFile>(DirectoryOf(entry->finalPath), path);
        const int fd = entry->temp->Descriptor();
        if (const int error = WritePieces(fd, entry->pieces); error != 0) {
            throw InputError(path, "cannot write: " + ErrnoText(error));
        }
        mode_t mode = NewFileMode();
        if (exists) {
            mode = st.st_mode & 07777;
            // Owner and group where the process may set them (as root); a
            // user may still give the file the old group if a member of it.
            if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
                (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
            }
        }
        if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) {
            throw InputError(path, "cannot write: " + Errno());
        }
        if (const int error = entry->temp->Close(); error != 0) {
            throw InputError(path, "cannot write: " + ErrnoText(error));
        }
    }
    mEntries.push_back(std::move(entry));
}

void OutputSet::Commit()
{
    for (const auto& entry : mEntries) {
        if (entry->target == Target::InPlace) {
            const int error = WritePieces(entry->special.Get(), entry->pieces);
            const int fd = entry->special.Release();
            if (error != 0) {
                ::close(fd);
                throw InputError(entry->path, "cannot write: " + ErrnoText(error));
            }
            if (::close(fd) != 0) {
                throw InputError(entry->path, "cannot write: " + Errno());
            }
        } else if (entry->target == Target::Standard && entry->standardFd == 1) {
            for (const std::string_view piece : entry->pieces) {
                WriteStandardOutput(piece);
            }
            if (const int error = StandardOutputError(); error != 0) {
                throw InputError(entry->path, "cannot write: " + ErrnoText(error));
            }
        } else if (entry->target == Target::Standard) {
            if (const int error = WritePieces(entry->standardFd, entry->pieces); error != 0) {
                throw InputError(entry->path, "cannot write: " + ErrnoText(error));
            }
        }
    }
    for (const auto& entry : mEntries) {
        if (entry->target == Target::Replace) {
            if (const int error = entry->temp->RenameTo(entry->finalPath); error != 0) {
                throw InputError(entry->path, "cannot replace: " + ErrnoText(error));
            }
        }
    }
    mEntries.clear();
}

void AddSignal(OutputSet& outputs, const std::string& path, std::span<const int8_t> samples,
               std::string& scratch)
{
    const std::string_view bytes(reinterpret_cast<const char*>(samples.data()), samples.size());
    try {
        switch (FormatOfPath(path)) {
        case Format::Npy:
            scratch = NpySignalHeader(samples.size());
            outputs.Add(path, {scratch, bytes});
            return;
        case Format::Csv:
            scratch = EncodeCsvSignal(samples);
            outputs.Add(path, {scratch});
            return;
        case Format::Raw:
            break;
        }
    } catch (const std::bad_alloc&) {
        throw InputError(path, "not enough memory to write it");
    }
    outputs.Add(path, {bytes});
}

void WriteSignal(const std::string& path, std::span<const int8_t> samples)
{
    OutputSet outputs;
    std::string scratch;
    AddSignal(outputs, path, samples, scratch);
    outputs.Commit();
}

}  // namespace korvane_cli
