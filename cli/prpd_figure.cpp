#include "prpd_figure.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <numbers>
#include <stdexcept>
#include <vector>

#include <cairo.h>

namespace korvane_cli {

namespace {

using Korvane::io::PrpdPattern;

struct Rgb {
    double r, g, b;  // 0..1
};

struct Point {
    double x, y;
};

enum class Anchor { Start, Middle, End };

// What the figure is drawn with: two backends, SVG text and cairo (PNG).
class Canvas {
public:
    virtual ~Canvas() = default;
    virtual void Rect(double x, double y, double w, double h, Rgb fill) = 0;
    virtual void Frame(double x, double y, double w, double h, Rgb stroke) = 0;
    virtual void Polyline(const std::vector<Point>& points, Rgb stroke, double width) = 0;
    /// Text with its baseline at y; `vertical` turns it to read upwards about (x, y).
    virtual void Text(double x, double y, const std::string& text, double size, Anchor anchor, bool vertical,
                      Rgb colour) = 0;
};

constexpr double kWidth = 1000;
constexpr double kHeight = 730;
constexpr double kLeft = 90;     // plot area of every row
constexpr double kPlotW = 720;   // 2 pixels per degree
constexpr double kTop = 70;
constexpr double kRowH = 210;
constexpr double kPlotH = 170;
constexpr Rgb kInk{0.15, 0.15, 0.15};
constexpr Rgb kGrey{0.55, 0.55, 0.55};
constexpr Rgb kEmpty{0.97, 0.97, 0.97};

// A perceptually even scale from dark blue over teal to yellow (anchors of
// the usual "viridis" map), interpolated linearly; t in [0, 1].
Rgb Colour(double t)
{
    static constexpr std::array<Rgb, 6> kStops{{{0.267, 0.005, 0.329},
                                                {0.231, 0.322, 0.545},
                                                {0.129, 0.569, 0.549},
                                                {0.369, 0.788, 0.384},
                                                {0.741, 0.875, 0.149},
                                                {0.993, 0.906, 0.144}}};
    t = std::clamp(t, 0.0, 1.0) * (kStops.size() - 1);
    const size_t i = std::min(static_cast<size_t>(t), kStops.size() - 2);
    const double f = t - static_cast<double>(i);
    const Rgb& a = kStops[i];
    const Rgb& b = kStops[i + 1];
    return {a.r + (b.r - a.r) * f, a.g + (b.g - a.g) * f, a.b + (b.b - a.b) * f};
}

std::string Grouped(uint64_t n)
{
    const std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

// Degrees as "5", "2.5" or "0.5": at most three decimals, no trailing zeros.
std::string Degrees(double value)
{
    char buffer[32];
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 3).ptr;
    std::string text(buffer, static_cast<size_t>(end - buffer));
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return text;
}

void Draw(const PrpdPattern& pattern, Canvas& canvas)
{
    const uint32_t bins = pattern.AngleBins();
    const std::vector<uint64_t>& counts = pattern.Counts();
    uint64_t most = 0;
    int32_t extent = 0;
    for (uint32_t phase = 1; phase <= 3; ++phase) {
        for (uint32_t a = 0; a < bins; ++a) {
            for (int32_t s = PrpdPattern::kMinSize; s <= PrpdPattern::kMaxSize; ++s) {
                const uint64_t n = pattern.At(phase, a, s);
                if (n != 0) {
                    most = std::max(most, n);
                    extent = std::max(extent, s < 0 ? -s : s);
                }
            }
        }
    }
    // Symmetric size range in whole multiples of 8 steps, at least +-16.
    const int32_t top = std::max<int32_t>(16, (extent + 7) / 8 * 8);
    const double logMost = std::log(static_cast<double>(std::max<uint64_t>(most, 2)));
    const double cellW = kPlotW / bins;
    const double stepH = kPlotH / (2.0 * top + 1.0);

    canvas.Rect(0, 0, kWidth, kHeight, {1, 1, 1});
    canvas.Text(kLeft, 34,
                "Phase-resolved pattern: " + Grouped(pattern.Total()) + " peaks, " + Degrees(360.0 / bins) +
                    "\u00b0 bins",
                17, Anchor::Start, false, kInk);

    for (uint32_t phase = 1; phase <= 3; ++phase) {
        const double y0 = kTop + (phase - 1) * kRowH;
        const auto ySize = [&](double v) { return y0 + kPlotH * ((top + 0.5) - v) / (2.0 * top + 1.0); };
        canvas.Rect(kLeft, y0, kPlotW, kPlotH, kEmpty);
        uint64_t peaks = 0;
        for (uint32_t a = 0; a < bins; ++a) {
            for (int32_t s = PrpdPattern::kMinSize; s <= PrpdPattern::kMaxSize; ++s) {
                const uint64_t n = counts[((phase - 1) * static_cast<size_t>(bins) + a) * PrpdPattern::kSizeBins +
                                          static_cast<size_t>(s - PrpdPattern::kMinSize)];
                if (n == 0 || s < -top || s > top) {
                    continue;
                }
                peaks += n;
                // log scale: 1 peak at the dark end, the most at the bright one.
                const double t = std::log(static_cast<double>(n)) / logMost;
                canvas.Rect(kLeft + a * cellW, ySize(s + 0.5), cellW, stepH, Colour(0.1 + 0.9 * t));
            }
        }
        // The phase's own sine, its zero crossing at 0 degrees, and the zero line.
        std::vector<Point> sine;
        for (int d = 0; d <= 360; d += 3) {
            sine.push_back({kLeft + d * kPlotW / 360.0, ySize(0.9 * top * std::sin(d * std::numbers::pi / 180.0))});
        }
        canvas.Polyline(sine, kGrey, 1.2);
        canvas.Polyline({{kLeft, ySize(0)}, {kLeft + kPlotW, ySize(0)}}, kGrey, 0.6);
        canvas.Frame(kLeft, y0, kPlotW, kPlotH, kInk);

        for (int d = 0; d <= 360; d += 45) {
            const double x = kLeft + d * kPlotW / 360.0;
            canvas.Polyline({{x, y0 + kPlotH}, {x, y0 + kPlotH + 5}}, kInk, 1);
            canvas.Text(x, y0 + kPlotH + 19, std::to_string(d) + "\u00b0", 12, Anchor::Middle, false, kInk);
        }
        for (const int32_t v : {-top, -top / 2, 0, top / 2, top}) {
            const double y = ySize(v);
            canvas.Polyline({{kLeft - 5, y}, {kLeft, y}}, kInk, 1);
            canvas.Text(kLeft - 8, y + 4, std::to_string(v), 12, Anchor::End, false, kInk);
        }
        canvas.Text(kLeft + kPlotW + 12, y0 + 18, std::string(1, 'P').append(std::to_string(phase)), 16, Anchor::Start, false, kInk);
        canvas.Text(kLeft + kPlotW + 12, y0 + 38, Grouped(peaks) + " peaks", 12, Anchor::Start, false, kInk);
        canvas.Text(kLeft - 48, y0 + kPlotH / 2, "size (steps)", 12, Anchor::Middle, true, kInk);
    }
    canvas.Text(kLeft + kPlotW / 2, kTop + 3 * kRowH + 8,
                "phase angle (degrees of the power cycle, from each phase's upward zero crossing)", 13,
                Anchor::Middle, false, kInk);

    // The colour scale: 1 peak to the most of any cell, logarithmic.
    const double barX = kLeft + kPlotW + 110;
    const double barY = kTop;
    const double barH = 2 * kRowH + kPlotH;
    constexpr int kSteps = 64;
    for (int i = 0; i < kSteps; ++i) {
        const double t = static_cast<double>(i) / (kSteps - 1);
        canvas.Rect(barX, barY + barH * (1.0 - static_cast<double>(i + 1) / kSteps), 18, barH / kSteps + 0.5,
                    Colour(0.1 + 0.9 * t));
    }
    canvas.Frame(barX, barY, 18, barH, kInk);
    canvas.Text(barX + 24, barY + 10, Grouped(std::max<uint64_t>(most, 1)), 12, Anchor::Start, false, kInk);
    canvas.Text(barX + 24, barY + barH, "1", 12, Anchor::Start, false, kInk);
    canvas.Text(barX + 60, barY + barH / 2, "peaks per cell (log scale)", 12, Anchor::Middle, true, kInk);
}

std::string Number(double v)
{
    char buffer[32];
    const char* end = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2).ptr;
    return std::string(buffer, static_cast<size_t>(end - buffer));
}

std::string Hex(Rgb c)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out = "#";
    for (const double v : {c.r, c.g, c.b}) {
        const int b = static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

std::string Escaped(const std::string& text)
{
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

class SvgCanvas : public Canvas {
public:
    std::string text;

    void Rect(double x, double y, double w, double h, Rgb fill) override
    {
        text += "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(w) + "\" height=\"" +
                Number(h) + "\" fill=\"" + Hex(fill) + "\"/>\n";
    }
    void Frame(double x, double y, double w, double h, Rgb stroke) override
    {
        text += "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(w) + "\" height=\"" +
                Number(h) + "\" fill=\"none\" stroke=\"" + Hex(stroke) + "\"/>\n";
    }
    void Polyline(const std::vector<Point>& points, Rgb stroke, double width) override
    {
        text += "<polyline fill=\"none\" stroke=\"" + Hex(stroke) + "\" stroke-width=\"" + Number(width) +
                "\" points=\"";
        for (const Point& p : points) {
            text += Number(p.x) + "," + Number(p.y) + " ";
        }
        text += "\"/>\n";
    }
    void Text(double x, double y, const std::string& label, double size, Anchor anchor, bool vertical,
              Rgb colour) override
    {
        const char* a = anchor == Anchor::Start ? "start" : anchor == Anchor::Middle ? "middle" : "end";
        text += "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" font-size=\"" + Number(size) +
                "\" text-anchor=\"" + a + "\" fill=\"" + Hex(colour) + "\"";
        if (vertical) {
            text += " transform=\"rotate(-90 " + Number(x) + " " + Number(y) + ")\"";
        }
        text += '>';
        text += Escaped(label);
        text += "</text>\n";
    }
};

class CairoCanvas : public Canvas {
public:
    explicit CairoCanvas(cairo_t* cr) : mCr(cr)
    {
        cairo_select_font_face(mCr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    }

    void Rect(double x, double y, double w, double h, Rgb fill) override
    {
        cairo_set_source_rgb(mCr, fill.r, fill.g, fill.b);
        cairo_rectangle(mCr, x, y, w, h);
        cairo_fill(mCr);
    }
    void Frame(double x, double y, double w, double h, Rgb stroke) override
    {
        cairo_set_source_rgb(mCr, stroke.r, stroke.g, stroke.b);
        cairo_set_line_width(mCr, 1);
        cairo_rectangle(mCr, x + 0.5, y + 0.5, w - 1, h - 1);
        cairo_stroke(mCr);
    }
    void Polyline(const std::vector<Point>& points, Rgb stroke, double width) override
    {
        if (points.empty()) {
            return;
        }
        cairo_set_source_rgb(mCr, stroke.r, stroke.g, stroke.b);
        cairo_set_line_width(mCr, width);
        cairo_move_to(mCr, points[0].x, points[0].y);
        for (size_t i = 1; i < points.size(); ++i) {
            cairo_line_to(mCr, points[i].x, points[i].y);
        }
        cairo_stroke(mCr);
    }
    void Text(double x, double y, const std::string& label, double size, Anchor anchor, bool vertical,
              Rgb colour) override
    {
        cairo_save(mCr);
        cairo_set_source_rgb(mCr, colour.r, colour.g, colour.b);
        cairo_set_font_size(mCr, size);
        cairo_text_extents_t extents;
        cairo_text_extents(mCr, label.c_str(), &extents);
        cairo_translate(mCr, x, y);
        if (vertical) {
            cairo_rotate(mCr, -std::numbers::pi / 2);
        }
        const double shift = anchor == Anchor::Start ? 0.0
                             : anchor == Anchor::Middle ? extents.x_advance / 2
                                                        : extents.x_advance;
        cairo_move_to(mCr, -shift, 0);
        cairo_show_text(mCr, label.c_str());
        cairo_restore(mCr);
    }

private:
    cairo_t* mCr;
};

void CheckBins(const PrpdPattern& pattern)
{
    if (pattern.AngleBins() > kMaxFigureAngleBins) {
        throw std::invalid_argument("a figure draws at most " + std::to_string(kMaxFigureAngleBins) +
                                    " angle bins, not " + std::to_string(pattern.AngleBins()));
    }
}

}  // namespace

std::string PrpdFigureSvg(const PrpdPattern& pattern)
{
    CheckBins(pattern);
    SvgCanvas canvas;
    canvas.text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) + "\" height=\"" +
                  Number(kHeight) + "\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(kHeight) +
                  "\" font-family=\"DejaVu Sans, Arial, sans-serif\" shape-rendering=\"crispEdges\">\n";
    Draw(pattern, canvas);
    canvas.text += "</svg>\n";
    return std::move(canvas.text);
}

std::string PrpdFigurePng(const PrpdPattern& pattern)
{
    CheckBins(pattern);
    struct Surface {
        cairo_surface_t* surface;
        cairo_t* cr;
        ~Surface()
        {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
        }
    } s{cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kWidth), static_cast<int>(kHeight)),
        nullptr};
    s.cr = cairo_create(s.surface);
    CairoCanvas canvas(s.cr);
    Draw(pattern, canvas);
    if (cairo_status(s.cr) != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error(std::string("cannot draw the figure: ") + cairo_status_to_string(cairo_status(s.cr)));
    }
    cairo_surface_flush(s.surface);
    std::string png;
    const auto append = [](void* closure, const unsigned char* data, unsigned int length) -> cairo_status_t {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    };
    const cairo_status_t status = cairo_surface_write_to_png_stream(s.surface, append, &png);
    if (status != CAIRO_STATUS_SUCCESS) {
        throw std::runtime_error(std::string("cannot encode the figure as PNG: ") + cairo_status_to_string(status));
    }
    return png;
}

}  // namespace korvane_cli
