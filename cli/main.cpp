// korvane: the command-line tool over the Korvane and OrvFFT libraries.
//
// Exit status: 0 when the command ran (whatever the analysis found), 1 for bad
// input (a file or its contents, an allocation failure), 2 for usage errors.

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <map>
#include <new>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "batch_command.h"
#ifdef KORVANE_HAVE_SERVICE
#include "serve_command.h"
#endif
#include "commands.h"
#include "convert_command.h"
#include "error.h"
#include "prpd_command.h"
#include "evaluate_command.h"
#include "measurement_formats.h"
#include "quote.h"
#include "standard_streams.h"
#include "temp_files.h"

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

// --format of the commands that read files of measurements: a format of phase
// files (raw, csv, npy), of files of measurements (npy, hdf5, comtrade, ...),
// or both.
void AddInputFormatOption(CLI::App& command, std::optional<Format>& signal,
                          const Korvane::io::MeasurementFormat*& file)
{
    const std::vector<std::string> names = Korvane::io::InputFormatNames();
    command
        .add_option_function<std::string>(
            "--format",
            [&signal, &file](const std::string& name) {
                const Korvane::io::InputFormat chosen = Korvane::io::InputFormatNamed(name);
                signal = chosen.signal;
                file = chosen.file;
            },
            "Input format instead of the one the extension selects")
        ->type_name("FORMAT")
        ->check(CLI::IsMember(names));
}

// --channels I,J,K and --tolerant: how a COMTRADE record is read.
void AddOpenOptions(CLI::App& command, Korvane::io::OpenOptions& open)
{
    command
        .add_option_function<std::string>(
            "--channels",
            [&open](const std::string& text) {
                std::array<int, 3> channels{};
                size_t at = 0;
                for (size_t i = 0; i < 3; ++i) {
                    const size_t end = i < 2 ? text.find(',', at) : text.size();
                    const std::string field = end == std::string::npos ? "" : text.substr(at, end - at);
                    const bool digits = !field.empty() && field.size() <= 9 &&
                                        field.find_first_not_of("0123456789") == std::string::npos;
                    if (!digits || std::stoi(field) < 1) {
                        throw CLI::ValidationError("--channels", "expected three analog channel numbers I,J,K "
                                                                 "counting from 1, not '" + text + "'");
                    }
                    channels[i] = std::stoi(field);
                    at = end + 1;
                }
                open.channels = channels;
            },
            "COMTRADE: the analog channels (from 1) that hold the three phases")
        ->type_name("I,J,K");
    command.add_flag("--tolerant", open.tolerant,
                     "COMTRADE: accept a .dat whose sample count disagrees with the .cfg, with a warning");
}

// A positive, finite decimal number (a rate or a frequency in hertz), into a
// double or an optional one.
template <typename T>
CLI::Option* AddHertz(CLI::App& command, const std::string& name, T& target, const std::string& description)
{
    return command
        .add_option_function<std::string>(
            name,
            [name, &target](const std::string& text) {
                double v = 0.0;
                const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
                if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v) || v <= 0) {
                    throw CLI::ValidationError(name, "expected a positive number of hertz, not '" + text + "'");
                }
                target = v;
            },
            description)
        ->type_name("HZ");
}

// A name or message from the command line made safe to print: control bytes
// as \xNN, and cut (on a character boundary) after `max` bytes.
std::string Printable(const std::string& text, size_t max = 4096)
{
    std::string out;
    size_t end = std::min(text.size(), max);
    while (end < text.size() && end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;  // not inside a UTF-8 sequence
    }
    for (size_t i = 0; i < end; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0xf];
        } else {
            out += static_cast<char>(c);
        }
    }
    return end < text.size() ? out + "..." : out;
}

int Error(const std::string& message, int status)
{
    std::fflush(stdout);
    std::fprintf(stderr, "korvane: error: %s\n", message.c_str());
    return status;
}

int BadInput(const std::string& file, const std::string& problem)
{
    return Error(Printable(file) + ": " + Printable(problem), kExitBadInput);
}

// A path argument: an empty one is a usage error.
const CLI::Validator kPath(
    [](const std::string& path) { return path.empty() ? std::string("the path is empty") : std::string(); }, "");

// --metadata: the measurements of Parquet inputs by a signal metadata CSV.
void AddMetadataOption(CLI::App& command, Korvane::io::OpenOptions& open)
{
    command
        .add_option("--metadata", open.metadata,
                    "META.csv (signal_id,id_measurement,phase[,target]): the measurements of the "
                    ".parquet INPUTs are its id_measurement groups, not triples of columns")
        ->check(kPath);
}

// An integer option or argument in plain decimal; anything else is a usage
// error naming it and the value.
template <typename T>
CLI::Option* AddInteger(CLI::App& command, const std::string& name, T& target, const std::string& description)
{
    CLI::Option* option = command.add_option_function<std::string>(
        name,
        [&target, name](const std::string& text) {
            try {
                target = static_cast<T>(Korvane::io::ParseDecimal(text, std::numeric_limits<T>::min(),
                                                                  std::numeric_limits<T>::max()));
            } catch (const Korvane::io::FormatError& e) {
                throw CLI::ValidationError(name, e.what());
            }
        },
        description);
    return option->type_name(std::numeric_limits<T>::is_signed ? "INT" : "UINT");
}

}  // namespace

int main(int argc, char** argv)
{
    korvane_cli::GuardStandardDescriptors();
    korvane_cli::InstallSignalCleanup();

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
    CLI::Option* peaksOption = classifyCmd->add_option("--peaks", classify.peaks,
                            "Also write the peak table (one CSV row per coincident peak) to PEAKS.csv")
        ->type_name("PEAKS")
        ->check(kPath);
    AddInteger(*classifyCmd, "--cycles", classify.cycles,
               "Power cycles the recording spans, the reference of the peak angles (default 1)")
        ->check(CLI::Range(1u, std::numeric_limits<uint32_t>::max()))
        ->needs(peaksOption);
    AddInputFormatOption(*classifyCmd, classify.format, classify.fileFormat);
    AddOpenOptions(*classifyCmd, classify.open);
    classifyCmd->add_option("FILES", classify.files,
                            "PHASE1 PHASE2 PHASE3, or one measurement: MEASUREMENT.npy, FILE.h5[:/DATASET[[i]]], "
                            "RECORD.cfg or RECORD.cff")
        ->required()
        ->expected(1, 3)
        ->check(kPath);

    korvane_cli::PulsesOptions pulses;
    CLI::App* pulsesCmd = app.add_subcommand("pulses", "Check one signal for narrow rising pulses");
    pulsesCmd->add_flag("--json", pulses.json, "Print one JSON document; the library's text goes to stderr");
    pulsesCmd->add_flag("--quiet", pulses.quiet, "With --json, drop the library's text instead of writing it to stderr");
    AddFormatOption(*pulsesCmd, pulses.format);
    pulsesCmd->add_option("SIGNAL", pulses.file, "The signal file")->required()->check(kPath);

    korvane_cli::DistancesOptions distances;
    CLI::App* distancesCmd = app.add_subcommand(
        "distances", "Histogram of the distances between successive peaks of a peak file");
    distancesCmd->add_flag("--json", distances.json, "Print one JSON document; the library's text goes to stderr");
    distancesCmd->add_flag("--quiet", distances.quiet, "With --json, drop the library's text instead of writing it to stderr");
    distancesCmd->add_option("PEAKS", distances.file, "Text file, one peak a line: order or order,maxSize")
        ->required()
        ->check(kPath);

    korvane_cli::FilterOptions filter;
    CLI::App* filterCmd = app.add_subcommand("filter", "Remove the frequency bins FROM..TO and their mirrors");
    AddInteger(*filterCmd, "--from", filter.from, "First bin of the stop band")->required();
    AddInteger(*filterCmd, "--to", filter.to, "Last bin of the stop band (below --from: nothing is removed)")
        ->required();
    AddFormatOption(*filterCmd, filter.format);
    filterCmd->add_option("INPUT", filter.input, "The signal; its length must be a power of two")
        ->required()
        ->check(kPath);
    filterCmd->add_option("OUTPUT", filter.output, "Format by extension; may be INPUT; - for standard output")
        ->required()
        ->check(kPath);

    korvane_cli::SpectrumOptions spectrum;
    CLI::App* spectrumCmd = app.add_subcommand(
        "spectrum", "Write the centred, scaled spectrum of a test sine of ten cycles");
    AddInteger(*spectrumCmd, "LENGTH", spectrum.length, "Number of samples, a power of two")->required();
    spectrumCmd->add_option("OUTPUT", spectrum.output, "Format by extension; - for standard output (raw)")
        ->required()
        ->check(kPath);

    korvane_cli::DemoOptions demo;
    CLI::App* demoCmd = app.add_subcommand("demo", "Classify a built-in synthetic measurement");
    demoCmd->add_option("--write", demo.writeDir,
                        "Also save phase1.npy..phase3.npy and measurement.npy in this directory")
        ->check(kPath);

    korvane_cli::BatchOptions batch;
    CLI::App* batchCmd = app.add_subcommand(
        "batch", "Classify many measurements on all cores, one result row each, in input order");
    batchCmd->footer("With --resume, PEAKS is cut back to the measurements RESULTS holds and, with --prpd,\n"
                     "the pattern counts the peaks of PEAKS again (--prpd --resume needs --peaks).\n"
                     "Exit status: 0 when every measurement has a result, 1 when any failed or for bad\n"
                     "input, 2 for usage errors.");
    AddInteger(*batchCmd, "--jobs", batch.jobs, "Worker threads (default: all cores)")
        ->check(CLI::Range(1u, 4096u));
    batchCmd->add_flag("--positions", batch.positions, "Also store the peak positions of every phase");
    batchCmd->add_flag("--resume", batch.resume,
                       "Keep the complete rows of an interrupted batch and analyse only what is missing");
    batchCmd->add_flag("--recursive", batch.recursive, "Also take the files of measurements of subdirectories");
    batchCmd->add_option("--peaks", batch.peaks,
                         "Also write the peak table of every measurement, in input order, to PEAKS "
                         "(.csv or .jsonl); the result rows then carry P1_phi..P3_amplitude")
        ->type_name("PEAKS")
        ->check(kPath);
    CLI::Option* batchPrpd = batchCmd->add_option("--prpd", batch.prpd,
                         "Also write the phase-resolved pattern of all measurements to OUT (.npy, .csv, .png or .svg)")
        ->type_name("OUT")
        ->check(kPath);
    AddInteger(*batchCmd, "--angle-bins", batch.angleBins, "Angle bins of the pattern: 360/A degrees (default 72)")
        ->check(CLI::Range(1u, 36000u))
        ->needs(batchPrpd);
    AddInteger(*batchCmd, "--cycles", batch.cycles,
               "Power cycles each recording spans, the reference of the peak angles (default 1)")
        ->check(CLI::Range(1u, std::numeric_limits<uint32_t>::max()));
    AddInputFormatOption(*batchCmd, batch.format, batch.fileFormat);
    AddOpenOptions(*batchCmd, batch.open);
    AddMetadataOption(*batchCmd, batch.open);
    batchCmd->add_option("-o,--output", batch.output, "RESULTS: .jsonl (one JSON object a line) or .csv")
        ->required();
    batchCmd->add_option("INPUT", batch.inputs,
                         "Files of measurements (.npy, .parquet, .h5, .cfg, .cff), directories of them, or .csv "
                         "manifests (measurement,phase1,phase2,phase3)")
        ->required();

    korvane_cli::PrpdOptions prpd;
    CLI::App* prpdCmd = app.add_subcommand(
        "prpd", "Accumulate the phase-resolved pattern (peaks by phase, angle and size) of many measurements");
    prpdCmd->footer("OUT: .npy, a uint64 array of shape (3, A, 256): [phase - 1, angle bin, size + 128];\n"
                    ".csv, the long form phase,angle_from,angle_to,size,count of the non-zero counts;\n"
                    ".png or .svg, the figure: one row per phase, counts as colour on a log scale\n"
                    "(at most 720 angle bins).\n"
                    "Exit status: 0 when every measurement was read, 1 when any failed or for bad input,\n"
                    "2 for usage errors.");
    AddInteger(*prpdCmd, "--angle-bins", prpd.angleBins, "Angle bins of 360/A degrees (default 72: 5 degrees)")
        ->check(CLI::Range(1u, 36000u));
    AddInteger(*prpdCmd, "--cycles", prpd.cycles,
               "Power cycles each recording spans, the reference of the peak angles (default 1)")
        ->check(CLI::Range(1u, std::numeric_limits<uint32_t>::max()));
    AddInteger(*prpdCmd, "--jobs", prpd.jobs, "Worker threads (default: all cores)")
        ->check(CLI::Range(1u, 4096u));
    prpdCmd->add_flag("--recursive", prpd.recursive, "Also take the files of measurements of subdirectories");
    AddInputFormatOption(*prpdCmd, prpd.format, prpd.fileFormat);
    AddOpenOptions(*prpdCmd, prpd.open);
    AddMetadataOption(*prpdCmd, prpd.open);
    prpdCmd->add_option("-o,--output", prpd.output, "OUT: .npy, .csv, .png or .svg")->required()->check(kPath);
    prpdCmd->add_option("INPUT", prpd.inputs,
                        "(3, N) .npy measurements, directories of them, or .csv manifests "
                        "(measurement,phase1,phase2,phase3)")
        ->required();
#ifdef KORVANE_HAVE_SERVICE
    korvane_cli::ServeOptions serve;
    CLI::App* serveCmd = app.add_subcommand(
        "serve", "Monitor assets: store measurements from HTTP and watch folders, serve trend pages and alarms");
    serveCmd->footer("Stops on SIGINT or SIGTERM. Exit status: 0 after a stop, 1 when the store or the address\n"
                     "cannot be used, 2 for usage errors.");
    serveCmd->add_option("--db", serve.db,
                         "The store: PATH or sqlite:PATH (default korvane.db here), or postgresql://...")
        ->type_name("URL")
        ->check(kPath);
    serveCmd->add_option("--listen", serve.listen, "Address and port (default 127.0.0.1:8080)")->type_name("ADDR:PORT");
    serveCmd->add_option("--watch", serve.watch, "A folder of asset folders: DIR/ASSET/*.npy, .cfg, .h5 ... (repeatable)")
        ->type_name("DIR")
        ->check(kPath);
    serveCmd->add_option("--alarms", serve.alarms, "Alarm rules, a JSON file")->type_name("FILE")->check(kPath);
    serveCmd->add_option("--token-file", serve.tokenFile, "The bearer token every write needs")
        ->type_name("F")
        ->check(kPath);
    serveCmd->add_option("--move-done", serve.moveDone, "Move stored watch-folder files to DIR/ASSET/")
        ->type_name("DIR")
        ->check(kPath);
    serveCmd->add_option("--on-alarm", serve.onAlarm, "Run CMD for each new alarm, its JSON on standard input")
        ->type_name("CMD");
    AddInteger(*serveCmd, "--jobs", serve.jobs, "Classification threads (default: all cores)")
        ->check(CLI::Range(1u, 4096u));
    AddInteger(*serveCmd, "--max-body", serve.maxBody, "Largest request body or file in bytes (default 64 MiB)")
        ->check(CLI::Range(size_t{1}, size_t{1} << 32));
    AddInteger(*serveCmd, "--cycles", serve.cycles,
               "Power cycles a measurement spans, for peak angles (default 1; a POST may give cycles=)")
        ->check(CLI::Range(1u, 4294967295u));

    korvane_cli::IngestOptions ingest;
    CLI::App* ingestCmd = app.add_subcommand("ingest", "Store measurement files of one asset, on all cores");
    ingestCmd->footer("Exit status: 0 when every input was stored with a result, 1 when any failed or for bad\n"
                      "input, 2 for usage errors.");
    ingestCmd->add_option("--db", ingest.db,
                          "The store: PATH or sqlite:PATH (default korvane.db here), or postgresql://...")
        ->type_name("URL")
        ->check(kPath);
    ingestCmd->add_option("--asset", ingest.asset, "The asset: 1-128 of A-Z a-z 0-9 . _ -")->required();
    AddInteger(*ingestCmd, "--jobs", ingest.jobs, "Worker threads (default: all cores)")->check(CLI::Range(1u, 4096u));
    AddInteger(*ingestCmd, "--cycles", ingest.cycles, "Power cycles a measurement spans, for peak angles (default 1)")
        ->check(CLI::Range(1u, 4294967295u));
    ingestCmd->add_option("INPUT", ingest.inputs, "Files of one measurement (.npy, .cfg, .cff, .h5), or directories of them")
        ->required()
        ->check(kPath);
#endif
    korvane_cli::ConvertOptions convert;
    CLI::App* convertCmd = app.add_subcommand(
        "convert", "Write measurements as (3, N) .npy files, one HDF5 archive or COMTRADE records");
    convertCmd->footer("Exit status: 0 when every measurement was written, 1 when any could not be read or for\n"
                       "bad input (an archive is then not written at all), 2 for usage errors.");
    convertCmd->add_option("-o,--output", convert.output,
                           "OUT.h5 (or .hdf5): one archive; otherwise a directory of .npy files, or of "
                           "records with --to comtrade; created as needed")
        ->required()
        ->check(kPath);
    convertCmd->add_option("--to", convert.to, "Output format (default: hdf5 for OUT.h5, else npy)")
        ->check(CLI::IsMember({"npy", "hdf5", "comtrade"}));
    AddMetadataOption(*convertCmd, convert.open);
    convertCmd->add_option("--results", convert.results,
                           "The .jsonl rows of korvane batch for the same inputs, stored in the archive")
        ->check(kPath);
    AddHertz(*convertCmd, "--rate", convert.rate, "COMTRADE: samples per second (default 40000000)");
    AddHertz(*convertCmd, "--frequency", convert.frequency, "COMTRADE: line frequency (default 50)");
    convertCmd->add_flag("--recursive", convert.recursive, "Also take the files of subdirectories");
    AddInputFormatOption(*convertCmd, convert.format, convert.fileFormat);
    AddOpenOptions(*convertCmd, convert.open);
    convertCmd->add_option("INPUT", convert.inputs,
                           "Files of measurements (.npy, .parquet, .h5, .cfg, .cff), directories of them, or "
                           ".csv manifests")
        ->required()
        ->check(kPath);

    korvane_cli::EvaluateOptions evaluate;
    CLI::App* evaluateCmd = app.add_subcommand(
        "evaluate", "Score a batch's results against labels: confusion matrices, MCC and a threshold sweep");
    evaluateCmd->add_option_function<std::string>(
        "--threshold",
        [&evaluate](const std::string& text) {
            double v = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
            if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v)) {
                throw CLI::ValidationError("--threshold", "'" + text + "' is not a number");
            }
            evaluate.threshold = v;
        },
        "Positive when the result is at least T (default: the threshold of the best MCC)")
        ->type_name("T");
    evaluateCmd->add_flag("--json", evaluate.json, "Print one JSON document");
    evaluateCmd->add_option("--labels", evaluate.labels,
                            "META.csv (signal_id,id_measurement,phase,target) or a measurement,label CSV")
        ->required()
        ->check(kPath);
    evaluateCmd->add_option("RESULTS", evaluate.results, "The .jsonl or .csv of korvane batch")
        ->required()
        ->check(kPath);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {  // --help, --version
            std::ostringstream out;
            std::ostringstream err;
            const int status = app.exit(e, out, err);
            korvane_cli::WriteStandardOutput(out.str());
            try {
                korvane_cli::FinishStandardOutput();
            } catch (const Korvane::io::InputError& error) {
                return BadInput(error.File(), error.what());
            }
            return status;
        }
        std::fprintf(stderr, "korvane: error: %s\nRun 'korvane --help' for more information.\n",
                     Printable(e.what(), 1024).c_str());
        return kExitUsage;
    }

    try {
        int status = 0;
        if (*classifyCmd) {
            status = korvane_cli::RunClassify(classify);
        } else if (*pulsesCmd) {
            status = korvane_cli::RunPulses(pulses);
        } else if (*distancesCmd) {
            status = korvane_cli::RunDistances(distances);
        } else if (*filterCmd) {
            status = korvane_cli::RunFilter(filter);
        } else if (*spectrumCmd) {
            status = korvane_cli::RunSpectrum(spectrum);
        } else if (*batchCmd) {
            status = korvane_cli::RunBatch(batch);
        } else if (*prpdCmd) {
            status = korvane_cli::RunPrpd(prpd);
#ifdef KORVANE_HAVE_SERVICE
        } else if (*serveCmd) {
            status = korvane_cli::RunServe(serve);
        } else if (*ingestCmd) {
            status = korvane_cli::RunIngest(ingest);
#endif
        } else if (*convertCmd) {
            status = korvane_cli::RunConvert(convert);
        } else if (*evaluateCmd) {
            status = korvane_cli::RunEvaluate(evaluate);
        } else {
            status = korvane_cli::RunDemo(demo);
        }
        korvane_cli::FinishStandardOutput();
        return status;
    } catch (const korvane_cli::UsageError& e) {
        Error(Printable(e.what(), 1024), kExitUsage);
        std::fprintf(stderr, "Run 'korvane --help' for more information.\n");
        return kExitUsage;
    } catch (const Korvane::io::InputError& e) {
        return BadInput(e.File(), e.what());
    } catch (const std::bad_alloc&) {
        return BadInput("-", "not enough memory");
    } catch (const std::exception& e) {
        return BadInput("-", e.what());
    }
}
