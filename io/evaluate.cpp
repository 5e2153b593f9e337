#include "evaluate.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "error.h"
#include "signal_metadata.h"

namespace Korvane::io {

namespace {

double Ratio(uint64_t a, uint64_t b)
{
    return b == 0 ? 0.0 : static_cast<double>(a) / static_cast<double>(b);
}

// Fields of one CSV record; quoted fields may hold commas and doubled quotes.
std::vector<std::string> CsvFields(const std::string& line)
{
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                out.back() += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                out.back() += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            out.emplace_back();
        } else if (c != '\r') {
            out.back() += c;
        }
    }
    return out;
}

std::optional<double> Number(const std::string& s)
{
    if (s.empty()) {
        return std::nullopt;
    }
    // from_chars: the '.' of the results whatever the process's locale.
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

std::ifstream OpenText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw InputError(path, std::string("cannot open: ") + std::strerror(errno));
    }
    return in;
}

nlohmann::ordered_json MatrixJson(const Confusion& c)
{
    return {{"tp", c.tp}, {"fp", c.fp}, {"tn", c.tn}, {"fn", c.fn}, {"mcc", c.Mcc()},
            {"precision", c.Precision()}, {"recall", c.Recall()}, {"accuracy", c.Accuracy()}};
}

}  // namespace

void Confusion::Add(bool predicted, bool actual)
{
    (predicted ? (actual ? tp : fp) : (actual ? fn : tn)) += 1;
}

double Confusion::Mcc() const
{
    const auto d = [](uint64_t v) { return static_cast<double>(v); };
    const double p = d(tp + fp), a = d(tp + fn), n = d(tn + fn), an = d(tn + fp);
    if (p == 0 || a == 0 || n == 0 || an == 0) {
        return 0.0;
    }
    return (d(tp) * d(tn) - d(fp) * d(fn)) / std::sqrt(p * a * n * an);
}

double Confusion::Precision() const { return Ratio(tp, tp + fp); }
double Confusion::Recall() const { return Ratio(tp, tp + fn); }
double Confusion::Accuracy() const { return Ratio(tp + tn, Total()); }

std::vector<ResultRow> ReadResults(const std::string& path)
{
    std::ifstream in = OpenText(path);
    const bool jsonl = path.size() >= 6 && path.ends_with(".jsonl");
    if (!jsonl && !path.ends_with(".csv")) {
        throw InputError(path, "results must be a .jsonl or .csv file of korvane batch", true);
    }
    std::vector<ResultRow> rows;
    std::string line;
    size_t lineNo = 0;
    size_t nameCol = 0, resultCol = 0, errorCol = SIZE_MAX;
    bool header = !jsonl;
    while (std::getline(in, line)) {
        ++lineNo;
        const std::string at = "line " + std::to_string(lineNo) + ": ";
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        if (jsonl) {
            const auto doc = nlohmann::json::parse(line, nullptr, false);
            if (!doc.is_object() || !doc.contains("measurement") || !doc["measurement"].is_string()) {
                throw InputError(path, at + "not a result row (a JSON object with a measurement)", true);
            }
            ResultRow r{doc["measurement"].get<std::string>(), std::nullopt};
            if (!doc.contains("error") && doc.contains("result") && doc["result"].is_number()) {
                r.result = doc["result"].get<double>();
            }
            rows.push_back(std::move(r));
            continue;
        }
        const std::vector<std::string> f = CsvFields(line);
        if (header) {
            header = false;
            const auto find = [&](const char* name) {
                return static_cast<size_t>(std::find(f.begin(), f.end(), name) - f.begin());
            };
            nameCol = find("measurement");
            resultCol = find("result");
            errorCol = find("error");
            if (nameCol == f.size() || resultCol == f.size()) {
                throw InputError(path, at + "the header needs the columns measurement and result", true);
            }
            continue;
        }
        if (f.size() <= std::max(nameCol, resultCol)) {
            throw InputError(path, at + "fewer fields than the header", true);
        }
        ResultRow r{f[nameCol], Number(f[resultCol])};
        if (!f[resultCol].empty() && !r.result) {
            throw InputError(path, at + "result '" + f[resultCol] + "' is not a number", true);
        }
        if (errorCol < f.size() && !f[errorCol].empty()) {
            r.result.reset();
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

LabelTable LabelsOfGroups(const std::vector<SignalGroup>& groups)
{
    // A group without its three phases has no labels: its measurement cannot
    // be read, and its row (if any) counts as unlabeled.
    LabelTable table;
    for (const SignalGroup& g : groups) {
        if (g.targets) {
            const auto& t = *g.targets;
            table[g.id] = {(t[0] | t[1] | t[2]) != 0 ? 1 : 0, t};
        }
    }
    return table;
}

LabelTable ReadEvaluationLabels(const std::string& path)
{
    std::string header;
    {
        std::ifstream in = OpenText(path);
        while (std::getline(in, header) && header.find_first_not_of(" \t\r") == std::string::npos) {
        }
    }
    const std::vector<std::string> h = CsvFields(header);
    const auto has = [&](const char* name) { return std::find(h.begin(), h.end(), name) != h.end(); };
    LabelTable table;
    if (has("id_measurement")) {
        if (!has("target")) {
            throw InputError(path, "the metadata has no target column, so there are no labels", true);
        }
        return LabelsOfGroups(ReadSignalMetadata(path));
    }
    const auto nameCol = static_cast<size_t>(std::find(h.begin(), h.end(), "measurement") - h.begin());
    const auto labelCol = static_cast<size_t>(std::find(h.begin(), h.end(), "label") - h.begin());
    if (nameCol == h.size() || labelCol == h.size()) {
        throw InputError(path, "labels need the columns signal_id,id_measurement,phase,target or measurement,label", true);
    }
    std::ifstream in = OpenText(path);
    std::string line;
    size_t lineNo = 0;
    bool seenHeader = false;
    while (std::getline(in, line)) {
        ++lineNo;
        if (line.find_first_not_of(" \t\r") == std::string::npos) {
            continue;
        }
        if (!seenHeader) {
            seenHeader = true;
            continue;
        }
        const std::vector<std::string> f = CsvFields(line);
        const std::string at = "line " + std::to_string(lineNo) + ": ";
        if (f.size() <= std::max(nameCol, labelCol)) {
            throw InputError(path, at + "fewer fields than the header", true);
        }
        if (f[labelCol] != "0" && f[labelCol] != "1") {
            throw InputError(path, at + "label '" + f[labelCol] + "' is not 0 or 1", true);
        }
        table[f[nameCol]] = {f[labelCol] == "1" ? 1 : 0, std::nullopt};
    }
    return table;
}

Evaluation Evaluate(const std::vector<ResultRow>& rows, const LabelTable& labels, std::optional<double> threshold)
{
    struct Joined {
        std::optional<double> result;  // empty: failed, counted negative
        const EvaluationLabel* label;
    };
    Evaluation e;
    e.results = rows.size();
    std::vector<Joined> joined;
    std::set<std::string> used;
    bool allTargets = true;
    for (const ResultRow& r : rows) {
        auto it = labels.find(r.measurement);
        if (it == labels.end()) {
            const size_t colon = r.measurement.rfind(':');
            if (colon != std::string::npos) {
                it = labels.find(r.measurement.substr(colon + 1));
            }
        }
        if (it == labels.end()) {
            ++e.unlabeled;
            continue;
        }
        used.insert(it->first);
        std::optional<double> result = r.result;
        if (result && (*result == -1.0 || std::isnan(*result))) {
            result.reset();
        }
        if (!result) {
            ++e.failed;
        }
        allTargets = allTargets && it->second.targets.has_value();
        joined.push_back({result, &it->second});
    }
    e.matched = joined.size();
    e.unscored = labels.size() - used.size();
    const bool perSignal = allTargets && !joined.empty();

    const auto score = [&](double t, Confusion& m, Confusion& s) {
        for (const Joined& j : joined) {
            const bool predicted = j.result && *j.result >= t;
            m.Add(predicted, j.label->label != 0);
            if (perSignal) {
                for (int target : *j.label->targets) {
                    s.Add(predicted, target != 0);
                }
            }
        }
    };

    std::set<double> values;
    for (const Joined& j : joined) {
        if (j.result) {
            values.insert(*j.result);
        }
    }
    double bestMcc = -2;
    for (double t : values) {
        Confusion m, s;
        score(t, m, s);
        const double mcc = perSignal ? s.Mcc() : m.Mcc();
        if (mcc > bestMcc) {
            bestMcc = mcc;
            e.best = e.sweep.size();
        }
        e.sweep.push_back({t, mcc});
    }
    e.thresholdGiven = threshold.has_value();
    e.threshold = threshold ? *threshold : e.sweep.empty() ? 0.5 : e.sweep[e.best].threshold;
    Confusion s;
    score(e.threshold, e.measurements, s);
    if (perSignal) {
        e.signals = s;
    }
    return e;
}

namespace {

// Fixed-point text of v, padded on the left to `width`.
std::string Fixed(double v, int precision, size_t width)
{
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    std::string s = ec == std::errc() ? std::string(buf, end) : std::string("nan");
    return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

std::string Shortest(double v)
{
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : std::string("nan");
}

std::string Pad(const std::string& s, size_t width, bool left = false)
{
    if (s.size() >= width) return s;
    const std::string fill(width - s.size(), ' ');
    return left ? s + fill : fill + s;
}

std::string MatrixLine(const char* name, const Confusion& c)
{
    std::string line = Pad(name, 14, true);
    for (uint64_t v : {c.tp, c.fp, c.tn, c.fn}) {
        line += Pad(std::to_string(v), 8);
    }
    return line + Fixed(c.Mcc(), 4, 9) + Fixed(c.Precision(), 4, 11) + Fixed(c.Recall(), 4, 9) +
           Fixed(c.Accuracy(), 4, 10) + "\n";
}

}  // namespace

std::string EvaluationText(const Evaluation& e)
{
    std::string t = "threshold " + Shortest(e.threshold) +
                    (e.thresholdGiven ? " (given)" : e.sweep.empty() ? " (no results to sweep)" : " (the best of the sweep)") +
                    "\n";
    t += Pad("", 14) + "      TP      FP      TN      FN      MCC  precision   recall  accuracy\n";
    t += MatrixLine("measurements", e.measurements);
    if (e.signals) {
        t += MatrixLine("signals", *e.signals);
    } else {
        t += "signals       (the labels have no per-signal targets)\n";
    }
    t += "results " + std::to_string(e.results) + ", matched " + std::to_string(e.matched) + ", failed " +
         std::to_string(e.failed) + " (counted negative), unlabeled " + std::to_string(e.unlabeled) +
         ", labels without result " + std::to_string(e.unscored) + "\n";
    t += std::string("\nsweep (MCC per ") + (e.signals ? "signal" : "measurement") + ")\n";
    t += " threshold       MCC\n";
    for (size_t i = 0; i < e.sweep.size(); ++i) {
        t += Pad(Shortest(e.sweep[i].threshold), 10) + Fixed(e.sweep[i].mcc, 4, 10) + (i == e.best ? "  best" : "") +
             "\n";
    }
    return t;
}

std::string EvaluationJson(const Evaluation& e)
{
    nlohmann::ordered_json doc;
    doc["threshold"] = e.threshold;
    doc["threshold_given"] = e.thresholdGiven;
    doc["measurements"] = MatrixJson(e.measurements);
    doc["signals"] = e.signals ? MatrixJson(*e.signals) : nlohmann::ordered_json(nullptr);
    doc["counts"] = nlohmann::ordered_json{{"results", e.results}, {"matched", e.matched}, {"failed", e.failed},
                     {"unlabeled", e.unlabeled}, {"labels_without_result", e.unscored}};
    nlohmann::ordered_json sweep = nlohmann::ordered_json::array();
    for (size_t i = 0; i < e.sweep.size(); ++i) {
        sweep.push_back(nlohmann::ordered_json{{"threshold", e.sweep[i].threshold}, {"mcc", e.sweep[i].mcc},
                                               {"best", i == e.best}});
    }
    doc["sweep"] = sweep;
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace Korvane::io
