// Readers and writers of the korvane tool's file formats. Everything works on
// bytes in memory, so that the readers can be exercised without files.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_cli {

/// Malformed or unsupported file contents; what() names the problem.
class FormatError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

/// A NumPy .npy file (versions 1 to 3) holding a 1-D array of dtype int8
/// ('|i1'). Returns its samples.
std::vector<int8_t> ParseNpySignal(std::string_view bytes);

/// A NumPy .npy file (versions 1 to 3) holding a C-order array of shape (3, N)
/// and dtype int8. Returns the three rows, each of N samples.
std::array<std::vector<int8_t>, 3> ParseNpyMeasurement(std::string_view bytes);

/// Text of integers -128..127 separated by any mix of commas, spaces, tabs and
/// line ends (LF or CRLF); '#' starts a comment that runs to the end of its
/// line. Errors start with "line N: ".
std::vector<int8_t> ParseCsvSignal(std::string_view text);

/// One line of a peak file: the peak's sample position and its size.
struct PeakLine {
    int32_t order;
    int16_t maxSize;
};

/// A peak file: one peak a line, "order" or "order,maxSize" (maxSize 0 when
/// absent). A first line that does not start with a digit or '-' is a header;
/// blank lines and '#' comments are skipped. Errors start with "line N: ".
std::vector<PeakLine> ParsePeakFile(std::string_view text);

/// A version 1.0 .npy file holding `samples` as a 1-D int8 array.
std::string EncodeNpySignal(std::span<const int8_t> samples);

/// A version 1.0 .npy file holding the three phases as a (3, N) int8 array.
/// All three phases must have the same length.
std::string EncodeNpyMeasurement(const std::array<std::vector<int8_t>, 3>& phases);

/// One decimal value a line.
std::string EncodeCsvSignal(std::span<const int8_t> samples);

}  // namespace korvane_cli
