#include "batch_command.h"

#include <algorithm>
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
#include "error.h"
#include "inputs.h"
#include "output_set.h"
#include "paths.h"
#include "peak_rows.h"
#include "progress.h"
#include "prpd.h"
#include "prpd_command.h"
#include "result_rows.h"
#include "results_file.h"
#include "usage_error.h"

namespace korvane_cli {

using namespace Korvane::io;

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
    for (const std::string* path : {&options.output, options.peaks ? &*options.peaks : nullptr}) {
        struct stat st {};
        if (path == nullptr || ::stat(path->c_str(), &st) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            throw InputError(*path, "is a directory");
        }
        if (!S_ISREG(st.st_mode)) {
            throw InputError(*path, "is not a regular file: rows are appended and it is replaced at the end");
        }
    }
    if (options.peaks && *options.peaks == options.output) {
        throw UsageError("PEAKS and RESULTS must be different files");
    }

    OpenOptions open = options.open;
    open.metadata = options.metadata;
    std::vector<BatchItem> items;
    try {
        items = ExpandInputs(options.inputs, options.recursive, open, options.fileFormat);
    } catch (const NotAnInput& e) {
        throw UsageError(std::string("each INPUT must be ") + NotAnInput::Kinds() + ", not " + e.Input());
    }

    // A Parquet input's metadata with targets gives its rows labels; the CSV
    // then has their columns for every row.
    bool labelColumns = false;
    for (const BatchItem& item : items) {
        labelColumns = labelColumns || (item.opened && item.opened->Labels(item.index));
    }
    auto labelsOf = [](const BatchItem& item) {
        return item.opened ? item.opened->Labels(item.index) : std::nullopt;
    };

    // An interrupted fresh batch left RESULTS.partial: --resume continues it;
    // else --resume continues RESULTS itself, in place.
    const std::string partial = options.output + ".partial";
    ResultsFile file;
    bool renameAtEnd = true;
    ExistingResults existing;
    if (options.resume) {
        const bool havePartial = ::access(partial.c_str(), F_OK) == 0;
        const bool haveOutput = ::access(options.output.c_str(), F_OK) == 0;
        renameAtEnd = havePartial || !haveOutput;
        const std::string& path = renameAtEnd ? partial : options.output;
        file.Open(path, false);
        const std::string text = file.ReadAll();
        existing = format == ResultsFormat::Csv
                       ? ReadCsvResults(path, text, options.positions, labelColumns, reference)
                                                : ReadJsonlResults(path, text);
        if (existing.keepBytes < text.size()) {
            file.Truncate(existing.keepBytes);
        }
    } else {
        file.Open(partial, true);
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
    if (options.peaks) {
        const std::string peaksPartial = *options.peaks + ".partial";
        if (options.resume) {
            const bool havePartial = ::access(peaksPartial.c_str(), F_OK) == 0;
            const bool haveOutput = ::access(options.peaks->c_str(), F_OK) == 0;
            renamePeaksAtEnd = havePartial || !haveOutput;
            const std::string& path = renamePeaksAtEnd ? peaksPartial : *options.peaks;
            peaksFile.Open(path, false);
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
            peaksFile.Open(peaksPartial, true);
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
    work.format = [&](size_t i, const Classified& c) {
        return format == ResultsFormat::Csv
                   ? CsvRow(todo[i]->name, c, options.positions, labelColumns, labelsOf(*todo[i]), reference)
                   : JsonlRow(todo[i]->name, c, options.positions, labelsOf(*todo[i]));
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
            std::string line = "korvane: error: " + outcome.error;
            if (!outcome.error.starts_with(name + ": ")) {
                line += " (measurement " + name + ")";
            }
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        progress.Done(done);
    };
    try {
        ClassifyInOrder(work);
        if (options.peaks) {
            peaksFile.Finish(renamePeaksAtEnd ? &*options.peaks : nullptr);
        }
        file.Finish(renameAtEnd ? &options.output : nullptr);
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
    for (const auto& [value, count] : results) {
        analysed += count;
        counts += counts.empty() ? " (" : ", ";
        counts += FloatText(value) + ": " + std::to_string(count);
    }
    if (!counts.empty()) {
        counts += ")";
    }
    std::string summary = "korvane batch: " + std::to_string(items.size()) + " measurements: " +
                          std::to_string(analysed) + " analysed" + counts + ", " + std::to_string(failed) +
                          " failed; ";
    if (options.resume) {
        summary += std::to_string(kept) + " already in " + options.output + ", ";
    }
    char timing[96];
    std::snprintf(timing, sizeof timing, "%zu done in %.2f s, %.1f measurements/s", done, seconds,
                  seconds > 0.0 ? static_cast<double>(done) / seconds : 0.0);
    std::fprintf(stderr, "%s%s\n", summary.c_str(), timing);
    if (pattern) {
        std::fprintf(stderr, "korvane batch: pattern of %llu peaks in %u angle bins in %s\n",
                     static_cast<unsigned long long>(pattern->Total()), options.angleBins, options.prpd->c_str());
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace korvane_cli
