// Readers and writers of the signal and peak file formats (.npy, CSV signal
// text, peak files). Everything works on bytes in memory, so that the readers
// can be exercised without files; io/file_readers.h reads them from files.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"
#include "quote.h"

namespace Korvane::io {

/// Where the header dictionary of a .npy file lies.
struct NpyPreamble {
    size_t headerStart = 0;   // 10 for version 1, 12 for versions 2 and 3
    size_t headerLength = 0;  // at most kNpyMaxHeader
};

/// Longest .npy header dictionary accepted, in bytes.
inline constexpr size_t kNpyMaxHeader = 1 << 20;

/// The shape and element count of a .npy file, checked to be an int8 array
/// of the wanted kind.
struct NpyLayout {
    std::vector<uint64_t> shape;
    uint64_t count = 0;  // elements, each one byte
};

/// Signature, version and header length from the first bytes of a file
/// (`bytes` may be the whole file or just its first 12 bytes).
NpyPreamble ParseNpyPreamble(std::string_view bytes);

/// The header dictionary (`preamble.headerLength` bytes) of a 1-D signal, or
/// of a (3, N) C-order measurement when `measurement` is set.
NpyLayout ParseNpyHeader(std::string_view dictionary, bool measurement);

/// Checks that `dataBytes` bytes follow the header, exactly what the shape
/// needs; with `atLeast` the data is known only to hold more than
/// `dataBytes` bytes (a stream that was not read to its end).
void CheckNpyDataSize(const NpyLayout& layout, uint64_t dataBytes, bool atLeast = false);

/// A NumPy .npy file (versions 1 to 3) holding a 1-D array of dtype int8
/// ('|i1'). Returns its samples.
std::vector<int8_t> ParseNpySignal(std::string_view bytes);

/// A NumPy .npy file (versions 1 to 3) holding a C-order array of shape (3, N)
/// and dtype int8. Returns the three rows, each of N samples.
std::array<std::vector<int8_t>, 3> ParseNpyMeasurement(std::string_view bytes);

/// Reader of signal text fed in pieces of any size: integers -128..127
/// separated by any mix of commas, spaces, tabs and line ends (LF, CRLF or
/// CR); '#' starts a comment that runs to the end of its line; a leading UTF-8
/// byte-order mark is skipped. Errors start with "line N: ". Holds only the
/// samples and a few bytes of the token being read.
class CsvSignalParser {
public:
    /// Reads the next piece of the text. Throws FormatError.
    void Feed(std::string_view piece);
    /// Ends the text and returns the samples. Throws FormatError.
    std::vector<int8_t> Finish();
    /// Samples read so far.
    size_t Count() const { return mSamples.size(); }
    /// Room for this many samples, so that the vector never grows.
    void Reserve(size_t samples) { mSamples.reserve(samples); }

private:
    void Byte(char c);
    void EndToken();
    void Fail(const std::string& problem) const;

    std::vector<int8_t> mSamples;
    size_t mLine = 1;
    size_t mBom = 0;  // bytes of the byte-order mark matched; 3 when done
    bool mAfterCr = false;
    bool mInComment = false;
    // The token being read: its first bytes for messages, and its value.
    std::string mToken;
    size_t mTokenLength = 0;
    bool mTokenBad = false;
    bool mNegative = false;
    bool mHaveDigit = false;
    uint64_t mMagnitude = 0;
};

/// Text of integers -128..127 (see CsvSignalParser) read in one piece.
std::vector<int8_t> ParseCsvSignal(std::string_view text);

/// One line of a peak file: the peak's sample position and its size.
struct PeakLine {
    int32_t order;
    int16_t maxSize;
};

/// Reader of a peak file fed in pieces of any size: one peak a line, "order"
/// or "order,maxSize" (maxSize 0 when absent), blanks around the values
/// allowed. The first line that is not blank or a comment may instead be a
/// header whose fields are the column names: "order" or "order,maxSize", any
/// case. Lines end with LF, CRLF or CR; a leading UTF-8 byte-order mark is
/// skipped; blank lines and '#' comments are skipped. Any other line is bad
/// input: errors start with "line N: ". A line longer than kMaxPeakLine bytes
/// before its comment is refused.
class PeakFileParser {
public:
    /// Keeps the first `keep` peaks; all are checked and counted.
    explicit PeakFileParser(size_t keep = SIZE_MAX) : mKeep(keep) {}
    /// Reads the next piece of the text. Throws FormatError.
    void Feed(std::string_view piece);
    /// Ends the text. Throws FormatError.
    void Finish();
    const std::vector<PeakLine>& Peaks() const { return mPeaks; }
    /// Peaks in the file, kept or not.
    uint64_t Count() const { return mCount; }

private:
    void EndLine();
    void Line(std::string_view content);

    size_t mKeep;
    std::vector<PeakLine> mPeaks;
    uint64_t mCount = 0;
    std::string mContent;  // the current line up to its comment
    size_t mLine = 1;
    bool mAfterCr = false;
    bool mInComment = false;
    bool mHeaderAllowed = true;
    bool mPending = false;  // bytes of a line not yet ended
};

/// Longest line of a peak file before its comment, in bytes.
inline constexpr size_t kMaxPeakLine = 1 << 16;

/// A peak file (see PeakFileParser) read in one piece; all its peaks.
std::vector<PeakLine> ParsePeakFile(std::string_view text);

/// The header of a version 1.0 .npy file of `count` int8 samples, 1-D; the
/// samples follow it.
std::string NpySignalHeader(size_t count);

/// The header of a version 1.0 .npy file of a (3, `count`) int8 array; the
/// three phases follow it, one after the other.
std::string NpyMeasurementHeader(size_t count);

/// A version 1.0 .npy file holding `samples` as a 1-D int8 array.
std::string EncodeNpySignal(std::span<const int8_t> samples);

/// A version 1.0 .npy file holding the three phases as a (3, N) int8 array.
/// All three phases must have the same length.
std::string EncodeNpyMeasurement(const std::array<std::vector<int8_t>, 3>& phases);

/// One decimal value a line.
std::string EncodeCsvSignal(std::span<const int8_t> samples);

}  // namespace Korvane::io
