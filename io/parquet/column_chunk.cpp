#include "column_chunk.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "decompress.h"
#include "encodings.h"
#include "error.h"
#include "thrift_compact.h"

namespace Korvane::io::parquet {

namespace {

enum PageType : int32_t { kDataPage = 0, kIndexPage = 1, kDictionaryPage = 2, kDataPageV2 = 3 };

enum Encoding : int32_t {
    kPlain = 0, kPlainDictionary = 2, kRle = 3, kBitPacked = 4, kDeltaBinaryPacked = 5,
    kDeltaLengthByteArray = 6, kDeltaByteArray = 7, kRleDictionary = 8, kByteStreamSplit = 9,
};

std::string EncodingName(int32_t e)
{
    switch (e) {
    case kPlain: return "PLAIN";
    case kPlainDictionary: return "PLAIN_DICTIONARY";
    case kRle: return "RLE";
    case kBitPacked: return "BIT_PACKED";
    case kDeltaBinaryPacked: return "DELTA_BINARY_PACKED";
    case kDeltaLengthByteArray: return "DELTA_LENGTH_BYTE_ARRAY";
    case kDeltaByteArray: return "DELTA_BYTE_ARRAY";
    case kRleDictionary: return "RLE_DICTIONARY";
    case kByteStreamSplit: return "BYTE_STREAM_SPLIT";
    default: return std::to_string(e);
    }
}

[[noreturn]] void Unsupported(int32_t encoding, const char* what)
{
    throw FormatError(std::string(what) + "encoding " + EncodingName(encoding) + " is not supported");
}

struct PageHeader {
    int32_t type = -1;
    int32_t uncompressed = -1;
    int32_t compressed = -1;
    // Data page (v1 or v2) and dictionary page fields.
    int32_t numValues = -1;
    int32_t encoding = -1;
    int32_t defEncoding = kRle;
    int32_t numNulls = 0;
    int32_t numRows = -1;
    int32_t defBytes = 0;
    int32_t repBytes = 0;
    bool isCompressed = true;
    bool hasBody = false;
};

PageHeader ReadPageHeader(CompactReader& r)
{
    PageHeader h;
    auto i32 = [&](WireType t, int32_t& v) {
        if (t != WireType::I32) return false;
        v = r.ReadI32();
        return true;
    };
    r.ReadStruct([&](int16_t id, WireType t) {
        switch (id) {
        case 1: return i32(t, h.type);
        case 2: return i32(t, h.uncompressed);
        case 3: return i32(t, h.compressed);
        case 5:  // DataPageHeader
        case 7:  // DictionaryPageHeader
            if (t != WireType::Struct) return false;
            h.hasBody = true;
            r.ReadStruct([&](int16_t f, WireType ft) {
                switch (f) {
                case 1: return i32(ft, h.numValues);
                case 2: return i32(ft, h.encoding);
                case 3: return id == 5 && i32(ft, h.defEncoding);
                default: return false;
                }
            });
            return true;
        case 8:  // DataPageHeaderV2
            if (t != WireType::Struct) return false;
            h.hasBody = true;
            r.ReadStruct([&](int16_t f, WireType ft) {
                switch (f) {
                case 1: return i32(ft, h.numValues);
                case 2: return i32(ft, h.numNulls);
                case 3: return i32(ft, h.numRows);
                case 4: return i32(ft, h.encoding);
                case 5: return i32(ft, h.defBytes);
                case 6: return i32(ft, h.repBytes);
                case 7:
                    if (ft != WireType::True && ft != WireType::False) return false;
                    h.isCompressed = ft == WireType::True;
                    return true;
                default: return false;
                }
            });
            return true;
        default:
            return false;
        }
    });
    if (h.uncompressed < 0 || h.compressed < 0) {
        throw FormatError("page header without sizes");
    }
    return h;
}

class ChunkDecoder {
public:
    ChunkDecoder(const Column& column, const ColumnChunk& chunk, int64_t rows, int64_t firstRow, int8_t* out,
                 ChunkScratch& s)
        : mColumn(column), mChunk(chunk), mRows(rows), mFirstRow(firstRow), mOut(out), mS(s)
    {
    }

    void Run(const uint8_t* data, size_t size)
    {
        size_t pos = 0;
        bool first = true;
        while (mDone < mRows) {
            if (pos >= size) {
                throw FormatError("column chunk holds " + std::to_string(mDone) + " of its " +
                                  std::to_string(mRows) + " rows");
            }
            CompactReader r(data + pos, size - pos);
            const PageHeader h = ReadPageHeader(r);
            pos += r.Offset();
            if (static_cast<size_t>(h.compressed) > size - pos) {
                throw FormatError("page runs past the end of its column chunk");
            }
            const uint8_t* body = data + pos;
            pos += static_cast<size_t>(h.compressed);
            switch (h.type) {
            case kDictionaryPage:
                if (!first || !h.hasBody) {
                    throw FormatError("dictionary page out of place");
                }
                Dictionary(h, body);
                break;
            case kDataPage:
            case kDataPageV2:
                if (!h.hasBody) {
                    throw FormatError("data page without its header");
                }
                DataPage(h, body);
                break;
            case kIndexPage:
                break;
            default:
                throw FormatError("page type " + std::to_string(h.type) + " is not supported");
            }
            first = false;
        }
    }

private:
    size_t Width() const { return mColumn.type == PhysicalType::Int64 ? 8 : 4; }

    // Checks an announced count of values against what may remain and an
    // announced page size against what those values can take.
    void CheckPage(const PageHeader& h, int64_t maxValues) const
    {
        if (h.numValues < 0 || h.numValues > maxValues) {
            throw FormatError("page of " + std::to_string(h.numValues) + " values where at most " +
                              std::to_string(maxValues) + " remain");
        }
        const uint64_t limit = 1024 + kMaxPageBytesPerValue * static_cast<uint64_t>(h.numValues);
        if (static_cast<uint64_t>(h.uncompressed) > limit) {
            throw FormatError("page of " + std::to_string(h.numValues) + " values announces " +
                              std::to_string(h.uncompressed) + " bytes");
        }
    }

    // The page body, decompressed into scratch when the chunk is compressed.
    const uint8_t* Inflate(const uint8_t* body, size_t compressed, size_t uncompressed, bool compressedData)
    {
        if (!compressedData || mChunk.codec == Codec::Uncompressed) {
            if (compressed != uncompressed) {
                throw FormatError("uncompressed page of " + std::to_string(compressed) + " bytes announces " +
                                  std::to_string(uncompressed));
            }
            return body;
        }
        mS.page.resize(uncompressed);
        Decompress(mChunk.codec, body, compressed, mS.page.data(), uncompressed);
        return mS.page.data();
    }

    void Plain(const uint8_t* p, size_t size, size_t count, std::vector<int64_t>& out)
    {
        const size_t w = Width();
        if (size / w < count) {
            throw FormatError("PLAIN values end early");
        }
        out.resize(count);
        for (size_t i = 0; i < count; ++i) {
            if (w == 4) {
                int32_t v;
                std::memcpy(&v, p + 4 * i, 4);
                out[i] = v;
            } else {
                int64_t v;
                std::memcpy(&v, p + 8 * i, 8);
                out[i] = v;
            }
        }
    }

    void Dictionary(const PageHeader& h, const uint8_t* body)
    {
        CheckPage(h, mRows);
        if (h.encoding != kPlain && h.encoding != kPlainDictionary) {
            Unsupported(h.encoding, "dictionary ");
        }
        const uint8_t* p = Inflate(body, static_cast<size_t>(h.compressed), static_cast<size_t>(h.uncompressed),
                                   true);
        Plain(p, static_cast<size_t>(h.uncompressed), static_cast<size_t>(h.numValues), mS.dictionary);
        // Entries are checked when used: an unused one may be out of range.
        mS.dictionarySamples.resize(mS.dictionary.size());
        mS.dictionaryOk.resize(mS.dictionary.size());
        mDictionaryAllOk = true;
        for (size_t k = 0; k < mS.dictionary.size(); ++k) {
            mS.dictionaryOk[k] = InRange(mS.dictionary[k]);
            mDictionaryAllOk = mDictionaryAllOk && mS.dictionaryOk[k];
            mS.dictionarySamples[k] = static_cast<int8_t>(mS.dictionary[k]);
        }
        mHasDictionary = true;
        mTableWidth = -1;
    }

    void DataPage(const PageHeader& h, const uint8_t* body)
    {
        const int64_t left = mRows - mDone;
        CheckPage(h, left);
        const auto n = static_cast<size_t>(h.numValues);
        const uint8_t* p = nullptr;
        size_t size = 0;
        const uint8_t* levels = nullptr;
        size_t levelBytes = 0;
        if (h.type == kDataPage) {
            p = Inflate(body, static_cast<size_t>(h.compressed), static_cast<size_t>(h.uncompressed), true);
            size = static_cast<size_t>(h.uncompressed);
            if (mColumn.optional) {
                if (h.defEncoding != kRle) {
                    Unsupported(h.defEncoding, "definition level ");
                }
                if (size < 4) {
                    throw FormatError("definition levels end early");
                }
                uint32_t len;
                std::memcpy(&len, p, 4);
                if (len > size - 4) {
                    throw FormatError("definition levels run past their page");
                }
                levels = p + 4;
                levelBytes = len;
                p += 4 + len;
                size -= 4 + static_cast<size_t>(len);
            }
        } else {
            if (h.numRows != h.numValues) {
                throw FormatError("page of " + std::to_string(h.numValues) + " values in " +
                                  std::to_string(h.numRows) + " rows");
            }
            if (h.defBytes < 0 || h.repBytes < 0 ||
                static_cast<int64_t>(h.defBytes) + h.repBytes > std::min(h.compressed, h.uncompressed)) {
                throw FormatError("levels run past their page");
            }
            const auto lv = static_cast<size_t>(h.defBytes) + static_cast<size_t>(h.repBytes);
            levels = body + h.repBytes;
            levelBytes = static_cast<size_t>(h.defBytes);
            size = static_cast<size_t>(h.uncompressed) - lv;
            p = Inflate(body + lv, static_cast<size_t>(h.compressed) - lv, size, h.isCompressed);
            if (h.numNulls < 0 || h.numNulls > h.numValues) {
                throw FormatError("page of " + std::to_string(h.numValues) + " values announces " +
                                  std::to_string(h.numNulls) + " nulls");
            }
            if (!mColumn.optional && h.numNulls != 0) {
                throw FormatError("row " + std::to_string(mFirstRow + mDone) + " is null");
            }
        }
        // A v2 page without nulls may leave its definition levels out.
        const bool noLevels = h.type == kDataPageV2 && h.numNulls == 0 && levelBytes == 0;
        if (mColumn.optional && !noLevels) {
            CheckLevels(levels, levelBytes, n);
        }
        Values(h.encoding, p, size, n);
    }

    // Every definition level must be 1: a null has no sample to stand for it.
    void CheckLevels(const uint8_t* levels, size_t bytes, size_t n)
    {
        if (n == 0) {
            return;
        }
        if (levels == nullptr || bytes == 0) {
            throw FormatError("row " + std::to_string(mFirstRow + mDone) + " is null");
        }
        mS.levels.resize(n);
        RleBitPackedDecoder d(levels, bytes, 1);
        d.Read(mS.levels);
        for (size_t i = 0; i < n; ++i) {
            if (mS.levels[i] != 1) {
                throw FormatError("row " + std::to_string(mFirstRow + mDone + static_cast<int64_t>(i)) +
                                  " is null");
            }
        }
    }

    // Whether a stored value is a sample: -128..127, read as unsigned when
    // the column's annotation says so, modulo 2^32 for INT32.
    bool InRange(int64_t raw) const
    {
        if (mColumn.type == PhysicalType::Int64) {
            return mColumn.isUnsigned ? static_cast<uint64_t>(raw) <= 127 : raw >= -128 && raw <= 127;
        }
        const auto u = static_cast<uint32_t>(raw);
        return mColumn.isUnsigned ? u <= 127 : static_cast<uint32_t>(u + 128) <= 255;
    }

    [[noreturn]] void OutOfRange(size_t i, int64_t raw) const
    {
        std::string shown;
        if (mColumn.type == PhysicalType::Int64) {
            shown = mColumn.isUnsigned ? std::to_string(static_cast<uint64_t>(raw)) : std::to_string(raw);
        } else {
            const auto u = static_cast<uint32_t>(raw);
            shown = mColumn.isUnsigned ? std::to_string(u) : std::to_string(static_cast<int32_t>(u));
        }
        throw FormatError("row " + std::to_string(mFirstRow + mDone + static_cast<int64_t>(i)) + ": " + shown +
                          " is outside -128..127");
    }

    void PrepareTable(int width)
    {
        if (mTableWidth == width) {
            return;
        }
        const size_t size = size_t{1} << width;
        mS.table.assign(size, 0);
        std::copy_n(mS.dictionarySamples.begin(), std::min(size, mS.dictionarySamples.size()), mS.table.begin());
        mTableWidth = width;
    }

    // Decodes the page's n values straight into the samples.
    void Values(int32_t encoding, const uint8_t* p, size_t size, size_t n)
    {
        int8_t* out = mOut + mDone;
        switch (encoding) {
        case kPlain: {
            const size_t w = Width();
            if (size / w < n) {
                throw FormatError("PLAIN values end early");
            }
            for (size_t i = 0; i < n; ++i) {
                int64_t raw;
                if (w == 4) {
                    int32_t v;
                    std::memcpy(&v, p + 4 * i, 4);
                    raw = v;
                } else {
                    std::memcpy(&raw, p + 8 * i, 8);
                }
                if (!InRange(raw)) {
                    OutOfRange(i, raw);
                }
                out[i] = static_cast<int8_t>(raw);
            }
            break;
        }
        case kPlainDictionary:
        case kRleDictionary: {
            if (!mHasDictionary) {
                throw FormatError("dictionary-encoded page without a dictionary");
            }
            if (n == 0) {
                break;
            }
            if (size < 1) {
                throw FormatError("dictionary indexes end early");
            }
            const size_t entries = mS.dictionary.size();
            if (p[0] <= RleBitPackedDecoder::kMaxMappedBitWidth && mDictionaryAllOk) {
                // Indexes are below 2^width: a table of that size needs no
                // check per value, only of the largest index against the
                // dictionary. When that is past it, the checked loop below
                // finds the first bad index.
                PrepareTable(p[0]);
                if (RleBitPackedDecoder(p + 1, size - 1, p[0]).ReadMapped({out, n}, mS.table.data()) < entries) {
                    break;
                }
            }
            mS.levels.resize(n);
            RleBitPackedDecoder(p + 1, size - 1, p[0]).Read(mS.levels);
            for (size_t i = 0; i < n; ++i) {
                const uint32_t k = mS.levels[i];
                if (k >= entries) {
                    throw FormatError("row " + std::to_string(mFirstRow + mDone + static_cast<int64_t>(i)) +
                                      ": dictionary index " + std::to_string(k) + " is past the " +
                                      std::to_string(entries) + " entries");
                }
                if (!mS.dictionaryOk[k]) {
                    OutOfRange(i, mS.dictionary[k]);
                }
                out[i] = mS.dictionarySamples[k];
            }
            break;
        }
        case kDeltaBinaryPacked:
            mS.values.resize(n);
            DecodeDeltaBinaryPacked(p, size, mS.values);
            for (size_t i = 0; i < n; ++i) {
                if (!InRange(mS.values[i])) {
                    OutOfRange(i, mS.values[i]);
                }
                out[i] = static_cast<int8_t>(mS.values[i]);
            }
            break;
        default:
            Unsupported(encoding, "");
        }
        mDone += static_cast<int64_t>(n);
    }

    const Column& mColumn;
    const ColumnChunk& mChunk;
    int64_t mRows;
    int64_t mFirstRow;
    int8_t* mOut;
    ChunkScratch& mS;
    int64_t mDone = 0;
    bool mHasDictionary = false;
    bool mDictionaryAllOk = false;
    int mTableWidth = -1;
};

}  // namespace

void DecodeColumnChunk(const Column& column, const ColumnChunk& chunk, const uint8_t* data, size_t size,
                       int64_t rows, int64_t firstRow, int8_t* out, ChunkScratch& scratch)
{
    ChunkDecoder(column, chunk, rows, firstRow, out, scratch).Run(data, size);
}

}  // namespace Korvane::io::parquet
