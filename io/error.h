// The two kinds of failure every reader and writer of the io library reports.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace Korvane::io {

/// Malformed or unsupported contents, without the file's name: what() names
/// the problem ("line 4: 'x' is not an integer", "column 17, row 3: 200 is
/// outside -128..127"). Whoever knows the file wraps it into an InputError.
class FormatError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// Something wrong with a file or its contents: File() names the file ("-"
/// for standard output), what() the problem. Front ends show it as
/// "FILE: PROBLEM" (the tool as "korvane: error: FILE: PROBLEM", exit 1).
/// Contents() tells malformed contents (Python's FormatError) from a file
/// that cannot be opened or read (Python's OSError).
///
///     throw InputError(path, "cannot open: " + std::string(std::strerror(errno)));
///     throw InputError(path, formatError.what(), true);
class InputError : public std::runtime_error {
public:
    InputError(std::string file, const std::string& problem, bool contents = false)
        : std::runtime_error(problem), mFile(std::move(file)), mContents(contents) {}
    const std::string& File() const { return mFile; }
    bool Contents() const { return mContents; }

private:
    std::string mFile;
    bool mContents;
};

}  // namespace Korvane::io
