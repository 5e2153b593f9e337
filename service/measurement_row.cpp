#include "measurement_row.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>

#include "result_rows.h"

namespace Korvane::service {

namespace {

constexpr int64_t kMsPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    return std::chrono::sys_days(std::chrono::year(static_cast<int>(y)) / std::chrono::month(m) /
                                 std::chrono::day(d)).time_since_epoch().count();
}

bool Digits(std::string_view text, size_t at, size_t count, int& value)
{
    if (at + count > text.size()) {
        return false;
    }
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

bool IsValidAssetName(std::string_view name)
{
    if (name.empty() || name.size() > 128) {
        return false;
    }
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string FormatIsoTime(int64_t ms)
{
    // 0000-01-01 and 9999-12-31T23:59:59.999.
    constexpr int64_t kFirst = -62'167'219'200'000;
    constexpr int64_t kLast = 253'402'300'799'999;
    if (ms < kFirst || ms > kLast) {
        throw std::out_of_range("time outside the years 0000-9999");
    }
    int64_t days = ms / kMsPerDay;
    int64_t rest = ms % kMsPerDay;
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(days))};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(rest / 3'600'000), static_cast<int>(rest / 60'000 % 60),
                  static_cast<int>(rest / 1000 % 60), static_cast<int>(rest % 1000));
    return text;
}

std::optional<int64_t> ParseIsoTime(std::string_view t)
{
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !Digits(t, 5, 2, month) || t[7] != '-' ||
        !Digits(t, 8, 2, day) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !Digits(t, 11, 2, hour) ||
        t[13] != ':' || !Digits(t, 14, 2, minute) || t[16] != ':' || !Digits(t, 17, 2, second)) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(year) / std::chrono::month(static_cast<unsigned>(month)) /
                                           std::chrono::day(static_cast<unsigned>(day))};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    size_t at = 19;
    int64_t fractionMs = 0;
    if (at < t.size() && (t[at] == '.' || t[at] == ',')) {
        ++at;
        size_t digits = 0;
        while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
            if (digits < 3) {
                fractionMs = fractionMs * 10 + (t[at] - '0');
            }
            ++digits;
            ++at;
        }
        if (digits == 0 || digits > 9) {
            return std::nullopt;
        }
        for (size_t d = digits; d < 3; ++d) {
            fractionMs *= 10;
        }
    }
    int64_t offsetMinutes = 0;
    if (at < t.size()) {
        const char sign = t[at];
        if ((sign == 'Z' || sign == 'z') && at + 1 == t.size()) {
            at = t.size();
        } else if (sign == '+' || sign == '-') {
            int oh = 0, om = 0;
            const std::string_view zone = t.substr(at + 1);
            const bool ok = (zone.size() == 2 && Digits(zone, 0, 2, oh)) ||
                            (zone.size() == 4 && Digits(zone, 0, 2, oh) && Digits(zone, 2, 2, om)) ||
                            (zone.size() == 5 && Digits(zone, 0, 2, oh) && zone[2] == ':' && Digits(zone, 3, 2, om));
            if (!ok || oh > 23 || om > 59) {
                return std::nullopt;
            }
            offsetMinutes = (sign == '+' ? 1 : -1) * (oh * 60 + om);
        } else {
            return std::nullopt;
        }
    }
    const int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return days * kMsPerDay + ((hour * 60 + minute) * 60 + second) * int64_t{1000} + fractionMs -
           offsetMinutes * 60'000;
}

nlohmann::ordered_json RowJson(const MeasurementRow& row, const std::vector<StoredPeak>* peaks)
{
    nlohmann::ordered_json j;
    j["id"] = row.id;
    j["asset"] = row.asset;
    j["time"] = FormatIsoTime(row.timeMs);
    j["name"] = row.name;
    j["sha256"] = row.sha256;
    if (row.ok) {
        j["result"] = io::ShortestFloat(row.result);
        j["error"] = nullptr;
        static const std::array<std::vector<int32_t>, 3> kNoPositions;
        j["phases"] = io::PhasesJson(row.features, kNoPositions, false);
        if (row.offsets) {
            for (size_t p = 0; p < 3; ++p) {
                j["phases"][p]["phi"] = (*row.offsets)[p].phi;
                j["phases"][p]["amplitude"] = (*row.offsets)[p].amplitude;
            }
        }
    } else {
        j["result"] = nullptr;
        j["error"] = row.error;
        j["phases"] = nullptr;
    }
    j["cycles"] = row.cycles;
    j["ingested"] = FormatIsoTime(row.ingestedMs);
    if (peaks) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const StoredPeak& k : *peaks) {
            nlohmann::ordered_json one;
            one["phase"] = k.phase;
            one["position"] = k.position;
            one["angle"] = k.angle;
            one["size"] = k.size;
            list.push_back(std::move(one));
        }
        j["peaks"] = std::move(list);
    }
    return j;
}

}  // namespace Korvane::service
