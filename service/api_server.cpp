#include "api_server.h"

#include <arpa/inet.h>
#include <httplib.h>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "alarm_rules.h"
#include "ingestor.h"
#include "pages.h"
#include "web_assets.h"
#include "result_rows.h"

namespace Korvane::service {

namespace {

using Json = nlohmann::ordered_json;

// httplib's connection queue, bounded: when every thread is busy and
// `limit` connections wait, the accept loop waits too, so further clients
// wait in the kernel's listen backlog instead of in memory.
class BoundedTaskQueue : public httplib::TaskQueue {
public:
    BoundedTaskQueue(size_t threads, size_t limit) : mLimit(limit)
    {
        for (size_t i = 0; i < threads; ++i) {
            mThreads.emplace_back([this] { Run(); });
        }
    }
    ~BoundedTaskQueue() override { shutdown(); }

    void enqueue(std::function<void()> fn) override
    {
        std::unique_lock lock(mMutex);
        mRoom.wait(lock, [this] { return mStopping || mQueue.size() < mLimit; });
        if (mStopping) {
            lock.unlock();
            fn();  // closes the connection's socket
            return;
        }
        mQueue.push_back(std::move(fn));
        mWork.notify_one();
    }

    void shutdown() override
    {
        {
            std::lock_guard lock(mMutex);
            if (mStopping && mThreads.empty()) {
                return;
            }
            mStopping = true;
        }
        mWork.notify_all();
        mRoom.notify_all();
        for (std::thread& t : mThreads) {
            t.join();
        }
        mThreads.clear();
    }

private:
    void Run()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(mMutex);
                mWork.wait(lock, [this] { return mStopping || !mQueue.empty(); });
                if (mQueue.empty()) {
                    return;
                }
                fn = std::move(mQueue.front());
                mQueue.pop_front();
            }
            mRoom.notify_one();
            fn();
        }
    }

    std::mutex mMutex;
    std::condition_variable mWork;
    std::condition_variable mRoom;
    std::deque<std::function<void()>> mQueue;
    size_t mLimit;
    bool mStopping = false;
    std::vector<std::thread> mThreads;
};

bool VisibleAscii(std::string_view text)
{
    for (char c : text) {
        if (c <= 0x20 || c >= 0x7f) {
            return false;
        }
    }
    return !text.empty();
}

// Compares without an early exit, so the time taken tells nothing of the token.
bool SameToken(std::string_view a, std::string_view b)
{
    unsigned char differ = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i) {
        differ |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    }
    return differ == 0;
}

void Send(httplib::Response& res, int status, const Json& body)
{
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void SendHtml(httplib::Response& res, int status, const std::string& html)
{
    res.status = status;
    // The pages load nothing from elsewhere; their only scripts are the
    // bundled ones of this server (the charts' data is JSON, not script).
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self'");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(html, "text/html; charset=utf-8");
}

void SendError(httplib::Response& res, int status, const std::string& message)
{
    Send(res, status, Json{{"error", message}});
}

std::optional<int64_t> Integer(const std::string& text)
{
    int64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return v;
}

std::string StatusText(int status)
{
    switch (status) {
    case 400: return "bad request";
    case 404: return "not found";
    case 405: return "method not allowed";
    case 411: return "a body needs a Content-Length";
    case 413: return "the body exceeds the size limit";
    case 414: return "the request line is too long";
    case 431: return "the request headers are too large";
    case 503: return "service unavailable";
    default: return "HTTP status " + std::to_string(status);
    }
}

constexpr const char* kAssetRule = "asset names are 1 to 128 characters of A-Z a-z 0-9 . _ -";

}  // namespace

bool IsLoopbackAddress(std::string_view host)
{
    if (host == "localhost" || host == "::1") {
        return true;
    }
    in_addr v4{};
    const std::string h(host);
    return inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

std::string ReadTokenFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::invalid_argument(path + ": cannot read the token file");
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::string token = text.str();
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r' || token.back() == ' ' ||
                              token.back() == '\t')) {
        token.pop_back();
    }
    if (!VisibleAscii(token)) {
        throw std::invalid_argument(path + ": the token must be one word of visible ASCII characters");
    }
    return token;
}

struct ApiServer::Impl {
    Impl(Store& store, ApiOptions options)
        : store(store), options(std::move(options)),
          ingestor(store, {this->options.jobs, this->options.queueLimit, false, this->options.onCreated})
    {
    }

    void Routes();
    bool Authorised(const httplib::Request& req) const;

    Store& store;
    ApiOptions options;
    Ingestor ingestor;
    httplib::Server server;
    std::thread thread;
    uint16_t port = 0;
};

bool ApiServer::Impl::Authorised(const httplib::Request& req) const
{
    if (options.token.empty()) {
        return true;
    }
    const std::string header = req.get_header_value("Authorization");
    constexpr std::string_view kBearer = "Bearer ";
    return header.size() > kBearer.size() && std::string_view(header).substr(0, kBearer.size()) == kBearer &&
           SameToken(std::string_view(header).substr(kBearer.size()), options.token);
}

void ApiServer::Impl::Routes()
{
    // Before any body is read: the token, and an announced length past the limit.
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "GET" && req.method != "HEAD" && !Authorised(req)) {
            res.set_header("WWW-Authenticate", "Bearer");
            res.set_header("Connection", "close");
            SendError(res, 401, "this server takes writes only with its bearer token");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.method == "POST" && !req.has_header("Content-Length")) {
            // A chunked body would be read before its size is known.
            res.set_header("Connection", "close");
            SendError(res, 411, "a body needs a Content-Length");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.has_header("Content-Length")) {
            const std::optional<int64_t> length = Integer(req.get_header_value("Content-Length"));
            if (!length || *length < 0) {
                res.set_header("Connection", "close");
                SendError(res, 400, "bad Content-Length");
                return httplib::Server::HandlerResponse::Handled;
            }
            if (static_cast<uint64_t>(*length) > options.maxBody) {
                res.set_header("Connection", "close");
                SendError(res, 413, "the body exceeds the limit of " + std::to_string(options.maxBody) + " bytes");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // The body is read here rather than by the library, which would parse a
    // body sent as a form (curl's default type) and cap it at 8 KiB.
    server.Post("/api/measurements", [this](const httplib::Request& req, httplib::Response& res,
                                            const httplib::ContentReader& reader) {
        std::string body;
        bool tooLarge = false;
        const bool read = reader([&](const char* data, size_t length) {
            if (body.size() + length > options.maxBody) {
                tooLarge = true;
                return false;
            }
            body.append(data, length);
            return true;
        });
        if (tooLarge) {
            res.set_header("Connection", "close");
            return SendError(res, 413, "the body exceeds the limit of " + std::to_string(options.maxBody) + " bytes");
        }
        if (!read) {
            res.set_header("Connection", "close");
            return SendError(res, 400, "the body could not be read to its end");
        }
        IngestRequest in;
        in.asset = req.get_param_value("asset");
        if (!IsValidAssetName(in.asset)) {
            return SendError(res, 400, kAssetRule);
        }
        if (req.has_param("time")) {
            in.timeMs = ParseIsoTime(req.get_param_value("time"));
            if (!in.timeMs) {
                return SendError(res, 400, "time is not an ISO 8601 time such as 2026-12-25T12:00:00Z");
            }
        }
        in.name = req.get_param_value("name");
        if (req.has_param("format")) {
            in.format = req.get_param_value("format");
        }
        in.cycles = options.cycles;
        if (req.has_param("cycles")) {
            const std::optional<int64_t> k = Integer(req.get_param_value("cycles"));
            if (!k || *k < 1 || *k > UINT32_MAX) {
                return SendError(res, 400, "cycles must be a whole number from 1");
            }
            in.cycles = static_cast<uint32_t>(*k);
        }
        in.body = body;
        const IngestOutcome out = ingestor.Ingest(in);
        switch (out.status) {
        case IngestStatus::Created:
            return Send(res, 201, RowJson(*out.row));
        case IngestStatus::Existing:
            return Send(res, 200, RowJson(*out.row));
        case IngestStatus::BadInput:
            return SendError(res, 400, out.error);
        case IngestStatus::Busy:
            res.set_header("Retry-After", "1");
            return SendError(res, 503, out.error);
        case IngestStatus::StoreFailed:
            return SendError(res, 503, "the store could not commit: " + out.error);
        }
    });

    server.Get("/api/assets", [this](const httplib::Request&, httplib::Response& res) {
        Json list = Json::array();
        for (const AssetSummary& a : store.Assets()) {
            Json j;
            j["name"] = a.name;
            j["measurements"] = a.measurements;
            j["latest_time"] = a.latestTimeMs ? Json(FormatIsoTime(*a.latestTimeMs)) : Json(nullptr);
            j["latest_result"] = a.latestResult ? Json(io::ShortestFloat(*a.latestResult)) : Json(nullptr);
            list.push_back(std::move(j));
        }
        Send(res, 200, list);
    });

    server.Get(R"(/api/assets/([^/]+)/measurements)", [this](const httplib::Request& req, httplib::Response& res) {
        MeasurementQuery q;
        q.asset = req.matches[1];
        if (!IsValidAssetName(q.asset)) {
            return SendError(res, 400, kAssetRule);
        }
        for (auto [key, bound] : {std::pair{"from", &q.fromMs}, std::pair{"to", &q.toMs}}) {
            if (req.has_param(key)) {
                *bound = ParseIsoTime(req.get_param_value(key));
                if (!*bound) {
                    return SendError(res, 400, std::string(key) + " is not an ISO 8601 time such as 2026-12-25T12:00:00Z");
                }
            }
        }
        if (req.has_param("limit")) {
            const std::optional<int64_t> limit = Integer(req.get_param_value("limit"));
            if (!limit || *limit < 1 || *limit > kMaxQueryLimit) {
                return SendError(res, 400, "limit is not a whole number of 1 to " + std::to_string(kMaxQueryLimit));
            }
            q.limit = *limit;
        }
        Json list = Json::array();
        for (const MeasurementRow& row : store.Measurements(q)) {
            list.push_back(RowJson(row));
        }
        Send(res, 200, list);
    });

    server.Get(R"(/api/measurements/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::optional<int64_t> id = Integer(req.matches[1]);
        if (!id || *id < 1) {
            return SendError(res, 400, "measurement ids are whole numbers from 1");
        }
        const std::optional<MeasurementRow> row = store.Find(*id);
        if (!row) {
            return SendError(res, 404, "no measurement " + std::to_string(*id));
        }
        const std::vector<StoredPeak> peaks = store.Peaks(*id);
        Send(res, 200, RowJson(*row, &peaks));
    });

    server.Get("/api/alarms", [this](const httplib::Request& req, httplib::Response& res) {
        std::optional<std::string> asset;
        if (req.has_param("asset")) {
            asset = req.get_param_value("asset");
            if (!IsValidAssetName(*asset)) {
                return SendError(res, 400, kAssetRule);
            }
        }
        int64_t limit = 1000;
        if (req.has_param("limit")) {
            const std::optional<int64_t> l = Integer(req.get_param_value("limit"));
            if (!l || *l < 1 || *l > kMaxQueryLimit) {
                return SendError(res, 400, "limit is not a whole number of 1 to " + std::to_string(kMaxQueryLimit));
            }
            limit = *l;
        }
        Json list = Json::array();
        for (const AlarmRow& a : store.Alarms(asset, limit)) {
            list.push_back(Json::parse(AlarmJsonText(a)));
        }
        Send(res, 200, list);
    });

    server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        std::vector<AssetLine> lines;
        for (AssetSummary& a : store.Assets()) {
            AssetLine line{std::move(a), {}};
            line.recent = store.Measurements({line.summary.name, std::nullopt, std::nullopt, 50, true});
            lines.push_back(std::move(line));
        }
        SendHtml(res, 200, IndexPage(lines));
    });

    server.Get(R"(/asset/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::string name = req.matches[1];
        if (!IsValidAssetName(name)) {
            return SendHtml(res, 400, NotFoundPage(kAssetRule));
        }
        AssetView view;
        bool found = false;
        for (AssetSummary& a : store.Assets()) {
            if (a.name == name) {
                view.summary = std::move(a);
                found = true;
            }
        }
        if (!found) {
            return SendHtml(res, 404, NotFoundPage("no asset " + name));
        }
        int64_t n = 1000;
        if (req.has_param("n")) {
            const std::optional<int64_t> v = Integer(req.get_param_value("n"));
            if (!v || *v < 1 || *v > kMaxQueryLimit) {
                return SendHtml(res, 400, NotFoundPage("n is not a whole number of 1 to " + std::to_string(kMaxQueryLimit)));
            }
            n = *v;
        }
        std::optional<int64_t> to;
        if (req.has_param("to")) {
            to = ParseIsoTime(req.get_param_value("to"));
            if (!to) {
                return SendHtml(res, 400, NotFoundPage("to is not an ISO 8601 time such as 2026-12-25T12:00:00Z"));
            }
        }
        view.charted = store.Measurements({name, std::nullopt, std::nullopt, n, true});
        constexpr int64_t kPage = 50;
        std::vector<MeasurementRow> table = store.Measurements({name, std::nullopt, to, kPage + 1, true});
        view.older = static_cast<int64_t>(table.size()) > kPage;
        if (view.older) {
            table.erase(table.begin());
        }
        view.table.assign(table.rbegin(), table.rend());
        view.alarms = store.Alarms(name, 100);
        view.patternOf = 100;
        if (req.has_param("pattern")) {
            const std::optional<int64_t> v = Integer(req.get_param_value("pattern"));
            if (!v || *v < 1 || *v > 1000) {
                return SendHtml(res, 400, NotFoundPage("pattern is not a whole number of 1 to 1000"));
            }
            view.patternOf = *v;
        }
        view.patternOf = std::min(view.patternOf, view.summary.measurements);
        if (view.patternOf > 0) {
            store.VisitRecentPeaks(name, view.patternOf,
                                   [&view](const StoredPeak& k) { view.pattern.Add(k.phase, k.angle, k.size); });
        }
        SendHtml(res, 200, AssetPage(view));
    });

    server.Get(R"(/measurement/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        const std::optional<int64_t> id = Integer(req.matches[1]);
        if (!id || *id < 1) {
            return SendHtml(res, 400, NotFoundPage("measurement ids are whole numbers from 1"));
        }
        const std::optional<MeasurementRow> row = store.Find(*id);
        if (!row) {
            return SendHtml(res, 404, NotFoundPage("no measurement " + std::to_string(*id)));
        }
        SendHtml(res, 200, MeasurementPage(*row, store.Peaks(*id)));
    });

    // The bundled files, by their names in a fixed table: no part of the
    // request becomes a path.
    server.Get(R"(/static/([^/]+))", [](const httplib::Request& req, httplib::Response& res) {
        for (const WebAsset& a : WebAssets()) {
            if (a.name == req.matches[1].str()) {
                res.status = 200;
                res.set_header("Cache-Control", "public, max-age=3600");
                res.set_header("X-Content-Type-Options", "nosniff");
                res.set_content(a.body.data(), a.body.size(), std::string(a.type));
                return;
            }
        }
        SendHtml(res, 404, NotFoundPage("no such file"));
    });

    server.Get("/healthz", [this](const httplib::Request&, httplib::Response& res) {
        if (store.Healthy()) {
            Send(res, 200, Json{{"status", "ok"}});
        } else {
            Send(res, 503, Json{{"status", "the store does not answer"}});
        }
    });

    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const StoreError& error) {
            SendError(res, 503, std::string("the store does not answer: ") + error.what());
        } catch (const std::exception&) {
            SendError(res, 500, "internal error");
        } catch (...) {
            SendError(res, 500, "internal error");
        }
    });

    // Answers httplib makes itself (404, 413 of a chunked body, 400) in JSON too.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            SendError(res, res.status, StatusText(res.status));
        }
    });
}

ApiServer::ApiServer(Store& store, ApiOptions options)
{
    if (!options.token.empty() && !VisibleAscii(options.token)) {
        throw std::invalid_argument("the token must be one word of visible ASCII characters");
    }
    if (options.token.empty() && !IsLoopbackAddress(options.host)) {
        throw std::invalid_argument("listening on " + options.host + " needs a token file");
    }
    if (options.maxBody == 0 || options.queueLimit == 0 || options.connections == 0) {
        throw std::invalid_argument("the body size, queue and connection limits must be at least 1");
    }
    mImpl = std::make_unique<Impl>(store, std::move(options));
    mImpl->Routes();
    Impl& impl = *mImpl;
    impl.server.new_task_queue = [&impl] {
        return new BoundedTaskQueue(impl.options.connections, impl.options.connections);
    };
    impl.server.set_payload_max_length(impl.options.maxBody);
    impl.server.set_read_timeout(10, 0);
    impl.server.set_write_timeout(10, 0);
    impl.server.set_keep_alive_timeout(5);
    impl.server.set_keep_alive_max_count(100);
}

ApiServer::~ApiServer() { Stop(); }

uint16_t ApiServer::Start()
{
    if (mImpl->thread.joinable()) {
        return mImpl->port;
    }
    Impl& impl = *mImpl;
    int port = impl.options.port;
    if (port == 0) {
        port = impl.server.bind_to_any_port(impl.options.host);
        if (port <= 0) {
            throw std::runtime_error("cannot listen on " + impl.options.host);
        }
    } else if (!impl.server.bind_to_port(impl.options.host, port)) {
        throw std::runtime_error("cannot listen on " + impl.options.host + ":" + std::to_string(port));
    }
    impl.port = static_cast<uint16_t>(port);
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
    return impl.port;
}

void ApiServer::Stop()
{
    if (mImpl && mImpl->thread.joinable()) {
        mImpl->server.stop();
        mImpl->thread.join();
    }
}

uint16_t ApiServer::Port() const { return mImpl->port; }

}  // namespace Korvane::service
