// Temporary files that a fatal signal removes: outputs are written beside
// their target under a temporary name and renamed into place once complete.
#pragma once

#include <cstddef>
#include <string>
#include <cerrno>
#include <sys/types.h>
#include <unistd.h>

#include "file_descriptor.h"

namespace korvane_cli {

/// Makes HUP, INT, QUIT, PIPE, TERM and XFSZ remove every temporary file the
/// tool has created before the process dies of the signal as it would have
/// without the handler. A signal ignored at start stays ignored. First thing
/// in main, after GuardStandardDescriptors.
void InstallSignalCleanup();

/// A temporary file ".korvane-XXXXXX" in `dir` (empty for the working
/// directory), registered for removal by the signal handler until it is
/// renamed into place or removed. At most 16 exist at once.
///
///     TempFile temp(ContainingDirectory(target), target);
///     write(temp.Descriptor(), ...);
///     temp.Close();
///     temp.RenameTo(target);
class TempFile {
public:
    /// Throws InputError naming `output` when the file cannot be created.
    TempFile(const std::string& dir, const std::string& output);
    ~TempFile() { Remove(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int Descriptor() const { return mFd.Get(); }
    const std::string& Path() const { return mPath; }
    /// Closes the descriptor; the errno of a failure, or 0.
    int Close() { return ::close(mFd.Release()) == 0 ? 0 : errno; }

    /// Renames the file over `target`; the errno of a failure, or 0.
    int RenameTo(const std::string& target);

    /// Closes and removes the file unless it was renamed.
    void Remove();

    static constexpr size_t kSlots = 16;

private:
    Korvane::io::FileDescriptor mFd;
    size_t mSlot = kSlots;
    std::string mPath;
};

/// Mode of a newly created file: what open(2) with 0666 would give.
mode_t NewFileMode();

}  // namespace korvane_cli
