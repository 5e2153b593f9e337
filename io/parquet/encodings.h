// Decoders of the Parquet value and level encodings that integer columns use:
// the RLE / bit-packed hybrid (levels, dictionary indexes) and
// DELTA_BINARY_PACKED. Both read only within the bytes they are given and
// throw FormatError when the data ends early or is malformed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace Korvane::io::parquet {

/// The RLE / bit-packed hybrid of values `bitWidth` bits wide (0..32).
///
///   RleBitPackedDecoder d(bytes, size, 1);
///   uint32_t level = d.Next();
class RleBitPackedDecoder {
public:
    RleBitPackedDecoder(const uint8_t* data, size_t size, int bitWidth);

    /// The next value; throws FormatError past the end of the data. The
    /// plain reference of Read.
    uint32_t Next();

    /// Fills `out` with the next out.size() values, unpacking bit-packed
    /// runs with 64-bit loads; the same values as as many Next() calls.
    void Read(std::span<uint32_t> out);

    /// Dictionary lookup while reading: out[i] = table[v] for the next
    /// out.size() values v; returns the largest v (0 when out is empty), for
    /// the caller to check against the dictionary's size. `table` holds
    /// 2^bitWidth entries, bitWidth at most kMaxMappedBitWidth
    /// (std::invalid_argument otherwise). The same samples as Read followed
    /// by the lookup, without the indexes in memory between the two.
    ///
    ///   if (d.ReadMapped(samples, table.data()) >= dictionarySize) { /* find the bad index */ }
    uint32_t ReadMapped(std::span<int8_t> out, const int8_t* table);

    static constexpr int kMaxMappedBitWidth = 16;

private:
    void NextRun();

    const uint8_t* mPos;
    const uint8_t* mEnd;
    int mBitWidth;
    // Current run: an RLE run repeats mValue mLeft times; a bit-packed run
    // has mLeft values left starting at bit mBit of mPacked.
    bool mPackedRun = false;
    uint64_t mLeft = 0;
    uint32_t mValue = 0;
    const uint8_t* mPacked = nullptr;
    size_t mPackedBytes = 0;
    uint64_t mBit = 0;
};

/// Decodes DELTA_BINARY_PACKED into `out` (exactly out.size() values, which
/// must be the count the data announces). Arithmetic wraps modulo 2^64; an
/// INT32 column keeps the low 32 bits. Returns the bytes used.
size_t DecodeDeltaBinaryPacked(const uint8_t* data, size_t size, std::span<int64_t> out);

}  // namespace Korvane::io::parquet
