#include "file_ingest.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <new>
#include <thread>

#include "error.h"
#include "formats.h"
#include "measurement_formats.h"
#include "watch_folder.h"

namespace Korvane::service {

namespace {

/// The body `Ingestor::Process` takes for a file of another format of the
/// io library's table (a COMTRADE record, an HDF5 file): its one measurement
/// as a .npy, so that the same samples are one content whatever the file.
/// Sets `problem` (and returns nothing) for a file that cannot be read.
std::optional<std::string> NpyBodyOf(const std::filesystem::path& file, const io::MeasurementFormat& format,
                                     size_t maxBytes, std::string& problem)
{
    try {
        if (std::filesystem::file_size(file) > maxBytes) {
            problem = "the file exceeds the limit of " + std::to_string(maxBytes) + " bytes";
            return std::nullopt;
        }
        const auto opened = format.open(file.string(), {});
        if (opened->Count() != 1) {
            problem = "holds " + std::to_string(opened->Count()) + " measurements; files of one are stored";
            return std::nullopt;
        }
        io::PhaseBuffers buffers;
        const io::PhaseViews phases = opened->Read(0, buffers);
        const size_t n = phases[0].size();
        const std::string header = io::NpyMeasurementHeader(n);
        if (n > (maxBytes - std::min(maxBytes, header.size())) / 3) {
            problem = "the measurement exceeds the limit of " + std::to_string(maxBytes) + " bytes";
            return std::nullopt;
        }
        std::string body = header;
        body.reserve(header.size() + 3 * n);
        for (const auto& phase : phases) {
            body.append(reinterpret_cast<const char*>(phase.data()), phase.size());
        }
        return body;
    } catch (const io::InputError& e) {
        // A record's .dat, say, is named; the file itself is the caller's.
        problem = (e.File() == file.string() ? std::string() : e.File() + ": ") + e.what();
        return std::nullopt;
    } catch (const std::bad_alloc&) {
        // A file that announces more samples than memory holds.
        problem = "not enough memory for its measurement";
        return std::nullopt;
    }
}

}  // namespace

int64_t FileTimeMs(const std::filesystem::path& file)
{
    if (std::optional<int64_t> stamped = TimeInFileName(file.filename().string())) {
        return *stamped;
    }
    const auto mtime = std::filesystem::last_write_time(file);
    const auto system = std::chrono::file_clock::to_sys(mtime);
    return std::chrono::duration_cast<std::chrono::milliseconds>(system.time_since_epoch()).count();
}

IngestOutcome IngestFile(Store& store, const std::string& asset, const std::filesystem::path& file, size_t maxBytes,
                         uint32_t cycles, const std::function<void()>& beforeInsert)
{
    std::string body;
    int64_t timeMs = 0;
    const io::MeasurementFormat* format = io::FindMeasurementFormat(file.string());
    try {
        if (format != nullptr && format->Name() != "npy") {
            std::string problem;
            std::optional<std::string> npy = NpyBodyOf(file, *format, maxBytes, problem);
            if (!npy) {
                return {IngestStatus::BadInput, std::nullopt, problem};
            }
            body = std::move(*npy);
        } else {
            std::ifstream in(file, std::ios::binary);
            if (!in) {
                return {IngestStatus::BadInput, std::nullopt, "cannot open the file"};
            }
            const auto size = std::filesystem::file_size(file);
            if (size > maxBytes) {
                return {IngestStatus::BadInput, std::nullopt,
                        "the file exceeds the limit of " + std::to_string(maxBytes) + " bytes"};
            }
            body.resize(static_cast<size_t>(size));
            in.read(body.data(), static_cast<std::streamsize>(body.size()));
            if (static_cast<size_t>(in.gcount()) != body.size()) {
                return {IngestStatus::BadInput, std::nullopt, "the file changed while it was read"};
            }
        }
        timeMs = FileTimeMs(file);
    } catch (const std::filesystem::filesystem_error& e) {
        return {IngestStatus::BadInput, std::nullopt, e.code().message()};
    }
    std::string name = file.filename().string();
    if (name.size() > 1024) {
        name.resize(1024);
    }
    // A file of another format arrives here as its .npy.
    IngestRequest request{asset, timeMs, name, body, "npy", cycles};
    IngestOutcome out = Ingestor::Process(store, request, true, beforeInsert);
    if (out.status == IngestStatus::BadInput && !out.row && out.error.find("measurement names") == 0) {
        // A name that cannot be stored as text: keep the measurement under a plain one.
        request.name = "(file name not storable as text)";
        out = Ingestor::Process(store, request, true, beforeInsert);
    }
    return out;
}

std::vector<IngestOutcome> IngestFiles(Store& store, const std::string& asset,
                                       const std::vector<std::filesystem::path>& files, size_t jobs, size_t maxBytes,
                                       const std::function<void(size_t, const IngestOutcome&)>& done,
                                       uint32_t cycles)
{
    std::vector<IngestOutcome> outcomes(files.size());
    if (jobs == 0) {
        jobs = std::max(1u, std::thread::hardware_concurrency());
    }
    jobs = std::min(jobs, std::max<size_t>(files.size(), 1));
    std::atomic<size_t> next{0};
    // Whose turn it is to store and report: file `turn`. Files are handed
    // out in order, so every earlier file is held by a running worker and
    // the turn always comes.
    std::mutex turnMutex;
    std::condition_variable turnChanged;
    size_t turn = 0;
    auto awaitTurn = [&](size_t i) {
        std::unique_lock lock(turnMutex);
        turnChanged.wait(lock, [&] { return turn == i; });
    };
    auto work = [&] {
        for (size_t i = next++; i < files.size(); i = next++) {
            outcomes[i] = IngestFile(store, asset, files[i], maxBytes, cycles, [&] { awaitTurn(i); });
            awaitTurn(i);  // for a file that was not stored
            done(i, outcomes[i]);
            {
                const std::lock_guard lock(turnMutex);
                turn = i + 1;
            }
            turnChanged.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 1; t < jobs; ++t) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& t : threads) {
        t.join();
    }
    return outcomes;
}

}  // namespace Korvane::service
