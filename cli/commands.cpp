#include "commands.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Korvane.h"
#include "analysis_rules.h"
#include "OrvFFT.h"
#include "classification.h"
#include "demo_measurement.h"
#include "file_readers.h"
#include "formats.h"
#include "measurement_formats.h"
#include "npy_file.h"
#include "output_set.h"
#include "paths.h"
#include "peak_rows.h"
#include "result_rows.h"
#include "standard_streams.h"

namespace korvane_cli {

using namespace Korvane::io;

namespace {

using Json = nlohmann::ordered_json;

constexpr uint32_t kDemoSamplesPerPhase = 800000;
constexpr uint64_t kMaxSamples = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kMaxPulseSamples = std::numeric_limits<int32_t>::max();
// The library uses the first this many peaks of a list.
constexpr size_t kPeakListCapacity = Korvane::cPeakList::kCapacity;

// While alive, the library's text of this thread goes to standard output,
// or with --json to standard error (nowhere when quiet), so that it does not
// mix with the JSON document. Both ways are checked for write failures.
class LibraryText {
public:
    LibraryText(bool json, bool quiet) : mSink(json, quiet), mGuard(&mSink) {}

private:
    struct Sink : Korvane::TextSink {
        Sink(bool json, bool quiet) : json(json), quiet(quiet) {}
        bool json;
        bool quiet;
        void Write(std::string_view line) override
        {
            if (!json) {
                WriteStandardOutput(line);
            } else if (!quiet) {
                WriteStandardError(line);
            }
        }
    };
    Sink mSink;
    Korvane::ScopedTextSink mGuard;
};

void PrintJson(const Json& document)
{
    std::string text;
    try {
        text = document.dump();
        text += '\n';
    } catch (const std::bad_alloc&) {
        throw InputError("-", "not enough memory for the JSON document");
    }
    WriteStandardOutput(text);
}

Format FormatOf(const std::string& path, const std::optional<Format>& override)
{
    return override ? *override : FormatOfPath(path);
}

PhaseViews ViewsOf(const std::array<std::vector<int8_t>, 3>& phases)
{
    return {phases[0], phases[1], phases[2]};
}

Json ClassificationJson(const Classified& c, bool positions)
{
    Json document;
    document["result"] = ShortestFloat(c.result);
    document["phases"] = PhasesJson(c.features, c.positions, positions);
    return document;
}

// The classification of `phases` with its peak table, in one pass: the
// same result, features, positions and text as ClassifyPhases, and the
// table's CSV text into `peakTable`, the library's text into `text`. The measurement's name in the table is
// the one file given, or the first of three phase files.
Classified ClassifyWithPeaks(const PhaseViews& phases, const ClassifyOptions& options, std::string& peakTable,
                             std::string& text)
{
    struct Collect : Korvane::TextSink {
        std::string* text;
        void Write(std::string_view line) override { text->append(line); }
    } collect;
    collect.text = &text;
    Korvane::ScopedTextSink guard(collect);
    Korvane::PhaseResolvedOptions resolved;
    resolved.cycles = options.cycles;
    resolved.writeText = true;
    resolved.positionLines = options.positions;
    Korvane::PhaseResolvedResult r = Korvane::PhaseResolved::Classify(
        SamplesOf(phases[0]), SamplesOf(phases[1]), SamplesOf(phases[2]),
        static_cast<uint32_t>(phases[0].size()), resolved);
    Classified c;
    c.ok = true;
    c.result = r.result;
    c.features = r.features;
    if (options.positions) {
        c.positions = std::move(r.positions);
    }
    peakTable = PeakCsvHeader() + PeakCsvRows(options.files[0], r.peaks);
    return c;
}

}  // namespace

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


namespace {

/// The one measurement of an HDF5 or COMTRADE input (any file of
/// measurements but .npy), with what its reader accepted as warnings on
/// standard error.
PhaseViews ReadOneMeasurement(const MeasurementFormat& format, const ClassifyOptions& options,
                              PhaseBuffers& buffers)
{
    const std::string& input = options.files[0];
    const auto file = format.open(input, options.open);
    if (file->Count() != 1) {
        throw UsageError("classify takes one measurement, and " + input + " holds " +
                         std::to_string(file->Count()) + (file->Count() > 0 ? "; name one as " + file->Name(0) : ""));
    }
    for (const std::string& warning : file->Warnings()) {
        WriteStandardError("korvane: warning: " + warning + "\n");
    }
    return file->Read(0, buffers);
}

}  // namespace

int RunClassify(const ClassifyOptions& options)
{
    if (options.peaks && LowerExtension(*options.peaks) != "csv") {
        throw UsageError("PEAKS must end in .csv, not " + *options.peaks);
    }
    std::array<std::vector<int8_t>, 3> phases;
    PhaseBuffers buffers;
    std::optional<PhaseViews> views;
    if (options.files.size() == 1) {
        // --format npy, hdf5, ... or the extension; --format raw or csv names no file of measurements.
        const MeasurementFormat* measurementFormat =
            options.fileFormat != nullptr ? options.fileFormat
                                          : (options.format ? nullptr : FindMeasurementFormat(options.files[0]));
        if (measurementFormat == nullptr) {
            throw UsageError("classify with one file needs a measurement (.npy, HDF5 or COMTRADE), not " +
                             options.files[0]);
        }
        if (measurementFormat->open == OpenNpyFile) {
            phases = ReadMeasurement(options.files[0], kMaxSamples);
        } else {
            views = ReadOneMeasurement(*measurementFormat, options, buffers);
        }
    } else if (options.files.size() == 3) {
        if (options.fileFormat != nullptr && !options.format) {
            throw UsageError("--format " + options.fileFormat->Name() + " is not a format of phase files");
        }
        phases = ReadPhaseFiles(options.files, options.format, kMaxSamples);
    } else {
        throw UsageError("classify takes three phase files or one measurement, not " +
                         std::to_string(options.files.size()) + " files");
    }
    Classified c;
    try {
        const PhaseViews measured = views ? *views : ViewsOf(phases);
        if (options.peaks) {
            // The library's text waits until the peak table is in place, so
            // that a table that cannot be written leaves no output behind.
            std::string peakTable;
            std::string libraryText;
            c = ClassifyWithPeaks(measured, options, peakTable, libraryText);
            OutputSet outputs;
            outputs.Add(*options.peaks, {peakTable});
            outputs.Commit();
            LibraryText text(options.json, options.quiet);
            Korvane::CurrentTextSink()->Write(libraryText);
        } else {
            LibraryText text(options.json, options.quiet);
            c = ClassifyPhases(measured, options.positions);
        }
    } catch (const std::bad_alloc&) {
        throw InputError(options.files[0], "not enough memory to classify it");
    }
    if (options.json) {
        PrintJson(ClassificationJson(c, options.positions));
    }
    return 0;
}

int RunPulses(const PulsesOptions& options)
{
    const std::vector<int8_t> signal =
        ReadSignal(options.file, FormatOf(options.file, options.format), kMaxPulseSamples);
    std::vector<Korvane::PeakRecord> peaks;
    bool fault = false;
    try {
        LibraryText text(options.json, options.quiet);
        fault = Korvane::PeakClassifier::ClassifySignalPl(
            SamplesOf(signal), static_cast<int32_t>(signal.size()), peaks);
    } catch (const std::bad_alloc&) {
        throw InputError(options.file, "not enough memory to check it");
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
    // Every line is checked; the peaks after the first kPeakListCapacity take no part.
    const std::vector<PeakLine> lines = ReadPeakFile(options.file, kPeakListCapacity);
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
        LibraryText text(options.json, options.quiet);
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
    std::vector<int8_t> samples = ReadSignal(options.input, FormatOf(options.input, options.format), kMaxSamples);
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
        // All four are written before any of them replaces a file.
        OutputSet outputs;
        std::array<std::string, 3> scratch;
        const std::string names[3] = {"phase1.npy", "phase2.npy", "phase3.npy"};
        for (size_t p = 0; p < 3; ++p) {
            AddSignal(outputs, JoinPath(dir, names[p]), phases[p], scratch[p]);
        }
        const std::string header = NpyMeasurementHeader(kDemoSamplesPerPhase);
        std::vector<std::string_view> measurement = {header};
        for (const std::vector<int8_t>& phase : phases) {
            measurement.emplace_back(reinterpret_cast<const char*>(phase.data()), phase.size());
        }
        outputs.Add(JoinPath(dir, "measurement.npy"), std::move(measurement));
        outputs.Commit();
    }
    std::string text =
        "Demo measurement: 3 phases of " + std::to_string(kDemoSamplesPerPhase) +
        " signed 8-bit samples (" +
        std::to_string(kDemoSamplesPerPhase / static_cast<uint32_t>(Korvane::rules::kFrameLength)) +
        " frames of " + std::to_string(Korvane::rules::kFrameLength) + "), synthesised.\n"
        "Each phase holds one period of the power frequency, the phases 120 degrees apart,\n"
        "amplitudes of about 40 steps, noise of up to 3 steps and short damped pulse bursts;\n"
        "most bursts also reach one or both other phases, weaker, at the same sample or one\n"
        "later, as crosstalk does.\n";
    if (options.writeDir) {
        text += "Saved phase1.npy, phase2.npy, phase3.npy and measurement.npy in " + *options.writeDir +
                ";\nclassify them with: korvane classify --positions " +
                JoinPath(*options.writeDir, "measurement.npy") + "\n";
    }
    text += "Classification with peak positions:\n";
    WriteStandardOutput(text);
    LibraryText library(false, false);
    ClassifyPhases(ViewsOf(phases), true);
    return 0;
}

}  // namespace korvane_cli
