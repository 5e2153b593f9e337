// COMTRADE records (the 1991, 1999 and 2013 revisions): a .cfg file that
// describes the channels, rates and data type beside a .dat file of samples,
// or the single .cff file of the 2013 revision. One record is one
// measurement: three of its analog channels are the three phases.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "measurement_file.h"

namespace Korvane::io {

enum class ComtradeDataType { Ascii, Binary, Binary32, Float32 };

struct ComtradeAnalogChannel {
    std::string id;      // ch_id
    std::string phase;   // ph, as written
    double a = 1.0;      // value = a * stored + b
    double b = 0.0;
};

/// One segment of the record sampled at one rate.
struct ComtradeRate {
    double hertz = 0.0;    // 0: no fixed rate, the time stamps tell
    uint64_t lastSample = 0;
};

/// What a .cfg says about a record.
struct ComtradeConfig {
    int revision = 1991;                        // 1991, 1999 or 2013
    std::vector<ComtradeAnalogChannel> analog;  // in channel order, channel 1 first
    size_t statusChannels = 0;
    double frequency = 0.0;                     // line frequency, Hz
    std::vector<ComtradeRate> rates;
    uint64_t samples = 0;                       // the last segment's last sample
    ComtradeDataType type = ComtradeDataType::Ascii;
    double timeMultiplier = 1.0;

    /// Bytes of one sample in a binary .dat: sample number, time stamp,
    /// analog values, status words. 0 for ASCII.
    uint64_t RecordBytes() const;
    /// Fields of one line of an ASCII .dat.
    uint64_t AsciiFields() const { return 2 + analog.size() + statusChannels; }
};

/// Parses the text of a .cfg (LF or CRLF line ends, blanks around fields
/// ignored). `firstLine` is the number of the text's first line in its file,
/// for messages. Refuses a record whose rate changes between segments.
/// Throws FormatError "line N: ...".
ComtradeConfig ParseComtradeConfig(std::string_view text, uint64_t firstLine = 1);

/// The three analog channels (0-based) that hold the phases: `chosen`
/// (1-based) when given; else the first channels whose phase field reads A,
/// B and C (or L1, L2, L3, or R, S, T; any case); else the first three.
/// Throws FormatError for a record of fewer than three analog channels or a
/// chosen channel it does not have.
std::array<size_t, 3> ChooseComtradeChannels(const ComtradeConfig& config,
                                             const std::optional<std::array<int, 3>>& chosen);

/// Decodes the samples of three channels from a .dat fed in pieces of any
/// size. Every stored value must be a whole number in -128..127; the sample
/// numbers must increase, the time stamps must not decrease. Throws
/// FormatError "channel C, sample S: ..." (C the analog channel number, S
/// counting from 1) or, for ASCII, "line N: ...".
class ComtradeDataDecoder {
public:
    /// Decodes `samples` samples into `out` (each of that many elements).
    /// `firstLine` numbers the first line of an ASCII .dat in its file.
    ComtradeDataDecoder(const ComtradeConfig& config, const std::array<size_t, 3>& channels, uint64_t samples,
                        const std::array<std::span<int8_t>, 3>& out, uint64_t firstLine = 1);

    /// The next piece of the .dat. Bytes after the last wanted sample are
    /// ignored.
    void Feed(std::string_view piece);

    /// Ends the .dat. Throws FormatError when fewer samples were complete.
    void Finish();

    /// Samples decoded so far.
    uint64_t Decoded() const { return mDone; }

private:
    void Binary(std::string_view record);
    void AsciiLine(std::string_view line);
    void Store(size_t phase, double stored, bool missing);
    void Sequence(uint64_t number, std::optional<uint64_t> time);

    const ComtradeConfig& mConfig;
    std::array<size_t, 3> mChannels;
    uint64_t mSamples;
    std::array<std::span<int8_t>, 3> mOut;
    uint64_t mLine;
    uint64_t mDone = 0;
    std::string mCarry;
    std::optional<uint64_t> mLastNumber;
    std::optional<uint64_t> mLastTime;
};

/// What the lines of an ASCII .dat hold, counted without decoding them.
struct ComtradeAsciiCount {
    uint64_t lines = 0;           // lines that are not blank
    uint64_t lastLine = 0;        // number of the last of them, 0 if none
    uint64_t lastFields = 0;      // its fields
};

/// Counts the sample lines of an ASCII .dat fed in pieces.
class ComtradeAsciiCounter {
public:
    explicit ComtradeAsciiCounter(uint64_t firstLine = 1) : mLine(firstLine) {}
    void Feed(std::string_view piece);
    ComtradeAsciiCount Finish();

private:
    uint64_t mLine;
    uint64_t mCommas = 0;
    bool mContent = false;
    ComtradeAsciiCount mCount;
};

/// Opens a record: "NAME.cfg" with "NAME.dat" beside it (the extension's
/// case ignored), or "NAME.cff". Reads the configuration and checks the size
/// of the data against it; the samples are read by Read(0), piece by piece.
/// `options.channels` chooses the three analog channels (1-based);
/// `options.tolerant` accepts a .dat whose sample count disagrees with the
/// configuration: its complete samples are used and Warnings() says so, as
/// "FILE.dat: PROBLEM; N complete samples are used".
/// Throws InputError naming the .cfg, .dat or .cff and the line, channel or
/// sample at fault.
///
///     auto record = OpenComtradeFile("fault.cfg");
///     PhaseBuffers buffers;
///     PhaseViews phases = record->Read(0, buffers);
std::unique_ptr<MeasurementFile> OpenComtradeFile(const std::string& path, const OpenOptions& options = {});

struct ComtradeWriteOptions {
    double rate = 40e6;              // samples per second
    double frequency = 50.0;         // line frequency, Hz
    std::string station = "Korvane";
    std::string device;              // empty: the file's base name
};

/// Writes one measurement as a 2013 record: `cfgPath` (ending in .cfg, any
/// case) and the BINARY .dat beside it, with the extension in the same case.
/// Channels P1, P2, P3 with phases A, B, C, a = 1, b = 0; time stamps count
/// samples, with a time multiplier of 1e6 / rate microseconds. Both files
/// appear complete or not at all.
/// Throws std::invalid_argument (phases of unequal length, no samples, more
/// than 4294967294, a rate or frequency that is not positive and finite, a
/// path without .cfg) before writing; InputError when writing fails.
///
///     WriteComtrade("out/m1.cfg", phases);  // out/m1.cfg, out/m1.dat
void WriteComtrade(const std::string& cfgPath, const PhaseViews& phases, const ComtradeWriteOptions& options = {});

}  // namespace Korvane::io
