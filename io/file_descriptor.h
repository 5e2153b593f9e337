// An open file descriptor that closes itself.
#pragma once

#include <unistd.h>

namespace Korvane::io {

/// Owns one descriptor (or none, -1) and closes it when destroyed or reset.
///
///     FileDescriptor fd(::open(path, O_RDONLY | O_CLOEXEC));
///     if (fd.Get() < 0) { ... }
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : mFd(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    FileDescriptor(FileDescriptor&& other) noexcept : mFd(other.Release()) {}
    FileDescriptor& operator=(FileDescriptor&&) = delete;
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

}  // namespace Korvane::io
