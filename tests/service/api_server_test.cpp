#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <nlohmann/json.hpp>
#include <thread>

#include "api_server.h"
#include "classification.h"
#include "demo_measurement.h"
#include "formats.h"
#include "result_rows.h"
#include "store_backends.h"

namespace Korvane::service::test {
namespace {

using Json = nlohmann::json;

std::string DemoBody(uint32_t samples) { return io::EncodeNpyMeasurement(io::MakeDemoMeasurement(samples)); }

struct DropText : Korvane::TextSink {
    void Write(std::string_view) override {}
};

double ExpectedResult(const std::string& body)
{
    DropText drop;
    Korvane::ScopedTextSink guard(drop);
    const auto phases = io::ParseNpyMeasurement(body);
    return io::ShortestFloat(io::ClassifyPhases({phases[0], phases[1], phases[2]}, false).result);
}

// Sends raw bytes to 127.0.0.1:port and returns what comes back before the
// server closes or two seconds pass.
std::string RawExchange(uint16_t port, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        char buffer[4096];
        for (int i = 0; i < 64; ++i) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            answer.append(buffer, static_cast<size_t>(n));
            if (answer.find("\r\n\r\n") != std::string::npos && answer.find('}') != std::string::npos) {
                break;
            }
        }
    }
    ::close(fd);
    return answer;
}

class ApiTest : public StoreTest {
protected:
    void StartServer(ApiOptions options = {})
    {
        mStore = Open();
        mServer = std::make_unique<ApiServer>(*mStore, options);
        mPort = mServer->Start();
    }
    httplib::Client Client() const
    {
        httplib::Client c("127.0.0.1", mPort);
        c.set_connection_timeout(5);
        c.set_read_timeout(30);
        return c;
    }
    std::string Post(const std::string& asset, const std::string& extra = "") const
    {
        return "/api/measurements?asset=" + asset + extra;
    }

    std::unique_ptr<Store> mStore;
    std::unique_ptr<ApiServer> mServer;
    uint16_t mPort = 0;
};

TEST_P(ApiTest, StoresOnceAndShowsTheRowEverywhere)
{
    StartServer();
    auto client = Client();
    const std::string body = DemoBody(20000);
    const std::string asset = Asset("T1");
    const auto created = client.Post(Post(asset, "&time=2026-12-25T12:00:00%2B01:00&name=demo.npy"), body,
                                     "application/octet-stream");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201) << created->body;
    const Json row = Json::parse(created->body);
    EXPECT_EQ(row["asset"], asset);
    EXPECT_EQ(row["time"], "2026-12-25T11:00:00.000Z");
    EXPECT_EQ(row["name"], "demo.npy");
    EXPECT_EQ(row["result"].get<double>(), ExpectedResult(body));
    EXPECT_EQ(row["phases"].size(), 3u);
    EXPECT_TRUE(row["error"].is_null());

    const auto duplicate = client.Post(Post(asset, "&name=other.npy"), body, "application/octet-stream");
    ASSERT_TRUE(duplicate);
    EXPECT_EQ(duplicate->status, 200);
    EXPECT_EQ(Json::parse(duplicate->body), row);

    const std::string id = std::to_string(row["id"].get<int64_t>());
    const auto byId = client.Get("/api/measurements/" + id);
    ASSERT_TRUE(byId);
    EXPECT_EQ(byId->status, 200);
    Json withPeaks = Json::parse(byId->body);
    ASSERT_TRUE(withPeaks["peaks"].is_array());
    withPeaks.erase("peaks");
    EXPECT_EQ(withPeaks, row);

    struct Range {
        std::string query;
        size_t rows;
    };
    for (const Range& r : {Range{"", 1}, Range{"?from=2026-12-25T11:00:00Z", 1}, Range{"?to=2026-12-25T11:00:00Z", 0},
                           Range{"?from=2026-12-25T11:00:00Z&to=2026-12-25T11:00:00.001Z&limit=1", 1}}) {
        const auto list = client.Get("/api/assets/" + asset + "/measurements" + r.query);
        ASSERT_TRUE(list);
        EXPECT_EQ(list->status, 200);
        EXPECT_EQ(Json::parse(list->body).size(), r.rows) << r.query;
    }

    const auto assets = client.Get("/api/assets");
    ASSERT_TRUE(assets);
    bool found = false;
    for (const Json& a : Json::parse(assets->body)) {
        if (a["name"] == asset) {
            found = true;
            EXPECT_EQ(a["measurements"], 1);
            EXPECT_EQ(a["latest_time"], "2026-12-25T11:00:00.000Z");
            EXPECT_EQ(a["latest_result"], row["result"]);
        }
    }
    EXPECT_TRUE(found);
    const auto health = client.Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

TEST_P(ApiTest, HostileRequestsGetTheirStatusAndStoreNothing)
{
    ApiOptions options;
    options.maxBody = 1 << 20;
    StartServer(options);
    auto client = Client();
    const std::string asset = Asset("T1");
    const std::string body = DemoBody(20000);
    struct Case {
        std::string what;
        std::string method;
        std::string path;
        std::string body;
        int status;
    };
    const std::vector<Case> cases = {
        {"truncated body", "POST", Post(asset), body.substr(0, body.size() - 7), 400},
        {"truncated header", "POST", Post(asset), body.substr(0, 40), 400},
        {"text body", "POST", Post(asset), "1,2,3\n", 400},
        {"empty body", "POST", Post(asset), "", 400},
        {"1-D array", "POST", Post(asset), io::EncodeNpySignal(std::vector<int8_t>(30, 1)), 400},
        {"no asset", "POST", "/api/measurements", body, 400},
        {"empty asset", "POST", Post(""), body, 400},
        {"slash in asset", "POST", Post("a%2Fb"), body, 400},
        {"dot-dot asset", "POST", Post("..%2F..%2Fetc"), body, 400},
        {"quote in asset", "POST", Post("x%27%3B%20DROP%20TABLE%20assets%3B--"), body, 400},
        {"long asset", "POST", Post(std::string(129, 'a')), body, 400},
        {"non-ASCII asset", "POST", Post("%C3%A4"), body, 400},
        {"word for time", "POST", Post(asset, "&time=yesterday"), body, 400},
        {"no such day", "POST", Post(asset, "&time=2026-02-30T00:00:00Z"), body, 400},
        {"name with a line end", "POST", Post(asset, "&name=a%0Ab"), body, 400},
        {"unknown format", "POST", Post(asset, "&format=exe"), body, 400},
        {"format as a path", "POST", Post(asset, "&format=..%2F..%2Ftmp%2Fx.npy"), body, 400},
        {"no cycles", "POST", Post(asset, "&cycles=0"), body, 400},
        {"word for cycles", "POST", Post(asset, "&cycles=many"), body, 400},
        {"bad limit", "GET", "/api/assets/" + asset + "/measurements?limit=0", "", 400},
        {"word limit", "GET", "/api/assets/" + asset + "/measurements?limit=ten", "", 400},
        {"bad from", "GET", "/api/assets/" + asset + "/measurements?from=2026", "", 400},
        {"bad asset in path", "GET", "/api/assets/a%20b/measurements", "", 400},
        {"word id", "GET", "/api/measurements/abc", "", 400},
        {"unknown id", "GET", "/api/measurements/999999999", "", 404},
        {"unknown path", "GET", "/api/nothing", "", 404},
    };
    for (const Case& c : cases) {
        const auto res = c.method == "POST" ? client.Post(c.path, c.body, "application/octet-stream")
                                            : client.Get(c.path);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
        const Json answer = Json::parse(res->body, nullptr, false);
        EXPECT_TRUE(answer.contains("error")) << c.what << ": " << res->body;
    }
    // An announced gigabyte that never comes, and a chunked body (refused
    // whatever its size, as it would have to be read to learn it).
    const std::string huge = RawExchange(mPort, "POST " + Post(asset) +
                                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1073741824\r\n\r\n");
    EXPECT_TRUE(huge.starts_with("HTTP/1.1 413")) << huge;
    std::string chunked = "POST " + Post(asset) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (int i = 0; i < 20; ++i) {
        chunked += "10000\r\n" + std::string(0x10000, 'x') + "\r\n";
    }
    chunked += "0\r\n\r\n";
    const std::string chunkedAnswer = RawExchange(mPort, chunked);
    EXPECT_TRUE(chunkedAnswer.starts_with("HTTP/1.1 411")) << chunkedAnswer;
    EXPECT_TRUE(RawExchange(mPort, "garbage\r\n\r\n").starts_with("HTTP/1.1 400"));
    // A header line far past the library's limit.
    const std::string bigHeader = RawExchange(mPort, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " +
                                                         std::string(1 << 16, 'a') + "\r\n\r\n");
    EXPECT_TRUE(bigHeader.empty() || bigHeader.starts_with("HTTP/1.1 4")) << bigHeader.substr(0, 200);

    // Nothing was stored, and the server still serves.
    EXPECT_TRUE(mStore->Measurements({asset, std::nullopt, std::nullopt, 10}).empty());
    const auto good = client.Post(Post(asset), body, "application/octet-stream");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 201);
}

TEST_P(ApiTest, WritesNeedTheTokenWhenOneIsSet)
{
    ApiOptions options;
    options.token = "k0rvane-test-token";
    StartServer(options);
    auto client = Client();
    const std::string body = DemoBody(5000);
    const std::string asset = Asset("T1");
    for (const std::string& header : {std::string(), std::string("Bearer wrong"), std::string("k0rvane-test-token"),
                                      std::string("Bearer k0rvane-test-tokenx"), std::string("Bearer ")}) {
        httplib::Headers headers;
        if (!header.empty()) {
            headers.emplace("Authorization", header);
        }
        const auto res = client.Post(Post(asset), headers, body, "application/octet-stream");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401) << header;
    }
    const auto ok = client.Post(Post(asset), {{"Authorization", "Bearer k0rvane-test-token"}}, body,
                                "application/octet-stream");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 201);
    const auto read = client.Get("/api/assets");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->status, 200);
}

// 50 clients at once, each posting two measurements of its own and one that
// all share, through a server with fewer connection threads and queue places
// than clients. A client retries (bounded) what was not acknowledged: a 503,
// or a connection the loaded server dropped. Every answer is right, each
// content is stored once, and the shared one was created by one client.
TEST_P(ApiTest, FiftyConcurrentClients)
{
    ApiOptions options;
    options.jobs = 4;
    options.queueLimit = 16;
    options.connections = 16;
    StartServer(options);
    constexpr int kClients = 50;
    const std::string asset = Asset("T1");
    std::vector<std::string> bodies;
    std::vector<double> expected;
    for (int i = 0; i < 2 * kClients + 1; ++i) {
        bodies.push_back(DemoBody(20000 + 97 * static_cast<uint32_t>(i)));
        expected.push_back(ExpectedResult(bodies.back()));
    }
    std::vector<std::map<int, int>> statuses(kClients);  // per client: status -> count
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            auto client = Client();
            for (int k : {2 * c, 2 * c + 1, 2 * kClients}) {
                bool answered = false;
                for (int attempt = 0; attempt < 200 && !answered; ++attempt) {
                    const auto res = client.Post(Post(asset), bodies[k], "application/octet-stream");
                    if (!res || res->status == 503) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        continue;
                    }
                    answered = true;
                    ++statuses[c][res->status];
                    if (Json::parse(res->body).value("result", -1.0) != expected[k]) {
                        failures[c] = "wrong result for " + std::to_string(k) + ": " + res->body;
                    }
                }
                if (!answered) {
                    failures[c] = "no answer for " + std::to_string(k);
                }
            }
        });
    }
    for (auto& t : clients) {
        t.join();
    }
    int created = 0;
    int answered = 0;
    for (int c = 0; c < kClients; ++c) {
        EXPECT_EQ(failures[c], "") << c;
        created += statuses[c][201];
        answered += statuses[c][201] + statuses[c][200];
    }
    EXPECT_EQ(answered, 3 * kClients);
    // A retry of a request whose answer was lost gets 200: at most one 201 per content.
    EXPECT_LE(created, 2 * kClients + 1);
    EXPECT_GE(created, 1);
    const auto rows = mStore->Measurements({asset, std::nullopt, std::nullopt, 1000});
    std::set<std::string> hashes;
    for (const auto& r : rows) {
        hashes.insert(r.sha256);
    }
    EXPECT_EQ(rows.size(), size_t{2 * kClients + 1});
    EXPECT_EQ(hashes.size(), rows.size());
}

INSTANTIATE_TEST_SUITE_P(Backends, ApiTest, ::testing::Values("sqlite", "postgres"), BackendName);

ApiOptions Options(const std::string& host, const std::string& token)
{
    ApiOptions o;
    o.host = host;
    o.token = token;
    return o;
}

TEST(ApiServer, RefusesAnOpenAddressWithoutAToken)
{
    ScratchDir dir;
    auto store = Store::Open(ParseStoreUrl((dir.Path() / "s.db").string()));
    EXPECT_THROW(ApiServer(*store, Options("0.0.0.0", "")), std::invalid_argument);
    EXPECT_THROW(ApiServer(*store, Options("192.168.1.10", "")), std::invalid_argument);
    EXPECT_THROW(ApiServer(*store, Options("127.0.0.1", "two words")), std::invalid_argument);
    EXPECT_NO_THROW(ApiServer(*store, Options("0.0.0.0", "t0ken")));
    for (const char* host : {"127.0.0.1", "127.1.2.3", "::1", "localhost"}) {
        EXPECT_TRUE(IsLoopbackAddress(host)) << host;
    }
    for (const char* host : {"0.0.0.0", "128.0.0.1", "::", "10.0.0.1", "", "127.0.0.1.example"}) {
        EXPECT_FALSE(IsLoopbackAddress(host)) << host;
    }

    const auto file = dir.Path() / "token";
    std::ofstream(file) << "s3cret\r\n";
    EXPECT_EQ(ReadTokenFile(file.string()), "s3cret");
    for (const char* bad : {"", "\n", "two words\n"}) {
        std::ofstream(file, std::ios::trunc) << bad;
        EXPECT_THROW(ReadTokenFile(file.string()), std::invalid_argument) << bad;
    }
    EXPECT_THROW(ReadTokenFile((dir.Path() / "missing").string()), std::invalid_argument);
}

}  // namespace
}  // namespace Korvane::service::test
