// Alarm rules, file-name times, the pages, and the monitor's watch folders.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "alarm_command.h"
#include "alarm_rules.h"
#include "demo_measurement.h"
#include "formats.h"
#include "monitor.h"
#include "pages.h"
#include "store_backends.h"
#include "watch_folder.h"
#include "web_assets.h"

namespace Korvane::service::test {
namespace {

using Json = nlohmann::json;

TEST(AlarmRules, ParsesRulesAndNamesWhatIsWrong)
{
    const auto rules = ParseAlarmRules(R"({"rules": [
        {"name": "high", "type": "result", "at_least": 0.5, "consecutive": 3},
        {"name": "rise", "type": "n_c_rise", "asset": "T1", "phase": 2, "percent": 50, "baseline": 4}]})");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].kind, AlarmRule::Kind::Result);
    EXPECT_EQ(rules[0].consecutive, 3);
    EXPECT_FALSE(rules[0].asset);
    EXPECT_EQ(rules[1].kind, AlarmRule::Kind::CountRise);
    EXPECT_EQ(*rules[1].asset, "T1");
    EXPECT_EQ(*rules[1].phase, 2);

    struct Bad {
        const char* json;
        const char* says;
    };
    for (const Bad& b : {
             Bad{"not json", "not JSON"},
             Bad{R"({"rules": {}})", "\"rules\""},
             Bad{R"({"rules": [{"type": "result", "at_least": 1}]})", "\"name\""},
             Bad{R"({"rules": [{"name": "a", "type": "result"}]})", "at_least"},
             Bad{R"({"rules": [{"name": "a", "type": "result", "at_least": 2}]})", "at_least must be"},
             Bad{R"({"rules": [{"name": "a", "type": "result", "at_least": 1, "consecutive": 0}]})", "consecutive"},
             Bad{R"({"rules": [{"name": "a", "type": "n_c_rise", "percent": 5, "phase": 4}]})", "phase"},
             Bad{R"({"rules": [{"name": "a", "type": "other"}]})", "\"type\""},
             Bad{R"({"rules": [{"name": "a", "type": "result", "at_least": 1, "extra": 1}]})", "unknown key \"extra\""},
             Bad{R"({"rules": [{"name": "a", "type": "result", "at_least": 1},
                               {"name": "a", "type": "result", "at_least": 1}]})", "twice"},
             Bad{R"({"rules": [{"name": "a", "asset": "x/y", "type": "result", "at_least": 1}]})", "asset names"},
         }) {
        try {
            ParseAlarmRules(b.json);
            ADD_FAILURE() << "accepted " << b.json;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(b.says), std::string::npos) << e.what();
        }
    }
}

TEST(AlarmRules, ReadsTheSameRulesFromToml)
{
    const auto rules = ParseAlarmRulesToml(R"(
# as the JSON above
[[rules]]
name = "high"
type = "result"
at_least = 0.5
consecutive = 3

[[rules]]
name = "rise"
type = "n_c_rise"
asset = "T1"
phase = 2
percent = 50
baseline = 4
)");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules[0].kind, AlarmRule::Kind::Result);
    EXPECT_EQ(rules[0].atLeast, 0.5);
    EXPECT_EQ(rules[0].consecutive, 3);
    EXPECT_EQ(rules[1].kind, AlarmRule::Kind::CountRise);
    EXPECT_EQ(*rules[1].asset, "T1");
    EXPECT_EQ(rules[1].percent, 50.0);
    EXPECT_EQ(rules[1].baseline, 4);

    for (auto [toml, says] : {std::pair{"[[rules]]\nname = ", "not TOML: line 2"},
                              std::pair{"[[rules]]\nname = \"a\"\ntype = \"result\"\nat_least = 2", "at_least must be"},
                              std::pair{"[[rules]]\nname = \"a\"\nwhen = 2026-12-25", "dates"},
                              std::pair{"rules = 3", "\"rules\""}}) {
        try {
            ParseAlarmRulesToml(toml);
            ADD_FAILURE() << "accepted " << toml;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
        }
    }

    // The file's name picks the parser.
    ScratchDir dir;
    std::ofstream(dir.Path() / "rules.TOML") << "[[rules]]\nname = \"high\"\ntype = \"result\"\nat_least = 0.5\n";
    std::ofstream(dir.Path() / "rules.json") << R"({"rules": [{"name": "high", "type": "result", "at_least": 0.5}]})";
    EXPECT_EQ(LoadAlarmRules((dir.Path() / "rules.TOML").string()).size(), 1u);
    EXPECT_EQ(LoadAlarmRules((dir.Path() / "rules.json").string()).size(), 1u);
}

TEST(FileNameTime, FindsTheStampsAndNothingElse)
{
    struct Case {
        const char* name;
        std::optional<int64_t> ms;
    };
    const int64_t t = *ParseIsoTime("2026-12-25T12:30:05Z");
    for (const Case& c : {
             Case{"2026-12-25T12:30:05Z.npy", t},
             Case{"cable-2026-12-25T12-30-05.npy", t},
             Case{"20261225T123005Z.npy", t},
             Case{"x_2026-12-25_12:30:05.250Z.npy", t + 250},
             Case{"2026-02-30T12:30:05Z.npy", std::nullopt},
             Case{"measurement.npy", std::nullopt},
             Case{"12026-12-25T12:30:05.npy", std::nullopt},
             Case{"2026-12-25T12:30:051.npy", std::nullopt},
         }) {
        EXPECT_EQ(TimeInFileName(c.name), c.ms) << c.name;
    }
}

TEST(Pages, EscapeEveryText)
{
    MeasurementRow row;
    row.id = 7;
    row.asset = "T1";
    row.name = "<img src=x onerror=alert(1)>\"'&.npy";
    row.sha256 = std::string(64, 'a');
    row.ok = false;
    row.error = "<b>bad</b>";
    for (const std::string& html :
         {MeasurementPage(row, {}), AssetPage({AssetSummary{"T1", 1, 0, std::nullopt, 0, std::nullopt}, {row}, {row}, {}, false, Korvane::io::PrpdPattern(), 0}),
          NotFoundPage("<script>")}) {
        EXPECT_EQ(html.find("<img"), std::string::npos);
        EXPECT_EQ(html.find("<b>"), std::string::npos);
        // The only scripts are the bundled ones, and the charts' JSON.
        for (size_t at = html.find("<script"); at != std::string::npos; at = html.find("<script", at + 1)) {
            const std::string tag = html.substr(at, html.find('>', at) - at + 1);
            EXPECT_TRUE(tag == "<script type=\"application/json\" id=\"korvane-charts\">" ||
                        tag == "<script src=\"/static/uplot.js\">" || tag == "<script src=\"/static/charts.js\">")
                << tag;
        }
        EXPECT_EQ(html.find("http"), std::string::npos) << "a page must load nothing";
    }
    EXPECT_EQ(HtmlEscape("<a href=\"x\">'&'</a>"), "&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;");
}

TEST(Pages, ShowResultsAndPhaseOffsetsAsTheReportDoes)
{
    MeasurementRow row;
    row.id = 7;
    row.asset = "T1";
    row.name = "m.npy";
    row.sha256 = std::string(64, 'a');
    row.ok = true;
    row.result = 0.93333334f;
    row.offsets = std::array<PhaseOffset, 3>{{{121.20945370225125, 41.99279187877835},
                                             {359.99960000000001, 0.004},
                                             {0.0, 120.0}}};
    const std::string html = MeasurementPage(row, {});
    EXPECT_NE(html.find(">0.9333333<"), std::string::npos);
    EXPECT_EQ(html.find("0.93333334"), std::string::npos);
    for (const char* cell : {">121.209<", ">41.99<", ">0.000<", ">0.00<", ">120.00<"}) {
        EXPECT_NE(html.find(cell), std::string::npos) << cell;
    }
    EXPECT_EQ(html.find("360.000"), std::string::npos);
}

// A measurement row with chosen result and N_C of every phase.
NewMeasurement Fabricated(const std::string& asset, int64_t timeMs, float result, uint32_t nc)
{
    NewMeasurement m;
    m.asset = asset;
    m.timeMs = timeMs;
    m.name = "m" + std::to_string(timeMs);
    m.sha256 = Sha256Hex(asset + std::to_string(timeMs));
    m.ok = true;
    m.result = result;
    for (auto& f : m.features) {
        f.N_C = nc;
    }
    return m;
}

class AlarmTest : public StoreTest {};

TEST_P(AlarmTest, RulesRaiseOnceOnTheirMeasurement)
{
    auto store = Open();
    const std::string asset = Asset("T1");
    const auto rules = ParseAlarmRules(R"({"rules": [
        {"name": "high", "type": "result", "at_least": 0.5, "consecutive": 3},
        {"name": "rise", "type": "n_c_rise", "phase": 2, "percent": 50, "baseline": 3},
        {"name": "elsewhere", "type": "result", "asset": "other", "at_least": 0}]})");
    // result, N_C: a baseline of 10, 20, 30 (median 20); then 0.6 three times, and N_C 31 (over 30).
    const std::vector<std::pair<float, uint32_t>> series = {{0.1f, 10}, {0.6f, 20}, {0.6f, 30}, {0.6f, 30},
                                                            {0.2f, 31}, {0.6f, 30}};
    std::vector<std::vector<std::string>> raised;
    for (size_t i = 0; i < series.size(); ++i) {
        const InsertOutcome o = store->Insert(Fabricated(asset, 1000 * static_cast<int64_t>(i), series[i].first,
                                                          series[i].second));
        std::vector<std::string> names;
        for (const NewAlarm& a : EvaluateAlarms(*store, rules, o.row)) {
            EXPECT_EQ(a.measurementId, o.row.id);
            EXPECT_TRUE(store->InsertAlarm(a));
            EXPECT_FALSE(store->InsertAlarm(a)) << "stored twice";
            names.push_back(a.rule);
        }
        raised.push_back(names);
    }
    using V = std::vector<std::string>;
    EXPECT_EQ(raised, (std::vector<V>{{}, {}, {}, {"high"}, {"rise"}, {}}));
    const auto alarms = store->Alarms(asset, 10);
    ASSERT_EQ(alarms.size(), 2u);
    EXPECT_EQ(alarms[0].rule, "rise");  // newest first
    EXPECT_NE(alarms[0].message.find("phase 2 N_C 31"), std::string::npos) << alarms[0].message;
    const auto summary = store->Assets();
    const auto it = std::find_if(summary.begin(), summary.end(), [&](const AssetSummary& a) { return a.name == asset; });
    ASSERT_NE(it, summary.end());
    EXPECT_EQ(it->alarms, 2);
    EXPECT_EQ(it->latestAlarmMs, 4000);
}

INSTANTIATE_TEST_SUITE_P(Backends, AlarmTest, ::testing::Values("sqlite", "postgres"), BackendName);

TEST(AlarmCommand, PassesTheJsonAndSurvivesACommandThatReadsNothing)
{
    ScratchDir dir;
    const auto out = dir.Path() / "alarm.json";
    std::vector<std::string> notes;
    {
        AlarmCommand run("cat > '" + out.string() + "'", [&](const std::string& n) { notes.push_back(n); });
        run.Post(R"({"rule": "high"})");
    }
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{\"rule\": \"high\"}\n");
    {
        AlarmCommand run("exit 3", [&](const std::string& n) { notes.push_back(n); });
        run.Post(std::string(1 << 20, 'x'));  // more than a socket buffer, never read
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("status 3"), std::string::npos) << notes[0];
}

// Waits up to 10 s for `done`.
template <typename F>
bool Eventually(F done)
{
    for (int i = 0; i < 200; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void WriteFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

class MonitorTest : public StoreTest {};

TEST_P(MonitorTest, WatchFoldersStoreEachContentOnceAndCatchUpAtStart)
{
    ScratchDir work;
    const std::filesystem::path watch = work.Path() / "in", done = work.Path() / "done";
    const std::string asset = Asset("T1");
    std::filesystem::create_directories(watch / asset);
    std::filesystem::create_directories(done);
    const std::string a = io::EncodeNpyMeasurement(io::MakeDemoMeasurement(20000));
    const std::string b = io::EncodeNpyMeasurement(io::MakeDemoMeasurement(24000));
    const std::string c = io::EncodeNpyMeasurement(io::MakeDemoMeasurement(28000));
    // Written while the service is down.
    WriteFile(watch / asset / "2026-12-25T10-00-00Z.npy", a);
    WriteFile(watch / asset / "bad.npy", "not a measurement");
    WriteFile(watch / asset / "notes.txt", "ignored");

    auto count = [&] { return Open()->Measurements({asset, std::nullopt, std::nullopt, 100}).size(); };
    std::vector<std::string> log;
    std::mutex logMutex;
    MonitorOptions options;
    options.db = mUrl;
    options.port = 0;
    options.watch = {watch};
    options.jobs = 2;
    options.log = [&](const std::string& line) {
        std::lock_guard lock(logMutex);
        log.push_back(line);
    };
    {
        Monitor monitor(options);
        monitor.Start();
        ASSERT_TRUE(Eventually([&] { return monitor.Scanned() && count() == 2; }));
        // The same content again, under its name and another; then a new one, renamed in.
        WriteFile(watch / asset / "2026-12-25T10-00-00Z.npy", a);
        std::filesystem::copy_file(watch / asset / "2026-12-25T10-00-00Z.npy", watch / asset / "copy.npy");
        WriteFile(work.Path() / "c.tmp", c);
        std::filesystem::rename(work.Path() / "c.tmp", watch / asset / "c.npy");
        ASSERT_TRUE(Eventually([&] { return count() == 3; }));
    }
    const auto rows = Open()->Measurements({asset, std::nullopt, std::nullopt, 100});
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].timeMs, *ParseIsoTime("2026-12-25T10:00:00Z"));  // from the name
    EXPECT_TRUE(rows[0].ok);
    const auto bad = std::find_if(rows.begin(), rows.end(), [](const MeasurementRow& r) { return !r.ok; });
    ASSERT_NE(bad, rows.end());
    EXPECT_EQ(bad->name, "bad.npy");
    EXPECT_TRUE(std::filesystem::exists(watch / asset / "bad.npy"));  // left where it is
    EXPECT_TRUE(std::filesystem::exists(watch / asset / "copy.npy"));  // nothing deleted or moved

    // Down again: a file arrives; with --move-done the stored files move, the bad one stays.
    WriteFile(watch / asset / "b.npy", b);
    options.moveDone = done;
    {
        Monitor monitor(options);
        monitor.Start();
        ASSERT_TRUE(Eventually([&] { return monitor.Scanned() && count() == 4; }));
    }
    EXPECT_TRUE(std::filesystem::exists(done / asset / "b.npy"));
    EXPECT_TRUE(std::filesystem::exists(done / asset / "copy.npy"));
    EXPECT_TRUE(std::filesystem::exists(watch / asset / "bad.npy"));
    EXPECT_FALSE(std::filesystem::exists(watch / asset / "b.npy"));
}

TEST_P(MonitorTest, ServesPagesAlarmsAndBodiesOfAnyType)
{
    ScratchDir work;
    const auto rulesFile = work.Path() / "alarms.json";
    WriteFile(rulesFile, R"({"rules": [{"name": "any", "type": "result", "at_least": 0}]})");
    MonitorOptions options;
    options.db = mUrl;
    options.port = 0;
    options.alarmsFile = rulesFile.string();
    options.jobs = 2;
    options.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    Monitor monitor(options);
    const uint16_t port = monitor.Start();
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30);
    const std::string asset = Asset("T1");
    // curl's default type for a body is a form: it is a measurement all the same.
    const auto posted = client.Post("/api/measurements?asset=" + asset, io::EncodeNpyMeasurement(io::MakeDemoMeasurement(800000)),
                                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(posted);
    ASSERT_EQ(posted->status, 201) << posted->body;
    const int64_t id = Json::parse(posted->body)["id"].get<int64_t>();

    const auto alarms = client.Get("/api/alarms?asset=" + asset);
    ASSERT_TRUE(alarms);
    const Json list = Json::parse(alarms->body);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["rule"], "any");
    EXPECT_EQ(list[0]["measurement"], id);

    struct Page {
        std::string path;
        int status;
        std::string contains;
    };
    for (const Page& p : {Page{"/", 200, asset}, Page{"/asset/" + asset, 200, "id=\"result-chart\""},
                          Page{"/asset/" + asset + "?n=5&to=2030-01-01T00:00:00Z", 200, "/measurement/" + std::to_string(id)},
                          Page{"/measurement/" + std::to_string(id), 200, "N_C"},
                          Page{"/asset/" + asset + "?n=0", 400, "n is not"},
                          Page{"/asset/nobody" + asset, 404, "no asset"}, Page{"/measurement/99999999", 404, "no measurement"},
                          Page{"/asset/a%3Cb", 400, "asset names"}}) {
        const auto res = client.Get(p.path);
        ASSERT_TRUE(res) << p.path;
        EXPECT_EQ(res->status, p.status) << p.path;
        EXPECT_NE(res->body.find(p.contains), std::string::npos) << p.path;
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << p.path;
    }
    // The bundled files by name only; anything else is not found.
    for (const std::string& path : {std::string("/static/nothing.js"), std::string("/static/..%2Fpages.cpp"),
                                    std::string("/static/%2Fetc%2Fpasswd")}) {
        const auto res = client.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
    for (const WebAsset& a : WebAssets()) {
        const auto res = client.Get("/static/" + std::string(a.name));
        ASSERT_TRUE(res) << a.name;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Type"), a.type);
        EXPECT_EQ(res->body, a.body);
    }
    EXPECT_EQ(ChartsBundled(), !WebAssets().empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, MonitorTest, ::testing::Values("sqlite", "postgres"), BackendName);

}  // namespace
}  // namespace Korvane::service::test
