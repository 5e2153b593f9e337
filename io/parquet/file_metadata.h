// The fields of a Parquet footer (FileMetaData) that reading flat integer
// columns needs, decoded and checked against the file's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Korvane::io::parquet {

enum class PhysicalType : int32_t {
    Boolean = 0, Int32 = 1, Int64 = 2, Int96 = 3, Float = 4, Double = 5,
    ByteArray = 6, FixedLenByteArray = 7,
};

enum class Codec : int32_t {
    Uncompressed = 0, Snappy = 1, Gzip = 2, Lzo = 3, Brotli = 4, Lz4 = 5, Zstd = 6, Lz4Raw = 7,
};

/// One leaf column of the flat schema.
struct Column {
    std::string name;
    PhysicalType type = PhysicalType::Int32;
    bool optional = false;
    bool isUnsigned = false;  // an unsigned integer annotation
    // Empty when the column can be read, else what is not supported about it
    // ("physical type DOUBLE"); reading the column reports it.
    std::string unsupported;
};

/// Where one column's values lie in one row group.
struct ColumnChunk {
    Codec codec = Codec::Uncompressed;
    uint64_t offset = 0;  // first page (dictionary page if any)
    uint64_t size = 0;    // total compressed bytes of all its pages
    int64_t numValues = 0;
    std::string unsupported;  // as Column::unsupported, for this chunk
};

struct RowGroup {
    int64_t numRows = 0;
    std::vector<ColumnChunk> chunks;  // one per column, in schema order
};

struct FileMetadata {
    int64_t numRows = 0;
    std::vector<Column> columns;
    std::vector<RowGroup> rowGroups;
};

/// Decodes the footer bytes of a file of `fileSize` bytes whose footer
/// starts at `footerOffset`. Checks that the schema is flat, that every
/// column chunk lies within [4, footerOffset), and that the row counts agree;
/// throws FormatError naming what is wrong or not supported. Columns or
/// chunks that are well formed but not supported (a DOUBLE column, an LZO
/// chunk) are recorded, so that only reading them fails.
FileMetadata DecodeFileMetadata(const uint8_t* footer, size_t size, uint64_t footerOffset);

const char* CodecName(Codec codec);
const char* PhysicalTypeName(PhysicalType type);

}  // namespace Korvane::io::parquet
