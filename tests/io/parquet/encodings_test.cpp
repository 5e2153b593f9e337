// The level and value decoders on hand-encoded bytes.
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>

#include "encodings.h"
#include "error.h"

namespace {

using Korvane::io::FormatError;
using Korvane::io::parquet::DecodeDeltaBinaryPacked;
using Korvane::io::parquet::RleBitPackedDecoder;

std::vector<uint32_t> Rle(const std::vector<uint8_t>& bytes, int width, size_t n)
{
    RleBitPackedDecoder d(bytes.data(), bytes.size(), width);
    std::vector<uint32_t> out(n);
    d.Read(out);
    return out;
}

TEST(RleBitPacked, RunsOfBothKinds)
{
    // RLE run of 3 x 5 (width 3: one byte), then one bit-packed group of
    // 0..7 at width 3: bits 000 001 010 011 100 101 110 111, LSB first.
    const std::vector<uint8_t> bytes = {3 << 1, 5, (1 << 1) | 1, 0x88, 0xC6, 0xFA};
    EXPECT_EQ(Rle(bytes, 3, 11), (std::vector<uint32_t>{5, 5, 5, 0, 1, 2, 3, 4, 5, 6, 7}));
    // Width 0: every value is 0, the RLE run has no value bytes.
    EXPECT_EQ(Rle({4 << 1}, 0, 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    // A 32-bit wide RLE value.
    EXPECT_EQ(Rle({1 << 1, 0xff, 0xff, 0xff, 0xff}, 32, 1), (std::vector<uint32_t>{0xffffffffu}));
}

// Read (bulk unpacking) against Next (one value at a time) and the values
// encoded, over every width, random runs of both kinds and random read sizes.
TEST(RleBitPacked, ReadMatchesNextAndTheEncodedValues)
{
    std::mt19937 rng(7);
    for (int w = 0; w <= 32; ++w) {
        const uint64_t limit = w == 32 ? 0xffffffffu : (uint64_t{1} << w) - 1;
        std::uniform_int_distribution<uint64_t> value(0, limit);
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> expected;
        auto varint = [&](uint64_t v) {
            for (; v >= 0x80; v >>= 7) bytes.push_back(static_cast<uint8_t>(v | 0x80));
            bytes.push_back(static_cast<uint8_t>(v));
        };
        for (int run = 0; run < 40; ++run) {
            if (rng() % 2) {
                const uint32_t n = 1 + rng() % 20, v = static_cast<uint32_t>(value(rng));
                varint(uint64_t{n} << 1);
                for (int b = 0; b < (w + 7) / 8; ++b) bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
                expected.insert(expected.end(), n, v);
            } else {
                // Short runs, and now and then a long one of whole 8-byte loads.
                const uint32_t groups = 1 + rng() % (run % 5 == 0 ? 40 : 4);
                varint(uint64_t{groups} << 1 | 1);
                std::vector<uint8_t> packed(groups * static_cast<size_t>(w));
                for (uint32_t k = 0; k < groups * 8; ++k) {
                    const auto v = static_cast<uint32_t>(value(rng));
                    for (int b = 0; b < w; ++b) {
                        const size_t bit = size_t{k} * static_cast<size_t>(w) + static_cast<size_t>(b);
                        packed[bit / 8] |= static_cast<uint8_t>(((v >> b) & 1) << (bit % 8));
                    }
                    expected.push_back(v);
                }
                bytes.insert(bytes.end(), packed.begin(), packed.end());
            }
        }
        RleBitPackedDecoder one(bytes.data(), bytes.size(), w);
        std::vector<uint32_t> byNext(expected.size());
        for (auto& v : byNext) v = one.Next();
        RleBitPackedDecoder bulk(bytes.data(), bytes.size(), w);
        std::vector<uint32_t> byRead(expected.size());
        for (size_t i = 0; i < byRead.size();) {
            const size_t n = std::min<size_t>(1 + rng() % 50, byRead.size() - i);
            bulk.Read(std::span(byRead).subspan(i, n));
            i += n;
        }
        EXPECT_EQ(byNext, expected) << "width " << w;
        EXPECT_EQ(byRead, expected) << "width " << w;

        // ReadMapped: the table lookup of the same values, and the largest
        // of those read by each call.
        if (w > RleBitPackedDecoder::kMaxMappedBitWidth) {
            RleBitPackedDecoder wide(bytes.data(), bytes.size(), w);
            std::vector<int8_t> out(1);
            EXPECT_THROW(wide.ReadMapped(out, nullptr), std::invalid_argument);
            continue;
        }
        std::vector<int8_t> table(size_t{1} << w);
        for (size_t v = 0; v < table.size(); ++v) table[v] = static_cast<int8_t>(v * 7 + 3);
        RleBitPackedDecoder mapped(bytes.data(), bytes.size(), w);
        std::vector<int8_t> byMapped(expected.size());
        std::vector<int8_t> want(expected.size());
        for (size_t i = 0; i < byMapped.size();) {
            const size_t n = std::min<size_t>(1 + rng() % 100, byMapped.size() - i);
            const uint32_t largest = mapped.ReadMapped(std::span(byMapped).subspan(i, n), table.data());
            uint32_t wantLargest = 0;
            for (size_t k = i; k < i + n; ++k) {
                want[k] = table[expected[k]];
                wantLargest = std::max(wantLargest, expected[k]);
            }
            EXPECT_EQ(largest, wantLargest) << "width " << w << ", read ending at " << i + n;
            i += n;
        }
        EXPECT_EQ(byMapped, want) << "width " << w;
    }
}

TEST(RleBitPacked, MalformedDataThrows)
{
    const std::vector<std::pair<std::vector<uint8_t>, int>> bad = {
        {{}, 1},                   // nothing
        {{3 << 1}, 8},             // RLE run without its value
        {{2 << 1, 9}, 3},          // value wider than 3 bits
        {{(2 << 1) | 1, 0xff}, 4}, // 16 packed values promised, 2 present
        {{0}, 1},                  // empty run
        {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80}, 1},  // endless varint
    };
    for (const auto& [bytes, width] : bad) {
        RleBitPackedDecoder d(bytes.data(), bytes.size(), width);
        std::vector<uint32_t> out(4);
        EXPECT_THROW(d.Read(out), FormatError) << bytes.size() << " bytes, width " << width;
    }
    EXPECT_THROW(RleBitPackedDecoder(nullptr, 0, 33), FormatError);
}

TEST(DeltaBinaryPacked, HandEncodedBlocks)
{
    // 1..5: block 128 of 4 miniblocks, first value 1, min delta 1, widths 0.
    std::vector<int64_t> a(5);
    const std::vector<uint8_t> ones = {0x80, 0x01, 4, 5, 2, 2, 0, 0, 0, 0};
    EXPECT_EQ(DecodeDeltaBinaryPacked(ones.data(), ones.size(), a), ones.size());
    EXPECT_EQ(a, (std::vector<int64_t>{1, 2, 3, 4, 5}));

    // 7 5 3 1 2 3 4 5: deltas -2 -2 -2 1 1 1 1, min -2, relative 0 0 0 3 3 3 3
    // at width 2 in the first miniblock (8 bytes), the others unused.
    std::vector<int64_t> b(8);
    const std::vector<uint8_t> mixed = {0x80, 0x01, 4, 8, 14, 3, 2, 0, 0, 0, 0xC0, 0x3F, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(DecodeDeltaBinaryPacked(mixed.data(), mixed.size(), b), mixed.size());
    EXPECT_EQ(b, (std::vector<int64_t>{7, 5, 3, 1, 2, 3, 4, 5}));

    // The same with the miniblock cut after its last value (2 bytes).
    std::vector<int64_t> c(8);
    const std::vector<uint8_t> cut(mixed.begin(), mixed.begin() + 12);
    DecodeDeltaBinaryPacked(cut.data(), cut.size(), c);
    EXPECT_EQ(c, b);
}

TEST(DeltaBinaryPacked, MalformedDataThrows)
{
    const std::vector<std::vector<uint8_t>> bad = {
        {0x80, 0x01, 4, 5},                        // no first value
        {100, 4, 5, 2},                            // block size not a multiple of 128
        {0x80, 0x01, 4, 6, 2, 2, 0, 0, 0, 0},      // announces 6 values, the page 5
        {0x80, 0x01, 4, 5, 2, 2, 65, 0, 0, 0},     // bit width 65
        {0x80, 0x01, 4, 5, 2, 2, 8, 0, 0, 0, 1},   // miniblock data missing
    };
    for (const auto& bytes : bad) {
        std::vector<int64_t> out(5);
        EXPECT_THROW(DecodeDeltaBinaryPacked(bytes.data(), bytes.size(), out), FormatError);
    }
}

}  // namespace
