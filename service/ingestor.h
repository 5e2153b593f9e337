// Ingest of one measurement body: hash, classify, store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "measurement_row.h"
#include "store.h"
#include "work_pool.h"

namespace Korvane::service {

/// One measurement to ingest. The body is borrowed for the call.
struct IngestRequest {
    std::string asset;
    std::optional<int64_t> timeMs;  // none: the time of the ingest
    std::string name;
    std::string_view body;          // a file of one measurement, in `format`
    /// Extension of the body's format in the table of measurement formats
    /// ("npy", any case); the format's opener reads it.
    std::string format = "npy";
    uint32_t cycles = 1;            // power cycles the measurement spans, at least 1
};

/// The formats a body may be given in: the extensions of the table of
/// measurement formats, comma-separated ("npy").
std::string KnownFormats();

enum class IngestStatus {
    Created,      // stored now
    Existing,     // the asset already held this content: row is that one
    BadInput,     // error says why; nothing stored (unless storeErrors)
    Busy,         // every worker busy and the queue full; nothing done
    StoreFailed,  // the store could not commit; nothing acknowledged
};

struct IngestOutcome {
    IngestStatus status = IngestStatus::BadInput;
    std::optional<MeasurementRow> row;  // for Created and Existing
    std::string error;                  // for the other statuses
};

struct IngestOptions {
    size_t jobs = 0;          // worker threads; 0: one per core
    size_t queueLimit = 64;   // requests that may wait for a worker
    /// Store a body that cannot be read as an error row (the watch folder
    /// keeps a record of a bad file); else it is only refused.
    bool storeErrors = false;
    /// Runs after a new row is stored (alarms, the log), on the thread of
    /// Ingest, before it returns; must not throw.
    std::function<void(const MeasurementRow&)> onCreated;
};

/// Ingests measurement bodies on a bounded pool of workers. The content's
/// SHA-256 is looked up first, so a duplicate is answered from the store
/// without classifying it again. The library's text lines of the
/// classification are dropped.
///
///     Ingestor ingestor(*store, {.jobs = 4});
///     IngestOutcome o = ingestor.Ingest({"T1", std::nullopt, "m.npy", bytes});
class Ingestor {
public:
    /// `store` is not owned and must outlive the Ingestor. Throws
    /// std::invalid_argument for a queueLimit of 0.
    Ingestor(Store& store, IngestOptions options);

    /// Runs the ingest on a worker and waits for it; Busy at once when the
    /// queue is full. Throws std::bad_alloc.
    IngestOutcome Ingest(const IngestRequest& request);

    /// The ingest itself, on the calling thread. `beforeInsert`, when set,
    /// runs just before the measurement is written to the store (after its
    /// classification): a caller that stores several at once can keep their
    /// writes in an order of its own there.
    static IngestOutcome Process(Store& store, const IngestRequest& request, bool storeErrors,
                                 const std::function<void()>& beforeInsert = nullptr);

private:
    Store& mStore;
    IngestOptions mOptions;
    WorkPool mPool;
};

}  // namespace Korvane::service
