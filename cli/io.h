// File access of the korvane tool: bounded reads of signal and peak files,
// outputs that appear complete or not at all, checked standard output, and
// the process set-up that makes both safe (standard descriptors, signals).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "formats.h"

namespace korvane_cli {

using Korvane::io::InputError;

enum class Format { Raw, Npy, Csv };

/// The format a path's extension selects: .npy, .csv/.txt (any case), else raw.
Format FormatOfPath(const std::string& path);

/// What follows the last dot of the path's last component, ASCII letters in
/// lower case; empty when that component has no dot.
std::string LowerExtension(const std::string& path);

/// `name` inside `dir`: one slash between them, none added after an empty
/// `dir` or one ending in a slash.
std::string JoinPath(const std::string& dir, const std::string& name);

// ---------------------------------------------------------------------------
// Process set-up, first thing in main.

/// Makes sure descriptors 0, 1 and 2 are open, so that no file the tool opens
/// takes their number (and receives standard output or error). A closed one
/// is opened on /dev/null in the direction that keeps its use failing: reads
/// of 0 and writes to 1 and 2 still fail, with "Bad file descriptor".
void GuardStandardDescriptors();

/// Makes HUP, INT, QUIT, PIPE, TERM and XFSZ remove every temporary file the
/// tool has created before the process dies of the signal as it would have
/// without the handler. A signal ignored at start stays ignored.
void InstallSignalCleanup();

// ---------------------------------------------------------------------------
// Standard output and error.

/// Writes to standard output. The first failure is remembered (with its
/// errno) and later writes are dropped; FinishStandardOutput reports it.
void WriteStandardOutput(std::string_view text);

/// Writes to standard error, remembering a failure as WriteStandardOutput does.
void WriteStandardError(std::string_view text);

/// Flushes and closes standard output. Throws InputError("-", ...) for a
/// failure of any write to it or to standard error made through the two
/// functions above, or of the flush or close.
void FinishStandardOutput();

// ---------------------------------------------------------------------------
// Inputs. Regular files are checked for size before they are read; streams
// (pipes, devices) are read in pieces with a running limit. A signal is held
// once: the samples are read straight into the returned vectors.

/// The samples of a one-signal file in `format`; more than `maxSamples` is
/// bad input.
std::vector<int8_t> ReadSignal(const std::string& path, Format format,
                               uint64_t maxSamples = UINT32_MAX);

/// The three phases of a (3, N) .npy measurement; N above `maxSamples` is
/// bad input.
std::array<std::vector<int8_t>, 3> ReadMeasurement(const std::string& path,
                                                   uint64_t maxSamples = UINT32_MAX);

/// The three phases of a measurement kept as three one-signal files, each
/// read in `format`, or without it in the format its extension selects.
/// `files` holds three paths; phases of different lengths are bad input,
/// named by the first file whose length differs from the first phase's.
std::array<std::vector<int8_t>, 3> ReadPhaseFiles(const std::vector<std::string>& files,
                                                  const std::optional<Format>& format,
                                                  uint64_t maxSamples = UINT32_MAX);

/// The first `keep` peaks of a peak file, every line checked.
std::vector<PeakLine> ReadPeakFile(const std::string& path, size_t keep);

/// The whole file as bytes; more than `limit` bytes is bad input.
std::string ReadFile(const std::string& path, uint64_t limit = uint64_t{1} << 30);

// ---------------------------------------------------------------------------
// Outputs.
//
// OUTPUT "-" is standard output. An OUTPUT that is the file standard output
// or standard error already writes to is written through that descriptor. A
// character device, FIFO or socket (or a symbolic link to one) is opened and
// written in place; nothing that is not a regular file is ever replaced or
// created. A regular file, or a name that does not exist yet, is written to a
// temporary file ".korvane-XXXXXX" beside it, which is renamed over it once
// complete: a failure leaves OUTPUT as it was. A symbolic link to a regular
// file has its target replaced. A replaced OUTPUT keeps its permission bits,
// and its owner and group where the process may set them; it is a new file,
// so other hard links to the old one keep the old contents. Directories,
// block devices and links to nothing are refused.

/// Outputs written together: every file is written in full (temporary files,
/// opened special files) before any is renamed into place or written in
/// place, so that a failure leaves every OUTPUT as it was. Destroying the set
/// before Commit removes what it wrote.
class OutputSet {
public:
    OutputSet();
    ~OutputSet();
    OutputSet(const OutputSet&) = delete;
    OutputSet& operator=(const OutputSet&) = delete;

    /// Adds `path` with the concatenation of `pieces` as its contents. The
    /// pieces must stay valid until Commit. Throws InputError naming `path`.
    void Add(const std::string& path, std::vector<std::string_view> pieces);

    /// Writes the special files and standard output, then renames the
    /// temporary files into place. Throws InputError naming the file at fault.
    void Commit();

private:
    struct Entry;
    std::vector<std::unique_ptr<Entry>> mEntries;
};

/// Adds `samples` to `outputs` in the format of `path`'s extension; `scratch`
/// keeps any encoded text alive until the set is committed.
void AddSignal(OutputSet& outputs, const std::string& path, std::span<const int8_t> samples,
               std::string& scratch);

/// Writes `samples` in the format of `path`'s extension.
void WriteSignal(const std::string& path, std::span<const int8_t> samples);

}  // namespace korvane_cli
