// The service's HTTP API: ingest of measurements and the JSON views of the
// store, on one address.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "store.h"

namespace Korvane::service {

/// Largest request body accepted by default: 64 MiB.
inline constexpr size_t kDefaultMaxBody = size_t{64} << 20;

struct ApiOptions {
    std::string host = "127.0.0.1";  // any other than loopback needs a token
    uint16_t port = 0;               // 0: a free port, see ApiServer::Port
    std::string token;               // bearer token for every write; empty: none
    size_t maxBody = kDefaultMaxBody;  // bytes; larger bodies get 413
    size_t jobs = 0;                 // classification workers; 0: one per core
    size_t queueLimit = 64;          // ingests waiting for a worker before 503
    uint32_t cycles = 1;             // power cycles of a measurement posted without cycles=
    size_t connections = 64;         // connections served at once
    /// Runs after each new row is stored, before its answer; must not throw.
    std::function<void(const MeasurementRow&)> onCreated;
};

/// True for 127.0.0.0/8, ::1 and "localhost".
bool IsLoopbackAddress(std::string_view host);

/// The token of a token file: its text without trailing blanks and line
/// ends. Throws std::invalid_argument when the file cannot be read, or the
/// token is empty or holds characters other than visible ASCII.
std::string ReadTokenFile(const std::string& path);

/// Serves the API on a thread pool of its own:
///
///     POST /api/measurements?asset=NAME[&time=ISO8601][&name=TEXT]   body: a .npy file
///          201 the new row, 200 the row already stored for the same content,
///          400 {"error": ...}, 401 without the token, 413 past maxBody,
///          503 when all workers are busy or the store cannot commit
///     GET  /api/assets
///     GET  /api/assets/NAME/measurements?from=ISO8601&to=ISO8601&limit=N
///     GET  /api/measurements/ID
///     GET  /api/alarms?asset=NAME&limit=N
///     GET  /healthz
///     GET  /, /asset/NAME?n=N&to=ISO8601, /measurement/ID   the HTML pages
///
/// Every answer of /api/ and /healthz is JSON; the pages are HTML documents
/// that need nothing else (pages.h). Nothing of a request becomes a file path, and every
/// value reaches the store as a parameter of a prepared statement.
///
///     ApiServer server(*store, {});
///     const uint16_t port = server.Start();    // serves until Stop or destruction
class ApiServer {
public:
    /// `store` is not owned and must outlive the server. Throws
    /// std::invalid_argument for a non-loopback host without a token, a
    /// token that is not visible ASCII, or a zero limit.
    ApiServer(Store& store, ApiOptions options);
    ~ApiServer();
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    /// Binds and starts serving on a thread of its own; returns the port.
    /// Throws std::runtime_error when the address cannot be bound.
    uint16_t Start();

    /// Stops accepting and serving, and waits for the server's threads.
    void Stop();

    /// The bound port, 0 before Start.
    uint16_t Port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> mImpl;
};

}  // namespace Korvane::service
