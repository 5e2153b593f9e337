// Wrong use of the command line.
#pragma once

#include <stdexcept>

namespace korvane_cli {

/// Wrong use of the command line; exit status 2, with a hint to run --help.
class UsageError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace korvane_cli
