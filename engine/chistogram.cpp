#include "chistogram.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace Korvane::detail {

void HistogramCheckFailed(const char* expression, unsigned line, const char* function)
{
    std::fflush(stdout);
    // The program's short name, as the C library's own assertion report shows it.
    std::fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name,
                 "chistogram.h", line, function, expression);
    std::fflush(stderr);
    std::abort();
}

}  // namespace Korvane::detail
