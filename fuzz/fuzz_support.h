// Helpers shared by the fuzz targets: a check that stops the run with a
// message, and the redirection of the libraries' standard output.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Keeps coverage tracing and the sanitizers out of the targets' own loops
// (input expansion, reference computations): instrumenting them costs most of
// the run time and guides the fuzzer toward nothing in the libraries.
#define FUZZ_UNINSTRUMENTED __attribute__((no_sanitize("coverage", "address", "undefined")))

namespace korvane_fuzz {

[[noreturn]] inline void CheckFailed(const char* expr, const char* file, int line)
{
    std::fflush(stdout);
    std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", file, line, expr);
    std::fflush(stderr);
    std::abort();
}

#define FUZZ_CHECK(cond) \
    ((cond) ? static_cast<void>(0) : ::korvane_fuzz::CheckFailed(#cond, __FILE__, __LINE__))

/// The libraries print their diagnostic lines to stdout; at fuzzing speed that
/// text is only noise. KORVANE_FUZZ_STDOUT=1 keeps it, for replaying one input.
inline void DiscardStdout()
{
    const char* keep = std::getenv("KORVANE_FUZZ_STDOUT");
    if (keep != nullptr && std::strcmp(keep, "1") == 0) {
        return;
    }
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::perror("freopen /dev/null");
        std::abort();
    }
}

/// Sends stdout to an in-memory file so that a target can read back what one
/// operation printed.
class StdoutCapture {
public:
    StdoutCapture()
    {
        std::fflush(stdout);
        mFd = memfd_create("korvane-fuzz-stdout", 0);
        if (mFd < 0 || dup2(mFd, STDOUT_FILENO) < 0) {
            std::perror("stdout capture");
            std::abort();
        }
    }

    /// Empties the capture.
    void Begin()
    {
        std::fflush(stdout);
        if (ftruncate(STDOUT_FILENO, 0) != 0 || lseek(STDOUT_FILENO, 0, SEEK_SET) != 0) {
            std::abort();
        }
    }

    /// Everything printed since Begin().
    std::string End()
    {
        std::fflush(stdout);
        const off_t size = lseek(STDOUT_FILENO, 0, SEEK_CUR);
        std::string text(static_cast<size_t>(size), '\0');
        if (size > 0 && pread(mFd, text.data(), text.size(), 0) != size) {
            std::abort();
        }
        return text;
    }

private:
    int mFd = -1;
};

}  // namespace korvane_fuzz
