// The figure of a phase-resolved pattern, as SVG text or a PNG image: one row
// per phase, the angle in the power cycle across (0 to 360 degrees), the
// signed peak size up, the counts of each cell as colour on a log scale, and
// the phase's sine for orientation.
//
//     const std::string svg = korvane_cli::PrpdFigureSvg(pattern);
//     const std::string png = korvane_cli::PrpdFigurePng(pattern);  // the same drawing, 1000 x 730 pixels
#pragma once

#include <cstdint>
#include <string>

#include "prpd.h"

namespace korvane_cli {

/// Figures draw at most this many angle bins (half a degree each): finer
/// cells would be narrower than a pixel.
constexpr uint32_t kMaxFigureAngleBins = 720;

/// The figure as a standalone SVG document (text as <text>, UTF-8). Throws
/// std::invalid_argument for a pattern of more than kMaxFigureAngleBins bins.
std::string PrpdFigureSvg(const Korvane::io::PrpdPattern& pattern);

/// The same figure as PNG bytes, drawn with cairo. Throws
/// std::invalid_argument as PrpdFigureSvg, std::runtime_error when cairo
/// cannot draw or encode it.
std::string PrpdFigurePng(const Korvane::io::PrpdPattern& pattern);

}  // namespace korvane_cli
