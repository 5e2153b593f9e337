#include "standard_streams.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "error.h"

namespace korvane_cli {

using Korvane::io::InputError;

namespace {

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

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

}  // namespace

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

int FlushStandardOutput()
{
    errno = 0;
    if (std::fflush(stdout) != 0 && gStdoutError == 0) {
        gStdoutError = errno != 0 ? errno : EIO;
    }
    return gStdoutError;
}

void FinishStandardOutput()
{
    FlushStandardOutput();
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

}  // namespace korvane_cli
