#include "alarm_rules.h"

#include <toml++/toml.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "result_rows.h"

namespace Korvane::service {

namespace {

using Json = nlohmann::json;

// Shortest round-trip decimal text of v.
std::string Shortest(double v)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

[[noreturn]] void Bad(const std::string& where, const std::string& what)
{
    throw std::invalid_argument("alarm rule " + where + ": " + what);
}

double Number(const Json& rule, const std::string& where, const char* key, double least, double most)
{
    const Json& v = rule.at(key);
    if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < least || v.get<double>() > most) {
        Bad(where, std::string(key) + " must be a number of " + Shortest(least) + " to " +
                       Shortest(most));
    }
    return v.get<double>();
}

int64_t Whole(const Json& rule, const std::string& where, const char* key, int64_t least, int64_t most)
{
    const Json& v = rule.at(key);
    if (!v.is_number_integer() || v.get<int64_t>() < least || v.get<int64_t>() > most) {
        Bad(where, std::string(key) + " must be a whole number of " + std::to_string(least) + " to " +
                       std::to_string(most));
    }
    return v.get<int64_t>();
}


}  // namespace

std::vector<AlarmRule> ParseAlarmRules(std::string_view text)
{
    Json doc;
    try {
        doc = Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error& e) {
        throw std::invalid_argument(std::string("the alarms file is not JSON: ") + e.what());
    }
    if (!doc.is_object() || !doc.contains("rules") || !doc["rules"].is_array() || doc.size() != 1) {
        throw std::invalid_argument("the alarms file must be an object with one key, \"rules\", a list of rules");
    }
    std::vector<AlarmRule> rules;
    std::set<std::string> names;
    size_t index = 0;
    for (const Json& r : doc["rules"]) {
        std::string where = "number " + std::to_string(++index);
        if (!r.is_object()) {
            Bad(where, "a rule must be an object");
        }
        AlarmRule rule;
        if (!r.contains("name") || !r["name"].is_string() || r["name"].get<std::string>().empty() ||
            r["name"].get<std::string>().size() > 128) {
            Bad(where, "needs a \"name\" of 1 to 128 characters");
        }
        rule.name = r["name"].get<std::string>();
        if (!IsValidAssetName(rule.name)) {
            Bad(where, "names are 1 to 128 characters of A-Z a-z 0-9 . _ -");
        }
        where = rule.name;
        if (!names.insert(rule.name).second) {
            Bad(where, "the name is used twice");
        }
        if (r.contains("asset")) {
            if (!r["asset"].is_string() || !IsValidAssetName(r["asset"].get<std::string>())) {
                Bad(where, "asset names are 1 to 128 characters of A-Z a-z 0-9 . _ -");
            }
            rule.asset = r["asset"].get<std::string>();
        }
        const std::string type = r.contains("type") && r["type"].is_string() ? r["type"].get<std::string>() : "";
        std::set<std::string> allowed = {"name", "asset", "type"};
        if (type == "result") {
            rule.kind = AlarmRule::Kind::Result;
            if (!r.contains("at_least")) {
                Bad(where, "needs \"at_least\"");
            }
            rule.atLeast = Number(r, where, "at_least", 0.0, 1.0);
            if (r.contains("consecutive")) {
                rule.consecutive = Whole(r, where, "consecutive", 1, 1000);
            }
            allowed.insert({"at_least", "consecutive"});
        } else if (type == "n_c_rise") {
            rule.kind = AlarmRule::Kind::CountRise;
            if (!r.contains("percent")) {
                Bad(where, "needs \"percent\"");
            }
            rule.percent = Number(r, where, "percent", 0.0, 1e9);
            if (r.contains("baseline")) {
                rule.baseline = Whole(r, where, "baseline", 1, 1000);
            }
            if (r.contains("phase")) {
                rule.phase = static_cast<int>(Whole(r, where, "phase", 1, 3));
            }
            allowed.insert({"percent", "baseline", "phase"});
        } else {
            Bad(where, "\"type\" must be \"result\" or \"n_c_rise\"");
        }
        for (const auto& [key, value] : r.items()) {
            if (!allowed.count(key)) {
                Bad(where, "unknown key \"" + key + "\"");
            }
        }
        rules.push_back(std::move(rule));
    }
    return rules;
}

namespace {

// A TOML value as the JSON value of the same meaning.
nlohmann::json JsonOf(const toml::node& node)
{
    if (const toml::table* t = node.as_table()) {
        nlohmann::json j = nlohmann::json::object();
        for (const auto& [key, value] : *t) {
            j[std::string(key.str())] = JsonOf(value);
        }
        return j;
    }
    if (const toml::array* a = node.as_array()) {
        nlohmann::json j = nlohmann::json::array();
        for (const toml::node& value : *a) {
            j.push_back(JsonOf(value));
        }
        return j;
    }
    if (const auto* s = node.as_string()) {
        return s->get();
    }
    if (const auto* i = node.as_integer()) {
        return i->get();
    }
    if (const auto* f = node.as_floating_point()) {
        return f->get();
    }
    if (const auto* b = node.as_boolean()) {
        return b->get();
    }
    const toml::source_position at = node.source().begin;
    throw std::invalid_argument("line " + std::to_string(at.line) + ": dates and times have no meaning in alarm rules");
}

}  // namespace

std::vector<AlarmRule> ParseAlarmRulesToml(std::string_view text)
{
    toml::table table;
    try {
        table = toml::parse(text);
    } catch (const toml::parse_error& e) {
        throw std::invalid_argument("not TOML: line " + std::to_string(e.source().begin.line) + ", column " +
                                    std::to_string(e.source().begin.column) + ": " + std::string(e.description()));
    }
    return ParseAlarmRules(JsonOf(table).dump());
}

std::vector<AlarmRule> LoadAlarmRules(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::invalid_argument(path + ": cannot read the alarms file");
    }
    std::ostringstream text;
    text << in.rdbuf();
    try {
        std::string ext = std::filesystem::path(path).extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        return ext == ".toml" ? ParseAlarmRulesToml(text.str()) : ParseAlarmRules(text.str());
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(path + ": " + e.what());
    }
}

std::vector<NewAlarm> EvaluateAlarms(Store& store, const std::vector<AlarmRule>& rules, const MeasurementRow& row)
{
    std::vector<NewAlarm> alarms;
    if (!row.ok) {
        return alarms;
    }
    for (const AlarmRule& rule : rules) {
        if (rule.asset && *rule.asset != row.asset) {
            continue;
        }
        NewAlarm alarm{row.asset, rule.name, row.id, row.timeMs, {}};
        if (rule.kind == AlarmRule::Kind::Result) {
            if (row.result < rule.atLeast) {
                continue;
            }
            MeasurementQuery q{row.asset, std::nullopt, row.timeMs + 1, rule.consecutive, true};
            const std::vector<MeasurementRow> last = store.Measurements(q);
            const bool all = static_cast<int64_t>(last.size()) == rule.consecutive &&
                             std::all_of(last.begin(), last.end(),
                                         [&](const MeasurementRow& m) { return m.ok && m.result >= rule.atLeast; });
            if (!all) {
                continue;
            }
            alarm.message = "result " + io::ResultText(row.result) + " is at least " +
                            Shortest(rule.atLeast) + " in " + std::to_string(rule.consecutive) +
                            " consecutive measurements";
            alarms.push_back(std::move(alarm));
        } else {
            const std::vector<MeasurementRow> first =
                store.Measurements({row.asset, std::nullopt, std::nullopt, std::min<int64_t>(kMaxQueryLimit, rule.baseline * 4), false});
            std::vector<const MeasurementRow*> base;
            bool rowInBase = false;
            for (const MeasurementRow& m : first) {
                if (m.ok && static_cast<int64_t>(base.size()) < rule.baseline) {
                    base.push_back(&m);
                    rowInBase = rowInBase || m.id == row.id;
                }
            }
            if (static_cast<int64_t>(base.size()) < rule.baseline || rowInBase) {
                continue;
            }
            std::string found;
            for (int p = 1; p <= 3; ++p) {
                if (rule.phase && *rule.phase != p) {
                    continue;
                }
                std::vector<double> counts;
                for (const MeasurementRow* m : base) {
                    counts.push_back(m->features[static_cast<size_t>(p - 1)].N_C);
                }
                std::sort(counts.begin(), counts.end());
                const size_t n = counts.size();
                const double median = n % 2 ? counts[n / 2] : (counts[n / 2 - 1] + counts[n / 2]) / 2.0;
                const double count = row.features[static_cast<size_t>(p - 1)].N_C;
                if (count > median * (1.0 + rule.percent / 100.0)) {
                    if (!found.empty()) {
                        found += "; ";
                    }
                    found += "phase " + std::to_string(p) + " N_C " + Shortest(count) + " is more than " +
                             Shortest(rule.percent) + " % above its baseline " + Shortest(median);
                }
            }
            if (found.empty()) {
                continue;
            }
            alarm.message = found + " (median of the first " + std::to_string(rule.baseline) + " measurements)";
            alarms.push_back(std::move(alarm));
        }
    }
    return alarms;
}

std::string AlarmJsonText(const AlarmRow& a)
{
    nlohmann::ordered_json j;
    j["id"] = a.id;
    j["asset"] = a.asset;
    j["rule"] = a.rule;
    j["measurement"] = a.measurementId;
    j["time"] = FormatIsoTime(a.timeMs);
    j["message"] = a.message;
    j["raised"] = FormatIsoTime(a.raisedMs);
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace Korvane::service
