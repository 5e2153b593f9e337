#include "prpd_command.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <sstream>
#include <thread>

#include "Korvane.h"
#include "command_inputs.h"
#include "error.h"
#include "inputs.h"
#include "output_set.h"
#include "paths.h"
#include "prpd.h"
#include "prpd_figure.h"
#include "usage_error.h"

namespace korvane_cli {

using namespace Korvane::io;

std::string PrpdOutputKind(const std::string& path, uint32_t angleBins, const std::string& what)
{
    const std::string ext = LowerExtension(path);
    if (ext != "npy" && ext != "csv" && ext != "png" && ext != "svg") {
        throw UsageError(what + " must end in .npy, .csv, .png or .svg, not " + path);
    }
    if (angleBins == 0 || angleBins > PrpdPattern::kMaxAngleBins) {
        throw UsageError("--angle-bins must be 1.." + std::to_string(PrpdPattern::kMaxAngleBins) + ", not " +
                         std::to_string(angleBins));
    }
    if ((ext == "png" || ext == "svg") && angleBins > kMaxFigureAngleBins) {
        throw UsageError("a figure (." + ext + ") draws at most " + std::to_string(kMaxFigureAngleBins) +
                         " angle bins, not " + std::to_string(angleBins) + ": write .npy or .csv for finer ones");
    }
    return ext;
}

std::string EncodePrpd(const PrpdPattern& pattern, const std::string& kind)
{
    if (kind == "svg") {
        return PrpdFigureSvg(pattern);
    }
    if (kind == "png") {
        return PrpdFigurePng(pattern);
    }
    std::ostringstream encoded;
    if (kind == "npy") {
        pattern.WriteNpy(encoded);
    } else {
        pattern.WriteCsv(encoded);
    }
    return std::move(encoded).str();
}

int RunPrpd(const PrpdOptions& options)
{
    const std::string ext = PrpdOutputKind(options.output, options.angleBins, "OUT");
    const OpenOptions& open = options.open;
    const std::vector<BatchItem> items = ExpandCommandInputs(options.inputs, options.recursive, open, options.fileFormat);

    PrpdPattern pattern(options.angleBins);
    std::mutex patternLock;
    std::vector<std::string> errors(items.size());
    std::atomic<size_t> next{0};
    Korvane::PhaseResolvedOptions resolved;
    resolved.cycles = options.cycles;  // no text: only the peaks are wanted

    // Each worker reads into its own buffers and adds each measurement's
    // peaks to the one pattern; counts add up the same in any order.
    const auto worker = [&]() {
        PhaseBuffers buffers;
        for (size_t i = next++; i < items.size(); i = next++) {
            try {
                const PhaseViews phases = ReadBatchItem(items[i], options.format, buffers, open);
                const Korvane::PhaseResolvedResult r = Korvane::PhaseResolved::Classify(
                    SamplesOf(phases[0]), SamplesOf(phases[1]), SamplesOf(phases[2]),
                    static_cast<uint32_t>(phases[0].size()), resolved);
                const std::lock_guard<std::mutex> guard(patternLock);
                pattern.AddPeaks(r.peaks);
            } catch (const InputError& e) {
                errors[i] = e.File() + ": " + e.what();
            } catch (const std::bad_alloc&) {
                errors[i] = items[i].name + ": not enough memory to classify it";
            } catch (const std::exception& e) {
                errors[i] = items[i].name + ": " + e.what();
            }
        }
    };
    const unsigned jobs = options.jobs != 0 ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    const size_t threads = std::min<size_t>(jobs, std::max<size_t>(items.size(), 1));
    {
        std::vector<std::jthread> pool;
        pool.reserve(threads);
        for (size_t t = 0; t < threads; ++t) {
            pool.emplace_back(worker);
        }
    }

    size_t failed = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!errors[i].empty()) {
            ++failed;
            std::string line = "korvane: error: " + errors[i];
            if (!errors[i].starts_with(items[i].name + ": ")) {
                line += " (measurement " + items[i].name + ")";
            }
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }

    const std::string contents = EncodePrpd(pattern, ext);
    OutputSet outputs;
    outputs.Add(options.output, {contents});
    outputs.Commit();
    std::fprintf(stderr, "korvane prpd: %zu measurements: %llu peaks, %zu failed; pattern of %u angle bins in %s\n",
                 items.size(), static_cast<unsigned long long>(pattern.Total()), failed, options.angleBins,
                 options.output.c_str());
    return failed == 0 ? 0 : 1;
}

}  // namespace korvane_cli
