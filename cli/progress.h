// The progress bar of `korvane batch` on standard error.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace korvane_cli {

/// "[=====>    ] 12/40  3.1/s  0:09 left", redrawn at most every 100 ms, only
/// when `bar` (standard error is a terminal) and there is work.
///
///     Progress progress(todo, isatty(2));
///     progress.Done(++done);
///     progress.Clear();  // before writing a line
class Progress {
public:
    Progress(size_t total, bool bar)
        : mTotal(total), mBar(bar && total > 0), mStart(std::chrono::steady_clock::now()) {}

    /// `done` of the total are finished.
    void Done(size_t done);

    /// Clears the bar so that a line can be written in its place.
    void Clear();

    /// Since the bar was made.
    double Seconds() const;

private:
    size_t mTotal;
    bool mBar;
    bool mShown = false;
    std::chrono::steady_clock::time_point mStart;
    std::chrono::steady_clock::time_point mLastDraw{};
};

/// "M:SS" or "H:MM:SS", rounded to the second.
std::string Duration(double seconds);

}  // namespace korvane_cli
