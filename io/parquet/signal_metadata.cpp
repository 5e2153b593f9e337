#include "signal_metadata.h"

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <charconv>
#include <fstream>
#include <unordered_map>

#include "error.h"

namespace Korvane::io {

namespace {

std::string Trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') {
        s = s.substr(1, s.size() - 2);
    }
    return std::string(s);
}

std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t comma = line.find(',', start);
        fields.push_back(Trim(std::string_view(line).substr(start, comma == std::string::npos ? comma : comma - start)));
        if (comma == std::string::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

std::optional<long> ParseInt(const std::string& s)
{
    long v = 0;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || s.empty()) {
        return std::nullopt;
    }
    return v;
}

}  // namespace

std::vector<SignalGroup> ReadSignalMetadata(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw InputError(path, std::string("cannot open: ") + std::strerror(errno));
    }
    std::string line;
    size_t lineNo = 0;
    std::vector<std::string> header;
    while (std::getline(in, line)) {
        ++lineNo;
        if (lineNo == 1 && line.starts_with("\xEF\xBB\xBF")) {
            line.erase(0, 3);
        }
        if (!Trim(line).empty()) {
            header = Split(line);
            break;
        }
    }
    if (header.empty()) {
        throw InputError(path, "empty; a header signal_id,id_measurement,phase[,target] is needed", true);
    }
    auto find = [&](const char* name) -> std::optional<size_t> {
        for (size_t i = 0; i < header.size(); ++i) {
            if (header[i] == name) return i;
        }
        return std::nullopt;
    };
    const auto signalCol = find("signal_id");
    const auto idCol = find("id_measurement");
    const auto phaseCol = find("phase");
    const auto targetCol = find("target");
    if (!signalCol || !idCol || !phaseCol) {
        throw InputError(path, "line " + std::to_string(lineNo) +
                                   ": the header needs the columns signal_id, id_measurement and phase", true);
    }
    const size_t needed = std::max({*signalCol, *idCol, *phaseCol, targetCol.value_or(0)}) + 1;

    std::vector<SignalRow> rows;
    while (std::getline(in, line)) {
        ++lineNo;
        if (Trim(line).empty()) {
            continue;
        }
        const std::vector<std::string> f = Split(line);
        const std::string at = "line " + std::to_string(lineNo) + ": ";
        if (f.size() < needed) {
            throw InputError(path, at + std::to_string(f.size()) + " fields where the header has " +
                                       std::to_string(header.size()), true);
        }
        const auto phase = ParseInt(f[*phaseCol]);
        if (!phase) {
            throw InputError(path, at + "phase '" + f[*phaseCol] + "' is not an integer", true);
        }
        int target = 0;
        if (targetCol) {
            const auto t = ParseInt(f[*targetCol]);
            if (!t || (*t != 0 && *t != 1)) {
                throw InputError(path, at + "target '" + f[*targetCol] + "' is not 0 or 1", true);
            }
            target = static_cast<int>(*t);
        }
        if (f[*signalCol].empty() || f[*idCol].empty()) {
            throw InputError(path, at + "empty signal_id or id_measurement", true);
        }
        rows.push_back({f[*signalCol], f[*idCol], *phase, target});
    }
    return GroupSignals(rows, targetCol.has_value());
}

std::vector<SignalGroup> GroupSignals(const std::vector<SignalRow>& rows, bool withTargets)
{
    std::vector<std::string> order;
    std::unordered_map<std::string, std::vector<const SignalRow*>> groups;
    for (const SignalRow& row : rows) {
        auto [it, inserted] = groups.try_emplace(row.id);
        if (inserted) {
            order.push_back(row.id);
        }
        it->second.push_back(&row);
    }
    std::vector<SignalGroup> out;
    out.reserve(order.size());
    for (const std::string& id : order) {
        const std::vector<const SignalRow*>& entries = groups[id];
        SignalGroup g;
        g.id = id;
        std::array<int, 3> seen{};
        std::array<int, 3> targets{};
        bool bad = entries.size() != 3;
        for (const SignalRow* e : entries) {
            if (e->phase < 0 || e->phase > 2) {
                bad = true;
                continue;
            }
            const auto p = static_cast<size_t>(e->phase);
            ++seen[p];
            g.signals[p] = e->signal;
            targets[p] = e->target;
        }
        if (bad || seen != std::array<int, 3>{1, 1, 1}) {
            std::string phases;
            for (const SignalRow* e : entries) {
                phases += (phases.empty() ? "" : ", ") + std::to_string(e->phase);
            }
            g.problem = "measurement " + id + " needs the phases 0, 1 and 2 once each, the metadata gives " +
                        phases;
        } else if (withTargets) {
            g.targets = targets;
        }
        out.push_back(std::move(g));
    }
    return out;
}

}  // namespace Korvane::io
