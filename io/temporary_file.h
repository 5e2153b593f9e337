// A new file beside an output, to be renamed over it once complete.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

namespace Korvane::io {

/// Creates DIR/.korvane-XXXXXX (random letters) in the directory of `path`,
/// exclusively, with the permissions the process's umask gives a new file
/// (the umask is only read by the kernel, never changed). Returns the open
/// descriptor and stores the name in `created`; -1 with errno set when the
/// directory does not take a new file.
inline int CreateTemporaryBeside(const std::string& path, std::string& created)
{
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device device;
    std::uniform_int_distribution<int> pick(0, static_cast<int>(sizeof kLetters) - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = dir + ".korvane-";
        for (int i = 0; i < 6; ++i) {
            name += kLetters[pick(device)];
        }
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            created = name;
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    errno = EEXIST;
    return -1;
}

}  // namespace Korvane::io
