#include "watch_folder.h"


#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "measurement_formats.h"
#include "measurement_row.h"

namespace Korvane::service {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Matches "YYYY-MM-DD" or "YYYYMMDD" at `at`; fills the normal form.
bool DatePart(std::string_view s, size_t& at, std::string& out)
{
    if (at + 8 <= s.size() && std::all_of(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(at + 8), IsDigit)) {
        out = std::string(s.substr(at, 4)) + "-" + std::string(s.substr(at + 4, 2)) + "-" + std::string(s.substr(at + 6, 2));
        at += 8;
        return true;
    }
    if (at + 10 <= s.size() && IsDigit(s[at]) && IsDigit(s[at + 1]) && IsDigit(s[at + 2]) && IsDigit(s[at + 3]) &&
        s[at + 4] == '-' && IsDigit(s[at + 5]) && IsDigit(s[at + 6]) && s[at + 7] == '-' && IsDigit(s[at + 8]) &&
        IsDigit(s[at + 9])) {
        out = std::string(s.substr(at, 10));
        at += 10;
        return true;
    }
    return false;
}

// Matches "HH:MM:SS", "HH-MM-SS" or "HHMMSS" at `at`.
bool TimePart(std::string_view s, size_t& at, std::string& out)
{
    auto two = [&](size_t i) { return i + 2 <= s.size() && IsDigit(s[i]) && IsDigit(s[i + 1]); };
    if (two(at) && at + 2 < s.size() && (s[at + 2] == ':' || s[at + 2] == '-') && two(at + 3) &&
        at + 5 < s.size() && s[at + 5] == s[at + 2] && two(at + 6)) {
        out = std::string(s.substr(at, 2)) + ":" + std::string(s.substr(at + 3, 2)) + ":" + std::string(s.substr(at + 6, 2));
        at += 8;
        return true;
    }
    if (two(at) && two(at + 2) && two(at + 4)) {
        out = std::string(s.substr(at, 2)) + ":" + std::string(s.substr(at + 2, 2)) + ":" + std::string(s.substr(at + 4, 2));
        at += 6;
        return true;
    }
    return false;
}

}  // namespace

std::optional<int64_t> TimeInFileName(std::string_view name)
{
    for (size_t start = 0; start < name.size(); ++start) {
        if (!IsDigit(name[start]) || (start > 0 && IsDigit(name[start - 1]))) {
            continue;
        }
        size_t at = start;
        std::string date, time;
        if (!DatePart(name, at, date) || at >= name.size() || (name[at] != 'T' && name[at] != 't' && name[at] != '_')) {
            continue;
        }
        ++at;
        if (!TimePart(name, at, time)) {
            continue;
        }
        std::string text = date + "T" + time;
        if (at + 1 < name.size() && name[at] == '.' && IsDigit(name[at + 1])) {
            size_t end = at + 1;
            while (end < name.size() && IsDigit(name[end]) && end - at <= 9) {
                ++end;
            }
            text += name.substr(at, end - at);
            at = end;
        }
        if (at < name.size() && (name[at] == 'Z' || name[at] == 'z')) {
            ++at;
        }
        if (at < name.size() && IsDigit(name[at])) {
            continue;
        }
        if (std::optional<int64_t> ms = ParseIsoTime(text + "Z")) {
            return ms;
        }
    }
    return std::nullopt;
}

WatchFolders::WatchFolders(std::vector<std::filesystem::path> folders, std::function<void(const WatchedFile&)> onFile,
                           std::function<void(const std::string&)> onNote)
    : mFolders(std::move(folders)), mOnFile(std::move(onFile)), mOnNote(std::move(onNote))
{
    for (const auto& f : mFolders) {
        std::error_code ec;
        if (!std::filesystem::is_directory(f, ec)) {
            throw std::invalid_argument(f.string() + ": the watch folder is not a directory");
        }
    }
}

WatchFolders::~WatchFolders()
{
    Stop();
    for (int fd : {mInotify, mWake[0], mWake[1]}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

void WatchFolders::Start()
{
    if (mThread.joinable()) {
        return;
    }
    mInotify = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (mInotify < 0 || ::pipe2(mWake, O_NONBLOCK | O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "inotify");
    }
    // Watches first, then the scan: a file written in between is seen twice
    // at worst, and the store keeps it once.
    for (const auto& f : mFolders) {
        AddFolder(f);
    }
    mThread = std::thread([this] { Run(); });
}

void WatchFolders::Stop()
{
    if (!mThread.joinable()) {
        return;
    }
    mStop = true;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(mWake[1], &byte, 1);
    mThread.join();
}

void WatchFolders::AddFolder(const std::filesystem::path& root)
{
    const int wd = ::inotify_add_watch(mInotify, root.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
    if (wd < 0) {
        throw std::system_error(errno, std::generic_category(), root.string() + ": cannot watch");
    }
    mWatches.push_back({wd, root, {}});
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
        if (entry.is_directory(ec)) {
            AddAsset(entry.path(), true);
        }
    }
}

void WatchFolders::AddAsset(const std::filesystem::path& dir, bool scan)
{
    const std::string asset = dir.filename().string();
    if (!IsValidAssetName(asset) || asset.front() == '.') {
        mOnNote(dir.string() + ": not watched: asset folders are named with 1 to 128 characters of "
                               "A-Z a-z 0-9 . _ - (not starting with a dot)");
        return;
    }
    const int wd = ::inotify_add_watch(mInotify, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_ONLYDIR);
    if (wd < 0) {
        mOnNote(dir.string() + ": cannot watch: " + std::generic_category().message(errno));
        return;
    }
    for (const Watch& w : mWatches) {
        if (w.wd == wd) {
            return;  // already watched
        }
    }
    mWatches.push_back({wd, dir, asset});
    if (scan) {
        mPendingScan.push_back(dir);
    }
}

bool IsMeasurementFile(const std::filesystem::path& file)
{
    return io::FindMeasurementFormat(file.string()) != nullptr;
}

void WatchFolders::Take(const std::string& asset, const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    if (name.empty() || name.front() == '.' || !IsMeasurementFile(path)) {
        return;
    }
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        return;
    }
    mOnFile({asset, path});
}

void WatchFolders::Run()
{
    auto scanPending = [this] {
        while (!mPendingScan.empty() && !mStop) {
            const std::filesystem::path dir = mPendingScan.front();
            mPendingScan.erase(mPendingScan.begin());
            std::vector<std::filesystem::path> files;
            std::error_code ec;
            for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
                files.push_back(entry.path());
            }
            std::sort(files.begin(), files.end());  // a stable order: by name
            for (const auto& f : files) {
                if (mStop) {
                    return;
                }
                Take(dir.filename().string(), f);
            }
        }
    };
    scanPending();
    mScanned = true;
    alignas(inotify_event) char buffer[64 * 1024];
    while (!mStop) {
        pollfd fds[2] = {{mInotify, POLLIN, 0}, {mWake[0], POLLIN, 0}};
        if (::poll(fds, 2, 1000) <= 0 || mStop) {
            continue;
        }
        const ssize_t n = ::read(mInotify, buffer, sizeof buffer);
        if (n <= 0) {
            continue;
        }
        for (ssize_t at = 0; at < n && !mStop;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                // Events were lost: scan every asset folder again.
                mOnNote("too many file events at once: scanning the watch folders again");
                for (const Watch& w : mWatches) {
                    if (!w.asset.empty()) {
                        mPendingScan.push_back(w.dir);
                    }
                }
                continue;
            }
            const auto w = std::find_if(mWatches.begin(), mWatches.end(), [&](const Watch& x) { return x.wd == e->wd; });
            if (w == mWatches.end() || e->len == 0) {
                continue;
            }
            const std::filesystem::path path = w->dir / e->name;
            if (w->asset.empty()) {
                if (e->mask & IN_ISDIR) {
                    const std::filesystem::path dir = path;
                    AddAsset(dir, true);
                }
            } else if (!(e->mask & IN_ISDIR)) {
                const std::string asset = w->asset;
                Take(asset, path);
            }
        }
        scanPending();
    }
}

}  // namespace Korvane::service
