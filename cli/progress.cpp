#include "progress.h"

#include <cstdio>

namespace korvane_cli {

namespace {

using Clock = std::chrono::steady_clock;

// The bar is redrawn at most this often.
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

}  // namespace

std::string Duration(double seconds)
{
    const auto total = static_cast<long long>(seconds + 0.5);
    char text[32];
    if (total >= 3600) {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    }
    return text;
}

void Progress::Done(size_t done)
{
    const Clock::time_point now = Clock::now();
    if (!mBar || (done < mTotal && now - mLastDraw < kProgressInterval)) {
        return;
    }
    mLastDraw = now;
    const double elapsed = std::chrono::duration<double>(now - mStart).count();
    const double rate = elapsed > 0.0 ? static_cast<double>(done) / elapsed : 0.0;
    constexpr size_t kWidth = 30;
    const size_t filled = done * kWidth / mTotal;
    std::string bar(filled, '=');
    if (filled < kWidth) {
        bar += '>';
        bar.append(kWidth - filled - 1, ' ');
    }
    const std::string left =
        rate > 0.0 ? Duration(static_cast<double>(mTotal - done) / rate) + " left" : "";
    std::fprintf(stderr, "\r[%s] %zu/%zu  %.1f/s  %s\x1b[K", bar.c_str(), done, mTotal, rate,
                 left.c_str());
    std::fflush(stderr);
    mShown = true;
}

void Progress::Clear()
{
    if (mShown) {
        std::fputs("\r\x1b[K", stderr);
        mShown = false;
        mLastDraw = {};
    }
}

double Progress::Seconds() const
{
    return std::chrono::duration<double>(Clock::now() - mStart).count();
}

}  // namespace korvane_cli
