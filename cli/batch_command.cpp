#include "batch_command.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "classify_in_order.h"
#include "command_inputs.h"
#include "error.h"
#include "inputs.h"
#include "output_set.h"
#include "paths.h"
#include "peak_rows.h"
#include "progress.h"
#include "prpd.h"
#include "prpd_command.h"
#include "quote.h"
#include "result_rows.h"
#include "results_file.h"
#include "standard_streams.h"
#include "usage_error.h"

namespace korvane_cli {

using namespace Korvane::io;

namespace {

// The working directory, or "" when it cannot be told.
std::string WorkingDirectory()
{
    std::string dir(4096, '\0');
    while (::getcwd(dir.data(), dir.size()) == nullptr) {
        if (errno != ERANGE || dir.size() > (1u << 20)) {
            return {};
        }
        dir.resize(dir.size() * 2);
    }
    dir.resize(std::strlen(dir.c_str()));
    return dir;
}

// The "sources" of a JSONL row: the files a reader elsewhere (the report)
// opens to read the measurement again, relative to RESULTS' folder when
// inside it, else absolute, and which measurement of a file of several it
// is. None where those files alone would not give the same measurement
// (phase files read in a --format other than their extensions', a file
// grouped by --metadata), or where JSON cannot carry the names exactly.
MeasurementSources SourcesOf(const BatchItem& item, const BatchOptions& options, const std::string& cwd,
                             const std::string* resultsDir)
{
    if (cwd.empty() || (item.files.size() == 3 && options.format.has_value()) ||
        (item.opened && options.open.metadata.has_value())) {
        return {};
    }
    MeasurementSources sources;
    sources.index = item.index;
    for (const std::string& file : item.files) {
        std::string source = resultsDir != nullptr ? PathFromDirectory(file, cwd, *resultsDir) : AbsolutePath(file, cwd);
        if (source.find('\0') != std::string::npos || StoredName(source, ResultsFormat::Jsonl) != source) {
            return {};
        }
        sources.files.push_back(std::move(source));
    }
    return sources;
}

}  // namespace

int RunBatch(const BatchOptions& options)
{
    const std::string ext = LowerExtension(options.output);
    if (ext != "jsonl" && ext != "csv") {
        throw UsageError("RESULTS must end in .jsonl or .csv, not " + options.output);
    }
    const ResultsFormat format = ext == "csv" ? ResultsFormat::Csv : ResultsFormat::Jsonl;
    ResultsFormat peaksFormat = ResultsFormat::Csv;
    if (options.peaks) {
        const std::string peaksExt = LowerExtension(*options.peaks);
        if (peaksExt != "jsonl" && peaksExt != "csv") {
            throw UsageError("PEAKS must end in .jsonl or .csv, not " + *options.peaks);
        }
        peaksFormat = peaksExt == "csv" ? ResultsFormat::Csv : ResultsFormat::Jsonl;
    }
    std::string prpdExt;
    if (options.prpd) {
        prpdExt = PrpdOutputKind(*options.prpd, options.angleBins, "OUT of --prpd");
        if (options.resume && !options.peaks) {
            throw UsageError("--prpd with --resume needs --peaks: the pattern of the measurements already done "
                             "is counted from their peak table");
        }
    }
    if (options.cycles != 1 && !options.peaks && !options.prpd) {
        throw UsageError("--cycles needs --peaks or --prpd");
    }
    const bool resolved = options.peaks || options.prpd;
    const bool reference = options.peaks.has_value();  // the rows carry P1_phi..P3_amplitude
    if (options.peaks && *options.peaks == options.output) {
        throw UsageError("PEAKS and RESULTS must be different files");
    }
    const ResultsPaths paths = ResultsPathsFor(options.output);
    std::optional<ResultsPaths> peaksPaths;
    if (options.peaks) {
        peaksPaths = ResultsPathsFor(*options.peaks);
        if (peaksPaths->target == paths.target) {
            throw UsageError("PEAKS and RESULTS must be different files");
        }
    }

    const OpenOptions& open = options.open;
    const std::vector<BatchItem> items = ExpandCommandInputs(options.inputs, options.recursive, open, options.fileFormat);

    // A Parquet input's metadata with targets gives its rows labels; the CSV
    // then has their columns for every row.
    bool labelColumns = false;
    for (const BatchItem& item : items) {
        labelColumns = labelColumns || (item.opened && item.opened->Labels(item.index));
    }
    auto labelsOf = [](const BatchItem& item) {
        return item.opened ? item.opened->Labels(item.index) : std::nullopt;
    };

    // Held until the rows are in place: no second batch on the same RESULTS,
    // resumed or not, can replace or append to what this one writes.
    const ResultsLock lock(paths, options.output);

    // An interrupted fresh batch left its working file: --resume continues
    // it; else --resume continues RESULTS itself, in place.
    ResultsFile file;
    bool renameAtEnd = true;
    ExistingResults existing;
    bool opened = false;
    if (options.resume) {
        struct stat st {};
        const bool havePartial = ::lstat(paths.working.c_str(), &st) == 0;
        const bool haveOutput = ::lstat(paths.target.c_str(), &st) == 0;
        renameAtEnd = havePartial || !haveOutput;
        const std::string& path = renameAtEnd ? paths.working : paths.target;
        opened = file.OpenExisting(path);
        if (opened) {
            const std::string text = file.ReadAll();
            existing = format == ResultsFormat::Csv ? ReadCsvResults(path, text, options.positions, labelColumns, reference)
                                                    : ReadJsonlResults(path, text, options.positions);
            std::vector<std::string> names;
            std::vector<bool> labelled;
            names.reserve(items.size());
            for (const BatchItem& item : items) {
                names.push_back(StoredName(item.name, format));
                labelled.push_back(labelsOf(item).has_value());
            }
            existing.CheckAgainst(path, names, labelled);
            if (existing.keepBytes < text.size()) {
                file.Truncate(existing.keepBytes);
            }
        } else {
            renameAtEnd = true;
        }
    }
    if (!opened) {
        file.Create(paths.working);
    }

    // The peak table follows the same rules; resumed, it keeps the rows of
    // the measurements RESULTS holds, and the pattern counts them again.
    std::optional<PrpdPattern> pattern;
    if (options.prpd) {
        pattern.emplace(options.angleBins);
    }
    ResultsFile peaksFile;
    bool renamePeaksAtEnd = true;
    bool peaksHeader = false;
    std::optional<ResultsLock> peaksLock;
    bool peaksOpened = false;
    if (options.peaks) {
        peaksLock.emplace(*peaksPaths, *options.peaks);
        if (options.resume) {
            struct stat st {};
            const bool havePartial = ::lstat(peaksPaths->working.c_str(), &st) == 0;
            const bool haveOutput = ::lstat(peaksPaths->target.c_str(), &st) == 0;
            renamePeaksAtEnd = havePartial || !haveOutput;
            const std::string& path = renamePeaksAtEnd ? peaksPaths->working : peaksPaths->target;
            peaksOpened = peaksFile.OpenExisting(path);
            renamePeaksAtEnd = renamePeaksAtEnd || !peaksOpened;
        }
        if (peaksOpened) {
            const std::string& path = renamePeaksAtEnd ? peaksPaths->working : peaksPaths->target;
            const std::string text = peaksFile.ReadAll();
            const ExistingPeaks kept = ReadPeakRows(
                path, text, peaksFormat, existing.peakRows, [&](uint32_t phase, double angle, int32_t size) {
                    if (!pattern) {
                        return;
                    }
                    try {
                        pattern->Add(phase, angle, size);
                    } catch (const std::exception& e) {
                        throw InputError(path, std::string("a peak row cannot be counted: ") + e.what());
                    }
                });
            if (kept.keepBytes < text.size()) {
                peaksFile.Truncate(kept.keepBytes);
            }
            peaksHeader = kept.hasHeader;
        } else {
            peaksFile.Create(peaksPaths->working);
        }
        if (peaksFormat == ResultsFormat::Csv && !peaksHeader) {
            peaksFile.Append(PeakCsvHeader());
        }
    }
    if (format == ResultsFormat::Csv && !existing.hasHeader) {
        file.Append(CsvHeader(options.positions, labelColumns, reference));
    }
    // What is left to do, and the outcomes of the measurements already there.
    std::vector<const BatchItem*> todo;
    std::map<float, size_t, std::greater<>> results;
    size_t kept = 0;
    size_t failed = 0;
    todo.reserve(items.size());
    for (const BatchItem& item : items) {
        if (options.resume) {
            if (const KeptRow* row = existing.Take(StoredName(item.name, format))) {
                ++kept;
                if (row->ok) {
                    ++results[row->result];
                } else {
                    ++failed;
                }
                continue;
            }
        }
        todo.push_back(&item);
    }

    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    Progress progress(todo.size(), terminal);
    size_t done = 0;

    BatchWork work;
    work.count = todo.size();
    work.jobs = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    work.positions = options.positions;
    work.cycles = resolved ? options.cycles : 0;
    // What a tolerant read accepted, per measurement, written by its worker
    // and printed with its row; a file of several measurements once.
    std::vector<std::vector<std::string>> warnings(todo.size());
    std::set<const MeasurementFile*> warnedFiles;
    work.load = [&](size_t i, PhaseBuffers& buffers) {
        // The readers refuse more than 4294967295 samples per phase.
        const BatchItem& item = *todo[i];
        if (item.files.size() == 1 && !item.opened) {
            const auto file = OpenMeasurementFile(item.files[0], open, item.format);
            warnings[i] = file->Warnings();
            return file->Read(item.index, buffers);
        }
        return ReadBatchItem(item, options.format, buffers, open);
    };
    // Rows name their files from RESULTS' folder as given; through a link as
    // RESULTS, whose folder differs from the target's, they name them in full.
    const std::string cwd = format == ResultsFormat::Jsonl ? WorkingDirectory() : std::string();
    const std::string resultsDir = ContainingDirectory(options.output);
    const std::string* base = paths.target == options.output ? &resultsDir : nullptr;
    work.format = [&](size_t i, const Classified& c) {
        return format == ResultsFormat::Csv
                   ? CsvRow(todo[i]->name, c, options.positions, labelColumns, labelsOf(*todo[i]), reference)
                   : JsonlRow(todo[i]->name, c, options.positions, labelsOf(*todo[i]),
                              SourcesOf(*todo[i], options, cwd, base));
    };
    if (options.peaks) {
        work.formatPeaks = [&](size_t i, const Classified& c) {
            return peaksFormat == ResultsFormat::Csv ? PeakCsvRows(todo[i]->name, c.peaks)
                                                     : PeakJsonlRows(todo[i]->name, c.peaks);
        };
    }
    work.emit = [&](BatchOutcome&& outcome) {
        const BatchItem& item = *todo[outcome.index];
        const std::vector<std::string>& warned =
            item.opened ? (warnedFiles.insert(item.opened.get()).second ? item.opened->Warnings()
                                                                        : std::vector<std::string>())
                        : warnings[outcome.index];
        if (!warned.empty()) {
            progress.Clear();
            for (const std::string& warning : warned) {
                std::fprintf(stderr, "korvane: warning: %s\n", warning.c_str());
            }
        }
        // A measurement's peak rows go first: a batch killed between the two
        // writes leaves rows that the result rows do not account for, which
        // --resume cuts off.
        if (options.peaks) {
            peaksFile.Append(outcome.peakLines);
        }
        if (pattern) {
            pattern->AddPeaks(outcome.peaks);
        }
        file.Append(outcome.line);
        ++done;
        if (outcome.ok) {
            ++results[outcome.result];
        } else {
            ++failed;
            progress.Clear();
            const std::string& name = todo[outcome.index]->name;
            std::string line = "korvane: error: " + Printable(outcome.error);
            if (!outcome.error.starts_with(name + ": ")) {
                line += " (measurement " + Printable(name) + ")";
            }
            WriteStandardError(line + "\n");
        }
        progress.Done(done);
    };
    try {
        ClassifyInOrder(work);
        if (options.peaks) {
            peaksFile.Finish(renamePeaksAtEnd ? &peaksPaths->target : nullptr);
        }
        file.Finish(renameAtEnd ? &paths.target : nullptr);
        if (pattern) {
            const std::string encoded = EncodePrpd(*pattern, prpdExt);
            OutputSet outputs;
            outputs.Add(*options.prpd, {encoded});
            outputs.Commit();
        }
    } catch (...) {
        progress.Clear();
        throw;
    }
    progress.Clear();

    const double seconds = progress.Seconds();
    size_t analysed = 0;
    std::string counts;
    // Values that show alike (0.7 and 0.70000005) are counted together.
    std::vector<std::pair<std::string, size_t>> shown;
    for (const auto& [value, count] : results) {
        analysed += count;
        std::string text = ResultText(value);
        if (!shown.empty() && shown.back().first == text) {
            shown.back().second += count;
        } else {
            shown.emplace_back(std::move(text), count);
        }
    }
    for (const auto& [text, count] : shown) {
        counts += counts.empty() ? " (" : ", ";
        counts += text + ": " + std::to_string(count);
    }
    if (!counts.empty()) {
        counts += ")";
    }
    std::string summary = "korvane batch: " + std::to_string(items.size()) + " measurements: " +
                          std::to_string(analysed) + " analysed" + counts + ", " + std::to_string(failed) +
                          " failed; ";
    if (options.resume) {
        summary += std::to_string(kept) + " already in " + Printable(options.output) + ", ";
    }
    char timing[96];
    std::snprintf(timing, sizeof timing, "%zu done in %.2f s, %.1f measurements/s", done, seconds,
                  seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0);
    WriteStandardError(summary + timing + "\n");
    if (pattern) {
        WriteStandardError("korvane batch: pattern of " + std::to_string(pattern->Total()) + " peaks in " +
                           std::to_string(options.angleBins) + " angle bins in " + Printable(*options.prpd) + "\n");
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace korvane_cli
