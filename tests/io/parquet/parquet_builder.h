// Hand-made Parquet files for the reader tests and the fuzz seeds: a
// compact-protocol writer and a builder of flat files whose every field can
// be set to a wrong value.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace Korvane::io::testing {

using Bytes = std::vector<uint8_t>;

class CompactWriter {
public:
    Bytes bytes;

    void Varint(uint64_t v)
    {
        while (v >= 0x80) {
            bytes.push_back(static_cast<uint8_t>(v | 0x80));
            v >>= 7;
        }
        bytes.push_back(static_cast<uint8_t>(v));
    }
    void Zigzag(int64_t v) { Varint((static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63)); }
    void Field(int16_t id, uint8_t type)
    {
        const int delta = id - mLast;
        if (delta > 0 && delta <= 15) {
            bytes.push_back(static_cast<uint8_t>(delta << 4 | type));
        } else {
            bytes.push_back(type);
            Zigzag(id);
        }
        mLast = id;
    }
    void I32(int16_t id, int64_t v) { Field(id, 5); Zigzag(v); }
    void I64(int16_t id, int64_t v) { Field(id, 6); Zigzag(v); }
    void Bool(int16_t id, bool v) { Field(id, v ? 1 : 2); }
    void Binary(int16_t id, const std::string& s)
    {
        Field(id, 8);
        Varint(s.size());
        bytes.insert(bytes.end(), s.begin(), s.end());
    }
    void BeginStruct(int16_t id) { Field(id, 12); Push(); }
    void BeginList(int16_t id, uint8_t element, uint64_t n)
    {
        Field(id, 9);
        if (n < 15) {
            bytes.push_back(static_cast<uint8_t>(n << 4 | element));
        } else {
            bytes.push_back(static_cast<uint8_t>(0xf0 | element));
            Varint(n);
        }
    }
    void BeginElement() { Push(); }  // a struct inside a list
    void End() { bytes.push_back(0); mLast = mStack.back(); mStack.pop_back(); }
    void Stop() { bytes.push_back(0); }

private:
    void Push() { mStack.push_back(mLast); mLast = 0; }
    int16_t mLast = 0;
    std::vector<int16_t> mStack;
};

struct PageLayout {
    int32_t type = 0;  // 0 data v1, 2 dictionary, 3 data v2
    int32_t numValues = 0;
    int32_t encoding = 0;
    Bytes body;  // as stored (compressed when the chunk is)
    std::optional<int32_t> uncompressed;  // default: body.size()
    int32_t numNulls = 0;
    int32_t defBytes = 0;  // v2
};

inline PageLayout Pg(int32_t type, int32_t numValues, int32_t encoding, Bytes body)
{
    PageLayout p;
    p.type = type;
    p.numValues = numValues;
    p.encoding = encoding;
    p.body = std::move(body);
    return p;
}

inline Bytes Page(const PageLayout& p)
{
    CompactWriter w;
    w.I32(1, p.type);
    w.I32(2, p.uncompressed.value_or(static_cast<int32_t>(p.body.size())));
    w.I32(3, static_cast<int32_t>(p.body.size()));
    if (p.type == 0) {
        w.BeginStruct(5);
        w.I32(1, p.numValues);
        w.I32(2, p.encoding);
        w.I32(3, 3);
        w.I32(4, 3);
        w.End();
    } else if (p.type == 2) {
        w.BeginStruct(7);
        w.I32(1, p.numValues);
        w.I32(2, p.encoding);
        w.End();
    } else if (p.type == 3) {
        w.BeginStruct(8);
        w.I32(1, p.numValues);
        w.I32(2, p.numNulls);
        w.I32(3, p.numValues);
        w.I32(4, p.encoding);
        w.I32(5, p.defBytes);
        w.I32(6, 0);
        w.End();
    }
    w.Stop();
    Bytes out = w.bytes;
    out.insert(out.end(), p.body.begin(), p.body.end());
    return out;
}

/// PLAIN INT32 values.
inline Bytes PlainInt32(const std::vector<int32_t>& v)
{
    Bytes b(v.size() * 4);
    std::memcpy(b.data(), v.data(), b.size());
    return b;
}

struct ColumnLayout {
    std::string name;
    int32_t type = 1;                   // INT32
    int32_t repetition = 0;             // required
    std::optional<int32_t> converted;   // e.g. 15 INT_8, 11 UINT_8
    int32_t numChildren = 0;
};

struct ChunkLayout {
    std::vector<PageLayout> pages;
    int32_t codec = 0;
    std::optional<int64_t> offset;  // default: where the pages are written
    std::optional<int64_t> size;    // default: their size
};

struct FileLayout {
    std::vector<ColumnLayout> columns;
    std::vector<std::pair<int64_t, std::vector<ChunkLayout>>> rowGroups;  // rows, chunk per column
    std::optional<int64_t> numRows;    // default: the sum of the row groups'
    std::optional<uint64_t> schemaListSize;  // a lying element count
};

inline Bytes BuildFile(const FileLayout& f)
{
    Bytes file = {'P', 'A', 'R', '1'};
    struct Placed {
        int64_t offset, size;
    };
    std::vector<std::vector<Placed>> placed;
    int64_t rows = 0;
    for (const auto& [n, chunks] : f.rowGroups) {
        rows += n;
        placed.emplace_back();
        for (const ChunkLayout& c : chunks) {
            const auto start = static_cast<int64_t>(file.size());
            for (const PageLayout& p : c.pages) {
                const Bytes b = Page(p);
                file.insert(file.end(), b.begin(), b.end());
            }
            placed.back().push_back({c.offset.value_or(start), c.size.value_or(static_cast<int64_t>(file.size()) - start)});
        }
    }
    CompactWriter w;
    w.I32(1, 1);
    w.BeginList(2, 12, f.schemaListSize.value_or(f.columns.size() + 1));
    w.BeginElement();
    w.Binary(4, "schema");
    w.I32(5, static_cast<int64_t>(f.columns.size()));
    w.End();
    for (const ColumnLayout& c : f.columns) {
        w.BeginElement();
        w.I32(1, c.type);
        w.I32(3, c.repetition);
        w.Binary(4, c.name);
        if (c.numChildren) w.I32(5, c.numChildren);
        if (c.converted) w.I32(6, *c.converted);
        w.End();
    }
    w.I64(3, f.numRows.value_or(rows));
    w.BeginList(4, 12, f.rowGroups.size());
    for (size_t g = 0; g < f.rowGroups.size(); ++g) {
        w.BeginElement();
        const auto& chunks = f.rowGroups[g].second;
        w.BeginList(1, 12, chunks.size());
        for (size_t c = 0; c < chunks.size(); ++c) {
            w.BeginElement();
            w.I64(2, placed[g][c].offset);
            w.BeginStruct(3);
            w.I32(1, f.columns[c].type);
            w.BeginList(2, 5, 1);
            w.Zigzag(0);
            w.BeginList(3, 8, 1);
            w.Varint(f.columns[c].name.size());
            w.bytes.insert(w.bytes.end(), f.columns[c].name.begin(), f.columns[c].name.end());
            w.I32(4, chunks[c].codec);
            int64_t values = 0;
            for (const PageLayout& p : chunks[c].pages) {
                if (p.type != 2) values += p.numValues;
            }
            w.I64(5, values);
            w.I64(6, placed[g][c].size);
            w.I64(7, placed[g][c].size);
            w.I64(9, placed[g][c].offset);
            w.End();
            w.End();
        }
        w.I64(2, 0);
        w.I64(3, f.rowGroups[g].first);
        w.End();
    }
    w.Stop();
    file.insert(file.end(), w.bytes.begin(), w.bytes.end());
    const auto len = static_cast<uint32_t>(w.bytes.size());
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(len >> (8 * i)));
    for (char c : std::string("PAR1")) file.push_back(static_cast<uint8_t>(c));
    return file;
}

/// A file of `columns` required INT32 columns named 0, 1, ... of one PLAIN
/// v1 page each, column c holding rows values c*10 + r.
inline FileLayout SimpleFile(int columns, int rows)
{
    FileLayout f;
    std::vector<ChunkLayout> chunks;
    for (int c = 0; c < columns; ++c) {
        f.columns.push_back({std::to_string(c), 1, 0, 15, 0});
        std::vector<int32_t> v;
        for (int r = 0; r < rows; ++r) v.push_back(c * 10 + r);
        chunks.push_back({{Pg(0, rows, 0, PlainInt32(v))}, 0, {}, {}});
    }
    f.rowGroups.push_back({rows, chunks});
    return f;
}

inline void WriteBytes(const std::string& path, const Bytes& b)
{
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                static_cast<std::streamsize>(b.size()));
}

}  // namespace Korvane::io::testing
