#include "parquet_reader.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error.h"

namespace Korvane::io {

namespace {

constexpr uint64_t kMaxRowsFloor = uint64_t{1} << 20;
constexpr uint64_t kMaxRowsPerByte = 4096;

// What one thread keeps between reads of columns.
struct ReadScratch {
    std::vector<uint8_t> bytes;
    parquet::ChunkScratch chunk;
};
constexpr size_t kKeptScratchBytes = size_t{64} << 20;

}  // namespace

uint64_t ParquetReader::MaxRows(uint64_t fileSize)
{
    const uint64_t byBytes = fileSize > UINT32_MAX / kMaxRowsPerByte ? UINT32_MAX : fileSize * kMaxRowsPerByte;
    return std::max(kMaxRowsFloor, byBytes);
}

ParquetReader::ParquetReader(std::string path, int fd, uint64_t size) : mPath(std::move(path)), mFd(fd), mSize(size)
{
}

ParquetReader::~ParquetReader()
{
    if (mFd >= 0) {
        ::close(mFd);
    }
}

void ParquetReader::ReadAt(uint64_t offset, size_t size, uint8_t* out) const
{
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::pread(mFd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw InputError(mPath, std::string("cannot read: ") + std::strerror(errno));
        }
        if (n == 0) {
            throw InputError(mPath, "file shrank while being read");
        }
        done += static_cast<size_t>(n);
    }
}

std::unique_ptr<ParquetReader> ParquetReader::Open(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw InputError(path, std::string("cannot open: ") + std::strerror(errno));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw InputError(path, "not a regular file");
    }
    std::unique_ptr<ParquetReader> r(new ParquetReader(path, fd, static_cast<uint64_t>(st.st_size)));
    const uint64_t size = r->mSize;
    if (size < 12) {
        throw InputError(path, "not a Parquet file (" + std::to_string(size) + " bytes)", true);
    }
    uint8_t head[4], tail[8];
    r->ReadAt(0, 4, head);
    r->ReadAt(size - 8, 8, tail);
    if (std::memcmp(tail + 4, "PARE", 4) == 0) {
        throw InputError(path, "encrypted Parquet files are not supported", true);
    }
    if (std::memcmp(head, "PAR1", 4) != 0 || std::memcmp(tail + 4, "PAR1", 4) != 0) {
        throw InputError(path, "not a Parquet file (no PAR1 magic)", true);
    }
    const uint32_t footerLen = static_cast<uint32_t>(tail[0]) | static_cast<uint32_t>(tail[1]) << 8 |
                               static_cast<uint32_t>(tail[2]) << 16 | static_cast<uint32_t>(tail[3]) << 24;
    if (footerLen == 0 || footerLen > size - 12) {
        throw InputError(path, "footer length " + std::to_string(footerLen) + " does not fit in the file of " +
                                   std::to_string(size) + " bytes (truncated?)", true);
    }
    const uint64_t footerOffset = size - 8 - footerLen;
    std::vector<uint8_t> footer(footerLen);
    r->ReadAt(footerOffset, footerLen, footer.data());
    try {
        r->mMeta = parquet::DecodeFileMetadata(footer.data(), footer.size(), footerOffset);
    } catch (const FormatError& e) {
        throw InputError(path, e.what(), true);
    }
    const auto rows = static_cast<uint64_t>(r->mMeta.numRows);
    if (rows > MaxRows(size)) {
        throw InputError(path, "malformed metadata: " + std::to_string(rows) + " rows in a file of " +
                                   std::to_string(size) + " bytes", true);
    }
    r->mRows = static_cast<size_t>(rows);
    return r;
}

std::optional<size_t> ParquetReader::FindColumn(const std::string& name) const
{
    for (size_t i = 0; i < mMeta.columns.size(); ++i) {
        if (mMeta.columns[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

void ParquetReader::ReadColumn(size_t column, std::span<int8_t> out) const
{
    if (column >= mMeta.columns.size()) {
        throw std::out_of_range("column " + std::to_string(column) + " of " + std::to_string(ColumnCount()));
    }
    if (out.size() != mRows) {
        throw std::invalid_argument("a column of " + std::to_string(mRows) + " rows read into " +
                                    std::to_string(out.size()) + " samples");
    }
    const parquet::Column& c = mMeta.columns[column];
    const std::string where = "column " + c.name;
    if (!c.unsupported.empty()) {
        throw InputError(mPath, where + ": " + c.unsupported + " is not supported", true);
    }
    // The chunk's bytes and the decoder's buffers are kept per thread from
    // column to column: a batch reads thousands of columns of the same size,
    // and fresh buffers for each cost more in page faults than the decoding.
    // Buffers grown past kKeptScratchBytes are released after the read.
    thread_local ReadScratch kept;
    ReadScratch& s = kept;
    struct Release {
        ReadScratch& s;
        ~Release()
        {
            const parquet::ChunkScratch& c = s.chunk;
            if (s.bytes.capacity() + c.page.capacity() + 4 * c.levels.capacity() +
                    8 * (c.values.capacity() + c.dictionary.capacity()) + c.dictionarySamples.capacity() +
                    c.dictionaryOk.capacity() + c.table.capacity() > kKeptScratchBytes) {
                s = ReadScratch{};
            }
        }
    } release{s};
    std::vector<uint8_t>& bytes = s.bytes;
    parquet::ChunkScratch& scratch = s.chunk;
    int64_t row = 0;
    for (const parquet::RowGroup& g : mMeta.rowGroups) {
        const parquet::ColumnChunk& chunk = g.chunks[column];
        if (!chunk.unsupported.empty()) {
            throw InputError(mPath, where + ": " + chunk.unsupported + " is not supported", true);
        }
        bytes.resize(static_cast<size_t>(chunk.size));
        ReadAt(chunk.offset, bytes.size(), bytes.data());
        try {
            parquet::DecodeColumnChunk(c, chunk, bytes.data(), bytes.size(), g.numRows, row, out.data() + row,
                                       scratch);
        } catch (const FormatError& e) {
            const std::string what = e.what();
            throw InputError(mPath, where + (what.starts_with("row ") ? ", " : ": ") + what, true);
        }
        row += g.numRows;
    }
}

}  // namespace Korvane::io
