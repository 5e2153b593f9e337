// A Parquet file of flat integer columns, read one column at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "column_chunk.h"
#include "error.h"
#include "file_metadata.h"

namespace Korvane::io {

/// An open Parquet file: its footer is decoded and checked at Open, its
/// columns are read on demand, a column chunk at a time with pread, so the
/// memory of a read is one column chunk plus the samples returned. Reading
/// is safe from several threads at once; each reading thread keeps its
/// chunk buffers for its next read (up to 64 MiB).
///
/// Supported: physical types INT32 and INT64 with or without an integer
/// annotation, required and optional columns (a null is an error), any
/// number of row groups, data pages v1 and v2, encodings PLAIN,
/// PLAIN_DICTIONARY, RLE_DICTIONARY and DELTA_BINARY_PACKED, compression
/// UNCOMPRESSED, SNAPPY, GZIP, ZSTD, LZ4_RAW and BROTLI. Every error is an
/// InputError naming the file, and the column where there is one.
///
///   auto pq = ParquetReader::Open("train.parquet");
///   std::vector<int8_t> samples(pq->Rows());
///   pq->ReadColumn(*pq->FindColumn("17"), samples);
class ParquetReader {
public:
    /// Opens `path` and decodes its footer. Throws InputError for a file
    /// that cannot be opened, is not Parquet, is malformed, encrypted or
    /// nested.
    static std::unique_ptr<ParquetReader> Open(const std::string& path);

    ~ParquetReader();
    ParquetReader(const ParquetReader&) = delete;
    ParquetReader& operator=(const ParquetReader&) = delete;

    const std::string& Path() const { return mPath; }

    /// Rows of every column.
    size_t Rows() const { return mRows; }

    size_t ColumnCount() const { return mMeta.columns.size(); }
    const std::string& ColumnName(size_t column) const { return mMeta.columns.at(column).name; }

    /// The index of the first column named `name`.
    std::optional<size_t> FindColumn(const std::string& name) const;

    /// Reads column `column` into out (out.size() == Rows()). Throws
    /// std::out_of_range or std::invalid_argument for a bad index or size,
    /// InputError("column 17, row 3: 200 is outside -128..127") for contents
    /// that cannot be read.
    void ReadColumn(size_t column, std::span<int8_t> out) const;

    /// The largest number of rows a file of `fileSize` bytes may announce:
    /// run-length and dictionary encodings shrink constant data a lot, but
    /// not without bound, and a hostile footer must not make a read allocate
    /// more than the file can hold.
    static uint64_t MaxRows(uint64_t fileSize);

private:
    ParquetReader(std::string path, int fd, uint64_t size);
    void ReadAt(uint64_t offset, size_t size, uint8_t* out) const;

    std::string mPath;
    int mFd = -1;
    uint64_t mSize = 0;
    parquet::FileMetadata mMeta;
    size_t mRows = 0;
};

}  // namespace Korvane::io
