#include "prpd.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <stdexcept>

#include "error.h"

namespace Korvane::io {

namespace {

std::string ShortestDecimal(double v)
{
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    return std::string(buffer, end);
}

template <typename Write>
void WriteFile(const std::string& path, Write&& write)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw InputError(path, "cannot be written");
    }
    write(out);
    out.flush();
    if (!out) {
        throw InputError(path, "writing failed");
    }
}

}  // namespace

PrpdPattern::PrpdPattern(uint32_t angleBins) : mAngleBins(angleBins)
{
    if (angleBins == 0 || angleBins > kMaxAngleBins) {
        throw std::invalid_argument("angle bins must be 1.." + std::to_string(kMaxAngleBins) +
                                    ", not " + std::to_string(angleBins));
    }
    mCounts.assign(static_cast<size_t>(kPhases) * angleBins * kSizeBins, 0);
}

double PrpdPattern::AngleEdge(uint32_t bin) const
{
    return 360.0 * static_cast<double>(bin) / static_cast<double>(mAngleBins);
}

void PrpdPattern::Check(uint32_t phase, double angle) const
{
    if (phase < 1 || phase > kPhases) {
        throw std::out_of_range("phase must be 1..3, not " + std::to_string(phase));
    }
    if (!(angle >= 0.0 && angle < 360.0)) {
        throw std::invalid_argument("angle must lie in [0, 360), not " + ShortestDecimal(angle));
    }
}

void PrpdPattern::Count(uint32_t phase, double angle, int32_t size)
{
    // The estimate can be one off where an angle lies within rounding of an
    // edge; the edges as AngleEdge gives them decide.
    uint32_t bin = static_cast<uint32_t>(angle * static_cast<double>(mAngleBins) / 360.0);
    bin = bin < mAngleBins ? bin : mAngleBins - 1;
    if (bin > 0 && angle < AngleEdge(bin)) {
        --bin;
    } else if (bin + 1 < mAngleBins && angle >= AngleEdge(bin + 1)) {
        ++bin;
    }
    const int32_t s = size < kMinSize ? kMinSize : (size > kMaxSize ? kMaxSize : size);
    ++mCounts[Index(phase, bin, static_cast<uint32_t>(s - kMinSize))];
}

void PrpdPattern::Add(uint32_t phase, double angle, int32_t size)
{
    Check(phase, angle);
    Count(phase, angle, size);
}

void PrpdPattern::Merge(const PrpdPattern& other)
{
    if (other.mAngleBins != mAngleBins) {
        throw std::invalid_argument("patterns of " + std::to_string(other.mAngleBins) + " and " +
                                    std::to_string(mAngleBins) + " angle bins cannot be merged");
    }
    for (size_t i = 0; i < mCounts.size(); ++i) {
        mCounts[i] += other.mCounts[i];
    }
}

uint64_t PrpdPattern::At(uint32_t phase, uint32_t angleBin, int32_t size) const
{
    if (phase < 1 || phase > kPhases || angleBin >= mAngleBins || size < kMinSize ||
        size > kMaxSize) {
        throw std::out_of_range("no such bin of the pattern");
    }
    return mCounts[Index(phase, angleBin, static_cast<uint32_t>(size - kMinSize))];
}

uint64_t PrpdPattern::Total() const
{
    uint64_t total = 0;
    for (const uint64_t c : mCounts) {
        total += c;
    }
    return total;
}

void PrpdPattern::WriteNpy(std::ostream& out) const
{
    std::string header = "{'descr': '<u8', 'fortran_order': False, 'shape': (3, " +
                         std::to_string(mAngleBins) + ", 256), }";
    // Magic, version, header length, header: padded with spaces and ended by
    // a line end so that the data starts at a multiple of 64 bytes.
    const size_t preamble = 10;
    const size_t total = (preamble + header.size() + 1 + 63) / 64 * 64;
    header.append(total - preamble - header.size() - 1, ' ');
    header += '\n';
    const uint16_t length = static_cast<uint16_t>(header.size());
    const char magic[8] = {'\x93', 'N', 'U', 'M', 'P', 'Y', 1, 0};
    out.write(magic, sizeof magic);
    const char lengthBytes[2] = {static_cast<char>(length & 0xff), static_cast<char>(length >> 8)};
    out.write(lengthBytes, 2);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    std::vector<char> bytes(mCounts.size() * 8);
    for (size_t i = 0; i < mCounts.size(); ++i) {
        for (size_t b = 0; b < 8; ++b) {
            bytes[i * 8 + b] = static_cast<char>((mCounts[i] >> (8 * b)) & 0xff);
        }
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void PrpdPattern::WriteCsv(std::ostream& out) const
{
    std::string text = "phase,angle_from,angle_to,size,count\n";
    for (uint32_t p = 1; p <= kPhases; ++p) {
        for (uint32_t a = 0; a < mAngleBins; ++a) {
            for (uint32_t s = 0; s < kSizeBins; ++s) {
                const uint64_t c = mCounts[Index(p, a, s)];
                if (c == 0) {
                    continue;
                }
                text += std::to_string(p) + ',' + ShortestDecimal(AngleEdge(a)) + ',' +
                        ShortestDecimal(AngleEdge(a + 1)) + ',' +
                        std::to_string(static_cast<int32_t>(s) + kMinSize) + ',' +
                        std::to_string(c) + '\n';
            }
        }
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void PrpdPattern::WriteNpyFile(const std::string& path) const
{
    WriteFile(path, [&](std::ostream& out) { WriteNpy(out); });
}

void PrpdPattern::WriteCsvFile(const std::string& path) const
{
    WriteFile(path, [&](std::ostream& out) { WriteCsv(out); });
}

}  // namespace Korvane::io
