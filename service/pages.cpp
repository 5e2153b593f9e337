#include "pages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "phase_fields.h"
#include "result_rows.h"

namespace Korvane::service {

namespace {

constexpr const char* kStyle =
    "body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222;background:#fff}"
    "h1{font-size:1.4em}h2{font-size:1.1em;margin-top:1.6em}"
    "table{border-collapse:collapse}td,th{padding:.2em .6em;border-bottom:1px solid #ddd;text-align:left}"
    "td.n{text-align:right;font-variant-numeric:tabular-nums}"
    ".alarm{color:#b00;font-weight:bold}.ok{color:#070}.err{color:#b60}"
    "svg{background:#fafafa;border:1px solid #ddd}svg text{font:11px sans-serif;fill:#555}"
    "a{color:#036}nav{margin-bottom:1em}";

const char* const kPhaseColours[3] = {"#c33", "#282", "#33c"};

std::string Number(double v)
{
    if (!std::isfinite(v)) {
        return "0";
    }
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 1).ptr;
    return std::string(text, end);
}

std::string Shortest(double v)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

std::string Head(std::string_view title)
{
    return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width\">"
           "<title>" + HtmlEscape(title) + "</title><style>" + kStyle + "</style></head><body>\n"
           "<nav><a href=\"/\">All assets</a></nav>\n";
}

constexpr const char* kTail = "</body></html>\n";

// A URL path segment of an asset name: its characters need no escaping.
std::string AssetHref(const std::string& asset) { return "/asset/" + HtmlEscape(asset); }

struct Series {
    std::string label;
    const char* colour;
    std::vector<std::pair<double, double>> points;  // (time ms, value)
};

// An SVG line chart of the series over time, with the extremes as labels.
std::string Chart(const std::string& id, const std::string& title, const std::vector<Series>& series, int width,
                  int height, bool axes)
{
    double x0 = std::numeric_limits<double>::infinity(), x1 = -x0, y0 = 0.0, y1 = 0.0;
    bool any = false;
    for (const Series& s : series) {
        for (const auto& [x, y] : s.points) {
            x0 = std::min(x0, x);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
            y0 = std::min(y0, y);
            any = true;
        }
    }
    if (y1 <= y0) {
        y1 = y0 + 1.0;
    }
    if (!(x1 > x0)) {
        x0 -= 1.0;
        x1 += 1.0;
    }
    const int left = axes ? 48 : 2, right = 4, top = axes ? 8 : 2, bottom = axes ? 20 : 2;
    const double w = width - left - right, h = height - top - bottom;
    std::string svg = "<svg id=\"" + id + "\" role=\"img\" width=\"" + std::to_string(width) + "\" height=\"" +
                      std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                      std::to_string(height) + "\"><title>" + HtmlEscape(title) + "</title>";
    if (axes) {
        svg += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + Number(top + h) + "\" x2=\"" +
               Number(left + w) + "\" y2=\"" + Number(top + h) + "\" stroke=\"#999\"/>";
        svg += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(top) + "\" x2=\"" +
               std::to_string(left) + "\" y2=\"" + Number(top + h) + "\" stroke=\"#999\"/>";
        svg += "<text x=\"" + std::to_string(left - 4) + "\" y=\"" + std::to_string(top + 10) +
               "\" text-anchor=\"end\">" + Shortest(y1) + "</text>";
        svg += "<text x=\"" + std::to_string(left - 4) + "\" y=\"" + Number(top + h) + "\" text-anchor=\"end\">" +
               Shortest(y0) + "</text>";
        if (any) {
            svg += "<text x=\"" + std::to_string(left) + "\" y=\"" + std::to_string(height - 4) + "\">" +
                   FormatIsoTime(static_cast<int64_t>(x0)) + "</text>";
            svg += "<text x=\"" + Number(left + w) + "\" y=\"" + std::to_string(height - 4) +
                   "\" text-anchor=\"end\">" + FormatIsoTime(static_cast<int64_t>(x1)) + "</text>";
        }
    }
    for (const Series& s : series) {
        if (s.points.empty()) {
            continue;
        }
        std::string points;
        points.reserve(s.points.size() * 14);
        for (const auto& [x, y] : s.points) {
            points += Number(left + (x - x0) / (x1 - x0) * w);
            points += ',';
            points += Number(top + h - (y - y0) / (y1 - y0) * h);
            points += ' ';
        }
        svg += "<polyline class=\"series\" fill=\"none\" stroke-width=\"1.5\" stroke=\"" + std::string(s.colour) +
               "\" points=\"" + points + "\"><title>" + HtmlEscape(s.label) + "</title></polyline>";
        if (s.points.size() == 1) {
            const auto& [x, y] = s.points.front();
            svg += "<circle r=\"2\" fill=\"" + std::string(s.colour) + "\" cx=\"" +
                   Number(left + (x - x0) / (x1 - x0) * w) + "\" cy=\"" + Number(top + h - (y - y0) / (y1 - y0) * h) +
                   "\"/>";
        }
    }
    svg += "</svg>";
    return svg;
}

std::string ResultCell(const MeasurementRow& m)
{
    if (!m.ok) {
        return "<td class=\"err\">" + HtmlEscape(m.error) + "</td>";
    }
    return "<td class=\"n\">" + Shortest(io::ShortestFloat(m.result)) + "</td>";
}

std::string AlarmState(const AssetSummary& a)
{
    if (a.alarms == 0) {
        return "<span class=\"ok\">none</span>";
    }
    return "<span class=\"alarm\">" + std::to_string(a.alarms) + " alarm" + (a.alarms == 1 ? "" : "s") +
           (a.latestAlarmMs ? ", latest " + FormatIsoTime(*a.latestAlarmMs) : std::string()) + "</span>";
}

Series ResultSeries(const std::vector<MeasurementRow>& rows)
{
    Series s{"result", "#036", {}};
    for (const MeasurementRow& m : rows) {
        if (m.ok) {
            s.points.emplace_back(static_cast<double>(m.timeMs), io::ShortestFloat(m.result));
        }
    }
    return s;
}

}  // namespace

std::string HtmlEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string IndexPage(const std::vector<AssetLine>& assets)
{
    std::string html = Head("Assets");
    html += "<h1>Assets</h1>\n";
    if (assets.empty()) {
        html += "<p id=\"empty\">No measurements stored yet.</p>\n";
    } else {
        html += "<table id=\"assets\"><tr><th>Asset</th><th>Measurements</th><th>Latest result</th>"
                "<th>Latest time</th><th>Alarms</th><th>Trend</th></tr>\n";
        for (const AssetLine& line : assets) {
            const AssetSummary& a = line.summary;
            html += "<tr><td><a href=\"" + AssetHref(a.name) + "\">" + HtmlEscape(a.name) + "</a></td>";
            html += "<td class=\"n\">" + std::to_string(a.measurements) + "</td>";
            html += "<td class=\"n\">" + (a.latestResult ? Shortest(io::ShortestFloat(*a.latestResult)) : "-") + "</td>";
            html += "<td>" + (a.latestTimeMs ? FormatIsoTime(*a.latestTimeMs) : "-") + "</td>";
            html += "<td>" + AlarmState(a) + "</td>";
            html += "<td>" + Chart("trend-" + HtmlEscape(a.name), "recent results of " + a.name,
                                   {ResultSeries(line.recent)}, 160, 28, false) +
                    "</td></tr>\n";
        }
        html += "</table>\n";
    }
    return html + kTail;
}

std::string AssetPage(const AssetView& v)
{
    const AssetSummary& a = v.summary;
    std::string html = Head("Asset " + a.name);
    html += "<h1>Asset " + HtmlEscape(a.name) + "</h1>\n";
    html += "<p>" + std::to_string(a.measurements) + " measurements; alarms: " + AlarmState(a) + "</p>\n";
    html += "<h2>Result over time (newest " + std::to_string(v.charted.size()) + ")</h2>\n";
    html += Chart("result-chart", "result over time", {ResultSeries(v.charted)}, 900, 220, true) + "\n";
    std::vector<Series> counts;
    for (size_t p = 0; p < 3; ++p) {
        Series s{"phase " + std::to_string(p + 1) + " N_C", kPhaseColours[p], {}};
        for (const MeasurementRow& m : v.charted) {
            if (m.ok) {
                s.points.emplace_back(static_cast<double>(m.timeMs), m.features[p].N_C);
            }
        }
        counts.push_back(std::move(s));
    }
    html += "<h2>N_C per phase over time</h2>\n<p>";
    for (size_t p = 0; p < 3; ++p) {
        html += "<span style=\"color:" + std::string(kPhaseColours[p]) + "\">&#9632; phase " + std::to_string(p + 1) +
                "</span> ";
    }
    html += "</p>\n" + Chart("count-chart", "N_C per phase over time", counts, 900, 220, true) + "\n";

    html += "<h2>Alarms</h2>\n";
    if (v.alarms.empty()) {
        html += "<p id=\"no-alarms\">None.</p>\n";
    } else {
        html += "<table id=\"alarms\"><tr><th>Time</th><th>Rule</th><th>Measurement</th><th>Message</th></tr>\n";
        for (const AlarmRow& al : v.alarms) {
            html += "<tr><td>" + FormatIsoTime(al.timeMs) + "</td><td>" + HtmlEscape(al.rule) +
                    "</td><td><a href=\"/measurement/" + std::to_string(al.measurementId) + "\">" +
                    std::to_string(al.measurementId) + "</a></td><td class=\"alarm\">" + HtmlEscape(al.message) +
                    "</td></tr>\n";
        }
        html += "</table>\n";
    }

    html += "<h2>Measurements</h2>\n<table id=\"measurements\"><tr><th>Id</th><th>Time</th><th>Name</th>"
            "<th>Result</th><th>N_C 1</th><th>N_C 2</th><th>N_C 3</th></tr>\n";
    for (const MeasurementRow& m : v.table) {
        html += "<tr><td><a href=\"/measurement/" + std::to_string(m.id) + "\">" + std::to_string(m.id) +
                "</a></td><td>" + FormatIsoTime(m.timeMs) + "</td><td>" + HtmlEscape(m.name) + "</td>" +
                ResultCell(m);
        for (size_t p = 0; p < 3; ++p) {
            html += "<td class=\"n\">" + (m.ok ? std::to_string(m.features[p].N_C) : std::string("-")) + "</td>";
        }
        html += "</tr>\n";
    }
    html += "</table>\n";
    if (v.older && !v.table.empty()) {
        html += "<p><a id=\"older\" href=\"" + AssetHref(a.name) + "?to=" + FormatIsoTime(v.table.back().timeMs) +
                "\">Older measurements</a></p>\n";
    }
    return html + kTail;
}

std::string MeasurementPage(const MeasurementRow& m)
{
    std::string html = Head("Measurement " + std::to_string(m.id));
    html += "<h1>Measurement " + std::to_string(m.id) + "</h1>\n<table id=\"summary\">";
    html += "<tr><th>Asset</th><td><a href=\"" + AssetHref(m.asset) + "\">" + HtmlEscape(m.asset) + "</a></td></tr>";
    html += "<tr><th>Time</th><td>" + FormatIsoTime(m.timeMs) + "</td></tr>";
    html += "<tr><th>Name</th><td>" + HtmlEscape(m.name) + "</td></tr>";
    html += "<tr><th>SHA-256</th><td><code>" + HtmlEscape(m.sha256) + "</code></td></tr>";
    html += "<tr><th>Result</th>" + ResultCell(m) + "</tr>";
    html += "<tr><th>Ingested</th><td>" + FormatIsoTime(m.ingestedMs) + "</td></tr></table>\n";
    if (m.ok) {
        html += "<h2>Features per phase</h2>\n<table id=\"features\"><tr><th>Phase</th>";
        for (const io::PhaseField& f : io::kPhaseFields) {
            html += "<th>" + HtmlEscape(f.name) + "</th>";
        }
        html += "</tr>\n";
        for (size_t p = 0; p < 3; ++p) {
            html += "<tr><td>" + std::to_string(p + 1) + "</td>";
            for (const io::PhaseField& f : io::kPhaseFields) {
                html += "<td class=\"n\">" +
                        (f.IsCount() ? std::to_string(m.features[p].*f.count)
                                     : Shortest(io::ShortestFloat(m.features[p].*f.value))) +
                        "</td>";
            }
            html += "</tr>\n";
        }
        html += "</table>\n";
    }
    return html + kTail;
}

std::string NotFoundPage(std::string_view what)
{
    return Head("Not found") + "<h1>Not found</h1>\n<p>" + HtmlEscape(what) + "</p>\n" + kTail;
}

}  // namespace Korvane::service
