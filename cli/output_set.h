// Outputs of the tool that appear complete or not at all.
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
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_cli {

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
