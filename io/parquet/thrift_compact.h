// A reader of the Thrift compact protocol, bounded by the bytes it is given:
// just what the Parquet footer and page headers use. Every length, count and
// nesting depth is checked before it is used; malformed input throws
// FormatError.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.h"

namespace Korvane::io::parquet {

/// Compact protocol wire types.
enum class WireType : uint8_t {
    Stop = 0, True = 1, False = 2, Byte = 3, I16 = 4, I32 = 5, I64 = 6,
    Double = 7, Binary = 8, List = 9, Set = 10, Map = 11, Struct = 12,
};

/// Reads values from [begin, end). Offset() tells how many bytes were used,
/// so that a page header's length is known once it is decoded.
///
///   CompactReader r(bytes, size);
///   r.ReadStruct([&](int16_t id, WireType t) {
///       if (id == 1 && t == WireType::I32) { version = r.ReadI32(); return true; }
///       return false;  // skipped
///   });
class CompactReader {
public:
    CompactReader(const uint8_t* begin, size_t size) : mBegin(begin), mPos(begin), mEnd(begin + size) {}

    size_t Offset() const { return static_cast<size_t>(mPos - mBegin); }
    size_t Remaining() const { return static_cast<size_t>(mEnd - mPos); }

    uint64_t ReadVarint();
    int32_t ReadI32();  // zigzag, checked to fit
    int64_t ReadI64();
    int8_t ReadByte();
    std::string_view ReadBinary();

    /// A list or set header: element type and count. The count is checked
    /// against the bytes left (every element takes at least one byte).
    struct ListHeader {
        WireType element;
        size_t size;
    };
    ListHeader ReadListHeader();

    /// Skips one value of type `type`, recursing into containers.
    void Skip(WireType type);

    /// Walks the fields of a struct up to its stop byte: `field(id, type)`
    /// reads the value and returns true, or returns false to have it skipped.
    /// A boolean field's value is its type (True/False), with nothing to read.
    template <class Field>
    void ReadStruct(Field&& field)
    {
        Enter();
        int16_t last = 0;
        for (;;) {
            const uint8_t header = Next();
            const auto type = static_cast<WireType>(header & 0x0f);
            if (type == WireType::Stop) {
                break;
            }
            const int delta = header >> 4;
            int16_t id = 0;
            if (delta != 0) {
                id = static_cast<int16_t>(last + delta);
            } else {
                const int32_t v = ReadI32();
                if (v < INT16_MIN || v > INT16_MAX) {
                    throw FormatError("malformed metadata: field id out of range");
                }
                id = static_cast<int16_t>(v);
            }
            CheckType(type);
            last = id;
            if (!field(id, type)) {
                Skip(type);
            }
        }
        Leave();
    }

private:
    uint8_t Next();
    void SkipElement(WireType type);
    void CheckType(WireType type) const;
    void Enter();
    void Leave() { --mDepth; }

    const uint8_t* mBegin;
    const uint8_t* mPos;
    const uint8_t* mEnd;
    int mDepth = 0;
};

}  // namespace Korvane::io::parquet
