#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Korvane.h"
#include "demo_measurement.h"
#include "error.h"
#include "prpd.h"

using Korvane::io::PrpdPattern;

namespace {

struct Row {
    uint8_t phase;
    double angle;
    int16_t size;
};

TEST(PrpdPattern, PulseTrainLandsInItsBins)
{
    struct Case {
        Row row;
        uint32_t bin;
        int32_t sizeBin;
    };
    const Case cases[] = {
        {{1, 0.0, 0}, 0, 0},
        {{1, 2.5, 12}, 0, 12},
        {{1, 5.0, 12}, 1, 12},           // a lower edge belongs to its bin
        {{2, 47.5, -128}, 9, -128},
        {{2, 359.99999999, 127}, 71, 127},
        {{3, 180.0, -200}, 36, -128},     // beyond the size range: the edge bin
        {{3, 180.0, 255}, 36, 127},
    };
    PrpdPattern pattern;
    std::vector<Row> rows;
    for (const Case& c : cases) {
        rows.push_back(c.row);
    }
    pattern.AddPeaks(rows);
    pattern.AddPeaks(rows);  // twice: a train of two pulses at each angle
    EXPECT_EQ(pattern.Total(), 2 * rows.size());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.row.angle << ", size " << c.row.size);
        EXPECT_GE(pattern.At(c.row.phase, c.bin, c.sizeBin), 2u);
    }
    EXPECT_EQ(pattern.At(1, 0, 12), 2u);
    EXPECT_EQ(pattern.At(3, 36, -128), 2u);
    EXPECT_EQ(pattern.At(1, 1, 0), 0u);

    // Edges of bins that are no whole number of degrees decide by AngleEdge.
    PrpdPattern seven(7);
    for (uint32_t b = 0; b < 7; ++b) {
        seven.Add(1, seven.AngleEdge(b), 0);
        seven.Add(2, std::nextafter(seven.AngleEdge(b + 1), 0.0), 0);
        EXPECT_EQ(seven.At(1, b, 0), 1u) << "bin " << b;
        EXPECT_EQ(seven.At(2, b, 0), 1u) << "bin " << b;
    }
}

TEST(PrpdPattern, TotalsOfMeasurementsAndMergedPatterns)
{
    PrpdPattern all;
    PrpdPattern first;
    PrpdPattern second;
    uint64_t peaks = 0;
    uint64_t phase2 = 0;
    for (uint32_t frames : {12u, 20u, 31u}) {
        const uint32_t n = frames * 20000;
        const auto m = Korvane::io::MakeDemoMeasurement(n);
        const Korvane::PhaseResolvedResult r =
            Korvane::PhaseResolved::Classify(m[0].data(), m[1].data(), m[2].data(), n);
        all.AddPeaks(r.peaks);
        (frames == 12 ? first : second).AddPeaks(r.peaks);
        peaks += r.peaks.size();
        phase2 += r.features[1].N_C;
    }
    ASSERT_GT(peaks, 0u);
    EXPECT_EQ(all.Total(), peaks);
    uint64_t counted2 = 0;
    for (uint32_t a = 0; a < all.AngleBins(); ++a) {
        for (int32_t s = -128; s <= 127; ++s) {
            counted2 += all.At(2, a, s);
        }
    }
    EXPECT_EQ(counted2, phase2);
    first.Merge(second);
    EXPECT_EQ(first.Counts(), all.Counts());
}

TEST(PrpdPattern, CallerErrorsCountNothing)
{
    EXPECT_THROW(PrpdPattern(0), std::invalid_argument);
    EXPECT_THROW(PrpdPattern(36001), std::invalid_argument);
    PrpdPattern pattern;
    EXPECT_THROW(pattern.Add(0, 10.0, 1), std::out_of_range);
    EXPECT_THROW(pattern.Add(4, 10.0, 1), std::out_of_range);
    for (double angle : {-1e-300, 360.0, std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(pattern.Add(1, angle, 1), std::invalid_argument) << angle;
    }
    const std::vector<Row> rows = {{1, 10.0, 1}, {2, 400.0, 1}};
    EXPECT_THROW(pattern.AddPeaks(rows), std::invalid_argument);
    EXPECT_EQ(pattern.Total(), 0u);
    EXPECT_THROW(pattern.Merge(PrpdPattern(36)), std::invalid_argument);
    EXPECT_THROW(pattern.At(1, 72, 0), std::out_of_range);
    EXPECT_THROW(pattern.At(1, 0, 128), std::out_of_range);
    EXPECT_THROW(pattern.WriteCsvFile("/nonexistent-dir/p.csv"), Korvane::io::InputError);
}

TEST(PrpdPattern, NpyAndCsvForms)
{
    PrpdPattern pattern(4);
    pattern.Add(1, 10.0, -3);
    pattern.Add(1, 10.5, -3);
    pattern.Add(3, 300.0, 127);

    std::ostringstream npy;
    pattern.WriteNpy(npy);
    const std::string bytes = npy.str();
    ASSERT_GT(bytes.size(), 10u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
    const size_t headerLength = static_cast<unsigned char>(bytes[8]) |
                                static_cast<size_t>(static_cast<unsigned char>(bytes[9])) << 8;
    const size_t dataStart = 10 + headerLength;
    EXPECT_EQ(dataStart % 64, 0u);
    const std::string header = bytes.substr(10, headerLength);
    EXPECT_EQ(header.rfind("{'descr': '<u8', 'fortran_order': False, 'shape': (3, 4, 256), }", 0),
              0u);
    EXPECT_EQ(header.back(), '\n');
    ASSERT_EQ(bytes.size(), dataStart + 3 * 4 * 256 * 8);
    auto cell = [&](size_t phaseIndex, size_t bin, int size) {
        uint64_t v = 0;
        const size_t at = dataStart + ((phaseIndex * 4 + bin) * 256 + size + 128) * 8;
        for (size_t b = 0; b < 8; ++b) {
            v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + b])) << (8 * b);
        }
        return v;
    };
    EXPECT_EQ(cell(0, 0, -3), 2u);
    EXPECT_EQ(cell(2, 3, 127), 1u);
    EXPECT_EQ(cell(1, 0, -3), 0u);

    std::ostringstream csv;
    pattern.WriteCsv(csv);
    EXPECT_EQ(csv.str(),
              "phase,angle_from,angle_to,size,count\n"
              "1,0,90,-3,2\n"
              "3,270,360,127,1\n");
}

}  // namespace
