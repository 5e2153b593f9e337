// korvane serve and korvane ingest: the command line of the monitoring
// service (service/monitor.h, service/file_ingest.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace korvane_cli {

struct ServeOptions {
    std::optional<std::string> db;  // default: the service's embedded default
    std::string listen = "127.0.0.1:8080";
    std::vector<std::string> watch;
    std::optional<std::string> alarms;
    std::optional<std::string> tokenFile;
    std::optional<std::string> moveDone;
    std::optional<std::string> onAlarm;
    unsigned jobs = 0;  // 0: all cores
    size_t maxBody = 0; // 0: the service's default
    unsigned cycles = 1;  // power cycles a measurement spans
};

struct IngestOptions {
    std::optional<std::string> db;
    std::string asset;
    unsigned jobs = 0;
    unsigned cycles = 1;
    std::vector<std::string> inputs;
};

/// `korvane serve`: serves until SIGINT or SIGTERM, then 0. Throws
/// UsageError for a bad --listen or an option the service refuses, and
/// std::runtime_error when the store cannot be opened or the address bound.
int RunServe(const ServeOptions& options);

/// `korvane ingest`: one line per input on standard output; 0 when every
/// input was stored with a result, 1 when any failed.
int RunIngest(const IngestOptions& options);

}  // namespace korvane_cli
