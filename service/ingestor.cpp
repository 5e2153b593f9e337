#include "ingestor.h"

#include <future>
#include <memory>

#include "Korvane.h"
#include "classification.h"
#include "content_hash.h"
#include "error.h"
#include "formats.h"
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

}  // namespace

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

IngestOutcome Ingestor::Process(Store& store, const IngestRequest& request, bool storeErrors)
{
    if (!IsValidAssetName(request.asset)) {
        return {IngestStatus::BadInput, std::nullopt, "asset names are 1 to 128 characters of A-Z a-z 0-9 . _ -"};
    }
    if (request.name.size() > detail::kMaxNameBytes || !detail::IsPlainUtf8(request.name)) {
        return {IngestStatus::BadInput, std::nullopt,
                "measurement names are at most 1024 bytes of UTF-8 text without control characters"};
    }
    try {
        NewMeasurement m;
        m.asset = request.asset;
        m.timeMs = request.timeMs.value_or(detail::NowMs());
        m.name = request.name;
        m.sha256 = Sha256Hex(request.body);
        if (std::optional<MeasurementRow> existing = store.FindByHash(m.asset, m.sha256)) {
            return {IngestStatus::Existing, std::move(existing), {}};
        }
        try {
            const auto phases = io::ParseNpyMeasurement(request.body);
            DropText drop;
            Korvane::ScopedTextSink guard(drop);
            const io::Classified c = io::ClassifyPhases({phases[0], phases[1], phases[2]}, false);
            m.ok = true;
            m.result = c.result;
            m.features = c.features;
        } catch (const io::FormatError& e) {
            m.error = Printable(e.what());
        } catch (const std::invalid_argument& e) {
            m.error = Printable(e.what());
        }
        if (!m.ok && !storeErrors) {
            return {IngestStatus::BadInput, std::nullopt, m.error};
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
