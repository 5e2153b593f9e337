// Internal: the host console. It writes through at once, after flushing the C
// stdio buffer, so that its text keeps program order with the engine's
// printf lines on the same standard output.
#pragma once

#include <string_view>

namespace Korvane::detail {

class Console {
public:
    /// Writes `text` to standard output without a line end.
    static void Write(std::string_view text);
    /// Writes `text` and a line feed to standard output.
    static void WriteLine(std::string_view text);
};

}  // namespace Korvane::detail
