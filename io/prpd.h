// Phase-resolved patterns: peaks counted by phase, by their angle in the power
// cycle and by their signed size, accumulated over any number of
// measurements, and the two file forms they are written in.
//
// Example: the pattern of a set of measurements, written for numpy.
//
//     Korvane::io::PrpdPattern pattern;  // 72 angle bins of 5 degrees
//     for (const auto& file : files) {
//         const auto r = Korvane::PhaseResolved::Classify(p1, p2, p3, n, options);
//         pattern.AddPeaks(r.peaks);
//     }
//     pattern.WriteNpyFile("pattern.npy");   // np.load: shape (3, 72, 256)
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Korvane::io {

/// H[phase, angle bin, size bin]: counts of peaks. Phase index 0..2 holds
/// phases 1..3; angle bin a holds angles in [360 a / A, 360 (a + 1) / A)
/// degrees; size bin s holds the signed size s - 128 in steps (s = 0..255 for
/// sizes -128..127). Sizes beyond that range (a peak can reach +-255 steps
/// from its frame's level) are counted in the edge bins, so that every peak
/// is counted once. Not thread-safe; accumulate one pattern per thread and
/// Merge them.
class PrpdPattern {
public:
    static constexpr uint32_t kPhases = 3;
    static constexpr uint32_t kSizeBins = 256;
    static constexpr int32_t kMinSize = -128;
    static constexpr int32_t kMaxSize = 127;
    static constexpr uint32_t kDefaultAngleBins = 72;
    /// Finer bins than a hundredth of a degree make no sense for a pattern.
    static constexpr uint32_t kMaxAngleBins = 36000;

    /// An empty pattern of `angleBins` angle bins. Throws std::invalid_argument
    /// for 0 or more than kMaxAngleBins.
    explicit PrpdPattern(uint32_t angleBins = kDefaultAngleBins);

    uint32_t AngleBins() const { return mAngleBins; }
    /// Lower edge of angle bin `bin` (0..AngleBins()), in degrees: 360 bin / A.
    double AngleEdge(uint32_t bin) const;

    /// Counts one peak of phase 1..3 at `angle` degrees in [0, 360) with
    /// `size` steps. Throws std::out_of_range for another phase and
    /// std::invalid_argument for an angle outside [0, 360) or NaN; then
    /// nothing is counted.
    void Add(uint32_t phase, double angle, int32_t size);

    /// Counts every row of a peak table: anything whose elements have
    /// `phase`, `angle` and `size` members (PhaseResolvedPeak). All rows are
    /// checked first: on an error nothing is counted.
    template <typename Rows>
    void AddPeaks(const Rows& rows)
    {
        for (const auto& r : rows) {
            Check(r.phase, r.angle);
        }
        for (const auto& r : rows) {
            Count(r.phase, r.angle, r.size);
        }
    }

    /// Adds the counts of `other`. Throws std::invalid_argument when its angle
    /// bins differ.
    void Merge(const PrpdPattern& other);

    /// Count of phase 1..3, angle bin and size -128..127. Throws
    /// std::out_of_range outside those.
    uint64_t At(uint32_t phase, uint32_t angleBin, int32_t size) const;
    /// Sum of all counts: the number of peaks added.
    uint64_t Total() const;
    /// The counts in C order, shape (3, AngleBins(), 256).
    const std::vector<uint64_t>& Counts() const { return mCounts; }

    /// The array as a .npy file (format version 1.0, little-endian uint64,
    /// C order, shape (3, A, 256)).
    void WriteNpy(std::ostream& out) const;
    /// The long form as CSV: a header line "phase,angle_from,angle_to,size,count"
    /// and one line per non-zero count, in array order; angles in degrees with
    /// the shortest decimal form that reads back exactly, '.' as separator,
    /// lines ended by "\n".
    void WriteCsv(std::ostream& out) const;
    /// Writes to a file; throws InputError naming the file when it cannot be
    /// written.
    void WriteNpyFile(const std::string& path) const;
    void WriteCsvFile(const std::string& path) const;

private:
    void Check(uint32_t phase, double angle) const;
    void Count(uint32_t phase, double angle, int32_t size);
    size_t Index(uint32_t phase, uint32_t angleBin, uint32_t sizeBin) const
    {
        return (static_cast<size_t>(phase - 1) * mAngleBins + angleBin) * kSizeBins + sizeBin;
    }

    uint32_t mAngleBins;
    std::vector<uint64_t> mCounts;
};

}  // namespace Korvane::io
