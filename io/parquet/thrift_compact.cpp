#include "thrift_compact.h"

#include <cstring>

namespace Korvane::io::parquet {

namespace {

// Deeper nesting than any Parquet structure needs is refused, so that a
// hostile footer cannot exhaust the stack.
constexpr int kMaxDepth = 32;

[[noreturn]] void Truncated()
{
    throw FormatError("malformed metadata: truncated");
}

int64_t Unzigzag(uint64_t v)
{
    return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1);
}

}  // namespace

uint8_t CompactReader::Next()
{
    if (mPos == mEnd) {
        Truncated();
    }
    return *mPos++;
}

uint64_t CompactReader::ReadVarint()
{
    uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        const uint8_t b = Next();
        v |= static_cast<uint64_t>(b & 0x7f) << shift;
        if ((b & 0x80) == 0) {
            return v;
        }
    }
    throw FormatError("malformed metadata: varint longer than 10 bytes");
}

int32_t CompactReader::ReadI32()
{
    const int64_t v = Unzigzag(ReadVarint());
    if (v < INT32_MIN || v > INT32_MAX) {
        throw FormatError("malformed metadata: 32-bit integer out of range");
    }
    return static_cast<int32_t>(v);
}

int64_t CompactReader::ReadI64()
{
    return Unzigzag(ReadVarint());
}

int8_t CompactReader::ReadByte()
{
    return static_cast<int8_t>(Next());
}

std::string_view CompactReader::ReadBinary()
{
    const uint64_t n = ReadVarint();
    if (n > Remaining()) {
        Truncated();
    }
    std::string_view s(reinterpret_cast<const char*>(mPos), static_cast<size_t>(n));
    mPos += n;
    return s;
}

CompactReader::ListHeader CompactReader::ReadListHeader()
{
    const uint8_t header = Next();
    const auto element = static_cast<WireType>(header & 0x0f);
    uint64_t size = header >> 4;
    if (size == 15) {
        size = ReadVarint();
    }
    if (size > 0) {
        CheckType(element);
        if (element == WireType::Stop) {
            throw FormatError("malformed metadata: list of unknown type");
        }
    }
    if (size > Remaining()) {
        throw FormatError("malformed metadata: a list of " + std::to_string(size) +
                          " elements in " + std::to_string(Remaining()) + " bytes");
    }
    return {element, static_cast<size_t>(size)};
}

void CompactReader::CheckType(WireType type) const
{
    if (static_cast<uint8_t>(type) > static_cast<uint8_t>(WireType::Struct)) {
        throw FormatError("malformed metadata: unknown field type " +
                          std::to_string(static_cast<int>(type)));
    }
}

void CompactReader::Enter()
{
    if (++mDepth > kMaxDepth) {
        throw FormatError("malformed metadata: nested too deeply");
    }
}

void CompactReader::SkipElement(WireType type)
{
    // Booleans inside a list or map take one byte each.
    if (type == WireType::True || type == WireType::False) {
        Next();
    } else {
        Skip(type);
    }
}

void CompactReader::Skip(WireType type)
{
    switch (type) {
    case WireType::Stop:
        throw FormatError("malformed metadata: unexpected stop");
    case WireType::True:
    case WireType::False:
        return;
    case WireType::Byte:
        Next();
        return;
    case WireType::I16:
    case WireType::I32:
    case WireType::I64:
        ReadVarint();
        return;
    case WireType::Double:
        if (Remaining() < 8) {
            Truncated();
        }
        mPos += 8;
        return;
    case WireType::Binary:
        ReadBinary();
        return;
    case WireType::List:
    case WireType::Set: {
        const ListHeader h = ReadListHeader();
        Enter();
        for (size_t i = 0; i < h.size; ++i) {
            SkipElement(h.element);
        }
        Leave();
        return;
    }
    case WireType::Map: {
        const uint64_t n = ReadVarint();
        if (n == 0) {
            return;
        }
        if (n > Remaining()) {
            Truncated();
        }
        const uint8_t kv = Next();
        const auto k = static_cast<WireType>(kv >> 4);
        const auto v = static_cast<WireType>(kv & 0x0f);
        CheckType(k);
        CheckType(v);
        Enter();
        for (uint64_t i = 0; i < n; ++i) {
            SkipElement(k);
            SkipElement(v);
        }
        Leave();
        return;
    }
    case WireType::Struct:
        ReadStruct([](int16_t, WireType) { return false; });
        return;
    }
    throw FormatError("malformed metadata: unknown field type");
}

}  // namespace Korvane::io::parquet
