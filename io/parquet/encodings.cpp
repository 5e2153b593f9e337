#include "encodings.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "error.h"

namespace Korvane::io::parquet {

namespace {

struct ByteCursor {
    const uint8_t* pos;
    const uint8_t* end;

    uint64_t Varint(const char* what)
    {
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos == end) {
                throw FormatError(std::string(what) + " ends early");
            }
            const uint8_t b = *pos++;
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if ((b & 0x80) == 0) {
                return v;
            }
        }
        throw FormatError(std::string(what) + ": malformed varint");
    }
};

// Bits [bit, bit + width) of a little-endian bit stream, width <= 64.
uint64_t ReadBits(const uint8_t* p, uint64_t bit, int width)
{
    uint64_t v = 0;
    for (int got = 0; got < width;) {
        const uint64_t byte = (bit + static_cast<uint64_t>(got)) >> 3;
        const int shift = static_cast<int>((bit + static_cast<uint64_t>(got)) & 7);
        const int take = std::min(8 - shift, width - got);
        const uint64_t bits = (static_cast<uint64_t>(p[byte]) >> shift) & ((1u << take) - 1);
        v |= bits << got;
        got += take;
    }
    return v;
}

// Values k = 0..n-1 of width w starting at bit `bit`: a 64-bit load for each
// value with 8 readable bytes from its first, ReadBits for the last few.
// `bytes` may reach past the run into the data that follows it.
void UnpackBits(const uint8_t* p, size_t bytes, uint64_t bit, int w, uint32_t* out, size_t n)
{
    const uint64_t mask = w == 32 ? 0xffffffffu : (uint64_t{1} << w) - 1;
    const auto step = static_cast<uint64_t>(w);
    size_t k = 0;
    // Whole groups of 8 values of at most 8 bits: one load each.
    if (w > 0 && w <= 8) {
        for (; k < n && bit % (8 * step) != 0; ++k, bit += step) {
            out[k] = static_cast<uint32_t>(ReadBits(p, bit, w));
        }
        for (; k + 8 <= n && (bit >> 3) + 8 <= bytes; k += 8, bit += 8 * step) {
            uint64_t word;
            std::memcpy(&word, p + (bit >> 3), 8);
            for (int j = 0; j < 8; ++j) {
                out[k + static_cast<size_t>(j)] = static_cast<uint32_t>((word >> (j * w)) & mask);
            }
        }
    }
    for (; k < n; ++k, bit += step) {
        const uint64_t byte = bit >> 3;
        if (byte + 8 > bytes) {
            break;
        }
        uint64_t word;
        std::memcpy(&word, p + byte, 8);
        out[k] = static_cast<uint32_t>((word >> (bit & 7)) & mask);
    }
    for (; k < n; ++k, bit += step) {
        out[k] = static_cast<uint32_t>(ReadBits(p, bit, w));
    }
}

// The lookup of n bit-packed values of width W (1..8) starting at bit `bit`:
// out[k] = table[v], the largest v kept in `largest`. Byte-wide values are
// looked up straight from the bytes, their largest found in a separate pass
// that vectorizes. Narrower values come a group of 8 (W bytes) per 8-byte
// load with shifts known at compile time; the values before the first whole
// group and the last few use ReadBits. `bytes` may reach past the run into
// the data that follows it.
template <int W>
void MapPacked(const uint8_t* p, size_t bytes, uint64_t bit, size_t n, int8_t* out, const int8_t* table,
               uint32_t& largest)
{
    if constexpr (W == 8) {
        // Every run starts on a byte and holds whole bytes.
        const uint8_t* q = p + (bit >> 3);
        uint8_t m = 0;
        for (size_t k = 0; k < n; ++k) {
            m = std::max(m, q[k]);
        }
        for (size_t k = 0; k < n; ++k) {
            out[k] = table[q[k]];
        }
        largest = std::max<uint32_t>(largest, m);
        (void)bytes;
        return;
    }
    constexpr uint64_t kMask = (uint64_t{1} << W) - 1;
    uint64_t m = 0;
    size_t k = 0;
    for (; k < n && bit % (8 * W) != 0; ++k, bit += W) {
        const uint64_t v = ReadBits(p, bit, W);
        out[k] = table[v];
        m = std::max(m, v);
    }
    const uint8_t* q = p + (bit >> 3);
    const uint8_t* const end = p + bytes;
    for (; k + 8 <= n && end - q >= 8; k += 8, q += W) {
        uint64_t word;
        std::memcpy(&word, q, 8);
        for (int j = 0; j < 8; ++j) {
            const uint64_t v = (word >> (j * W)) & kMask;
            out[k + static_cast<size_t>(j)] = table[v];
            m = std::max(m, v);
        }
    }
    bit = static_cast<uint64_t>(q - p) * 8;
    for (; k < n; ++k, bit += W) {
        const uint64_t v = ReadBits(p, bit, W);
        out[k] = table[v];
        m = std::max(m, v);
    }
    largest = std::max(largest, static_cast<uint32_t>(m));
}

}  // namespace

RleBitPackedDecoder::RleBitPackedDecoder(const uint8_t* data, size_t size, int bitWidth)
    : mPos(data), mEnd(data + size), mBitWidth(bitWidth)
{
    if (bitWidth < 0 || bitWidth > 32) {
        throw FormatError("bit width " + std::to_string(bitWidth) + " is outside 0..32");
    }
}

void RleBitPackedDecoder::NextRun()
{
    ByteCursor c{mPos, mEnd};
    const uint64_t header = c.Varint("run-length data");
    if (header & 1) {
        const uint64_t groups = header >> 1;
        if (groups == 0) {
            throw FormatError("run-length data: empty bit-packed run");
        }
        // A run may claim more groups than the data holds when it ends the
        // data: only the values actually read must be there.
        const size_t avail = static_cast<size_t>(c.end - c.pos);
        const uint64_t bytes = groups * static_cast<uint64_t>(mBitWidth);
        mPackedRun = true;
        mPacked = c.pos;
        mPackedBytes = bytes < avail ? static_cast<size_t>(bytes) : avail;
        mBit = 0;
        mLeft = groups * 8;
        if (groups > (UINT64_MAX >> 4)) {
            throw FormatError("run-length data: malformed run");
        }
        mPos = c.pos + mPackedBytes;
    } else {
        mPackedRun = false;
        mLeft = header >> 1;
        if (mLeft == 0) {
            throw FormatError("run-length data: empty run");
        }
        const int bytes = (mBitWidth + 7) / 8;
        if (c.end - c.pos < bytes) {
            throw FormatError("run-length data ends early");
        }
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            v |= static_cast<uint64_t>(c.pos[i]) << (8 * i);
        }
        if (mBitWidth < 32 && (v >> mBitWidth) != 0) {
            throw FormatError("run-length data: value wider than its bit width");
        }
        mValue = static_cast<uint32_t>(v);
        mPos = c.pos + bytes;
    }
}

uint32_t RleBitPackedDecoder::Next()
{
    if (mLeft == 0) {
        NextRun();
    }
    --mLeft;
    if (!mPackedRun) {
        return mValue;
    }
    const uint64_t end = mBit + static_cast<uint64_t>(mBitWidth);
    if (end > static_cast<uint64_t>(mPackedBytes) * 8) {
        throw FormatError("run-length data ends early");
    }
    const auto v = static_cast<uint32_t>(ReadBits(mPacked, mBit, mBitWidth));
    mBit = end;
    return v;
}

void RleBitPackedDecoder::Read(std::span<uint32_t> out)
{
    size_t i = 0;
    while (i < out.size()) {
        if (mLeft == 0) {
            NextRun();
        }
        if (!mPackedRun) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(mLeft, out.size() - i));
            for (size_t k = 0; k < n; ++k) {
                out[i + k] = mValue;
            }
            mLeft -= n;
            i += n;
        } else {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(mLeft, out.size() - i));
            const uint64_t end = mBit + n * static_cast<uint64_t>(mBitWidth);
            if (end > static_cast<uint64_t>(mPackedBytes) * 8) {
                throw FormatError("run-length data ends early");
            }
            UnpackBits(mPacked, static_cast<size_t>(mEnd - mPacked), mBit, mBitWidth, out.data() + i, n);
            mBit = end;
            mLeft -= n;
            i += n;
        }
    }
}

uint32_t RleBitPackedDecoder::ReadMapped(std::span<int8_t> out, const int8_t* table)
{
    if (mBitWidth > kMaxMappedBitWidth) {
        throw std::invalid_argument("a mapped read of " + std::to_string(mBitWidth) + "-bit values");
    }
    const auto w = static_cast<uint64_t>(mBitWidth);
    uint32_t largest = 0;
    size_t i = 0;
    while (i < out.size()) {
        if (mLeft == 0) {
            NextRun();
        }
        const size_t n = static_cast<size_t>(std::min<uint64_t>(mLeft, out.size() - i));
        int8_t* o = out.data() + i;
        if (!mPackedRun) {
            // NextRun checked that the value fits its width.
            std::memset(o, table[mValue], n);
            largest = std::max(largest, mValue);
        } else {
            const uint64_t end = mBit + n * w;
            if (end > static_cast<uint64_t>(mPackedBytes) * 8) {
                throw FormatError("run-length data ends early");
            }
            const auto bytes = static_cast<size_t>(mEnd - mPacked);
            switch (mBitWidth) {
            case 1: MapPacked<1>(mPacked, bytes, mBit, n, o, table, largest); break;
            case 2: MapPacked<2>(mPacked, bytes, mBit, n, o, table, largest); break;
            case 3: MapPacked<3>(mPacked, bytes, mBit, n, o, table, largest); break;
            case 4: MapPacked<4>(mPacked, bytes, mBit, n, o, table, largest); break;
            case 5: MapPacked<5>(mPacked, bytes, mBit, n, o, table, largest); break;
            case 6: MapPacked<6>(mPacked, bytes, mBit, n, o, table, largest); break;
            case 7: MapPacked<7>(mPacked, bytes, mBit, n, o, table, largest); break;
            case 8: MapPacked<8>(mPacked, bytes, mBit, n, o, table, largest); break;
            default: {
                // Widths 0 and 9..16: unpacked 64 at a time into a buffer
                // that stays in L1.
                uint32_t idx[64];
                for (size_t done = 0; done < n;) {
                    const size_t m = std::min<size_t>(64, n - done);
                    UnpackBits(mPacked, bytes, mBit + done * w, mBitWidth, idx, m);
                    for (size_t k = 0; k < m; ++k) {
                        o[done + k] = table[idx[k]];
                        largest = std::max(largest, idx[k]);
                    }
                    done += m;
                }
            }
            }
            mBit = end;
        }
        mLeft -= n;
        i += n;
    }
    return largest;
}

size_t DecodeDeltaBinaryPacked(const uint8_t* data, size_t size, std::span<int64_t> out)
{
    ByteCursor c{data, data + size};
    const char* what = "DELTA_BINARY_PACKED data";
    const uint64_t blockSize = c.Varint(what);
    const uint64_t miniblocks = c.Varint(what);
    const uint64_t total = c.Varint(what);
    const uint64_t z = c.Varint(what);
    if (blockSize == 0 || blockSize % 128 != 0 || miniblocks == 0 || blockSize % miniblocks != 0 ||
        (blockSize / miniblocks) % 32 != 0 || blockSize > (1u << 20)) {
        throw FormatError("DELTA_BINARY_PACKED data: malformed block header");
    }
    if (total != out.size()) {
        throw FormatError("DELTA_BINARY_PACKED data holds " + std::to_string(total) + " values, the page " +
                          std::to_string(out.size()));
    }
    if (out.empty()) {
        return static_cast<size_t>(c.pos - data);
    }
    const uint64_t perMini = blockSize / miniblocks;
    uint64_t value = (z >> 1) ^ (~(z & 1) + 1);
    out[0] = static_cast<int64_t>(value);
    size_t i = 1;
    while (i < out.size()) {
        const uint64_t zmin = c.Varint(what);
        const uint64_t minDelta = (zmin >> 1) ^ (~(zmin & 1) + 1);
        if (static_cast<uint64_t>(c.end - c.pos) < miniblocks) {
            throw FormatError("DELTA_BINARY_PACKED data ends early");
        }
        const uint8_t* widths = c.pos;
        c.pos += miniblocks;
        for (uint64_t m = 0; m < miniblocks && i < out.size(); ++m) {
            const int w = widths[m];
            if (w > 64) {
                throw FormatError("DELTA_BINARY_PACKED data: bit width " + std::to_string(w));
            }
            const uint64_t bytes = perMini * static_cast<uint64_t>(w) / 8;
            // The last miniblock may be cut short after the last value.
            const uint64_t n = std::min<uint64_t>(perMini, out.size() - i);
            const uint64_t need = (n * static_cast<uint64_t>(w) + 7) / 8;
            const auto avail = static_cast<uint64_t>(c.end - c.pos);
            if (need > avail) {
                throw FormatError("DELTA_BINARY_PACKED data ends early");
            }
            for (uint64_t k = 0; k < n; ++k) {
                value += minDelta + ReadBits(c.pos, k * static_cast<uint64_t>(w), w);
                out[i++] = static_cast<int64_t>(value);
            }
            c.pos += std::min(bytes, avail);
        }
    }
    return static_cast<size_t>(c.pos - data);
}

}  // namespace Korvane::io::parquet
