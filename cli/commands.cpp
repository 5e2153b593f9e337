#include "commands.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Korvane.h"
#include "OrvFFT.h"
#include "demo_measurement.h"
#include "formats.h"

namespace korvane_cli {

namespace {

using Json = nlohmann::ordered_json;

constexpr uint32_t kDemoSamplesPerPhase = 800000;

// While alive, the library's text of this thread goes to standard error, or
// nowhere when quiet: with --json it must not mix with the JSON document.
class LibraryTextAside {
public:
    LibraryTextAside(bool active, bool quiet) : mGuard(active ? &mSink : Korvane::CurrentTextSink())
    {
        mSink.quiet = quiet;
    }

private:
    struct ToStderr : Korvane::TextSink {
        bool quiet = false;
        void Write(std::string_view line) override
        {
            if (!quiet) {
                std::fwrite(line.data(), 1, line.size(), stderr);
            }
        }
    };
    ToStderr mSink;
    Korvane::ScopedTextSink mGuard;
};

void PrintJson(const Json& document)
{
    const std::string text = document.dump();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Library calls want a valid pointer even for zero samples.
const int8_t* SamplesOf(const std::vector<int8_t>& samples)
{
    static const int8_t kNone = 0;
    return samples.empty() ? &kNone : samples.data();
}

int8_t* SamplesOf(std::vector<int8_t>& samples)
{
    static int8_t none = 0;
    return samples.empty() ? &none : samples.data();
}

Format FormatOf(const std::string& path, const std::optional<Format>& override)
{
    return override ? *override : FormatOfPath(path);
}

struct Classification {
    float result = 0.0f;
    std::array<Korvane::FeatureVector_c3p, 3> features;
    std::array<std::vector<int32_t>, 3> positions;
};

Classification Classify(const std::array<std::vector<int8_t>, 3>& phases, bool positions)
{
    Classification c;
    std::array<Korvane::SignalStat, 3> stats;
    c.result = Korvane::PeakClassifier::ClassifySignal_3Phases(
        SamplesOf(phases[0]), SamplesOf(phases[1]), SamplesOf(phases[2]),
        static_cast<uint32_t>(phases[0].size()), std::span(c.features), std::span(stats),
        c.positions[0], c.positions[1], c.positions[2], positions);
    return c;
}

Json ClassificationJson(const Classification& c, bool positions)
{
    Json phases = Json::array();
    for (size_t p = 0; p < 3; ++p) {
        const Korvane::FeatureVector_c3p& fv = c.features[p];
        Json phase;
        phase["phase"] = p + 1;
        phase["N_C"] = fv.N_C;
        phase["N_F"] = fv.N_F;
        phase["N_p"] = fv.N_p;
        phase["N_n"] = fv.N_n;
        phase["N_pp"] = fv.N_pp;
        phase["N_pn"] = fv.N_pn;
        phase["N_np"] = fv.N_np;
        phase["N_nn"] = fv.N_nn;
        phase["AvgAbsSize"] = ShortestFloat(fv.AvgAbsSize);
        if (positions) {
            phase["positions"] = c.positions[p];
        }
        phases.push_back(std::move(phase));
    }
    Json document;
    document["result"] = ShortestFloat(c.result);
    document["phases"] = std::move(phases);
    return document;
}

std::string JoinPath(const std::string& dir, const std::string& name)
{
    if (dir.empty() || dir.back() == '/') {
        return dir + name;
    }
    return dir + "/" + name;
}

// mkdir -p
void MakeDirectories(const std::string& dir)
{
    for (size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos != dir.size() && dir[pos] != '/') {
            continue;
        }
        const std::string prefix = dir.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
            throw InputError(dir, "cannot create the directory: " + std::string(std::strerror(errno)));
        }
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        throw InputError(dir, "is not a directory");
    }
}

}  // namespace

double ShortestFloat(float value)
{
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    double shortest = 0.0;
    const auto [ptr, ec2] = std::from_chars(buffer, end, shortest);
    if (ec != std::errc() || ec2 != std::errc()) {
        return static_cast<double>(value);  // NaN and infinities
    }
    return shortest;
}

int RunClassify(const ClassifyOptions& options)
{
    std::array<std::vector<int8_t>, 3> phases;
    if (options.files.size() == 1) {
        if (FormatOf(options.files[0], options.format) != Format::Npy) {
            throw UsageError("classify with one file needs a (3, N) .npy measurement, not " +
                             options.files[0]);
        }
        phases = ReadMeasurement(options.files[0]);
    } else if (options.files.size() == 3) {
        for (size_t p = 0; p < 3; ++p) {
            phases[p] = ReadSignal(options.files[p], FormatOf(options.files[p], options.format));
        }
        for (size_t p = 1; p < 3; ++p) {
            if (phases[p].size() != phases[0].size()) {
                throw InputError(options.files[p],
                                 std::to_string(phases[p].size()) + " samples, but " +
                                     options.files[0] + " has " + std::to_string(phases[0].size()));
            }
        }
    } else {
        throw UsageError("classify takes three phase files or one .npy measurement, not " +
                         std::to_string(options.files.size()) + " files");
    }
    if (phases[0].size() > std::numeric_limits<uint32_t>::max()) {
        throw InputError(options.files[0], "more than 4294967295 samples per phase");
    }

    Classification c;
    {
        LibraryTextAside aside(options.json, options.quiet);
        c = Classify(phases, options.positions);
    }
    if (options.json) {
        PrintJson(ClassificationJson(c, options.positions));
    }
    return 0;
}

int RunPulses(const PulsesOptions& options)
{
    const std::vector<int8_t> signal = ReadSignal(options.file, FormatOf(options.file, options.format));
    if (signal.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        throw InputError(options.file, "more than 2147483647 samples");
    }
    std::vector<Korvane::PeakRecord> peaks;
    bool fault = false;
    {
        LibraryTextAside aside(options.json, options.quiet);
        fault = Korvane::PeakClassifier::ClassifySignalPl(
            SamplesOf(signal), static_cast<int32_t>(signal.size()), peaks);
    }
    if (options.json) {
        Json orders = Json::array();
        for (const Korvane::PeakRecord& peak : peaks) {
            orders.push_back(peak.GetOrder());
        }
        Json document;
        document["fault"] = fault;
        document["count"] = peaks.size();
        document["peaks"] = std::move(orders);
        PrintJson(document);
    }
    return 0;
}

int RunDistances(const DistancesOptions& options)
{
    const std::string text = ReadFile(options.file);
    std::vector<PeakLine> lines;
    try {
        lines = ParsePeakFile(text);
    } catch (const FormatError& e) {
        throw InputError(options.file, e.what());
    }
    std::vector<Korvane::PeakRecord> records;
    records.reserve(lines.size());
    for (const PeakLine& line : lines) {
        records.emplace_back(int16_t{0}, line.maxSize, int32_t{0}, int8_t{0}, line.order,
                             int16_t{0}, int16_t{0});
    }
    Korvane::cPeakList list;
    Korvane::PeakExtractor::ConvertPeakLists(list, records);

    Korvane::cPeakClassifier classifier;
    int32_t nMidRangeDist = 0;
    int32_t nFarDist = 0;
    float avgAbsSize = 0.0f;
    uint32_t nearPeaks = 0;
    float nearPeakRatio = 0.0f;
    {
        LibraryTextAside aside(options.json, options.quiet);
        classifier.BuildPeakDistHistogram(&list, nMidRangeDist, nFarDist, avgAbsSize, nearPeaks,
                                          nearPeakRatio, true);
    }
    if (options.json) {
        Json bins = Json::array();
        for (int32_t range = 0; range < 10; ++range) {
            bins.push_back(classifier.GetBin(range));
        }
        Json document;
        document["bins"] = std::move(bins);
        document["nMidRangeDist"] = nMidRangeDist;
        document["nFarDist"] = nFarDist;
        document["avgAbsSize"] = ShortestFloat(avgAbsSize);
        document["nearPeaks"] = nearPeaks;
        document["nearPeakRatio"] = ShortestFloat(nearPeakRatio);
        PrintJson(document);
    }
    return 0;
}

int RunFilter(const FilterOptions& options)
{
    std::vector<int8_t> samples = ReadSignal(options.input, FormatOf(options.input, options.format));
    if (samples.size() > std::numeric_limits<uint32_t>::max()) {
        throw InputError(options.input, "more than 4294967295 samples");
    }
    try {
        // The filter reads its whole input before it writes: one buffer serves both.
        OrvFFT::OrvFFT::FilterFrequencies(static_cast<uint32_t>(samples.size()), SamplesOf(samples),
                                          SamplesOf(samples), options.from, options.to);
    } catch (const std::invalid_argument& e) {
        throw InputError(options.input, e.what());
    } catch (const std::bad_alloc&) {
        throw InputError(options.input, "not enough memory to filter " +
                                            std::to_string(samples.size()) + " samples");
    }
    WriteSignal(options.output, samples);
    return 0;
}

int RunSpectrum(const SpectrumOptions& options)
{
    std::vector<int8_t> spectrum;
    try {
        spectrum.resize(options.length);
        OrvFFT::OrvFFT::Test(options.length, SamplesOf(spectrum));
    } catch (const std::invalid_argument& e) {
        throw InputError(options.output, e.what());
    } catch (const std::bad_alloc&) {
        throw InputError(options.output, "not enough memory for a spectrum of length " +
                                             std::to_string(options.length));
    }
    WriteSignal(options.output, spectrum);
    return 0;
}

int RunDemo(const DemoOptions& options)
{
    const std::array<std::vector<int8_t>, 3> phases = MakeDemoMeasurement(kDemoSamplesPerPhase);
    if (options.writeDir) {
        const std::string& dir = *options.writeDir;
        MakeDirectories(dir);
        const std::string names[3] = {"phase1.npy", "phase2.npy", "phase3.npy"};
        for (size_t p = 0; p < 3; ++p) {
            WriteSignal(JoinPath(dir, names[p]), phases[p]);
        }
        WriteFileAtomic(JoinPath(dir, "measurement.npy"), EncodeNpyMeasurement(phases));
    }
    std::printf(
        "Demo measurement: 3 phases of %u signed 8-bit samples (%u frames of %d), synthesised.\n"
        "Each phase holds one period of the power frequency, the phases 120 degrees apart,\n"
        "amplitudes of about 40 steps, noise of up to 3 steps and short damped pulse bursts;\n"
        "most bursts also reach one or both other phases, weaker, at the same sample or one\n"
        "later, as crosstalk does.\n",
        kDemoSamplesPerPhase, kDemoSamplesPerPhase / static_cast<uint32_t>(Korvane::rules::kFrameLength),
        Korvane::rules::kFrameLength);
    if (options.writeDir) {
        std::printf("Saved phase1.npy, phase2.npy, phase3.npy and measurement.npy in %s;\n"
                    "classify them with: korvane classify --positions %s\n",
                    options.writeDir->c_str(), JoinPath(*options.writeDir, "measurement.npy").c_str());
    }
    std::printf("Classification with peak positions:\n");
    std::fflush(stdout);
    Classify(phases, true);
    return 0;
}

}  // namespace korvane_cli
