// korvane._korvane: the compiled half of the Python package.
//
// Thin functions over the Korvane and OrvFFT libraries and the korvane tool's
// file readers. The pure-Python layer (korvane/_core.py) checks and normalises
// the arguments and builds the result objects; the functions here check again
// what memory safety depends on (dtype, contiguity, lengths), release the GIL
// for every computation and every file read, and collect the libraries' text
// through a text sink on the calling thread, so that nothing reaches standard
// output and concurrent calls never share anything.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Korvane.h"
#include "OrvFFT.h"
#include "formats.h"
#include "io.h"

namespace py = pybind11;

namespace {

using Int8Array = py::array_t<int8_t, py::array::c_style>;

// Collects the library's lines of one call.
struct CollectText : Korvane::TextSink {
    std::string text;
    void Write(std::string_view line) override { text.append(line); }
};

// Library text as a Python str. The text is ASCII except for a locale's
// decimal separator; bytes that are not UTF-8 survive as surrogate escapes,
// so text.encode("utf-8", "surrogateescape") gives back the exact bytes.
py::str TextObject(const std::string& text)
{
    PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()),
                                       "surrogateescape");
    if (s == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(s);
}

// A 1-D numpy array that takes over `values` without copying them.
template <typename T>
py::array_t<T> ArrayOf(std::vector<T>&& values)
{
    auto* owned = new std::vector<T>(std::move(values));
    py::capsule release(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
    return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), release);
}

// Library calls want a valid pointer even for zero samples.
const int8_t* SamplesOf(const Int8Array& a)
{
    static const int8_t kNone = 0;
    return a.size() == 0 ? &kNone : a.data();
}

const int8_t* SamplesOf(const std::vector<int8_t>& v)
{
    static const int8_t kNone = 0;
    return v.empty() ? &kNone : v.data();
}

void RequireOneDimension(const Int8Array& a, const char* what)
{
    if (a.ndim() != 1) {
        throw py::value_error(std::string(what) + " must be one-dimensional, got " +
                              std::to_string(a.ndim()) + " dimensions");
    }
}

// ---------------------------------------------------------------------------
// Three-phase classification

struct Classified {
    float result = 0.0f;
    std::array<Korvane::FeatureVector_c3p, 3> features;
    std::array<Korvane::SignalStat, 3> stats;
    std::array<std::vector<int32_t>, 3> positions;
    std::string text;
};

// Runs the managed classification, as `korvane classify` does. No GIL needed.
void RunClassification(const int8_t* p1, const int8_t* p2, const int8_t* p3, uint32_t n,
                       bool positions, Classified& c)
{
    CollectText sink;
    {
        Korvane::ScopedTextSink guard(sink);
        c.result = Korvane::PeakClassifier::ClassifySignal_3Phases(
            p1, p2, p3, n, std::span(c.features), std::span(c.stats), c.positions[0],
            c.positions[1], c.positions[2], positions);
    }
    c.text = std::move(sink.text);
}

py::tuple FeatureTuple(const Korvane::FeatureVector_c3p& fv)
{
    return py::make_tuple(fv.N_C, fv.N_F, fv.N_p, fv.N_n, fv.N_pp, fv.N_pn, fv.N_np, fv.N_nn,
                          static_cast<double>(fv.AvgAbsSize));
}

py::tuple StatTuple(const Korvane::SignalStat& s)
{
    return py::make_tuple(s.scatteringValue, s.maxAvgFrameValue, s.minAvgFrameValue,
                          s.signalValuePi4, s.signalValue54Pi, s.minPeakSizeAbsThreshold,
                          s.maxPeakSizeAbsThreshold, s.highPeakCount, s.longIntervalCount,
                          s.symmetricPeakCount, s.needlePeakCount, s.faultPeakCount,
                          s.candidatePeakCount, s.peakWithReactionCount_P,
                          s.peakWithReactionCount_N, s.N_psr_01, s.N_psr_12, s.N_spr_12,
                          s.N_spr_23);
}

// (result, (features x3), (stats x3), (positions x3), text)
py::tuple ClassifiedTuple(Classified& c)
{
    return py::make_tuple(
        static_cast<double>(c.result),
        py::make_tuple(FeatureTuple(c.features[0]), FeatureTuple(c.features[1]),
                       FeatureTuple(c.features[2])),
        py::make_tuple(StatTuple(c.stats[0]), StatTuple(c.stats[1]), StatTuple(c.stats[2])),
        py::make_tuple(ArrayOf(std::move(c.positions[0])), ArrayOf(std::move(c.positions[1])),
                       ArrayOf(std::move(c.positions[2]))),
        TextObject(c.text));
}

py::tuple Classify(const Int8Array& p1, const Int8Array& p2, const Int8Array& p3, bool positions)
{
    const Int8Array* phases[3] = {&p1, &p2, &p3};
    for (int p = 0; p < 3; ++p) {
        RequireOneDimension(*phases[p], "each phase");
    }
    const py::ssize_t n = p1.size();
    for (int p = 1; p < 3; ++p) {
        if (phases[p]->size() != n) {
            throw py::value_error("phase " + std::to_string(p + 1) + " has " +
                                  std::to_string(phases[p]->size()) + " samples, but phase 1 has " +
                                  std::to_string(n));
        }
    }
    if (static_cast<uint64_t>(n) > std::numeric_limits<uint32_t>::max()) {
        throw py::value_error("more than 4294967295 samples per phase");
    }
    Classified c;
    {
        py::gil_scoped_release unlocked;
        RunClassification(SamplesOf(p1), SamplesOf(p2), SamplesOf(p3), static_cast<uint32_t>(n),
                          positions, c);
    }
    return ClassifiedTuple(c);
}

// ---------------------------------------------------------------------------
// Files

// A file problem the tool would report as "korvane: error: FILE: PROBLEM".
// `error` is the errno behind a file that could not be opened, 0 otherwise.
struct FileFailure {
    std::string message;  // "FILE: PROBLEM"
    std::string file;
    int error = 0;
    bool format = false;  // the contents were at fault
};

// The errno of opening `path` for reading, EISDIR for a directory, 0 if it
// opens as a file: which OSError subclass a file that could not be read gets.
int OpenError(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    struct stat st {};
    const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    return directory ? EISDIR : 0;
}

FileFailure FailureOf(const korvane_cli::InputError& e, bool format)
{
    FileFailure f;
    f.file = e.File();
    f.message = e.File() + ": " + e.what();
    f.format = format;
    if (!format) {
        f.error = OpenError(e.File());
    }
    return f;
}

// Raises the Python exception for `f`: FormatError (a ValueError) for bad
// contents, the OSError subclass of the errno (FileNotFoundError,
// PermissionError, IsADirectoryError, ...) for a file that cannot be read.
[[noreturn]] void RaiseFailure(const FileFailure& f, const py::object& formatError)
{
    if (f.format) {
        PyErr_SetString(formatError.ptr(), f.message.c_str());
    } else if (f.error != 0) {
        py::object filename = py::str(f.file);
        PyErr_SetObject(PyExc_OSError,
                        py::make_tuple(f.error, std::strerror(f.error), filename).ptr());
    } else {
        PyErr_SetString(PyExc_OSError, f.message.c_str());
    }
    throw py::error_already_set();
}

struct Loaded {
    std::vector<int8_t> signal;
    std::array<std::vector<int8_t>, 3> phases;  // when `measurement`
    bool measurement = false;
};

// Reads `path` like the tool: by `format` (or the extension), a one-signal
// file or, for .npy, a (3, N) measurement or a 1-D signal. No GIL needed.
std::optional<FileFailure> ReadInto(const std::string& path, korvane_cli::Format format, Loaded& out)
{
    using namespace korvane_cli;
    std::string bytes;
    try {
        bytes = ReadFile(path);
    } catch (const InputError& e) {
        return FailureOf(e, false);
    }
    try {
        switch (format) {
        case Format::Npy:
            try {
                out.phases = ParseNpyMeasurement(bytes);
                out.measurement = true;
            } catch (const FormatError&) {
                // A 1-D file is a signal; for anything else the
                // measurement's complaint is the one that fits.
                try {
                    out.signal = ParseNpySignal(bytes);
                    return std::nullopt;
                } catch (const FormatError&) {
                }
                throw;
            }
            break;
        case Format::Csv:
            out.signal = ParseCsvSignal(bytes);
            break;
        case Format::Raw:
            out.signal.assign(bytes.begin(), bytes.end());
            break;
        }
    } catch (const FormatError& e) {
        return FailureOf(InputError(path, e.what()), true);
    }
    return std::nullopt;
}

korvane_cli::Format ParseFormat(const std::optional<std::string>& format, const std::string& path)
{
    if (!format) {
        return korvane_cli::FormatOfPath(path);
    }
    if (*format == "npy") {
        return korvane_cli::Format::Npy;
    }
    if (*format == "csv") {
        return korvane_cli::Format::Csv;
    }
    if (*format == "raw") {
        return korvane_cli::Format::Raw;
    }
    throw py::value_error("format must be 'npy', 'csv', 'raw' or None, not '" + *format + "'");
}

py::array Load(const std::string& path, const std::optional<std::string>& format,
               const py::object& formatError)
{
    const korvane_cli::Format f = ParseFormat(format, path);
    Loaded loaded;
    std::optional<FileFailure> failure;
    {
        py::gil_scoped_release unlocked;
        failure = ReadInto(path, f, loaded);
    }
    if (failure) {
        RaiseFailure(*failure, formatError);
    }
    if (!loaded.measurement) {
        return ArrayOf(std::move(loaded.signal));
    }
    const auto n = static_cast<py::ssize_t>(loaded.phases[0].size());
    Int8Array rows({py::ssize_t{3}, n});
    int8_t* data = rows.mutable_data();
    {
        py::gil_scoped_release unlocked;
        for (size_t p = 0; p < 3; ++p) {
            if (n > 0) {
                std::memcpy(data + p * static_cast<size_t>(n), loaded.phases[p].data(),
                            static_cast<size_t>(n));
            }
        }
    }
    return rows;
}

// One measurement of a batch: a (3, N) .npy file, or three one-phase files
// read by `format` or their extensions, classified as `korvane classify` does. Returns
// the classification tuple, or the problem as "FILE: PROBLEM". No exception
// for bad files: a batch records them and goes on.
py::object ClassifyItem(const std::vector<std::string>& sources, bool positions,
                       const std::optional<std::string>& format)
{
    if (sources.size() != 1 && sources.size() != 3) {
        throw py::value_error("a measurement is one (3, N) .npy file or three phase files");
    }
    // The phase files' format: by `format` or by each one's extension.
    std::array<korvane_cli::Format, 3> formats{};
    if (sources.size() == 3) {
        for (size_t p = 0; p < 3; ++p) {
            formats[p] = ParseFormat(format, sources[p]);
        }
    }
    Classified c;
    std::optional<std::string> problem;
    {
        py::gil_scoped_release unlocked;
        // Read as `korvane batch` reads a measurement.
        std::array<std::vector<int8_t>, 3> phases;
        try {
            if (sources.size() == 1) {
                phases = korvane_cli::ReadMeasurement(sources[0]);
            } else {
                for (size_t p = 0; p < 3; ++p) {
                    phases[p] = korvane_cli::ReadSignal(sources[p], formats[p]);
                }
                for (size_t p = 1; p < 3; ++p) {
                    if (phases[p].size() != phases[0].size()) {
                        throw korvane_cli::InputError(
                            sources[p], std::to_string(phases[p].size()) + " samples, but " +
                                            sources[0] + " has " + std::to_string(phases[0].size()));
                    }
                }
            }
            if (phases[0].size() > std::numeric_limits<uint32_t>::max()) {
                throw korvane_cli::InputError(sources[0], "more than 4294967295 samples per phase");
            }
        } catch (const korvane_cli::InputError& e) {
            problem = e.File() + ": " + e.what();
        }
        if (!problem) {
            RunClassification(SamplesOf(phases[0]), SamplesOf(phases[1]), SamplesOf(phases[2]),
                              static_cast<uint32_t>(phases[0].size()), positions, c);
        }
    }
    if (problem) {
        return py::str(*problem);
    }
    return ClassifiedTuple(c);
}

// ---------------------------------------------------------------------------
// Pulses and distances

struct PulseRow {
    int32_t order;
    int16_t max_size;
    int16_t min_size;
    int32_t distance;
    int8_t half_wave;
    int16_t avg_frame_value;
    int16_t avg_diff_value_abs;
    int16_t interval_length;
    int16_t min_avg_frame_value;
    int16_t max_avg_frame_value;
};

py::tuple Pulses(const Int8Array& signal)
{
    RequireOneDimension(signal, "the signal");
    if (signal.size() > std::numeric_limits<int32_t>::max()) {
        throw py::value_error("more than 2147483647 samples");
    }
    std::vector<Korvane::PeakRecord> peaks;
    bool fault = false;
    CollectText sink;
    {
        py::gil_scoped_release unlocked;
        Korvane::ScopedTextSink guard(sink);
        fault = Korvane::PeakClassifier::ClassifySignalPl(
            SamplesOf(signal), static_cast<int32_t>(signal.size()), peaks);
    }
    py::array_t<PulseRow> rows(static_cast<py::ssize_t>(peaks.size()));
    PulseRow* out = rows.mutable_data();
    for (size_t i = 0; i < peaks.size(); ++i) {
        const Korvane::PeakRecord& r = peaks[i];
        out[i] = PulseRow{r.GetOrder(),          r.GetMaxSize(),          r.GetMinSize(),
                          r.GetDistance(),       r.GetHalfWave(),         r.GetAvgValue(),
                          r.GetAvgDiffValueAbs(), r.GetIntervalLength(),  r.GetMinAvgFrameValue(),
                          r.GetMaxAvgFrameValue()};
    }
    return py::make_tuple(fault, rows, TextObject(sink.text));
}

using Int32Array = py::array_t<int32_t, py::array::c_style>;
using Int16Array = py::array_t<int16_t, py::array::c_style>;

py::tuple DistanceHistogram(const Int32Array& orders, const Int16Array& sizes)
{
    if (orders.ndim() != 1 || sizes.ndim() != 1 || orders.size() != sizes.size()) {
        throw py::value_error("orders and sizes must be one-dimensional and of equal length");
    }
    const int32_t* o = orders.data();
    const int16_t* s = sizes.data();
    const auto n = static_cast<size_t>(orders.size());
    int32_t nMidRangeDist = 0;
    int32_t nFarDist = 0;
    float avgAbsSize = 0.0f;
    uint32_t nearPeaks = 0;
    float nearPeakRatio = 0.0f;
    std::array<int32_t, 10> bins{};
    CollectText sink;
    {
        py::gil_scoped_release unlocked;
        // The same records `korvane distances` makes of a peak file.
        std::vector<Korvane::PeakRecord> records;
        records.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            records.emplace_back(int16_t{0}, s[i], int32_t{0}, int8_t{0}, o[i], int16_t{0},
                                 int16_t{0});
        }
        auto list = std::make_unique<Korvane::cPeakList>();
        Korvane::PeakExtractor::ConvertPeakLists(*list, records);
        Korvane::cPeakClassifier classifier;
        Korvane::ScopedTextSink guard(sink);
        classifier.BuildPeakDistHistogram(list.get(), nMidRangeDist, nFarDist, avgAbsSize,
                                          nearPeaks, nearPeakRatio, true);
        for (int32_t range = 0; range < 10; ++range) {
            bins[static_cast<size_t>(range)] = classifier.GetBin(range);
        }
    }
    py::array_t<int32_t> binArray(10);
    std::memcpy(binArray.mutable_data(), bins.data(), sizeof bins);
    return py::make_tuple(binArray, nMidRangeDist, nFarDist, static_cast<double>(avgAbsSize),
                          nearPeaks, static_cast<double>(nearPeakRatio), TextObject(sink.text));
}

// ---------------------------------------------------------------------------
// OrvFFT

void FilterFrequencies(const Int8Array& signal, Int8Array& out, int32_t from, int32_t to)
{
    RequireOneDimension(signal, "the signal");
    RequireOneDimension(out, "out");
    if (out.size() != signal.size()) {
        throw py::value_error("out has " + std::to_string(out.size()) + " samples, the signal " +
                              std::to_string(signal.size()));
    }
    if (!out.writeable()) {
        throw py::value_error("out is read-only");
    }
    if (static_cast<uint64_t>(signal.size()) > std::numeric_limits<uint32_t>::max()) {
        throw py::value_error("more than 4294967295 samples");
    }
    const auto n = static_cast<uint32_t>(signal.size());
    const int8_t* in = SamplesOf(signal);
    int8_t* dst = n == 0 ? nullptr : out.mutable_data();
    static int8_t none = 0;
    {
        py::gil_scoped_release unlocked;
        // The filter reads its whole input before it writes: out may be signal.
        OrvFFT::OrvFFT::FilterFrequencies(n, in, dst == nullptr ? &none : dst, from, to);
    }
}

void TestSpectrum(Int8Array& out)
{
    RequireOneDimension(out, "out");
    if (static_cast<uint64_t>(out.size()) > std::numeric_limits<uint32_t>::max()) {
        throw py::value_error("length above 4294967295");
    }
    const auto n = static_cast<uint32_t>(out.size());
    static int8_t none = 0;
    int8_t* dst = n == 0 ? &none : out.mutable_data();
    py::gil_scoped_release unlocked;
    OrvFFT::OrvFFT::Test(n, dst);
}

}  // namespace

PYBIND11_MODULE(_korvane, m)
{
    m.doc() = "Compiled core of the korvane package; use the functions of korvane instead.";

    PYBIND11_NUMPY_DTYPE(PulseRow, order, max_size, min_size, distance, half_wave,
                         avg_frame_value, avg_diff_value_abs, interval_length,
                         min_avg_frame_value, max_avg_frame_value);
    m.attr("pulse_dtype") = py::dtype::of<PulseRow>();

    static py::exception<korvane_cli::FormatError> formatError(m, "FormatError", PyExc_ValueError);
    m.attr("FormatError").attr("__doc__") =
        "Malformed file contents: what korvane reports as 'FILE: PROBLEM'. A ValueError.";
    m.attr("FormatError").attr("__module__") = "korvane";
    py::object formatErrorType = m.attr("FormatError");

    m.def("classify", &Classify, py::arg("phase1").noconvert(), py::arg("phase2").noconvert(),
          py::arg("phase3").noconvert(), py::arg("positions"));
    m.def("classify_item", &ClassifyItem, py::arg("sources"), py::arg("positions"),
          py::arg("format"));
    m.def(
        "load",
        [formatErrorType](const std::string& path, const std::optional<std::string>& format) {
            return Load(path, format, formatErrorType);
        },
        py::arg("path"), py::arg("format"));
    m.def("pulses", &Pulses, py::arg("signal").noconvert());
    m.def("distance_histogram", &DistanceHistogram, py::arg("orders").noconvert(),
          py::arg("sizes").noconvert());
    m.def("filter_frequencies", &FilterFrequencies, py::arg("signal").noconvert(),
          py::arg("out").noconvert(), py::arg("from_bin"), py::arg("to_bin"));
    m.def("test_spectrum", &TestSpectrum, py::arg("out").noconvert());
}
