// korvane: the command-line tool over the Korvane and OrvFFT libraries.
//
// Exit status: 0 when the command ran (whatever the analysis found), 1 for bad
// input (a file or its contents, an allocation failure), 2 for usage errors.

#include <cstdio>
#include <exception>
#include <map>
#include <new>
#include <string>

#include <CLI/CLI.hpp>

#include "batch.h"
#include "commands.h"
#include "io.h"

namespace {

using korvane_cli::Format;

constexpr int kExitBadInput = 1;
constexpr int kExitUsage = 2;

const std::map<std::string, Format> kFormats = {
    {"raw", Format::Raw}, {"npy", Format::Npy}, {"csv", Format::Csv}};

void AddFormatOption(CLI::App& command, std::optional<Format>& format)
{
    command
        .add_option_function<std::string>(
            "--format", [&format](const std::string& name) { format = kFormats.at(name); },
            "Input format instead of the one the extension selects")
        ->type_name("FORMAT")
        ->check(CLI::IsMember({"raw", "npy", "csv"}));
}

int Error(const std::string& message, int status)
{
    std::fflush(stdout);
    std::fprintf(stderr, "korvane: error: %s\n", message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"Peak analysis of three-phase measurements of signed 8-bit samples, and a\n"
                 "spectral band-stop filter. Inputs by extension: .npy (int8), .csv/.txt\n"
                 "(integers -128..127), anything else raw signed bytes.",
                 "korvane"};
    app.set_version_flag("--version", "korvane " KORVANE_VERSION);
    app.require_subcommand(1);
    app.footer("Exit status: 0 when the command ran, 1 for bad input, 2 for usage errors.");

    korvane_cli::ClassifyOptions classify;
    CLI::App* classifyCmd = app.add_subcommand(
        "classify", "Classify a three-phase measurement: PHASE1 PHASE2 PHASE3, or one (3, N) .npy");
    classifyCmd->add_flag("--positions", classify.positions, "Also print the peak positions of every phase");
    classifyCmd->add_flag("--json", classify.json, "Print one JSON document; the library's text goes to stderr");
    classifyCmd->add_flag("--quiet", classify.quiet, "With --json, drop the library's text instead of writing it to stderr");
    AddFormatOption(*classifyCmd, classify.format);
    classifyCmd->add_option("FILES", classify.files, "PHASE1 PHASE2 PHASE3, or MEASUREMENT.npy")
        ->required()
        ->expected(1, 3);

    korvane_cli::PulsesOptions pulses;
    CLI::App* pulsesCmd = app.add_subcommand("pulses", "Check one signal for narrow rising pulses");
    pulsesCmd->add_flag("--json", pulses.json, "Print one JSON document; the library's text goes to stderr");
    pulsesCmd->add_flag("--quiet", pulses.quiet, "With --json, drop the library's text instead of writing it to stderr");
    AddFormatOption(*pulsesCmd, pulses.format);
    pulsesCmd->add_option("SIGNAL", pulses.file, "The signal file")->required();

    korvane_cli::DistancesOptions distances;
    CLI::App* distancesCmd = app.add_subcommand(
        "distances", "Histogram of the distances between successive peaks of a peak file");
    distancesCmd->add_flag("--json", distances.json, "Print one JSON document; the library's text goes to stderr");
    distancesCmd->add_flag("--quiet", distances.quiet, "With --json, drop the library's text instead of writing it to stderr");
    distancesCmd->add_option("PEAKS", distances.file, "Text file, one peak a line: order or order,maxSize")
        ->required();

    korvane_cli::FilterOptions filter;
    CLI::App* filterCmd = app.add_subcommand("filter", "Remove the frequency bins FROM..TO and their mirrors");
    filterCmd->add_option("--from", filter.from, "First bin of the stop band")->required();
    filterCmd->add_option("--to", filter.to, "Last bin of the stop band (below --from: nothing is removed)")
        ->required();
    AddFormatOption(*filterCmd, filter.format);
    filterCmd->add_option("INPUT", filter.input, "The signal; its length must be a power of two")->required();
    filterCmd->add_option("OUTPUT", filter.output, "Format by extension; may be INPUT")->required();

    korvane_cli::SpectrumOptions spectrum;
    CLI::App* spectrumCmd = app.add_subcommand(
        "spectrum", "Write the centred, scaled spectrum of a test sine of ten cycles");
    spectrumCmd->add_option("LENGTH", spectrum.length, "Number of samples, a power of two")->required();
    spectrumCmd->add_option("OUTPUT", spectrum.output, "Format by extension")->required();

    korvane_cli::DemoOptions demo;
    CLI::App* demoCmd = app.add_subcommand("demo", "Classify a built-in synthetic measurement");
    demoCmd->add_option("--write", demo.writeDir,
                        "Also save phase1.npy..phase3.npy and measurement.npy in this directory");

    korvane_cli::BatchOptions batch;
    CLI::App* batchCmd = app.add_subcommand(
        "batch", "Classify many measurements on all cores, one result row each, in input order");
    batchCmd->footer("Exit status: 0 when every measurement has a result, 1 when any failed or for bad\n"
                     "input, 2 for usage errors.");
    batchCmd->add_option("--jobs", batch.jobs, "Worker threads (default: all cores)")
        ->check(CLI::Range(1u, 4096u));
    batchCmd->add_flag("--positions", batch.positions, "Also store the peak positions of every phase");
    batchCmd->add_flag("--resume", batch.resume,
                       "Keep the complete rows of an interrupted batch and analyse only what is missing");
    batchCmd->add_flag("--recursive", batch.recursive, "Also take the .npy files of subdirectories");
    AddFormatOption(*batchCmd, batch.format);
    batchCmd->add_option("-o,--output", batch.output, "RESULTS: .jsonl (one JSON object a line) or .csv")
        ->required();
    batchCmd->add_option("INPUT", batch.inputs,
                         "(3, N) .npy measurements, directories of them, or .csv manifests "
                         "(measurement,phase1,phase2,phase3)")
        ->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            return app.exit(e);  // --help, --version
        }
        std::fprintf(stderr, "korvane: error: %s\nRun 'korvane --help' for more information.\n", e.what());
        return kExitUsage;
    }

    try {
        if (*classifyCmd) {
            return korvane_cli::RunClassify(classify);
        }
        if (*pulsesCmd) {
            return korvane_cli::RunPulses(pulses);
        }
        if (*distancesCmd) {
            return korvane_cli::RunDistances(distances);
        }
        if (*filterCmd) {
            return korvane_cli::RunFilter(filter);
        }
        if (*spectrumCmd) {
            return korvane_cli::RunSpectrum(spectrum);
        }
        if (*batchCmd) {
            return korvane_cli::RunBatch(batch);
        }
        return korvane_cli::RunDemo(demo);
    } catch (const korvane_cli::UsageError& e) {
        Error(e.what(), kExitUsage);
        std::fprintf(stderr, "Run 'korvane --help' for more information.\n");
        return kExitUsage;
    } catch (const korvane_cli::InputError& e) {
        return Error(e.File() + ": " + e.what(), kExitBadInput);
    } catch (const std::bad_alloc&) {
        return Error("not enough memory", kExitBadInput);
    } catch (const std::exception& e) {
        return Error(e.what(), kExitBadInput);
    }
}
