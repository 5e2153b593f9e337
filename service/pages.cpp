#include "pages.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>

#include <nlohmann/json.hpp>

#include "phase_fields.h"
#include "result_rows.h"
#include "web_assets.h"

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

std::string Number(double v, int decimals = 1)
{
    if (!std::isfinite(v)) {
        return "0";
    }
    char text[400];  // the longest fixed double: 309 digits, sign, point, decimals
    const auto end = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, decimals).ptr;
    return std::string(text, end);
}

// A phase offset as the report shows it: degrees to 3 decimals, 359.9996 as
// 0.000 rather than 360.000.
std::string Degrees(double phi)
{
    const std::string text = Number(phi, 3);
    return text == "360.000" ? "0.000" : text;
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
           "<title>" + HtmlEscape(title) + "</title><style>" + kStyle + "</style>" +
           (ChartsBundled() ? "<link rel=\"stylesheet\" href=\"/static/uplot.css\">" : "") +
           "</head><body>\n<nav><a href=\"/\">All assets</a></nav>\n";
}

// The charts of one page that the bundled library draws, as the page's
// chart script reads them.
struct ChartSet {
    nlohmann::json list = nlohmann::json::array();
};

// JSON inside a <script> element: no "<", ">" or "&" can end or open it.
std::string ScriptJson(const nlohmann::json& value)
{
    std::string out;
    for (char c : value.dump()) {
        switch (c) {
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        default: out += c;
        }
    }
    return out;
}

std::string Tail(const ChartSet& charts)
{
    std::string html;
    if (!charts.list.empty()) {
        html += "<script type=\"application/json\" id=\"korvane-charts\">" + ScriptJson(charts.list) +
                "</script>\n<script src=\"/static/uplot.js\"></script><script src=\"/static/charts.js\"></script>\n";
    }
    if (ChartsBundled()) {
        html += "<footer><p><small>Charts drawn with uPlot (<a href=\"/static/uplot-LICENSE.txt\">MIT licence</a>)."
                "</small></p></footer>\n";
    }
    return html + "</body></html>\n";
}

// A URL path segment of an asset name: its characters need no escaping.
std::string AssetHref(const std::string& asset) { return "/asset/" + HtmlEscape(asset); }

struct Series {
    std::string label;
    const char* colour;
    std::vector<std::pair<double, double>> points;  // (time ms, value)
};

// An SVG line chart of the series over time, with the extremes as labels.
std::string SvgChart(const std::string& id, const std::string& title, const std::vector<Series>& series, int width,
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
    std::string svg = "<svg id=\"" + HtmlEscape(id) + "\" role=\"img\" width=\"" + std::to_string(width) + "\" height=\"" +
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

// A line chart of the series over time: drawn by the bundled library when
// there is one, else as inline SVG.
std::string Chart(ChartSet& charts, const std::string& id, const std::string& title, const std::vector<Series>& series,
                  int width, int height, bool axes)
{
    if (!ChartsBundled()) {
        return SvgChart(id, title, series, width, height, axes);
    }
    // One x (seconds) per time; a series without a point there has null.
    std::vector<std::tuple<double, size_t, double>> points;
    for (size_t k = 0; k < series.size(); ++k) {
        for (const auto& [x, y] : series[k].points) {
            points.emplace_back(x, k, y);
        }
    }
    std::stable_sort(points.begin(), points.end(),
                     [](const auto& a, const auto& b) { return std::get<0>(a) < std::get<0>(b); });
    nlohmann::json xs = nlohmann::json::array();
    std::vector<nlohmann::json> ys(series.size(), nlohmann::json::array());
    std::vector<bool> filled;
    for (const auto& [x, k, y] : points) {
        if (xs.empty() || xs.back().get<double>() != x / 1000.0 || filled[k]) {
            xs.push_back(x / 1000.0);
            for (nlohmann::json& column : ys) {
                column.push_back(nullptr);
            }
            filled.assign(series.size(), false);
        }
        ys[k].back() = y;
        filled[k] = true;
    }
    nlohmann::json chart;
    chart["id"] = id;
    chart["title"] = title;
    chart["height"] = height;
    chart["small"] = !axes;
    chart["series"] = nlohmann::json::array();
    for (const Series& one : series) {
        chart["series"].push_back({{"label", one.label}, {"colour", one.colour}});
    }
    chart["x"] = std::move(xs);
    chart["y"] = std::move(ys);
    charts.list.push_back(std::move(chart));
    return "<div class=\"chart\" id=\"" + HtmlEscape(id) + "\" role=\"img\" aria-label=\"" + HtmlEscape(title) +
           "\" style=\"min-height:" + std::to_string(height) + "px;min-width:" + std::to_string(width < 300 ? width : 300) +
           "px\"></div>";
}

std::string ResultCell(const MeasurementRow& m)
{
    if (!m.ok) {
        return "<td class=\"err\">" + HtmlEscape(m.error) + "</td>";
    }
    return "<td class=\"n\">" + io::ResultText(m.result) + "</td>";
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

// The pattern as a scatter of its non-zero bins: angle (degrees) across,
// signed size up, one colour per phase, darker for more peaks.
std::string PatternChart(const io::PrpdPattern& pattern, int width, int height)
{
    const int left = 40, right = 4, top = 8, bottom = 20;
    const double w = width - left - right, h = height - top - bottom;
    uint64_t most = 1;
    for (const uint64_t c : pattern.Counts()) {
        most = std::max(most, c);
    }
    std::string svg = "<svg id=\"pattern-chart\" role=\"img\" width=\"" + std::to_string(width) + "\" height=\"" +
                      std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                      std::to_string(height) + "\"><title>peaks by angle and size</title>";
    const double y0 = top + h / 2.0;
    svg += "<line x1=\"" + std::to_string(left) + "\" y1=\"" + Number(y0) + "\" x2=\"" + Number(left + w) +
           "\" y2=\"" + Number(y0) + "\" stroke=\"#bbb\"/>";
    for (const int deg : {0, 90, 180, 270, 360}) {
        svg += "<text x=\"" + Number(left + w * deg / 360.0) + "\" y=\"" + std::to_string(height - 4) +
               "\" text-anchor=\"" + (deg == 360 ? "end" : deg == 0 ? "start" : "middle") + "\">" +
               std::to_string(deg) + "&#176;</text>";
    }
    svg += "<text x=\"" + std::to_string(left - 4) + "\" y=\"" + std::to_string(top + 10) +
           "\" text-anchor=\"end\">127</text><text x=\"" + std::to_string(left - 4) + "\" y=\"" +
           Number(top + h) + "\" text-anchor=\"end\">-128</text>";
    const uint32_t bins = pattern.AngleBins();
    const double cw = w / bins, ch = h / io::PrpdPattern::kSizeBins;
    for (uint32_t p = 1; p <= 3; ++p) {
        std::string cells;
        for (uint32_t a = 0; a < bins; ++a) {
            for (int32_t size = io::PrpdPattern::kMinSize; size <= io::PrpdPattern::kMaxSize; ++size) {
                const uint64_t c = pattern.At(p, a, size);
                if (c == 0) {
                    continue;
                }
                const double shade = 0.25 + 0.75 * std::log1p(static_cast<double>(c)) / std::log1p(static_cast<double>(most));
                cells += "<rect x=\"" + Number(left + a * cw) + "\" y=\"" +
                         Number(top + (io::PrpdPattern::kMaxSize - size) * ch) + "\" width=\"" + Number(cw) +
                         "\" height=\"" + Number(std::max(ch, 1.0)) + "\" fill-opacity=\"" + Number(shade) + "\"/>";
            }
        }
        svg += "<g class=\"phase\" fill=\"" + std::string(kPhaseColours[p - 1]) + "\">" + cells + "</g>";
    }
    return svg + "</svg>";
}

std::string PhaseLegend()
{
    std::string html = "<p>";
    for (size_t p = 0; p < 3; ++p) {
        html += "<span style=\"color:" + std::string(kPhaseColours[p]) + "\">&#9632; phase " + std::to_string(p + 1) +
                "</span> ";
    }
    return html + "</p>\n";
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
    ChartSet charts;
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
            html += "<td class=\"n\">" + (a.latestResult ? io::ResultText(*a.latestResult) : "-") + "</td>";
            html += "<td>" + (a.latestTimeMs ? FormatIsoTime(*a.latestTimeMs) : "-") + "</td>";
            html += "<td>" + AlarmState(a) + "</td>";
            html += "<td>" + Chart(charts, "trend-" + a.name, "recent results of " + a.name,
                                   {ResultSeries(line.recent)}, 160, 28, false) +
                    "</td></tr>\n";
        }
        html += "</table>\n";
    }
    return html + Tail(charts);
}

std::string AssetPage(const AssetView& v)
{
    const AssetSummary& a = v.summary;
    ChartSet charts;
    std::string html = Head("Asset " + a.name);
    html += "<h1>Asset " + HtmlEscape(a.name) + "</h1>\n";
    html += "<p>" + std::to_string(a.measurements) + " measurements; alarms: " + AlarmState(a) + "</p>\n";
    html += "<h2>Result over time (newest " + std::to_string(v.charted.size()) + ")</h2>\n";
    html += Chart(charts, "result-chart", "result over time", {ResultSeries(v.charted)}, 900, 220, true) + "\n";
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
    html += "</p>\n" + Chart(charts, "count-chart", "N_C per phase over time", counts, 900, 220, true) + "\n";

    html += "<h2>Accumulated pattern of the newest " + std::to_string(v.patternOf) + " measurements (" +
            std::to_string(v.pattern.Total()) + " peaks)</h2>\n" + PhaseLegend() + PatternChart(v.pattern, 900, 300) +
            "\n";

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
    return html + Tail(charts);
}

std::string MeasurementPage(const MeasurementRow& m, const std::vector<StoredPeak>& peaks)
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
        html += "<h2>Phase offsets (" + std::to_string(m.cycles) + " power cycle" + (m.cycles == 1 ? "" : "s") +
                ")</h2>\n";
        if (m.offsets) {
            html += "<table id=\"offsets\"><tr><th>Phase</th><th>phi (degrees)</th><th>amplitude (steps)</th></tr>\n";
            for (size_t p = 0; p < 3; ++p) {
                html += "<tr><td>" + std::to_string(p + 1) + "</td><td class=\"n\">" + Degrees((*m.offsets)[p].phi) +
                        "</td><td class=\"n\">" + Number((*m.offsets)[p].amplitude, 2) + "</td></tr>\n";
            }
            html += "</table>\n";
        } else {
            html += "<p>Not stored for this measurement.</p>\n";
        }
        io::PrpdPattern pattern;
        pattern.AddPeaks(peaks);
        html += "<h2>Pattern (" + std::to_string(peaks.size()) + " peaks)</h2>\n" + PhaseLegend() +
                PatternChart(pattern, 900, 300) + "\n";
        html += "<h2>Peak positions</h2>\n<table id=\"positions\"><tr><th>Phase</th><th>Peaks</th><th>Positions</th></tr>\n";
        for (uint32_t p = 1; p <= 3; ++p) {
            std::string list;
            size_t count = 0;
            for (const StoredPeak& k : peaks) {
                if (k.phase == p) {
                    list += (count++ == 0 ? "" : " ") + std::to_string(k.position);
                }
            }
            html += "<tr><td>" + std::to_string(p) + "</td><td class=\"n\">" + std::to_string(count) +
                    "</td><td><code>" + list + "</code></td></tr>\n";
        }
        html += "</table>\n";
    }
    return html + Tail(ChartSet());
}

std::string NotFoundPage(std::string_view what)
{
    return Head("Not found") + "<h1>Not found</h1>\n<p>" + HtmlEscape(what) + "</p>\n" + Tail(ChartSet());
}

}  // namespace Korvane::service
