#include "monitor.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "alarm_command.h"
#include "alarm_rules.h"
#include "file_ingest.h"
#include "result_rows.h"
#include "store.h"
#include "watch_folder.h"

namespace Korvane::service {

namespace {

std::string Describe(const MeasurementRow& row)
{
    std::string line = row.asset + " #" + std::to_string(row.id) + " " + row.name + " " + FormatIsoTime(row.timeMs);
    if (row.ok) {
        line += " result " + io::ResultText(row.result);
    } else {
        line += " error: " + row.error;
    }
    return line;
}

}  // namespace

struct Monitor::Impl {
    explicit Impl(MonitorOptions o) : options(std::move(o))
    {
        if (!options.log) {
            options.log = [](const std::string&) {};
        }
        ApiOptions api;
        api.host = options.host;
        api.port = options.port;
        if (options.tokenFile) {
            api.token = ReadTokenFile(*options.tokenFile);
        }
        api.maxBody = options.maxBody;
        api.jobs = options.jobs;
        api.cycles = options.cycles;
        api.onCreated = [this](const MeasurementRow& row) { Created(row, "http"); };
        if (options.alarmsFile) {
            rules = LoadAlarmRules(*options.alarmsFile);
        }
        if (options.moveDone) {
            std::error_code ec;
            if (!std::filesystem::is_directory(*options.moveDone, ec)) {
                throw std::invalid_argument(options.moveDone->string() + ": --move-done is not a directory");
            }
        }
        store = Store::Open(ParseStoreUrl(options.db));
        if (options.onAlarm) {
            command = std::make_unique<AlarmCommand>(*options.onAlarm, [this](const std::string& l) { Log(l); });
        }
        server = std::make_unique<ApiServer>(*store, api);
        if (!options.watch.empty()) {
            watch = std::make_unique<WatchFolders>(
                options.watch, [this](const WatchedFile& f) { Watched(f); }, [this](const std::string& l) { Log(l); });
        }
    }

    void Log(const std::string& line)
    {
        std::lock_guard lock(logMutex);
        options.log(line);
    }

    // A new row: logged, then judged by the alarm rules.
    void Created(const MeasurementRow& row, const char* via)
    {
        Log("stored (" + std::string(via) + ") " + Describe(row));
        if (rules.empty() || !row.ok) {
            return;
        }
        try {
            for (const NewAlarm& a : EvaluateAlarms(*store, rules, row)) {
                if (!store->InsertAlarm(a)) {
                    continue;  // raised already, by this process or another
                }
                for (const AlarmRow& stored : store->Alarms(a.asset, 20)) {
                    if (stored.rule == a.rule && stored.measurementId == a.measurementId) {
                        Log("alarm " + a.asset + " " + a.rule + ": " + a.message);
                        if (command) {
                            command->Post(AlarmJsonText(stored));
                        }
                        break;
                    }
                }
            }
        } catch (const std::exception& e) {
            Log("alarms of " + row.asset + " #" + std::to_string(row.id) + " not judged: " + e.what());
        }
    }

    void Watched(const WatchedFile& f)
    {
        const IngestOutcome out = IngestFile(*store, f.asset, f.path, options.maxBody, options.cycles);
        switch (out.status) {
        case IngestStatus::Created:
            Created(*out.row, "watch");
            break;
        case IngestStatus::Existing:
            if (!out.row->ok) {
                return;  // stored before as a failure: it stays where it is
            }
            break;  // stored before: nothing to say
        case IngestStatus::BadInput:
            if (out.row) {
                Log("stored (watch) " + Describe(*out.row));
            } else {
                Log(f.path.string() + ": not stored: " + out.error);
            }
            return;  // a file that failed stays where it is
        case IngestStatus::Busy:
        case IngestStatus::StoreFailed:
            Log(f.path.string() + ": not stored: " + out.error);
            return;
        }
        if (options.moveDone) {
            MoveDone(f);
        }
    }

    // Moves a stored file to MOVE_DONE/ASSET/, never over another file.
    void MoveDone(const WatchedFile& f)
    {
        std::error_code ec;
        const std::filesystem::path dir = *options.moveDone / f.asset;
        std::filesystem::create_directories(dir, ec);
        const std::string stem = f.path.stem().string(), ext = f.path.extension().string();
        for (int k = 0; k < 100; ++k) {
            const std::filesystem::path target = dir / (k == 0 ? stem + ext : stem + "." + std::to_string(k) + ext);
            if (::renameat2(AT_FDCWD, f.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
                return;
            }
            if (errno != EEXIST) {
                Log(f.path.string() + ": stored, but not moved: " + std::generic_category().message(errno));
                return;
            }
        }
        Log(f.path.string() + ": stored, but not moved: 100 files of its name are there already");
    }

    MonitorOptions options;
    std::vector<AlarmRule> rules;
    std::unique_ptr<Store> store;
    std::unique_ptr<AlarmCommand> command;
    std::unique_ptr<ApiServer> server;
    std::unique_ptr<WatchFolders> watch;
    std::mutex logMutex;
};

Monitor::Monitor(MonitorOptions options) : mImpl(std::make_unique<Impl>(std::move(options))) {}

Monitor::~Monitor() { Stop(); }

uint16_t Monitor::Start()
{
    const uint16_t port = mImpl->server->Start();
    mImpl->Log("listening on http://" + mImpl->options.host + ":" + std::to_string(port) + "/");
    if (mImpl->watch) {
        mImpl->watch->Start();
    }
    return port;
}

void Monitor::Stop()
{
    if (mImpl->watch) {
        mImpl->watch->Stop();
    }
    mImpl->server->Stop();
}

bool Monitor::Scanned() const { return !mImpl->watch || mImpl->watch->Scanned(); }

}  // namespace Korvane::service
