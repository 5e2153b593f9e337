#include "file_readers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <new>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "file_descriptor.h"
#include "formats.h"
#include "read_check.h"

namespace Korvane::io {

namespace {

std::string ErrnoText(int error)
{
    return std::strerror(error);
}

std::string Errno()
{
    return ErrnoText(errno);
}

// ---------------------------------------------------------------------------
// Reading.

constexpr size_t kPiece = size_t{1} << 18;

struct Input {
    FileDescriptor fd;
    bool regular = false;
    uint64_t size = 0;  // regular files only
    ReadCheck* check = nullptr;  // the thread's check, for a stream
};

Input OpenInput(const std::string& path)
{
    RefuseNulByte(path);
    Input in;
    // With a check installed a FIFO without a writer must not keep open()
    // waiting: it opens at once, and the reads wait where the check is asked.
    ReadCheck* const check = CurrentReadCheck();
    in.fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (check != nullptr ? O_NONBLOCK : 0)));
    if (in.fd.Get() < 0) {
        throw InputError(path, "cannot open: " + Errno());
    }
    struct stat st {};
    if (::fstat(in.fd.Get(), &st) != 0) {
        throw InputError(path, "cannot read: " + Errno());
    }
    if (S_ISDIR(st.st_mode)) {
        throw InputError(path, "is a directory");
    }
    in.regular = S_ISREG(st.st_mode);
    in.size = in.regular ? static_cast<uint64_t>(st.st_size) : 0;
    if (check != nullptr) {
        const int flags = ::fcntl(in.fd.Get(), F_GETFL);
        if (flags < 0 || ::fcntl(in.fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
            throw InputError(path, "cannot read: " + Errno());
        }
        in.check = in.regular ? nullptr : check;
    }
    return in;
}

// Returns once a stream has data, its end or an error for the read to
// report, asking the thread's check every period and after every signal.
void AwaitData(const Input& in)
{
    if (in.check == nullptr) {
        return;
    }
    pollfd ready{in.fd.Get(), POLLIN, 0};
    for (;;) {
        const int r = ::poll(&ready, 1, kCheckPeriodMs);
        if (r > 0 || (r < 0 && errno != EINTR)) {
            return;
        }
        if (in.check->Stop()) {
            throw ReadInterrupted();
        }
    }
}

// After a read was interrupted by a signal: whether to go on.
void AfterSignal(const Input& in)
{
    if (in.check != nullptr && in.check->Stop()) {
        throw ReadInterrupted();
    }
}

// Reads up to `n` bytes, fewer only at the end of the file.
size_t ReadFully(const Input& in, const std::string& path, char* buffer, size_t n)
{
    size_t got = 0;
    while (got < n) {
        AwaitData(in);
        const ssize_t r = ::read(in.fd.Get(), buffer + got, n - got);
        if (r < 0) {
            if (errno == EINTR) {
                AfterSignal(in);
                continue;
            }
            throw InputError(path, "cannot read: " + Errno());
        }
        if (r == 0) {
            break;
        }
        got += static_cast<size_t>(r);
    }
    return got;
}

// Feeds the rest of the file to `consume` in pieces.
template <typename Consume>
void ReadPieces(const Input& in, const std::string& path, Consume&& consume)
{
    const std::unique_ptr<char[]> buffer(new char[kPiece]);
    for (;;) {
        AwaitData(in);
        const ssize_t r = ::read(in.fd.Get(), buffer.get(), kPiece);
        if (r < 0) {
            if (errno == EINTR) {
                AfterSignal(in);
                continue;
            }
            throw InputError(path, "cannot read: " + Errno());
        }
        if (r == 0) {
            return;
        }
        consume(std::string_view(buffer.get(), static_cast<size_t>(r)));
    }
}

bool AtEnd(const Input& in, const std::string& path)
{
    char byte = 0;
    return ReadFully(in, path, &byte, 1) == 0;
}

// The bytes of a stream, in blocks mapped from the system so that moving them
// into their final vector returns each block as soon as it is copied: the
// data is held about once.
class StreamBlocks {
public:
    StreamBlocks() = default;
    ~StreamBlocks()
    {
        for (const Block& b : mBlocks) {
            ::munmap(b.data, kBlock);
        }
    }
    StreamBlocks(const StreamBlocks&) = delete;
    StreamBlocks& operator=(const StreamBlocks&) = delete;

    // Reads until the end of the file or until more than `limit` bytes are held.
    void Fill(const Input& in, const std::string& path, uint64_t limit)
    {
        while (mSize <= limit) {
            if (mBlocks.empty() || mBlocks.back().used == kBlock) {
                void* p = ::mmap(nullptr, kBlock, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (p == MAP_FAILED) {
                    throw std::bad_alloc();
                }
                mBlocks.push_back({static_cast<char*>(p), 0});
            }
            Block& b = mBlocks.back();
            const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock - b.used, limit + 1 - mSize));
            const size_t got = ReadFully(in, path, b.data + b.used, want);
            b.used += got;
            mSize += got;
            if (got < want) {
                return;
            }
        }
    }

    uint64_t Size() const { return mSize; }

    // Appends the next `n` held bytes to `out`.
    void MoveInto(std::vector<int8_t>& out, uint64_t n)
    {
        out.reserve(out.size() + static_cast<size_t>(n));
        while (n > 0) {
            Block& b = mBlocks.front();
            const size_t take = static_cast<size_t>(std::min<uint64_t>(n, b.used - mOffset));
            out.insert(out.end(), b.data + mOffset, b.data + mOffset + take);
            mOffset += take;
            n -= take;
            if (mOffset == b.used) {
                ::munmap(b.data, kBlock);
                mBlocks.erase(mBlocks.begin());
                mOffset = 0;
            }
        }
    }

    // Moves the next `out.size()` held bytes into `out`, returning each block
    // to the system once it is copied.
    void MoveInto(std::span<int8_t> out)
    {
        size_t done = 0;
        while (done < out.size()) {
            Block& b = mBlocks.front();
            const size_t take = std::min(out.size() - done, b.used - mOffset);
            std::memcpy(out.data() + done, b.data + mOffset, take);
            mOffset += take;
            done += take;
            if (mOffset == b.used) {
                ::munmap(b.data, kBlock);
                mBlocks.erase(mBlocks.begin());
                mOffset = 0;
            }
        }
    }

private:
    static constexpr size_t kBlock = size_t{1} << 20;
    struct Block {
        char* data;
        size_t used;
    };
    std::vector<Block> mBlocks;
    size_t mOffset = 0;
    uint64_t mSize = 0;
};

std::string TooMany(uint64_t maxSamples, const char* what = "samples")
{
    return "more than " + std::to_string(maxSamples) + " " + what;
}

// Room for the n samples of a row, and a row filled from a stream: a vector
// grows as the stream's blocks are returned, so the data is held about once.
std::span<int8_t> Room(std::vector<int8_t>& row, size_t n)
{
    row.resize(n);
    return row;
}

std::span<int8_t> Room(SampleBuffer& row, size_t n)
{
    return row.Resize(n);
}

void MoveRow(StreamBlocks& blocks, std::vector<int8_t>& row, size_t n)
{
    row.clear();
    blocks.MoveInto(row, n);
}

void MoveRow(StreamBlocks& blocks, SampleBuffer& row, size_t n)
{
    blocks.MoveInto(row.Resize(n));
}

// A row of storage the caller gave, already of its final size.
std::span<int8_t> Room(std::span<int8_t>& row, size_t /*n*/)
{
    return row;
}

void MoveRow(StreamBlocks& blocks, std::span<int8_t>& row, size_t /*n*/)
{
    blocks.MoveInto(row);
}

// Reads the data into each of `rows` (one row for a signal, three for a
// measurement) once the layout is known.
template <typename Rows>
void ReadNpyData(Input& in, const std::string& path, const NpyLayout& layout, uint64_t dataOffset,
                 Rows&& rows, uint64_t maxSamples)
{
    const uint64_t perRow = layout.count / rows.size();
    if (in.regular) {
        CheckNpyDataSize(layout, in.size >= dataOffset ? in.size - dataOffset : 0);
        if (perRow > maxSamples) {
            throw InputError(path, TooMany(maxSamples, rows.size() == 1 ? "samples" : "samples per phase"));
        }
        uint64_t read = 0;
        for (auto& row : rows) {
            const std::span<int8_t> data = Room(row, static_cast<size_t>(perRow));
            const size_t got = ReadFully(in, path, reinterpret_cast<char*>(data.data()), data.size());
            read += got;
            if (got < data.size()) {
                CheckNpyDataSize(layout, read);  // the file shrank while being read
            }
        }
        if (!AtEnd(in, path)) {
            CheckNpyDataSize(layout, read, true);  // it grew
        }
        return;
    }
    if (perRow > maxSamples) {
        throw InputError(path, TooMany(maxSamples, rows.size() == 1 ? "samples" : "samples per phase"));
    }
    StreamBlocks blocks;
    blocks.Fill(in, path, layout.count);
    CheckNpyDataSize(layout, blocks.Size(), blocks.Size() > layout.count);
    for (auto& row : rows) {
        MoveRow(blocks, row, static_cast<size_t>(perRow));
    }
}

// The layout of a .npy file from its first bytes; `dataOffset` gets where its
// data starts.
// The header dictionary of a .npy file from its first bytes; `dataOffset`
// gets where its data starts.
std::string ReadNpyDictionary(Input& in, const std::string& path, uint64_t& dataOffset)
{
    std::string head(12, '\0');
    size_t got = ReadFully(in, path, head.data(), 8);
    if (got == 8 && head.compare(0, 6, "\x93NUMPY") == 0) {
        const size_t width = head[6] == 1 ? 2 : 4;
        got += ReadFully(in, path, head.data() + 8, width);
    }
    head.resize(got);
    const NpyPreamble preamble = ParseNpyPreamble(head);
    std::string dictionary(preamble.headerLength, '\0');
    const size_t present = ReadFully(in, path, dictionary.data(), dictionary.size());
    if (present < dictionary.size()) {
        throw FormatError("truncated .npy header: " + std::to_string(preamble.headerLength) +
                          " bytes announced, " + std::to_string(present) + " present");
    }
    dataOffset = preamble.headerStart + preamble.headerLength;
    return dictionary;
}

NpyLayout ReadNpyLayout(Input& in, const std::string& path, bool measurement, uint64_t& dataOffset)
{
    return ParseNpyHeader(ReadNpyDictionary(in, path, dataOffset), measurement);
}

template <typename Read>
auto Reading(const std::string& path, Read&& read)
{
    try {
        return read();
    } catch (const FormatError& e) {
        throw InputError(path, e.what(), true);
    } catch (const std::bad_alloc&) {
        throw InputError(path, "not enough memory to read it");
    }
}

}  // namespace

std::string ReadFile(const std::string& path, uint64_t limit)
{
    return Reading(path, [&] {
        Input in = OpenInput(path);
        if (in.regular && in.size > limit) {
            throw InputError(path, TooMany(limit, "bytes"));
        }
        std::string contents;
        contents.reserve(static_cast<size_t>(in.size));
        ReadPieces(in, path, [&](std::string_view piece) {
            if (piece.size() > limit - contents.size()) {
                throw InputError(path, TooMany(limit, "bytes"));
            }
            contents.append(piece);
        });
        return contents;
    });
}

std::vector<int8_t> ReadSignal(const std::string& path, Format format, uint64_t maxSamples)
{
    return Reading(path, [&] {
        Input in = OpenInput(path);
        std::vector<int8_t> samples;
        switch (format) {
        case Format::Npy: {
            uint64_t dataOffset = 0;
            const NpyLayout layout = ReadNpyLayout(in, path, false, dataOffset);
            ReadNpyData(in, path, layout, dataOffset, std::span(&samples, 1), maxSamples);
            return samples;
        }
        case Format::Csv: {
            CsvSignalParser parser;
            if (in.regular) {
                // At most one sample every two bytes; the room is only reserved, not touched.
                parser.Reserve(static_cast<size_t>(std::min<uint64_t>(in.size / 2 + 1, maxSamples)));
            }
            ReadPieces(in, path, [&](std::string_view piece) {
                parser.Feed(piece);
                if (parser.Count() > maxSamples) {
                    throw InputError(path, TooMany(maxSamples));
                }
            });
            samples = parser.Finish();
            if (samples.size() > maxSamples) {
                throw InputError(path, TooMany(maxSamples));
            }
            return samples;
        }
        case Format::Raw:
            break;
        }
        if (in.regular) {
            if (in.size > maxSamples) {
                throw InputError(path, TooMany(maxSamples));
            }
            samples.reserve(static_cast<size_t>(in.size));
            ReadPieces(in, path, [&](std::string_view piece) {
                if (piece.size() > maxSamples - samples.size()) {
                    throw InputError(path, TooMany(maxSamples));  // it grew
                }
                samples.insert(samples.end(), piece.begin(), piece.end());
            });
            return samples;
        }
        StreamBlocks blocks;
        blocks.Fill(in, path, maxSamples);
        if (blocks.Size() > maxSamples) {
            throw InputError(path, TooMany(maxSamples));
        }
        MoveRow(blocks, samples, static_cast<size_t>(blocks.Size()));
        return samples;
    });
}

std::array<std::vector<int8_t>, 3> ReadMeasurement(const std::string& path, uint64_t maxSamples)
{
    return Reading(path, [&] {
        Input in = OpenInput(path);
        uint64_t dataOffset = 0;
        const NpyLayout layout = ReadNpyLayout(in, path, true, dataOffset);
        std::array<std::vector<int8_t>, 3> phases;
        ReadNpyData(in, path, layout, dataOffset, std::span(phases), maxSamples);
        return phases;
    });
}

void ReadNpyArray(const std::string& path, uint64_t maxSamples, const NpyStorage& storage)
{
    Reading(path, [&] {
        Input in = OpenInput(path);
        uint64_t dataOffset = 0;
        const std::string dictionary = ReadNpyDictionary(in, path, dataOffset);
        NpyLayout layout;
        size_t rows = 3;
        try {
            layout = ParseNpyHeader(dictionary, true);
        } catch (const FormatError&) {
            // A 1-D file is a signal; for anything else the measurement's
            // complaint is the one that fits.
            try {
                layout = ParseNpyHeader(dictionary, false);
                rows = 1;
            } catch (const FormatError&) {
            }
            if (rows != 1) {
                throw;
            }
        }
        // Checked before the storage is asked for.
        const uint64_t perRow = layout.count / rows;
        if (in.regular) {
            CheckNpyDataSize(layout, in.size >= dataOffset ? in.size - dataOffset : 0);
        }
        if (perRow > maxSamples) {
            throw InputError(path, TooMany(maxSamples, rows == 1 ? "samples" : "samples per phase"));
        }
        const std::span<int8_t> all = storage(rows, static_cast<size_t>(perRow));
        std::vector<std::span<int8_t>> spans;
        for (size_t r = 0; r < rows; ++r) {
            spans.push_back(all.subspan(r * static_cast<size_t>(perRow), static_cast<size_t>(perRow)));
        }
        ReadNpyData(in, path, layout, dataOffset, spans, maxSamples);
    });
}

PhaseViews ReadMeasurement(const std::string& path, PhaseBuffers& buffers, uint64_t maxSamples)
{
    return Reading(path, [&] {
        Input in = OpenInput(path);
        uint64_t dataOffset = 0;
        const NpyLayout layout = ReadNpyLayout(in, path, true, dataOffset);
        ReadNpyData(in, path, layout, dataOffset, std::span(buffers), maxSamples);
        return PhaseViews{buffers[0].Samples(), buffers[1].Samples(), buffers[2].Samples()};
    });
}

std::array<std::vector<int8_t>, 3> ReadPhaseFiles(const std::vector<std::string>& files,
                                                  const std::optional<Format>& format, uint64_t maxSamples)
{
    std::array<std::vector<int8_t>, 3> phases;
    for (size_t p = 0; p < 3; ++p) {
        phases[p] = ReadSignal(files[p], format ? *format : FormatOfPath(files[p]), maxSamples);
    }
    for (size_t p = 1; p < 3; ++p) {
        if (phases[p].size() != phases[0].size()) {
            throw InputError(files[p], std::to_string(phases[p].size()) + " samples, but " + files[0] +
                                           " has " + std::to_string(phases[0].size()));
        }
    }
    return phases;
}

namespace {

// One phase file into `row`: a .npy file, and a raw file whose size is known,
// straight into it; any other file through ReadSignal and a copy.
std::span<const int8_t> ReadSignalInto(const std::string& path, Format format, SampleBuffer& row,
                                       uint64_t maxSamples)
{
    const std::optional<std::span<const int8_t>> direct = Reading(path, [&]() -> std::optional<std::span<const int8_t>> {
        if (format == Format::Csv) {
            return std::nullopt;
        }
        Input in = OpenInput(path);
        if (format == Format::Npy) {
            uint64_t dataOffset = 0;
            const NpyLayout layout = ReadNpyLayout(in, path, false, dataOffset);
            ReadNpyData(in, path, layout, dataOffset, std::span(&row, 1), maxSamples);
            return row.Samples();
        }
        if (!in.regular) {
            return std::nullopt;
        }
        if (in.size > maxSamples) {
            throw InputError(path, TooMany(maxSamples));
        }
        // One byte more than the size, to see whether the file grew meanwhile.
        const std::span<int8_t> room = row.Resize(static_cast<size_t>(in.size) + 1);
        const size_t got = ReadFully(in, path, reinterpret_cast<char*>(room.data()), room.size());
        if (got > in.size) {
            return std::nullopt;  // it grew: read as a stream would be
        }
        return row.Resize(got);
    });
    if (direct) {
        return *direct;
    }
    const std::vector<int8_t> samples = ReadSignal(path, format, maxSamples);
    const std::span<int8_t> room = row.Resize(samples.size());
    std::copy(samples.begin(), samples.end(), room.begin());
    return room;
}

}  // namespace

PhaseViews ReadPhaseFiles(const std::vector<std::string>& files, const std::optional<Format>& format,
                          PhaseBuffers& buffers, uint64_t maxSamples)
{
    PhaseViews views;
    for (size_t p = 0; p < 3; ++p) {
        views[p] = ReadSignalInto(files[p], format ? *format : FormatOfPath(files[p]), buffers[p], maxSamples);
    }
    for (size_t p = 1; p < 3; ++p) {
        if (views[p].size() != views[0].size()) {
            throw InputError(files[p], std::to_string(views[p].size()) + " samples, but " + files[0] +
                                           " has " + std::to_string(views[0].size()));
        }
    }
    return views;
}

std::vector<PeakLine> ReadPeakFile(const std::string& path, size_t keep)
{
    return Reading(path, [&] {
        Input in = OpenInput(path);
        PeakFileParser parser(keep);
        ReadPieces(in, path, [&](std::string_view piece) { parser.Feed(piece); });
        parser.Finish();
        return parser.Peaks();
    });
}
}  // namespace Korvane::io
