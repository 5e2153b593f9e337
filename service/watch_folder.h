// Watch folders: one sub-folder per asset, each measurement file taken when
// it is closed after writing or renamed in, and at start every file there.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Korvane::service {

/// A file of measurements by its extension (any case): .npy, .parquet,
/// .h5/.hdf5, .cfg/.cff (a COMTRADE record's .dat, written first, is not one).
/// What watch folders and `korvane ingest`'s directories take.
bool IsMeasurementFile(const std::filesystem::path& file);

/// A file found in a watch folder: DIR/ASSET/NAME.npy (or another file of
/// measurements).
struct WatchedFile {
    std::string asset;           // the sub-folder's name, a valid asset name
    std::filesystem::path path;  // the file
};

/// Milliseconds since the epoch of an ISO 8601 time stamp in a file name, as
/// "2026-12-25T12:00:00Z", "2026-12-25T12-00-00.250Z" or "20261225T120000Z"
/// (no zone: UTC), anywhere in the name; nothing when the name holds none.
std::optional<int64_t> TimeInFileName(std::string_view name);

/// Watches folders with inotify. `onFile` runs on the watcher's own thread,
/// one file at a time: first for every file of measurements (IsMeasurementFile) already in an asset
/// folder (so that nothing written while the service was down is missed),
/// then for each file closed after writing or moved in. Sub-folders made
/// later are watched and scanned when they appear. Hidden files, other
/// extensions and sub-folders that are not valid asset names are passed
/// over (`onNote` says so once per folder). Nothing is deleted or moved here.
///
///     WatchFolders watch({"/srv/incoming"}, [&](const WatchedFile& f) { Ingest(f); }, Log);
///     watch.Start();   // ... watch.Stop();
class WatchFolders {
public:
    /// Throws std::invalid_argument when a folder does not exist or is not a
    /// directory.
    WatchFolders(std::vector<std::filesystem::path> folders, std::function<void(const WatchedFile&)> onFile,
                 std::function<void(const std::string&)> onNote);
    ~WatchFolders();
    WatchFolders(const WatchFolders&) = delete;
    WatchFolders& operator=(const WatchFolders&) = delete;

    /// Sets the watches, then scans and watches on a thread of its own.
    /// Throws std::system_error when inotify cannot be set up.
    void Start();

    /// Stops watching after the file at hand; waits for the thread.
    void Stop();

    /// True once the start-up scan has handed over every file it found.
    bool Scanned() const { return mScanned.load(); }

private:
    void Run();
    void AddFolder(const std::filesystem::path& root);
    void AddAsset(const std::filesystem::path& dir, bool scan);
    void Take(const std::string& asset, const std::filesystem::path& path);

    std::vector<std::filesystem::path> mFolders;
    std::function<void(const WatchedFile&)> mOnFile;
    std::function<void(const std::string&)> mOnNote;
    int mInotify = -1;
    int mWake[2] = {-1, -1};
    struct Watch {
        int wd;
        std::filesystem::path dir;
        std::string asset;  // empty for a top folder
    };
    std::vector<Watch> mWatches;
    std::vector<std::filesystem::path> mPendingScan;
    std::atomic<bool> mStop{false};
    std::atomic<bool> mScanned{false};
    std::thread mThread;
};

}  // namespace Korvane::service
