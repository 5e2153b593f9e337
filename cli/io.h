// File access of the korvane tool: whole-file reads, signal files by format,
// and outputs that appear complete or not at all.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvane_cli {

/// Something wrong with a file or its contents. The tool reports it as
/// "korvane: error: FILE: PROBLEM" and exits with status 1.
class InputError : public std::runtime_error {
public:
    InputError(std::string file, const std::string& problem)
        : std::runtime_error(problem), mFile(std::move(file)) {}
    const std::string& File() const { return mFile; }

private:
    std::string mFile;
};

enum class Format { Raw, Npy, Csv };

/// The format a path's extension selects: .npy, .csv/.txt (any case), else raw.
Format FormatOfPath(const std::string& path);

/// The whole file as bytes.
std::string ReadFile(const std::string& path);

/// The samples of a one-signal file in `format`.
std::vector<int8_t> ReadSignal(const std::string& path, Format format);

/// The three phases of a (3, N) .npy measurement.
std::array<std::vector<int8_t>, 3> ReadMeasurement(const std::string& path);

/// Writes `contents` to a temporary file beside `path`, then renames it over
/// `path`: on any failure `path` is left as it was.
void WriteFileAtomic(const std::string& path, const std::string& contents);

/// Writes `samples` in the format of `path`'s extension.
void WriteSignal(const std::string& path, std::span<const int8_t> samples);

}  // namespace korvane_cli
