// Fuzz target: the COMTRADE configuration parser, the channel choice and the
// data decoder. Either they return what their contracts promise or they throw
// FormatError; nothing else may escape.
//
// Input layout: two bytes (little-endian) give the length of the .cfg text,
// which follows; the rest is the .dat. The .dat is decoded twice, whole and
// in pieces of a size taken from the cfg length's top bits, and both
// decodings must agree; a binary decoding must also match a plain re-reading
// of the records written here.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "comtrade.h"
#include "fuzz_support.h"

using namespace Korvane::io;

namespace {

constexpr uint64_t kMaxSamples = 1 << 14;

struct Outcome {
    std::array<std::vector<int8_t>, 3> samples;
    std::optional<std::string> error;
};

Outcome Decode(const ComtradeConfig& config, const std::array<size_t, 3>& channels, uint64_t samples,
               std::string_view dat, size_t step)
{
    Outcome o;
    for (auto& s : o.samples) {
        s.assign(samples, 0);
    }
    try {
        ComtradeDataDecoder decoder(config, channels, samples, {o.samples[0], o.samples[1], o.samples[2]});
        for (size_t at = 0; at < dat.size(); at += step) {
            decoder.Feed(dat.substr(at, step));
        }
        decoder.Finish();
        FUZZ_CHECK(decoder.Decoded() == samples);
    } catch (const FormatError& e) {
        o.error = e.what();
    }
    return o;
}

/// The stored value of channel `ch` in binary record `k`, read plainly.
FUZZ_UNINSTRUMENTED double Stored(const ComtradeConfig& config, std::string_view dat, uint64_t k, size_t ch)
{
    const size_t at = static_cast<size_t>(k * config.RecordBytes()) + 8;
    const auto* p = reinterpret_cast<const unsigned char*>(dat.data()) + at;
    if (config.type == ComtradeDataType::Binary) {
        int16_t v = 0;
        std::memcpy(&v, p + 2 * ch, 2);
        return v;
    }
    uint32_t bits = 0;
    std::memcpy(&bits, p + 4 * ch, 4);
    if (config.type == ComtradeDataType::Binary32) {
        return static_cast<int32_t>(bits);
    }
    float f = 0;
    std::memcpy(&f, &bits, 4);
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const size_t header = data[0] | (static_cast<size_t>(data[1]) << 8);
    const size_t cfgLength = std::min<size_t>(header & 0x0fff, size - 2);
    const size_t step = 1 + ((header >> 12) * 37);
    const std::string_view cfg(reinterpret_cast<const char*>(data) + 2, cfgLength);
    const std::string_view dat(reinterpret_cast<const char*>(data) + 2 + cfgLength, size - 2 - cfgLength);

    ComtradeConfig config;
    try {
        config = ParseComtradeConfig(cfg);
    } catch (const FormatError&) {
        return 0;
    }
    FUZZ_CHECK(config.revision == 1991 || config.revision == 1999 || config.revision == 2013);
    FUZZ_CHECK(!config.rates.empty() && config.samples == config.rates.back().lastSample);
    FUZZ_CHECK(config.samples <= UINT32_MAX);
    for (size_t i = 1; i < config.rates.size(); ++i) {
        FUZZ_CHECK(config.rates[i].hertz == config.rates[0].hertz);
        FUZZ_CHECK(config.rates[i].lastSample > config.rates[i - 1].lastSample);
    }

    // The count of ASCII lines does not depend on how the text is cut.
    ComtradeAsciiCounter whole;
    whole.Feed(dat);
    ComtradeAsciiCounter pieces;
    for (size_t at = 0; at < dat.size(); at += step) {
        pieces.Feed(dat.substr(at, step));
    }
    const ComtradeAsciiCount a = whole.Finish();
    const ComtradeAsciiCount b = pieces.Finish();
    FUZZ_CHECK(a.lines == b.lines && a.lastLine == b.lastLine && a.lastFields == b.lastFields);

    std::array<size_t, 3> channels{};
    try {
        channels = ChooseComtradeChannels(config, std::nullopt);
    } catch (const FormatError&) {
        FUZZ_CHECK(config.analog.size() < 3);
        return 0;
    }
    for (size_t c : channels) {
        FUZZ_CHECK(c < config.analog.size());
    }

    const uint64_t samples = std::min(config.samples, kMaxSamples);
    const Outcome all = Decode(config, channels, samples, dat, dat.size() + 1);
    const Outcome cut = Decode(config, channels, samples, dat, step);
    FUZZ_CHECK(all.error == cut.error);
    if (all.error) {
        return 0;
    }
    FUZZ_CHECK(all.samples == cut.samples);
    if (config.type != ComtradeDataType::Ascii) {
        FUZZ_CHECK(dat.size() >= samples * config.RecordBytes());
        for (uint64_t k = 0; k < samples; ++k) {
            for (size_t p = 0; p < 3; ++p) {
                FUZZ_CHECK(Stored(config, dat, k, channels[p]) == all.samples[p][k]);
            }
        }
    }
    return 0;
}
