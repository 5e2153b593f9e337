#include "file_metadata.h"

#include <limits>

#include "error.h"
#include "thrift_compact.h"

namespace Korvane::io::parquet {

namespace {

struct SchemaElement {
    bool hasType = false;
    int32_t type = 0;
    int32_t repetition = 0;  // 0 required, 1 optional, 2 repeated
    std::string name;
    int32_t numChildren = 0;
    bool hasConverted = false;
    int32_t converted = 0;
    // LogicalType: the union member's field id, and for INTEGER its signedness.
    int16_t logical = 0;
    bool logicalSigned = true;
};

bool IsBool(WireType t)
{
    return t == WireType::True || t == WireType::False;
}

void ReadLogicalType(CompactReader& r, SchemaElement& e)
{
    r.ReadStruct([&](int16_t id, WireType t) {
        if (t != WireType::Struct) {
            return false;
        }
        e.logical = id;
        if (id == 10) {  // INTEGER: IntType{1: bitWidth, 2: isSigned}
            r.ReadStruct([&](int16_t iid, WireType it) {
                if (iid == 2 && IsBool(it)) {
                    e.logicalSigned = it == WireType::True;
                    return true;
                }
                return false;
            });
            return true;
        }
        return false;
    });
}

SchemaElement ReadSchemaElement(CompactReader& r)
{
    SchemaElement e;
    r.ReadStruct([&](int16_t id, WireType t) {
        switch (id) {
        case 1:
            if (t != WireType::I32) return false;
            e.hasType = true;
            e.type = r.ReadI32();
            return true;
        case 3:
            if (t != WireType::I32) return false;
            e.repetition = r.ReadI32();
            return true;
        case 4:
            if (t != WireType::Binary) return false;
            e.name = std::string(r.ReadBinary());
            return true;
        case 5:
            if (t != WireType::I32) return false;
            e.numChildren = r.ReadI32();
            return true;
        case 6:
            if (t != WireType::I32) return false;
            e.hasConverted = true;
            e.converted = r.ReadI32();
            return true;
        case 10:
            if (t != WireType::Struct) return false;
            ReadLogicalType(r, e);
            return true;
        default:
            return false;
        }
    });
    return e;
}

// An integer annotation (INT_8 .. UINT_64, or the INTEGER logical type) is
// accepted on INT32 and INT64; any other annotation is not.
std::string CheckAnnotation(const SchemaElement& e, Column& c)
{
    if (e.hasConverted) {
        if (e.converted >= 11 && e.converted <= 18) {
            c.isUnsigned = e.converted <= 14;
        } else {
            return "converted type " + std::to_string(e.converted);
        }
    }
    if (e.logical != 0) {
        if (e.logical != 10) {
            return "logical type " + std::to_string(e.logical);
        }
        c.isUnsigned = !e.logicalSigned;
    }
    return {};
}

Column MakeColumn(const SchemaElement& e)
{
    Column c;
    c.name = e.name;
    if (!e.hasType) {
        c.unsupported = "a column without a physical type";
        return c;
    }
    if (e.type < 0 || e.type > 7) {
        c.unsupported = "physical type " + std::to_string(e.type);
        return c;
    }
    c.type = static_cast<PhysicalType>(e.type);
    if (e.repetition == 2) {
        c.unsupported = "repeated columns";
    } else if (e.repetition != 0 && e.repetition != 1) {
        c.unsupported = "repetition type " + std::to_string(e.repetition);
    } else if (c.type != PhysicalType::Int32 && c.type != PhysicalType::Int64) {
        c.unsupported = std::string("physical type ") + PhysicalTypeName(c.type);
    } else {
        c.unsupported = CheckAnnotation(e, c);
    }
    c.optional = e.repetition == 1;
    return c;
}

struct ChunkRead {
    ColumnChunk chunk;
    bool hasMeta = false;
    int32_t type = -1;
    int64_t dataOffset = -1;
    int64_t dictOffset = -1;
    int64_t compressed = -1;
};

void ReadColumnMetaData(CompactReader& r, ChunkRead& c)
{
    c.hasMeta = true;
    r.ReadStruct([&](int16_t id, WireType t) {
        switch (id) {
        case 1:
            if (t != WireType::I32) return false;
            c.type = r.ReadI32();
            return true;
        case 4:
            if (t != WireType::I32) return false;
            c.chunk.codec = static_cast<Codec>(r.ReadI32());
            return true;
        case 5:
            if (t != WireType::I64) return false;
            c.chunk.numValues = r.ReadI64();
            return true;
        case 7:
            if (t != WireType::I64) return false;
            c.compressed = r.ReadI64();
            return true;
        case 9:
            if (t != WireType::I64) return false;
            c.dataOffset = r.ReadI64();
            return true;
        case 11:
            if (t != WireType::I64) return false;
            c.dictOffset = r.ReadI64();
            return true;
        default:
            return false;
        }
    });
}

ChunkRead ReadColumnChunk(CompactReader& r)
{
    ChunkRead c;
    r.ReadStruct([&](int16_t id, WireType t) {
        switch (id) {
        case 1:  // file_path: the chunk lives in another file
            if (t != WireType::Binary) return false;
            if (!r.ReadBinary().empty()) {
                c.chunk.unsupported = "column chunks in other files";
            }
            return true;
        case 3:
            if (t != WireType::Struct) return false;
            ReadColumnMetaData(r, c);
            return true;
        case 8:
        case 9:
            c.chunk.unsupported = "encrypted columns";
            return false;
        default:
            return false;
        }
    });
    return c;
}

RowGroup ReadRowGroup(CompactReader& r, const std::vector<Column>& columns, uint64_t footerOffset)
{
    RowGroup g;
    bool hasRows = false;
    r.ReadStruct([&](int16_t id, WireType t) {
        if (id == 1 && t == WireType::List) {
            const auto h = r.ReadListHeader();
            if (h.element != WireType::Struct && h.size > 0) {
                throw FormatError("malformed metadata: row group columns are not structs");
            }
            if (h.size != columns.size()) {
                throw FormatError("malformed metadata: a row group of " + std::to_string(h.size) +
                                  " columns in a schema of " + std::to_string(columns.size()));
            }
            g.chunks.reserve(h.size);
            for (size_t i = 0; i < h.size; ++i) {
                ChunkRead c = ReadColumnChunk(r);
                const std::string& name = columns[i].name;
                if (!c.hasMeta) {
                    if (c.chunk.unsupported.empty()) {
                        throw FormatError("column " + name + ": no column metadata");
                    }
                    g.chunks.push_back(std::move(c.chunk));
                    continue;
                }
                if (c.type != static_cast<int32_t>(columns[i].type) && columns[i].unsupported.empty()) {
                    throw FormatError("column " + name + ": chunk type differs from the schema");
                }
                const int64_t start = c.dictOffset > 0 && c.dictOffset < c.dataOffset ? c.dictOffset
                                                                                        : c.dataOffset;
                if (start < 4 || c.compressed < 0 ||
                    static_cast<uint64_t>(start) > footerOffset ||
                    static_cast<uint64_t>(c.compressed) > footerOffset - static_cast<uint64_t>(start)) {
                    throw FormatError("column " + name + ": column chunk lies outside the file");
                }
                if (c.chunk.numValues < 0) {
                    throw FormatError("column " + name + ": negative value count");
                }
                c.chunk.offset = static_cast<uint64_t>(start);
                c.chunk.size = static_cast<uint64_t>(c.compressed);
                const auto codec = static_cast<int32_t>(c.chunk.codec);
                if (codec < 0 || codec > 7 || c.chunk.codec == Codec::Lzo || c.chunk.codec == Codec::Lz4) {
                    c.chunk.unsupported = std::string("compression ") + CodecName(c.chunk.codec);
                }
                g.chunks.push_back(std::move(c.chunk));
            }
            return true;
        }
        if (id == 3 && t == WireType::I64) {
            g.numRows = r.ReadI64();
            hasRows = true;
            return true;
        }
        return false;
    });
    if (!hasRows || g.numRows < 0) {
        throw FormatError("malformed metadata: row group without a row count");
    }
    if (g.chunks.size() != columns.size()) {
        throw FormatError("malformed metadata: row group without columns");
    }
    return g;
}

}  // namespace

const char* CodecName(Codec codec)
{
    switch (codec) {
    case Codec::Uncompressed: return "UNCOMPRESSED";
    case Codec::Snappy: return "SNAPPY";
    case Codec::Gzip: return "GZIP";
    case Codec::Lzo: return "LZO";
    case Codec::Brotli: return "BROTLI";
    case Codec::Lz4: return "LZ4 (Hadoop framing)";
    case Codec::Zstd: return "ZSTD";
    case Codec::Lz4Raw: return "LZ4_RAW";
    }
    return "of unknown code";
}

const char* PhysicalTypeName(PhysicalType type)
{
    switch (type) {
    case PhysicalType::Boolean: return "BOOLEAN";
    case PhysicalType::Int32: return "INT32";
    case PhysicalType::Int64: return "INT64";
    case PhysicalType::Int96: return "INT96";
    case PhysicalType::Float: return "FLOAT";
    case PhysicalType::Double: return "DOUBLE";
    case PhysicalType::ByteArray: return "BYTE_ARRAY";
    case PhysicalType::FixedLenByteArray: return "FIXED_LEN_BYTE_ARRAY";
    }
    return "unknown";
}

FileMetadata DecodeFileMetadata(const uint8_t* footer, size_t size, uint64_t footerOffset)
{
    CompactReader r(footer, size);
    FileMetadata m;
    std::vector<SchemaElement> schema;
    bool hasSchema = false, hasRows = false, hasGroups = false;
    // Row groups are decoded after the schema; remember where they start.
    size_t groupsAt = 0;
    r.ReadStruct([&](int16_t id, WireType t) {
        switch (id) {
        case 2: {
            if (t != WireType::List) return false;
            const auto h = r.ReadListHeader();
            if (h.size > 0 && h.element != WireType::Struct) {
                throw FormatError("malformed metadata: schema elements are not structs");
            }
            schema.reserve(h.size);
            for (size_t i = 0; i < h.size; ++i) {
                schema.push_back(ReadSchemaElement(r));
            }
            hasSchema = true;
            return true;
        }
        case 3:
            if (t != WireType::I64) return false;
            m.numRows = r.ReadI64();
            hasRows = true;
            return true;
        case 4:
            if (t != WireType::List) return false;
            groupsAt = r.Offset();
            hasGroups = true;
            return false;  // skipped now, read below
        case 8:
            throw FormatError("encrypted files are not supported");
        default:
            return false;
        }
    });
    if (!hasSchema || schema.empty()) {
        throw FormatError("malformed metadata: no schema");
    }
    if (!hasRows || m.numRows < 0) {
        throw FormatError("malformed metadata: no row count");
    }
    const SchemaElement& root = schema[0];
    if (root.numChildren < 0 || static_cast<size_t>(root.numChildren) != schema.size() - 1) {
        throw FormatError("nested columns are not supported");
    }
    m.columns.reserve(schema.size() - 1);
    for (size_t i = 1; i < schema.size(); ++i) {
        if (schema[i].numChildren != 0) {
            throw FormatError("nested columns are not supported (column " + schema[i].name + ")");
        }
        m.columns.push_back(MakeColumn(schema[i]));
    }

    int64_t rows = 0;
    if (hasGroups) {
        CompactReader g(footer + groupsAt, size - groupsAt);
        const auto h = g.ReadListHeader();
        if (h.size > 0 && h.element != WireType::Struct) {
            throw FormatError("malformed metadata: row groups are not structs");
        }
        for (size_t i = 0; i < h.size; ++i) {
            RowGroup rg = ReadRowGroup(g, m.columns, footerOffset);
            if (rg.numRows > std::numeric_limits<int64_t>::max() - rows) {
                throw FormatError("malformed metadata: row count overflows");
            }
            rows += rg.numRows;
            if (rg.numRows > 0) {
                m.rowGroups.push_back(std::move(rg));
            }
        }
    }
    if (rows != m.numRows) {
        throw FormatError("malformed metadata: the row groups hold " + std::to_string(rows) +
                          " rows, the file says " + std::to_string(m.numRows));
    }
    return m;
}

}  // namespace Korvane::io::parquet
