// The files the service serves under /static/: the charting library (uPlot,
// from the npm registry at build time, pinned by service/web/package-lock.json),
// its style sheet and licence, and the pages' chart script. Empty when the
// build had no npm: the pages then draw their charts as inline SVG.
#pragma once

#include <string_view>
#include <vector>

namespace Korvane::service {

/// One served file: `name` as it follows /static/ in the URL, its media type
/// and its bytes (static storage).
struct WebAsset {
    std::string_view name;
    std::string_view type;
    std::string_view body;
};

/// Every bundled file.
///
///     for (const WebAsset& a : WebAssets()) { if (a.name == "uplot.js") ... }
const std::vector<WebAsset>& WebAssets();

/// True when the charting library is bundled.
bool ChartsBundled();

}  // namespace Korvane::service
