// The service's HTML pages: self-contained documents (inline style and SVG
// charts, no scripts, nothing fetched from elsewhere), every text escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "prpd.h"
#include "store.h"

namespace Korvane::service {

/// `text` with & < > " ' as character references, for HTML text and
/// attribute values alike.
std::string HtmlEscape(std::string_view text);

/// An asset's line on the front page.
struct AssetLine {
    AssetSummary summary;
    std::vector<MeasurementRow> recent;  // its newest measurements, oldest first, for the trend line
};

/// `/`: every asset with its count, latest result and time, alarm state and
/// a trend line of its recent results.
std::string IndexPage(const std::vector<AssetLine>& assets);

/// What the asset page shows.
struct AssetView {
    AssetSummary summary;
    std::vector<MeasurementRow> charted;  // the newest measurements, oldest first: the charts
    std::vector<MeasurementRow> table;    // a page of measurements, newest first
    std::vector<AlarmRow> alarms;         // newest first
    bool older = false;                   // more measurements before the table's last
    io::PrpdPattern pattern;              // the peaks of the newest patternOf measurements
    int64_t patternOf = 0;
};

/// `/asset/NAME`: result and N_C per phase over time, the accumulated pattern
/// of its newest measurements, alarms, and the table of measurements, paged
/// with ?to=TIME (older than TIME).
std::string AssetPage(const AssetView& view);

/// `/measurement/ID`: its features and phase offsets per phase, its peak
/// positions and its pattern.
std::string MeasurementPage(const MeasurementRow& row, const std::vector<StoredPeak>& peaks);

/// A page that says what was not found, with a link home.
std::string NotFoundPage(std::string_view what);

}  // namespace Korvane::service
