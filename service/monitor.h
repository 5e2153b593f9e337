// `korvane serve`: the store, the HTTP API and pages, the watch folders and
// the alarms, in one process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api_server.h"
#include "store_url.h"

namespace Korvane::service {

struct MonitorOptions {
    std::string db = std::string(kDefaultStoreUrl);  // a --db value (ParseStoreUrl)
    std::string host = "127.0.0.1";                  // any other than loopback needs tokenFile
    uint16_t port = 8080;                            // 0: a free port (Monitor::Port)
    std::vector<std::filesystem::path> watch;        // watch folders: DIR/ASSET/*.npy
    std::optional<std::string> alarmsFile;           // JSON rules (alarm_rules.h)
    std::optional<std::string> tokenFile;            // the bearer token for every write
    size_t jobs = 0;                                 // classification threads; 0: one per core
    size_t maxBody = kDefaultMaxBody;                // bytes of one request body or file
    uint32_t cycles = 1;                             // power cycles a measurement spans (watch folders, POST default)
    std::optional<std::filesystem::path> moveDone;   // stored files are moved to MOVE_DONE/ASSET/
    std::optional<std::string> onAlarm;              // run with each new alarm's JSON on its input
    /// One line of the service's log (no line end); called from several
    /// threads, one call at a time.
    std::function<void(const std::string&)> log;
};

/// The monitoring service. Every measurement is logged ("stored ...") only
/// after its transaction committed.
///
///     Monitor monitor({.db = "site.db", .watch = {"incoming"}, .log = Print});
///     monitor.Start();   // serves until Stop or destruction
class Monitor {
public:
    /// Opens (creates, migrates) the store and reads the alarm rules and the
    /// token. Throws std::invalid_argument for a bad value (an address that
    /// is not loopback without a token file, a missing watch folder, a bad
    /// alarms file), StoreError when the store cannot be opened.
    explicit Monitor(MonitorOptions options);
    ~Monitor();
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;

    /// Listens, then scans and watches the folders. Returns the port.
    /// Throws std::runtime_error when the address cannot be bound.
    uint16_t Start();

    /// Stops watching and serving; waits for the threads.
    void Stop();

    /// True once the watch folders' start-up scan is done.
    bool Scanned() const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace Korvane::service
