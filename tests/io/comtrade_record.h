// COMTRADE records built field by field from the format's description, for
// the reader's tests: the .cfg text, the .dat bytes of each data type, and
// the single .cff file.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace comtrade_test {

struct Record {
    int revision = 2013;              // 1991 writes no year and no time multiplier
    std::string type = "BINARY";      // ASCII, BINARY, BINARY32, FLOAT32
    std::vector<std::string> phases = {"A", "B", "C"};  // one analog channel each
    size_t status = 0;
    std::vector<std::string> rates;   // "samp,endsamp" lines; empty: one rate of all samples
    bool timeLines = true;            // the 2013 time code and quality lines
    std::string lineEnd = "\r\n";
    std::vector<std::vector<double>> values;  // [analog channel][sample]
    std::vector<uint32_t> numbers;    // empty: 1, 2, ...
    std::vector<int64_t> times;       // empty: 0, 10, 20, ...; -1: missing

    size_t Samples() const { return values.empty() ? 0 : values[0].size(); }

    std::string Cfg() const
    {
        std::string s;
        auto line = [&](const std::string& t) { s += t + lineEnd; };
        line(revision == 1991 ? "Station,Recorder" : "Station,Recorder," + std::to_string(revision));
        const size_t a = phases.size();
        line(std::to_string(a + status) + "," + std::to_string(a) + "A," + std::to_string(status) + "D");
        for (size_t i = 0; i < a; ++i) {
            const std::string k = std::to_string(i + 1);
            line(k + ",U" + k + "," + phases[i] + ",,V,0.5,1,0,-128,127" + (revision == 1991 ? "" : ",1,1,P"));
        }
        for (size_t i = 0; i < status; ++i) {
            const std::string k = std::to_string(i + 1);
            line(revision == 1991 ? k + ",S" + k + ",0" : k + ",S" + k + ",,,0");
        }
        line("50");
        if (rates.empty()) {
            line("1");
            line("10000," + std::to_string(Samples()));
        } else {
            line(std::to_string(rates.size()));
            for (const auto& r : rates) {
                line(r);
            }
        }
        line("01/01/2020,00:00:00.000000");
        line("01/01/2020,00:00:00.001000");
        line(type);
        if (revision != 1991) {
            line("1");
        }
        if (revision == 2013 && timeLines) {
            line("0,0");
            line("F,0");
        }
        return s;
    }

    uint32_t Number(size_t k) const { return numbers.empty() ? static_cast<uint32_t>(k + 1) : numbers[k]; }
    int64_t Time(size_t k) const { return times.empty() ? static_cast<int64_t>(10 * k) : times[k]; }

    std::string Dat() const
    {
        std::string s;
        const size_t n = Samples();
        for (size_t k = 0; k < n; ++k) {
            if (type == "ASCII") {
                s += std::to_string(Number(k)) + "," + (Time(k) < 0 ? "" : std::to_string(Time(k)));
                for (const auto& ch : values) {
                    char buf[32];
                    std::snprintf(buf, sizeof buf, "%.17g", ch[k]);
                    s += std::string(",") + buf;
                }
                for (size_t i = 0; i < status; ++i) {
                    s += ",0";
                }
                s += lineEnd;
                continue;
            }
            Put32(s, Number(k));
            Put32(s, Time(k) < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(Time(k)));
            for (const auto& ch : values) {
                if (type == "BINARY") {
                    const auto v = static_cast<uint16_t>(static_cast<int16_t>(ch[k]));
                    s += static_cast<char>(v & 0xff);
                    s += static_cast<char>(v >> 8);
                } else if (type == "BINARY32") {
                    Put32(s, static_cast<uint32_t>(static_cast<int32_t>(ch[k])));
                } else {
                    const auto f = static_cast<float>(ch[k]);
                    uint32_t bits = 0;
                    std::memcpy(&bits, &f, sizeof bits);
                    Put32(s, bits);
                }
            }
            for (size_t i = 0; i < (status + 15) / 16; ++i) {
                s += std::string("\x05\x00", 2);
            }
        }
        return s;
    }

    std::string Cff() const
    {
        const std::string dat = Dat();
        std::string s = "--- file type: CFG ---" + lineEnd + Cfg();
        s += "--- file type: INF ---" + lineEnd + "[Public Record_Information]" + lineEnd;
        s += "--- file type: HDR ---" + lineEnd + "free text" + lineEnd;
        s += type == "ASCII" ? "--- file type: DAT ASCII ---" + lineEnd
                             : "--- file type: DAT BINARY: " + std::to_string(dat.size()) + " ---" + lineEnd;
        return s + dat;
    }

    static void Put32(std::string& s, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) {
            s += static_cast<char>((v >> (8 * i)) & 0xff);
        }
    }
};

/// Three phases of n samples spanning -128..127, and further channels.
inline Record Measurement(size_t n, size_t channels = 3)
{
    Record r;
    r.phases.resize(channels, "");
    r.values.resize(channels);
    for (size_t c = 0; c < channels; ++c) {
        for (size_t k = 0; k < n; ++k) {
            r.values[c].push_back(static_cast<double>(static_cast<int>((k * 37 + c * 101) % 256) - 128));
        }
    }
    return r;
}

}  // namespace comtrade_test
