#include "serve_command.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>

#include "file_ingest.h"
#include "monitor.h"
#include "progress.h"
#include "result_rows.h"
#include "standard_streams.h"
#include "store.h"
#include "usage_error.h"
#include "watch_folder.h"

namespace korvane_cli {

namespace {

namespace svc = Korvane::service;

// "HOST:PORT", "[V6]:PORT" or ":PORT" (loopback).
std::pair<std::string, uint16_t> ParseListen(const std::string& text)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos) {
        throw UsageError("--listen: expected ADDR:PORT, e.g. 127.0.0.1:8080, not '" + text + "'");
    }
    std::string host = text.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (host.empty()) {
        host = "127.0.0.1";
    }
    const std::string digits = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port > 65535) {
        throw UsageError("--listen: the port must be a whole number of 0 to 65535, not '" + digits + "'");
    }
    return {host, static_cast<uint16_t>(port)};
}

void LogLine(const std::string& line)
{
    std::string text = "korvane: " + line + "\n";
    WriteAll(STDERR_FILENO, text);
}

}  // namespace

int RunServe(const ServeOptions& o)
{
    svc::MonitorOptions m;
    if (o.db) {
        m.db = *o.db;
    }
    std::tie(m.host, m.port) = ParseListen(o.listen);
    for (const std::string& w : o.watch) {
        m.watch.emplace_back(w);
    }
    m.alarmsFile = o.alarms;
    m.tokenFile = o.tokenFile;
    if (o.moveDone) {
        m.moveDone = std::filesystem::path(*o.moveDone);
    }
    m.onAlarm = o.onAlarm;
    m.jobs = o.jobs;
    if (o.maxBody) {
        m.maxBody = o.maxBody;
    }
    m.cycles = o.cycles;
    m.log = LogLine;

    // SIGINT and SIGTERM end the service: blocked here, before any thread
    // starts, so that every thread inherits the mask and only sigwait takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    std::unique_ptr<svc::Monitor> monitor;
    try {
        monitor = std::make_unique<svc::Monitor>(std::move(m));
    } catch (const std::invalid_argument& e) {
        throw UsageError(e.what());
    }
    monitor->Start();
    int signal = 0;
    sigwait(&stop, &signal);
    LogLine(std::string("stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + ")");
    monitor->Stop();
    return 0;
}

int RunIngest(const IngestOptions& o)
{
    if (!svc::IsValidAssetName(o.asset)) {
        throw UsageError("--asset: asset names are 1 to 128 characters of A-Z a-z 0-9 . _ -");
    }
    std::vector<std::filesystem::path> files;
    for (const std::string& input : o.inputs) {
        std::error_code ec;
        if (std::filesystem::is_directory(input, ec)) {
            std::vector<std::filesystem::path> found;
            for (const auto& entry : std::filesystem::directory_iterator(input, ec)) {
                if (svc::IsMeasurementFile(entry.path()) && entry.is_regular_file(ec)) {
                    found.push_back(entry.path());
                }
            }
            std::sort(found.begin(), found.end());
            files.insert(files.end(), found.begin(), found.end());
        } else {
            files.emplace_back(input);
        }
    }
    const std::unique_ptr<svc::Store> store =
        svc::Store::Open(svc::ParseStoreUrl(o.db.value_or(std::string(svc::kDefaultStoreUrl))));
    Progress progress(files.size(), ::isatty(STDERR_FILENO) != 0);
    size_t done = 0;
    bool failed = false;
    svc::IngestFiles(*store, o.asset, files, o.jobs, svc::kDefaultMaxBody,
                     [&](size_t i, const svc::IngestOutcome& out) {
                         progress.Clear();
                         std::string line = files[i].string() + ": ";
                         if (out.row && out.row->ok) {
                             line += (out.status == svc::IngestStatus::Created ? "stored as " : "already stored as ") +
                                     std::to_string(out.row->id) + ", result " + Korvane::io::ResultText(out.row->result);
                         } else if (out.row) {
                             line += "stored as " +
                                     std::to_string(out.row->id) + ", error: " + out.row->error;
                             failed = true;
                         } else {
                             line += "not stored: " + out.error;
                             failed = true;
                         }
                         WriteStandardOutput(line + "\n");
                         progress.Done(++done);
                     },
                     o.cycles);
    progress.Clear();
    return failed ? 1 : 0;
}

}  // namespace korvane_cli
