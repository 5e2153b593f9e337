// The lines of a JSON Lines text (result rows, peak rows), one at a time.
#pragma once

#include <cstddef>
#include <string_view>

namespace Korvane::io {

/// Walks the complete lines of `text`; a last line without its '\n' (torn
/// while it was being written) is not given. The text must outlive it.
///
///     JsonlLines lines(text);
///     std::string_view row;
///     while (lines.Next(row)) { ... lines.Line() ... lines.End() ... }
class JsonlLines {
public:
    explicit JsonlLines(std::string_view text) : mText(text) {}

    /// The next complete line, without its '\n'; false when there is none.
    bool Next(std::string_view& row)
    {
        const size_t newline = mText.find('\n', mEnd);
        if (newline == std::string_view::npos) {
            return false;
        }
        row = mText.substr(mEnd, newline - mEnd);
        mEnd = newline + 1;
        ++mLine;
        return true;
    }

    /// The number of the line Next gave last, from 1.
    size_t Line() const { return mLine; }

    /// The bytes of the text up to and including that line's '\n'.
    size_t End() const { return mEnd; }

    /// A line of nothing but blanks (a CR of a CR-LF line end among them).
    static bool IsBlank(std::string_view row) { return row.find_first_not_of(" \t\r") == std::string_view::npos; }

private:
    std::string_view mText;
    size_t mEnd = 0;
    size_t mLine = 0;
};

}  // namespace Korvane::io
