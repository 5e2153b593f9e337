// The tool's standard descriptors and streams: descriptors 0 to 2 kept open,
// and standard output and error written with their failures remembered.
#pragma once

#include <string_view>
#include <sys/stat.h>

namespace korvane_cli {

/// Makes sure descriptors 0, 1 and 2 are open, so that no file the tool opens
/// takes their number (and receives standard output or error). A closed one
/// is opened on /dev/null in the direction that keeps its use failing: reads
/// of 0 and writes to 1 and 2 still fail, with "Bad file descriptor". First
/// thing in main.
void GuardStandardDescriptors();

/// Writes to standard output. The first failure is remembered (with its
/// errno) and later writes are dropped; FinishStandardOutput reports it.
void WriteStandardOutput(std::string_view text);

/// Writes to standard error, remembering a failure as WriteStandardOutput does.
void WriteStandardError(std::string_view text);

/// Flushes standard output; the errno of its first failure, or 0.
int FlushStandardOutput();

/// Flushes and closes standard output. Throws InputError("-", ...) for a
/// failure of any write to it or to standard error made through the
/// functions above, or of the flush or close.
void FinishStandardOutput();

/// The standard descriptor (1 or 2) that already writes to the file
/// `target`, or -1. Placeholders of closed descriptors do not count.
int StandardDescriptorFor(const struct stat& target);

/// Writes all of `bytes` to `fd`; the errno of a failure, or 0.
int WriteAll(int fd, std::string_view bytes);

}  // namespace korvane_cli
