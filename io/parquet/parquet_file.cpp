#include "parquet_file.h"

#include <stdexcept>
#include <unordered_map>

#include "parquet_reader.h"
#include "signal_metadata.h"

namespace Korvane::io {

namespace {

struct Measurement {
    std::string selector;                  // K or ID
    std::array<size_t, 3> columns{};
    std::optional<MeasurementLabels> labels;
    std::string problem;                   // set when it cannot be read
};

class ParquetMeasurementFile final : public MeasurementFile {
public:
    ParquetMeasurementFile(std::unique_ptr<ParquetReader> reader, std::vector<Measurement> measurements)
        : mReader(std::move(reader)), mMeasurements(std::move(measurements))
    {
    }

    const std::string& Path() const override { return mReader->Path(); }
    size_t Count() const override { return mMeasurements.size(); }

    std::string Name(size_t k) const override { return Path() + ":" + At(k).selector; }

    std::optional<MeasurementLabels> Labels(size_t k) const override { return At(k).labels; }

    PhaseViews Read(size_t k, PhaseBuffers& buffers) const override
    {
        const Measurement& m = At(k);
        if (!m.problem.empty()) {
            throw InputError(Path(), m.problem, true);
        }
        PhaseViews views;
        for (size_t p = 0; p < 3; ++p) {
            const std::span<int8_t> s = buffers[p].Resize(mReader->Rows());
            mReader->ReadColumn(m.columns[p], s);
            views[p] = s;
        }
        return views;
    }

private:
    const Measurement& At(size_t k) const
    {
        if (k >= mMeasurements.size()) {
            throw std::out_of_range("measurement " + std::to_string(k) + " of " +
                                    std::to_string(mMeasurements.size()));
        }
        return mMeasurements[k];
    }

    std::unique_ptr<ParquetReader> mReader;
    std::vector<Measurement> mMeasurements;
};

}  // namespace

std::unique_ptr<MeasurementFile> OpenParquetFile(const std::string& path, const OpenOptions& options)
{
    std::unique_ptr<ParquetReader> reader = ParquetReader::Open(path);
    std::vector<Measurement> ms;
    if (!options.metadata) {
        const size_t n = reader->ColumnCount();
        if (n % 3 != 0) {
            throw InputError(path, std::to_string(n) +
                                       " columns are not a multiple of 3 (three phases a measurement); "
                                       "name the measurements with a metadata CSV", true);
        }
        ms.resize(n / 3);
        for (size_t k = 0; k < ms.size(); ++k) {
            ms[k].selector = std::to_string(k);
            ms[k].columns = {3 * k, 3 * k + 1, 3 * k + 2};
        }
    } else {
        const std::vector<SignalGroup> groups = ReadSignalMetadata(*options.metadata);
        std::unordered_map<std::string, size_t> byName;
        for (size_t c = reader->ColumnCount(); c-- > 0;) {
            byName[reader->ColumnName(c)] = c;  // the first column of a name wins
        }
        ms.resize(groups.size());
        for (size_t k = 0; k < groups.size(); ++k) {
            const SignalGroup& g = groups[k];
            Measurement& m = ms[k];
            m.selector = g.id;
            m.problem = g.problem;
            if (g.targets) {
                const auto& t = *g.targets;
                m.labels = MeasurementLabels{(t[0] | t[1] | t[2]) != 0 ? 1 : 0, t};
            }
            for (size_t p = 0; p < 3 && m.problem.empty(); ++p) {
                const auto c = byName.find(g.signals[p]);
                if (c == byName.end()) {
                    m.problem = "measurement " + g.id + ": signal " + g.signals[p] + " is not a column of the file";
                } else {
                    m.columns[p] = c->second;
                }
            }
        }
    }
    return std::make_unique<ParquetMeasurementFile>(std::move(reader), std::move(ms));
}

}  // namespace Korvane::io
