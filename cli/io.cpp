#include "io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "formats.h"

namespace korvane_cli {

namespace {

std::string Errno()
{
    return std::strerror(errno);
}

class Fd {
public:
    explicit Fd(int fd) : mFd(fd) {}
    ~Fd()
    {
        if (mFd >= 0) {
            ::close(mFd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return mFd; }
    int Release()
    {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd;
};

// Mode of a newly created file: what open(2) with 0666 would give.
mode_t NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

}  // namespace

Format FormatOfPath(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return Format::Raw;
    }
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    if (ext == "npy") {
        return Format::Npy;
    }
    if (ext == "csv" || ext == "txt") {
        return Format::Csv;
    }
    return Format::Raw;
}

std::string ReadFile(const std::string& path)
{
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.Get() < 0) {
        throw InputError(path, "cannot open: " + Errno());
    }
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) {
        throw InputError(path, "cannot read: " + Errno());
    }
    if (S_ISDIR(st.st_mode)) {
        throw InputError(path, "is a directory");
    }
    std::string contents;
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        contents.reserve(static_cast<size_t>(st.st_size));
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw InputError(path, "cannot read: " + Errno());
        }
        if (n == 0) {
            break;
        }
        contents.append(buffer, static_cast<size_t>(n));
    }
    return contents;
}

std::vector<int8_t> ReadSignal(const std::string& path, Format format)
{
    const std::string bytes = ReadFile(path);
    try {
        switch (format) {
        case Format::Npy:
            return ParseNpySignal(bytes);
        case Format::Csv:
            return ParseCsvSignal(bytes);
        case Format::Raw:
            break;
        }
    } catch (const FormatError& e) {
        throw InputError(path, e.what());
    }
    std::vector<int8_t> samples(bytes.size());
    if (!bytes.empty()) {
        std::memcpy(samples.data(), bytes.data(), bytes.size());
    }
    return samples;
}

std::array<std::vector<int8_t>, 3> ReadMeasurement(const std::string& path)
{
    const std::string bytes = ReadFile(path);
    try {
        return ParseNpyMeasurement(bytes);
    } catch (const FormatError& e) {
        throw InputError(path, e.what());
    }
}

void WriteFileAtomic(const std::string& path, const std::string& contents)
{
    struct stat target {};
    mode_t mode = NewFileMode();
    if (::stat(path.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode)) {
            throw InputError(path, "is a directory");
        }
        mode = target.st_mode & 07777;
    }

    std::string temp = path + ".tmp.XXXXXX";
    Fd fd(::mkstemp(temp.data()));
    if (fd.Get() < 0) {
        throw InputError(path, "cannot create a temporary file beside it: " + Errno());
    }
    bool done = false;
    struct Cleanup {
        const std::string& name;
        const bool& done;
        ~Cleanup()
        {
            if (!done) {
                ::unlink(name.c_str());
            }
        }
    } cleanup{temp, done};

    size_t written = 0;
    while (written < contents.size()) {
        const ssize_t n = ::write(fd.Get(), contents.data() + written, contents.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw InputError(path, "cannot write: " + Errno());
        }
        written += static_cast<size_t>(n);
    }
    if (::fchmod(fd.Get(), mode) != 0 || ::fsync(fd.Get()) != 0) {
        throw InputError(path, "cannot write: " + Errno());
    }
    if (::close(fd.Release()) != 0) {
        throw InputError(path, "cannot write: " + Errno());
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        throw InputError(path, "cannot replace: " + Errno());
    }
    done = true;
}

void WriteSignal(const std::string& path, std::span<const int8_t> samples)
{
    switch (FormatOfPath(path)) {
    case Format::Npy:
        WriteFileAtomic(path, EncodeNpySignal(samples));
        return;
    case Format::Csv:
        WriteFileAtomic(path, EncodeCsvSignal(samples));
        return;
    case Format::Raw:
        break;
    }
    WriteFileAtomic(path, std::string(samples.begin(), samples.end()));
}

}  // namespace korvane_cli
