// Internal: what the source files of Korvane's C interface share.
#pragma once

#include <string>

namespace Korvane::detail {

/// The calling thread's message of its last failed C call (korvane_last_error).
std::string& CLastError();

}  // namespace Korvane::detail
