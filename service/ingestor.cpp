#include "ingestor.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include "Korvane.h"
#include "classification.h"
#include "content_hash.h"
#include "error.h"
#include "formats.h"
#include "measurement_formats.h"
#include "phaseresolved.h"
#include "store_schema.h"

namespace Korvane::service {

namespace {

struct DropText : Korvane::TextSink {
    void Write(std::string_view) override {}
};

// Error texts quote the bytes they found; keep them storable text.
std::string Printable(std::string_view text)
{
    std::string out;
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        out += (b >= 0x20 && b < 0x7f) ? c : '?';
    }
    return out;
}

// The format's own extension from the table (never the request's text), or
// nullptr for one the table does not have.
const std::string* TableExtension(const std::string& format)
{
    std::string lower = format;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const io::MeasurementFormat& f : io::MeasurementFormats()) {
        for (const std::string& e : f.extensions) {
            if (e == lower) {
                return &e;
            }
        }
    }
    return nullptr;
}

// A private temporary file of the body, named by mkstemps with the format's
// extension, removed when this goes.
class BodyFile {
public:
    BodyFile(std::string_view body, const std::string& extension)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "korvane-ingest-XXXXXX.").string() + extension;
        const int fd = mkstemps(pattern.data(), static_cast<int>(extension.size() + 1));
        if (fd < 0) {
            throw StoreError("no temporary file for the body could be made");
        }
        mPath = pattern;
        size_t done = 0;
        while (done < body.size()) {
            const ssize_t n = write(fd, body.data() + done, body.size() - done);
            if (n <= 0) {
                close(fd);
                throw StoreError("the body could not be written to a temporary file");
            }
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
    ~BodyFile()
    {
        std::error_code ec;
        std::filesystem::remove(mPath, ec);
    }
    BodyFile(const BodyFile&) = delete;
    BodyFile& operator=(const BodyFile&) = delete;
    const std::string& Path() const { return mPath; }

private:
    std::string mPath;
};

void Classify(const io::PhaseViews& phases, uint32_t cycles, NewMeasurement& m)
{
    const size_t n = phases[0].size();
    if (phases[1].size() != n || phases[2].size() != n) {
        throw std::invalid_argument("phases of unequal length");
    }
    if (n > UINT32_MAX) {
        throw std::invalid_argument("more than 4294967295 samples per phase");
    }
    Korvane::PhaseResolvedOptions options;
    options.cycles = cycles;
    const Korvane::PhaseResolvedResult r = Korvane::PhaseResolved::Classify(
        io::SamplesOf(phases[0]), io::SamplesOf(phases[1]), io::SamplesOf(phases[2]), static_cast<uint32_t>(n),
        options);
    m.ok = true;
    m.result = r.result;
    m.features = r.features;
    m.cycles = cycles;
    std::array<PhaseOffset, 3> offsets;
    for (size_t p = 0; p < 3; ++p) {
        offsets[p] = {r.reference[p].phi, r.reference[p].amplitude};
    }
    m.offsets = offsets;
    m.peaks.reserve(r.peaks.size());
    for (const Korvane::PhaseResolvedPeak& k : r.peaks) {
        m.peaks.push_back({k.phase, k.position, k.angle, k.size});
    }
}

}  // namespace

std::string KnownFormats()
{
    std::string list;
    for (const io::MeasurementFormat& f : io::MeasurementFormats()) {
        for (const std::string& e : f.extensions) {
            list += (list.empty() ? "" : ", ") + e;
        }
    }
    return list;
}

Ingestor::Ingestor(Store& store, IngestOptions options)
    : mStore(store), mOptions(options), mPool(options.jobs, options.queueLimit)
{
}

IngestOutcome Ingestor::Ingest(const IngestRequest& request)
{
    auto task = std::make_shared<std::packaged_task<IngestOutcome()>>(
        [this, &request] { return Process(mStore, request, mOptions.storeErrors); });
    std::future<IngestOutcome> done = task->get_future();
    if (!mPool.TrySubmit([task] { (*task)(); })) {
        return {IngestStatus::Busy, std::nullopt, "every worker is busy; try again later"};
    }
    IngestOutcome out = done.get();
    if (out.status == IngestStatus::Created && mOptions.onCreated) {
        mOptions.onCreated(*out.row);
    }
    return out;
}

IngestOutcome Ingestor::Process(Store& store, const IngestRequest& request, bool storeErrors,
                                const std::function<void()>& beforeInsert)
{
    if (!IsValidAssetName(request.asset)) {
        return {IngestStatus::BadInput, std::nullopt, "asset names are 1 to 128 characters of A-Z a-z 0-9 . _ -"};
    }
    if (request.name.size() > detail::kMaxNameBytes || !detail::IsPlainUtf8(request.name)) {
        return {IngestStatus::BadInput, std::nullopt,
                "measurement names are at most 1024 bytes of UTF-8 text without control characters"};
    }
    const std::string* extension = TableExtension(request.format);
    if (extension == nullptr) {
        return {IngestStatus::BadInput, std::nullopt, "format must be one of " + KnownFormats()};
    }
    if (request.cycles == 0) {
        return {IngestStatus::BadInput, std::nullopt, "cycles must be a whole number from 1"};
    }
    try {
        NewMeasurement m;
        m.cycles = request.cycles;
        m.asset = request.asset;
        m.timeMs = request.timeMs.value_or(detail::NowMs());
        m.name = request.name;
        // A body of another format is stored as its .npy, as a file of that
        // format in a watch folder is: the same samples are one content.
        std::string converted;
        std::string problem;
        if (*extension != "npy") {
            try {
                // Other formats' readers open files: the body goes to a
                // temporary file of this process's own naming. InputError's
                // text names the problem, not that file.
                const BodyFile file(request.body, *extension);
                const auto opened = io::OpenMeasurementFile(file.Path());
                if (opened->Count() != 1) {
                    throw std::invalid_argument("the body holds " + std::to_string(opened->Count()) +
                                                " measurements; the service takes one per request or file");
                }
                io::PhaseBuffers buffers;
                const io::PhaseViews phases = opened->Read(0, buffers);
                if (phases[1].size() != phases[0].size() || phases[2].size() != phases[0].size()) {
                    throw std::invalid_argument("phases of unequal length");
                }
                converted = io::NpyMeasurementHeader(phases[0].size());
                for (const auto& phase : phases) {
                    converted.append(reinterpret_cast<const char*>(phase.data()), phase.size());
                }
            } catch (const io::InputError& e) {
                problem = Printable(e.what());
            } catch (const std::invalid_argument& e) {
                problem = Printable(e.what());
            } catch (const std::bad_alloc&) {
                // A body that announces more samples than memory holds.
                problem = "not enough memory for its measurement";
            }
        }
        const std::string_view content = converted.empty() ? request.body : std::string_view(converted);
        m.sha256 = Sha256Hex(content);
        if (std::optional<MeasurementRow> existing = store.FindByHash(m.asset, m.sha256)) {
            return {IngestStatus::Existing, std::move(existing), {}};
        }
        if (!problem.empty()) {
            m.error = problem;
        } else {
            try {
                DropText drop;
                Korvane::ScopedTextSink guard(drop);
                const auto phases = io::ParseNpyMeasurement(content);
                Classify({phases[0], phases[1], phases[2]}, request.cycles, m);
            } catch (const io::FormatError& e) {
                m.error = Printable(e.what());
            } catch (const std::invalid_argument& e) {
                m.error = Printable(e.what());
            }
        }
        if (!m.ok && !storeErrors) {
            return {IngestStatus::BadInput, std::nullopt, m.error};
        }
        if (beforeInsert) {
            beforeInsert();
        }
        InsertOutcome stored = store.Insert(m);
        if (!m.ok) {
            return {IngestStatus::BadInput, std::move(stored.row), m.error};
        }
        return {stored.created ? IngestStatus::Created : IngestStatus::Existing, std::move(stored.row), {}};
    } catch (const StoreError& e) {
        return {IngestStatus::StoreFailed, std::nullopt, e.what()};
    }
}

}  // namespace Korvane::service
