#include "temp_files.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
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
// Temporary files, removed by the signal handler.
//
// The table is written only with the cleanup signals blocked, so the handler
// never sees a slot half written; it only reads it.

constexpr int kCleanupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGTERM, SIGXFSZ};

struct TempSlot {
    volatile sig_atomic_t used;
    char path[PATH_MAX];
};
TempSlot gTempSlots[TempFile::kSlots];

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

}  // namespace

TempFile::TempFile(const std::string& dir, const std::string& output)
{
    const std::string name = (dir.empty() ? std::string() : dir + "/") + ".korvane-XXXXXX";
    if (name.size() >= PATH_MAX) {
        throw InputError(output, "cannot create a temporary file beside it: " + ErrnoText(ENAMETOOLONG));
    }
    BlockCleanupSignals block;
    for (size_t i = 0; i < kSlots; ++i) {
        if (gTempSlots[i].used == 0) {
            mSlot = i;
            break;
        }
    }
    if (mSlot == kSlots) {
        throw InputError(output, "cannot create a temporary file beside it: too many at once");
    }
    TempSlot& slot = gTempSlots[mSlot];
    std::memcpy(slot.path, name.c_str(), name.size() + 1);
    mFd.Reset(::mkostemp(slot.path, O_CLOEXEC));
    if (mFd.Get() < 0) {
        const int error = errno;
        mSlot = kSlots;
        throw InputError(output, "cannot create a temporary file beside it: " + ErrnoText(error));
    }
    mPath = slot.path;
    slot.used = 1;
}

int TempFile::RenameTo(const std::string& target)
{
    BlockCleanupSignals block;
    if (::rename(mPath.c_str(), target.c_str()) != 0) {
        return errno;
    }
    gTempSlots[mSlot].used = 0;
    mSlot = kSlots;
    return 0;
}

void TempFile::Remove()
{
    mFd.Reset();
    if (mSlot < kSlots) {
        BlockCleanupSignals block;
        ::unlink(mPath.c_str());
        gTempSlots[mSlot].used = 0;
        mSlot = kSlots;
    }
}

mode_t NewFileMode()
{
    BlockCleanupSignals block;  // the umask is process state; keep the window short
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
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

}  // namespace korvane_cli
