#include "output_set.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "error.h"
#include "file_descriptor.h"
#include "formats.h"
#include "paths.h"
#include "standard_streams.h"
#include "temp_files.h"

namespace korvane_cli {

using Korvane::io::InputError;

namespace {

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

std::string Errno()
{
    return ErrnoText(errno);
}

enum class Target { Replace, InPlace, Standard };

}  // namespace

// ---------------------------------------------------------------------------

struct OutputSet::Entry {
    std::string path;                 // as given, for messages
    std::vector<std::string_view> pieces;
    Target target = Target::Replace;
    std::string finalPath;            // what the rename replaces
    std::unique_ptr<TempFile> temp;
    Korvane::io::FileDescriptor special;                       // opened in place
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
        entry->temp = std::make_unique<TempFile>(Korvane::io::ContainingDirectory(entry->finalPath), path);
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
            if (const int error = FlushStandardOutput(); error != 0) {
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
        switch (Korvane::io::FormatOfPath(path)) {
        case Korvane::io::Format::Npy:
            scratch = Korvane::io::NpySignalHeader(samples.size());
            outputs.Add(path, {scratch, bytes});
            return;
        case Korvane::io::Format::Csv:
            scratch = Korvane::io::EncodeCsvSignal(samples);
            outputs.Add(path, {scratch});
            return;
        case Korvane::io::Format::Raw:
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
