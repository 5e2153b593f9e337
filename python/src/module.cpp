// korvane._korvane: the compiled half of the Python package.
//
// Thin functions over the Korvane and OrvFFT libraries and the io library
// (readers, input expansion, the classification of a measurement). The pure-Python layer (korvane/_core.py) checks and normalises
// the arguments and builds the result objects; the functions here check again
// what memory safety depends on (dtype, contiguity, lengths), release the GIL
// for every computation and every file read, and collect the libraries' text
// through a text sink on the calling thread, so that nothing reaches standard
// output and concurrent calls never share anything. File reads that wait for
// a stream (a FIFO without a writer) stay interruptible: Ctrl-C raises
// KeyboardInterrupt, with no signal handler of our own.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <tuple>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Korvane.h"
#include "OrvFFT.h"
#include "classification.h"
#include "demo_measurement.h"
#include "error.h"
#include "evaluate.h"
#include "file_readers.h"
#include "formats.h"
#include "inputs.h"
#include "measurement_formats.h"
#include "npy_file.h"
#include "phase_fields.h"
#include "prpd.h"
#include "read_check.h"
#include "result_rows.h"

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
    return Korvane::io::SamplesOf(std::span<const int8_t>(a.data(), static_cast<size_t>(a.size())));
}

// The same for an array the library writes; an empty one is not touched.
int8_t* MutableSamplesOf(Int8Array& a)
{
    return a.size() == 0 ? Korvane::io::SamplesOf(std::span<int8_t>()) : a.mutable_data();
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

using Korvane::io::Classified;

// The classification with the library's text collected, on the calling
// thread. No GIL needed.
Classified RunClassification(const Korvane::io::PhaseViews& phases, bool positions, std::string& text)
{
    CollectText sink;
    Classified c;
    {
        Korvane::ScopedTextSink guard(sink);
        c = Korvane::io::ClassifyPhases(phases, positions);
    }
    text = std::move(sink.text);
    return c;
}

// The attributes of korvane.SignalStat, in the order of
// KORVANE_SIGNAL_STAT_FIELDS (record_fields.h); a new field there fails the
// static_assert below until it is named here.
constexpr const char* kStatNames[] = {
    "scattering_value", "max_avg_frame_value", "min_avg_frame_value", "signal_value_pi4",
    "signal_value_54pi", "min_peak_size_abs_threshold", "max_peak_size_abs_threshold",
    "high_peak_count", "long_interval_count", "symmetric_peak_count", "needle_peak_count",
    "fault_peak_count", "candidate_peak_count", "peak_with_reaction_count_p",
    "peak_with_reaction_count_n", "n_psr_01", "n_psr_12", "n_spr_12", "n_spr_23"};
static_assert(std::size(kStatNames) == std::size(Korvane::fields::kSignalStat));

py::dict StatDict(const Korvane::SignalStat& s)
{
    py::dict d;
    size_t k = 0;
#define KORVANE_STAT_ITEM(nativeDefault, type, name, meaning) d[kStatNames[k++]] = s.name;
    KORVANE_SIGNAL_STAT_FIELDS(KORVANE_STAT_ITEM)
#undef KORVANE_STAT_ITEM
    return d;
}

// One phase's features by the names of korvane.PhaseFeatures, from the
// io library's table.
py::dict FeatureDict(const Korvane::FeatureVector_c3p& fv)
{
    py::dict d;
    for (const Korvane::io::PhaseField& field : Korvane::io::kPhaseFields) {
        const py::str key(field.pythonName.data(), field.pythonName.size());
        if (field.IsCount()) {
            d[key] = fv.*field.count;
        } else {
            d[key] = static_cast<double>(fv.*field.value);
        }
    }
    return d;
}

// {"result", "features": [3 dicts], "stats": [3 dicts], "positions": (3 arrays), "text"}
py::dict ClassifiedDict(Classified& c, const std::string& text)
{
    py::dict d;
    d["result"] = static_cast<double>(c.result);
    d["features"] = py::make_tuple(FeatureDict(c.features[0]), FeatureDict(c.features[1]),
                                   FeatureDict(c.features[2]));
    d["stats"] = py::make_tuple(StatDict(c.stats[0]), StatDict(c.stats[1]), StatDict(c.stats[2]));
    d["positions"] = py::make_tuple(ArrayOf(std::move(c.positions[0])), ArrayOf(std::move(c.positions[1])),
                                    ArrayOf(std::move(c.positions[2])));
    d["text"] = TextObject(text);
    return d;
}

py::dict Classify(const Int8Array& p1, const Int8Array& p2, const Int8Array& p3, bool positions)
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
    const auto view = [](const Int8Array& a) {
        return std::span<const int8_t>(a.data(), static_cast<size_t>(a.size()));
    };
    Classified c;
    std::string text;
    {
        py::gil_scoped_release unlocked;
        c = RunClassification({view(p1), view(p2), view(p3)}, positions, text);
    }
    return ClassifiedDict(c, text);
}

// ---------------------------------------------------------------------------
// Phase-resolved classification

// A row of the peak table as numpy sees it (korvane's peak dtype).
struct PeakRow {
    uint8_t phase;
    int32_t position;
    double angle;
    int16_t size;
    uint32_t frame;
    int16_t frame_level;
    int16_t frame_scattering;
    int16_t window_level;
};

// A row of the frame table.
struct FrameRow {
    uint8_t phase;
    uint32_t frame;
    int16_t level;
    int16_t scattering;
    bool used;
};

// The classification with its tables and the text ClassifySignal_3Phases
// writes, on the calling thread. No GIL needed.
Korvane::PhaseResolvedResult RunResolved(const Korvane::io::PhaseViews& phases, bool positions,
                                         uint32_t cycles, std::string& text)
{
    const size_t n = phases[0].size();
    if (phases[1].size() != n || phases[2].size() != n) {
        throw std::invalid_argument("phases of unequal length");
    }
    if (n > std::numeric_limits<uint32_t>::max()) {
        throw std::invalid_argument("more than 4294967295 samples per phase");
    }
    Korvane::PhaseResolvedOptions options;
    options.cycles = cycles;
    options.writeText = true;
    options.positionLines = positions;
    CollectText sink;
    Korvane::PhaseResolvedResult r;
    {
        Korvane::ScopedTextSink guard(sink);
        r = Korvane::PhaseResolved::Classify(Korvane::io::SamplesOf(phases[0]), Korvane::io::SamplesOf(phases[1]),
                                             Korvane::io::SamplesOf(phases[2]), static_cast<uint32_t>(n),
                                             options);
    }
    text = std::move(sink.text);
    return r;
}

py::array PeakArray(const std::vector<Korvane::PhaseResolvedPeak>& peaks)
{
    py::array_t<PeakRow> rows(static_cast<py::ssize_t>(peaks.size()));
    PeakRow* out = rows.mutable_data();
    for (size_t i = 0; i < peaks.size(); ++i) {
        const Korvane::PhaseResolvedPeak& k = peaks[i];
        out[i] = PeakRow{k.phase, k.position, k.angle, k.size, k.frame, k.frameLevel, k.frameScattering,
                         k.windowLevel};
    }
    return rows;
}

py::array FrameArray(const std::vector<Korvane::PhaseResolvedFrame>& frames)
{
    py::array_t<FrameRow> rows(static_cast<py::ssize_t>(frames.size()));
    FrameRow* out = rows.mutable_data();
    for (size_t i = 0; i < frames.size(); ++i) {
        const Korvane::PhaseResolvedFrame& f = frames[i];
        out[i] = FrameRow{f.phase, f.frame, f.level, f.scattering, f.used};
    }
    return rows;
}

// The dict of ClassifiedDict with "peaks", "frames", "phi", "amplitude" and
// "reliable" added. Positions only when asked for, as classify gives them.
py::dict ResolvedDict(Korvane::PhaseResolvedResult& r, bool positions, const std::string& text)
{
    Classified c = Korvane::io::ClassifiedOf(r, positions);
    py::dict d = ClassifiedDict(c, text);
    d["peaks"] = PeakArray(c.peaks);
    d["frames"] = FrameArray(r.frames);
    py::array_t<double> phi(3);
    py::array_t<double> amplitude(3);
    py::array_t<bool> reliable(3);
    for (py::ssize_t p = 0; p < 3; ++p) {
        phi.mutable_data()[p] = r.reference[static_cast<size_t>(p)].phi;
        amplitude.mutable_data()[p] = r.reference[static_cast<size_t>(p)].amplitude;
        reliable.mutable_data()[p] = r.reference[static_cast<size_t>(p)].reliable;
    }
    d["phi"] = phi;
    d["amplitude"] = amplitude;
    d["reliable"] = reliable;
    return d;
}

py::dict ClassifyResolved(const Int8Array& p1, const Int8Array& p2, const Int8Array& p3, bool positions,
                          uint32_t cycles)
{
    const Int8Array* phases[3] = {&p1, &p2, &p3};
    for (int p = 0; p < 3; ++p) {
        RequireOneDimension(*phases[p], "each phase");
    }
    if (p1.size() != p2.size() || p1.size() != p3.size()) {
        throw py::value_error("phases of unequal length");
    }
    if (cycles == 0) {
        throw py::value_error("cycles must be at least 1");
    }
    const auto view = [](const Int8Array& a) {
        return std::span<const int8_t>(a.data(), static_cast<size_t>(a.size()));
    };
    Korvane::PhaseResolvedResult r;
    std::string text;
    {
        py::gil_scoped_release unlocked;
        r = RunResolved({view(p1), view(p2), view(p3)}, positions, cycles, text);
    }
    return ResolvedDict(r, positions, text);
}

using UInt8Array = py::array_t<uint8_t, py::array::c_style>;
using DoubleArray = py::array_t<double, py::array::c_style>;
using Int32ArrayIn = py::array_t<int32_t, py::array::c_style>;

// The (3, angleBins, 256) uint64 counts of the peaks given as three columns,
// binned by the io library's pattern. Every row is checked first.
py::array PrpdCounts(const UInt8Array& phase, const DoubleArray& angle, const Int32ArrayIn& size,
                     uint32_t angleBins)
{
    if (phase.ndim() != 1 || angle.ndim() != 1 || size.ndim() != 1 || phase.size() != angle.size() ||
        phase.size() != size.size()) {
        throw py::value_error("phase, angle and size must be one-dimensional and of equal length");
    }
    Korvane::io::PrpdPattern pattern(angleBins);
    const auto n = static_cast<size_t>(phase.size());
    struct Row {
        uint32_t phase;
        double angle;
        int32_t size;
    };
    std::vector<Row> rows(n);
    for (size_t i = 0; i < n; ++i) {
        rows[i] = Row{phase.data()[i], angle.data()[i], size.data()[i]};
    }
    {
        py::gil_scoped_release unlocked;
        pattern.AddPeaks(rows);
    }
    const std::vector<uint64_t>& counts = pattern.Counts();
    py::array_t<uint64_t> out({py::ssize_t{3}, static_cast<py::ssize_t>(angleBins),
                               static_cast<py::ssize_t>(Korvane::io::PrpdPattern::kSizeBins)});
    std::memcpy(out.mutable_data(), counts.data(), counts.size() * sizeof(uint64_t));
    return out;
}

// Interruptible reads

// Set by the caller to stop the reads of other threads that wait for a
// stream: korvane.classify_files sets it when its caller is interrupted.
struct ReadCancel {
    std::atomic<bool> requested{false};
};

// With the GIL held: whether this is Python's main thread, the one that runs
// the signal handlers.
bool OnMainThread()
{
    const py::module_ threading = py::module_::import("threading");
    return threading.attr("current_thread")().is(threading.attr("main_thread")());
}

// The check of the file reads of one call, made with the GIL released. On the
// main thread it runs Python's signal handlers, so Ctrl-C stops a read that
// waits for a FIFO without a writer (KeyboardInterrupt, or whatever a handler
// raises, kept until Raise()); on any thread a set ReadCancel stops it. Made,
// raised and destroyed with the GIL held.
class PythonReadCheck final : public Korvane::io::ReadCheck {
public:
    explicit PythonReadCheck(std::shared_ptr<ReadCancel> cancel = nullptr)
        : mCancel(std::move(cancel)), mMainThread(OnMainThread()) {}
    ~PythonReadCheck() override
    {
        Py_XDECREF(mType);
        Py_XDECREF(mValue);
        Py_XDECREF(mTrace);
    }
    PythonReadCheck(const PythonReadCheck&) = delete;
    PythonReadCheck& operator=(const PythonReadCheck&) = delete;

    bool Stop() override
    {
        if (mCancel && mCancel->requested.load()) {
            return true;
        }
        if (!mMainThread) {
            return false;
        }
        py::gil_scoped_acquire locked;
        if (PyErr_CheckSignals() == 0) {
            return false;
        }
        PyErr_Fetch(&mType, &mValue, &mTrace);
        return true;
    }

    // Raises what stopped the read: the handler's exception, else
    // KeyboardInterrupt (the caller cancelled).
    [[noreturn]] void Raise()
    {
        if (mType != nullptr) {
            PyErr_Restore(mType, mValue, mTrace);
            mType = mValue = mTrace = nullptr;
        } else {
            PyErr_SetNone(PyExc_KeyboardInterrupt);
        }
        throw py::error_already_set();
    }

private:
    std::shared_ptr<ReadCancel> mCancel;
    bool mMainThread;
    PyObject* mType = nullptr;
    PyObject* mValue = nullptr;
    PyObject* mTrace = nullptr;
};

// Runs `read` with the GIL released and `check` installed for its file reads;
// true when the check stopped a read (then call check.Raise() with the GIL).
template <typename Read>
bool ReadUnlocked(PythonReadCheck& check, Read&& read)
{
    py::gil_scoped_release unlocked;
    Korvane::io::ScopedReadCheck guard(check);
    try {
        read();
        return false;
    } catch (const Korvane::io::ReadInterrupted&) {
        return true;
    }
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
    // Without waiting for the writer of a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return errno;
    }
    struct stat st {};
    const bool directory = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
    ::close(fd);
    return directory ? EISDIR : 0;
}

FileFailure FailureOf(const Korvane::io::InputError& e, bool format)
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
        PyErr_SetObject(formatError.ptr(), TextObject(f.message).ptr());
    } else if (f.error != 0) {
        PyErr_SetObject(PyExc_OSError,
                        py::make_tuple(f.error, std::strerror(f.error), TextObject(f.file)).ptr());
    } else {
        PyErr_SetObject(PyExc_OSError, TextObject(f.message).ptr());
    }
    throw py::error_already_set();
}

// Three 1-based analog channels of a COMTRADE record, when the caller chooses them.
using Channels = std::optional<std::array<int, 3>>;

// The format `format` names (a ValueError listing the names for one no
// format has); without it, none: the extensions choose.
Korvane::io::InputFormat ChosenFormat(const std::optional<std::string>& format)
{
    if (!format) {
        return {};
    }
    try {
        return Korvane::io::InputFormatNamed(*format);
    } catch (const std::invalid_argument& e) {
        throw py::value_error(e.what());
    }
}

// The one measurement of a file of measurements other than .npy (an HDF5
// dataset, a COMTRADE record) as (3, N); a file of several is a ValueError
// that names the first of them.
py::array LoadOneMeasurement(const Korvane::io::MeasurementFormat& measurementFormat, const std::string& path,
                             const Korvane::io::OpenOptions& options, const py::object& formatError)
{
    Korvane::io::PhaseBuffers buffers;
    Korvane::io::PhaseViews phases;
    std::optional<FileFailure> failure;
    std::optional<std::string> many;
    {
        py::gil_scoped_release unlocked;
        try {
            const auto file = measurementFormat.open(path, options);
            if (file->Count() == 1) {
                phases = file->Read(0, buffers);
            } else {
                many = path + " holds " + std::to_string(file->Count()) + " measurements" +
                       (file->Count() > 0 ? "; name one, as " + file->Name(0) : std::string());
            }
        } catch (const Korvane::io::InputError& e) {
            failure = FailureOf(e, e.Contents());
        }
    }
    if (failure) {
        RaiseFailure(*failure, formatError);
    }
    if (many) {
        throw py::value_error(*many);
    }
    const auto n = static_cast<py::ssize_t>(phases[0].size());
    Int8Array rows({py::ssize_t{3}, n});
    int8_t* data = rows.mutable_data();
    for (size_t p = 0; p < 3; ++p) {
        std::copy(phases[p].begin(), phases[p].end(), data + p * static_cast<size_t>(n));
    }
    return rows;
}

// Reads `path` like the tool, with its limit of 4294967295 samples per row:
// by `format` (or the extension) a one-signal file or, for .npy, a (3, N)
// measurement or a 1-D signal, read straight into the returned array.
py::array Load(const std::string& path, const std::optional<std::string>& format, const Channels& channels,
               const py::object& formatError)
{
    const Korvane::io::InputFormat chosen = ChosenFormat(format);
    const Korvane::io::MeasurementFormat* measurementFormat =
        format ? chosen.file : Korvane::io::FindMeasurementFormat(path);
    if (measurementFormat != nullptr && measurementFormat->open != Korvane::io::OpenNpyFile) {
        Korvane::io::OpenOptions options;
        options.channels = channels;
        return LoadOneMeasurement(*measurementFormat, path, options, formatError);
    }
    const Korvane::io::Format f = chosen.signal ? *chosen.signal : Korvane::io::FormatOfPath(path);
    constexpr uint64_t kMaxSamples = std::numeric_limits<uint32_t>::max();
    py::object array;  // made with the GIL held, released with it
    std::vector<int8_t> signal;
    std::optional<FileFailure> failure;
    PythonReadCheck check;
    const bool interrupted = ReadUnlocked(check, [&] {
        try {
            if (f == Korvane::io::Format::Npy) {
                Korvane::io::ReadNpyArray(path, kMaxSamples, [&](size_t rows, size_t perRow) {
                    py::gil_scoped_acquire locked;
                    const auto n = static_cast<py::ssize_t>(perRow);
                    Int8Array a = rows == 3 ? Int8Array({py::ssize_t{3}, n}) : Int8Array(n);
                    array = a;
                    return std::span<int8_t>(a.size() == 0 ? nullptr : a.mutable_data(), rows * perRow);
                });
            } else {
                signal = Korvane::io::ReadSignal(path, f, kMaxSamples);
            }
        } catch (const Korvane::io::InputError& e) {
            failure = FailureOf(e, e.Contents());
        }
    });
    if (interrupted || failure) {
        array = py::object();
    }
    if (interrupted) {
        check.Raise();
    }
    if (failure) {
        RaiseFailure(*failure, formatError);
    }
    if (f == Korvane::io::Format::Npy) {
        return py::reinterpret_borrow<py::array>(array);
    }
    return ArrayOf(std::move(signal));
}

// The item of a batch that `sources` and `index` name: one file of
// measurements (measurement `index` of it, in `format` or by its extension)
// or three phase files.
Korvane::io::BatchItem ItemOf(const std::vector<std::string>& sources, size_t index,
                              const Korvane::io::MeasurementFormat* format)
{
    if (sources.size() != 1 && sources.size() != 3) {
        throw py::value_error("a measurement is one file of measurements or three phase files");
    }
    Korvane::io::BatchItem item;
    item.files = sources;
    item.index = index;
    item.format = sources.size() == 1 ? format : nullptr;
    return item;
}

// Files of several measurements (Parquet) stay open between the calls that
// read them, a few at a time, so that a batch decodes a footer and its
// metadata once rather than once per measurement.
std::shared_ptr<const Korvane::io::MeasurementFile> OpenedFile(const std::string& path,
                                                               const Korvane::io::OpenOptions& options,
                                                               const Korvane::io::MeasurementFormat* format)
{
    using Key = std::tuple<std::string, std::optional<std::string>, const Korvane::io::MeasurementFormat*>;
    static std::mutex mutex;
    static std::vector<std::pair<Key, std::shared_ptr<const Korvane::io::MeasurementFile>>> cache;
    constexpr size_t kKept = 4;
    const std::lock_guard<std::mutex> lock(mutex);
    const Key key{path, options.metadata, format};
    for (size_t i = 0; i < cache.size(); ++i) {
        if (cache[i].first == key) {
            auto hit = cache[i];
            cache.erase(cache.begin() + static_cast<std::ptrdiff_t>(i));
            cache.push_back(hit);
            return hit.second;
        }
    }
    std::shared_ptr<const Korvane::io::MeasurementFile> file = Korvane::io::OpenMeasurementFile(path, options, format);
    cache.emplace_back(key, file);
    if (cache.size() > kKept) {
        cache.erase(cache.begin());
    }
    return file;
}

// A file of several measurements is read through its opened file.
void AttachOpened(Korvane::io::BatchItem& item, const Korvane::io::OpenOptions& options)
{
    if (item.files.size() != 1) {
        return;
    }
    const Korvane::io::MeasurementFormat* format =
        item.format != nullptr ? item.format : Korvane::io::FindMeasurementFormat(item.files[0]);
    if (format != nullptr && !format->single) {
        item.opened = OpenedFile(item.files[0], options, format);
    }
}

Korvane::io::OpenOptions OptionsOf(const std::optional<std::string>& metadata, const Channels& channels = {})
{
    Korvane::io::OpenOptions options;
    options.metadata = metadata;
    options.channels = channels;
    return options;
}

// One measurement of a batch, read and classified as `korvane batch` does.
// Returns the classification, or the problem as "FILE: PROBLEM". No exception
// for bad files: a batch records them and goes on. Each thread reads into its
// own buffers, kept for its next measurement as a batch worker keeps them:
// classify_files' workers then allocate and fault in their memory once, not
// once per file (the buffers go when the thread ends).
py::object ClassifyItem(const std::vector<std::string>& sources, size_t index, bool positions,
                        const std::optional<std::string>& format, const std::optional<std::string>& metadata,
                        std::shared_ptr<ReadCancel> cancel, bool peaks, uint32_t cycles, const Channels& channels)
{
    const Korvane::io::InputFormat chosen = ChosenFormat(format);
    Korvane::io::BatchItem item = ItemOf(sources, index, chosen.file);
    const std::optional<Korvane::io::Format> phaseFormat = chosen.signal;
    if (peaks && cycles == 0) {
        throw py::value_error("cycles must be at least 1");
    }
    Classified c;
    Korvane::PhaseResolvedResult r;
    std::string text;
    std::optional<std::string> problem;
    PythonReadCheck check(std::move(cancel));
    const bool interrupted = ReadUnlocked(check, [&] {
        thread_local Korvane::io::PhaseBuffers buffers;
        try {
            const Korvane::io::OpenOptions options = OptionsOf(metadata, channels);
            AttachOpened(item, options);
            const Korvane::io::PhaseViews phases = Korvane::io::ReadBatchItem(item, phaseFormat, buffers, options);
            if (peaks) {
                r = RunResolved(phases, positions, cycles, text);
            } else {
                c = RunClassification(phases, positions, text);
            }
        } catch (const Korvane::io::InputError& e) {
            problem = e.File() + ": " + e.what();
        } catch (const std::bad_alloc&) {
            problem = "not enough memory";
        } catch (const Korvane::io::ReadInterrupted&) {
            throw;
        } catch (const std::exception& e) {
            problem = e.what();
        }
    });
    if (interrupted) {
        check.Raise();
    }
    if (problem) {
        return TextObject(*problem);
    }
    if (peaks) {
        return ResolvedDict(r, positions, text);
    }
    return ClassifiedDict(c, text);
}

// The (3, N) phases of a batch item as one array, or the Python exception of
// the file at fault.
py::array LoadMeasurement(const std::vector<std::string>& sources, size_t index,
                          const std::optional<std::string>& format, const std::optional<std::string>& metadata,
                          const Channels& channels, const py::object& formatError)
{
    const Korvane::io::InputFormat chosen = ChosenFormat(format);
    Korvane::io::BatchItem item = ItemOf(sources, index, chosen.file);
    const std::optional<Korvane::io::Format> phaseFormat = chosen.signal;
    Korvane::io::PhaseBuffers buffers;
    Korvane::io::PhaseViews phases;
    std::optional<FileFailure> failure;
    PythonReadCheck check;
    const bool interrupted = ReadUnlocked(check, [&] {
        try {
            const Korvane::io::OpenOptions options = OptionsOf(metadata, channels);
            AttachOpened(item, options);
            phases = Korvane::io::ReadBatchItem(item, phaseFormat, buffers, options);
        } catch (const Korvane::io::InputError& e) {
            failure = FailureOf(e, e.Contents());
        }
    });
    if (interrupted) {
        check.Raise();
    }
    if (failure) {
        RaiseFailure(*failure, formatError);
    }
    const auto n = static_cast<py::ssize_t>(phases[0].size());
    Int8Array rows({py::ssize_t{3}, n});
    int8_t* data = rows.mutable_data();
    for (size_t p = 0; p < 3; ++p) {
        std::copy(phases[p].begin(), phases[p].end(), data + p * static_cast<size_t>(n));
    }
    return rows;
}

// The measurements `korvane batch` makes of `inputs`: (name, sources, index)
// each. A directory or manifest that cannot be read raises OSError, a
// malformed manifest FormatError, an unusable input ValueError.
py::list ExpandInputs(const std::vector<std::string>& inputs, bool recursive, const std::optional<std::string>& format,
                      const std::optional<std::string>& metadata, const py::object& formatError)
{
    const Korvane::io::InputFormat chosen = ChosenFormat(format);
    std::vector<Korvane::io::BatchItem> items;
    std::optional<FileFailure> failure;
    PythonReadCheck check;
    const bool interrupted = ReadUnlocked(check, [&] {
        try {
            items = Korvane::io::ExpandInputs(inputs, recursive, OptionsOf(metadata), chosen.file);
        } catch (const Korvane::io::InputError& e) {
            failure = FailureOf(e, e.Contents());
        }
    });
    if (interrupted) {
        check.Raise();
    }
    if (failure) {
        RaiseFailure(*failure, formatError);
    }
    py::list out;
    for (const Korvane::io::BatchItem& item : items) {
        // Names as os.fsdecode gives them: bytes that are not UTF-8 as surrogate escapes.
        py::tuple sources(item.files.size());
        for (size_t k = 0; k < item.files.size(); ++k) {
            sources[k] = TextObject(item.files[k]);
        }
        py::object labels = py::none();
        if (item.opened) {
            if (const auto l = item.opened->Labels(item.index)) {
                labels = py::make_tuple(l->label, l->targets[0], l->targets[1], l->targets[2]);
            }
        }
        out.append(py::make_tuple(TextObject(item.name), sources, item.index, labels));
    }
    return out;
}

// `korvane evaluate` on rows and labels from Python: labels either as
// metadata rows (ids, phases, targets) or as measurement names and labels.
// Returns the evaluation's JSON document.
std::string EvaluateRows(const std::vector<std::string>& names, const std::vector<std::optional<double>>& results,
                         const std::optional<std::vector<std::string>>& ids,
                         const std::optional<std::vector<long>>& phases,
                         const std::optional<std::vector<int>>& targets,
                         const std::optional<std::vector<std::string>>& labelNames,
                         const std::optional<std::vector<int>>& labelValues, std::optional<double> threshold)
{
    if (names.size() != results.size()) {
        throw py::value_error("one result per measurement");
    }
    std::vector<Korvane::io::ResultRow> rows;
    rows.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        rows.push_back({names[i], results[i]});
    }
    Korvane::io::LabelTable labels;
    if (ids && phases && targets) {
        if (ids->size() != phases->size() || ids->size() != targets->size()) {
            throw py::value_error("id_measurement, phase and target differ in length");
        }
        std::vector<Korvane::io::SignalRow> signals;
        for (size_t i = 0; i < ids->size(); ++i) {
            signals.push_back({"", (*ids)[i], (*phases)[i], (*targets)[i]});
        }
        labels = Korvane::io::LabelsOfGroups(Korvane::io::GroupSignals(signals, true));
    } else if (labelNames && labelValues && labelNames->size() == labelValues->size()) {
        for (size_t i = 0; i < labelNames->size(); ++i) {
            labels[(*labelNames)[i]] = {(*labelValues)[i], std::nullopt};
        }
    } else {
        throw py::value_error("labels need id_measurement, phase and target, or measurement and label");
    }
    py::gil_scoped_release unlocked;
    return Korvane::io::EvaluationJson(Korvane::io::Evaluate(rows, labels, threshold));
}

// The demo measurement of `korvane demo`, (3, samples) int8.
py::array DemoMeasurement(uint32_t samples)
{
    const auto phases = Korvane::io::MakeDemoMeasurement(samples);
    Int8Array rows({py::ssize_t{3}, static_cast<py::ssize_t>(samples)});
    int8_t* data = rows.mutable_data();
    for (size_t p = 0; p < 3; ++p) {
        std::copy(phases[p].begin(), phases[p].end(), data + p * size_t{samples});
    }
    return rows;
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

py::dict Pulses(const Int8Array& signal)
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
    py::dict d;
    d["fault"] = fault;
    d["peaks"] = rows;
    d["text"] = TextObject(sink.text);
    return d;
}

using Int32Array = py::array_t<int32_t, py::array::c_style>;
using Int16Array = py::array_t<int16_t, py::array::c_style>;

py::dict DistanceHistogram(const Int32Array& orders, const Int16Array& sizes)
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
    py::dict d;
    d["bins"] = binArray;
    d["n_mid_range_dist"] = nMidRangeDist;
    d["n_far_dist"] = nFarDist;
    d["avg_abs_size"] = static_cast<double>(avgAbsSize);
    d["near_peaks"] = nearPeaks;
    d["near_peak_ratio"] = static_cast<double>(nearPeakRatio);
    d["text"] = TextObject(sink.text);
    return d;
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
    int8_t* dst = MutableSamplesOf(out);
    {
        py::gil_scoped_release unlocked;
        // The filter reads its whole input before it writes: out may be signal.
        OrvFFT::OrvFFT::FilterFrequencies(n, in, dst, from, to);
    }
}

void TestSpectrum(Int8Array& out)
{
    RequireOneDimension(out, "out");
    if (static_cast<uint64_t>(out.size()) > std::numeric_limits<uint32_t>::max()) {
        throw py::value_error("length above 4294967295");
    }
    const auto n = static_cast<uint32_t>(out.size());
    int8_t* dst = MutableSamplesOf(out);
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
    PYBIND11_NUMPY_DTYPE(PeakRow, phase, position, angle, size, frame, frame_level, frame_scattering,
                         window_level);
    m.attr("peak_dtype") = py::dtype::of<PeakRow>();
    PYBIND11_NUMPY_DTYPE(FrameRow, phase, frame, level, scattering, used);
    m.attr("frame_dtype") = py::dtype::of<FrameRow>();

    static py::exception<Korvane::io::FormatError> formatError(m, "FormatError", PyExc_ValueError);
    m.attr("FormatError").attr("__doc__") =
        "Malformed file contents: what korvane reports as 'FILE: PROBLEM'. A ValueError.";
    m.attr("FormatError").attr("__module__") = "korvane";
    py::object formatErrorType = m.attr("FormatError");

    m.def("classify", &Classify, py::arg("phase1").noconvert(), py::arg("phase2").noconvert(),
          py::arg("phase3").noconvert(), py::arg("positions"));
    py::class_<ReadCancel, std::shared_ptr<ReadCancel>>(m, "ReadCancel")
        .def(py::init<>())
        .def("set", [](ReadCancel& c) { c.requested.store(true); })
        .doc() = "Once set, stops the reads of classify_item calls given it that wait for a stream.";
    m.def("classify_item", &ClassifyItem, py::arg("sources"), py::arg("index"), py::arg("positions"),
          py::arg("format"), py::arg("metadata") = py::none(), py::arg("cancel") = nullptr,
          py::arg("peaks") = false, py::arg("cycles") = 1, py::arg("channels") = py::none());
    m.def("classify_resolved", &ClassifyResolved, py::arg("phase1").noconvert(),
          py::arg("phase2").noconvert(), py::arg("phase3").noconvert(), py::arg("positions"),
          py::arg("cycles"));
    m.def("prpd_counts", &PrpdCounts, py::arg("phase"), py::arg("angle"), py::arg("size"),
          py::arg("angle_bins"));
    m.def(
        "load_measurement",
        [formatErrorType](const std::vector<std::string>& sources, size_t index,
                          const std::optional<std::string>& format, const std::optional<std::string>& metadata,
                          const Channels& channels) {
            return LoadMeasurement(sources, index, format, metadata, channels, formatErrorType);
        },
        py::arg("sources"), py::arg("index"), py::arg("format"), py::arg("metadata") = py::none(),
        py::arg("channels") = py::none());
    m.def(
        "expand_inputs",
        [formatErrorType](const std::vector<std::string>& inputs, bool recursive,
                          const std::optional<std::string>& format, const std::optional<std::string>& metadata) {
            return ExpandInputs(inputs, recursive, format, metadata, formatErrorType);
        },
        py::arg("inputs"), py::arg("recursive"), py::arg("format") = py::none(), py::arg("metadata") = py::none());
    m.attr("format_names") = py::cast(Korvane::io::InputFormatNames());
    m.def(
        "file_format",
        [](const std::string& path, const std::optional<std::string>& format) -> std::optional<std::string> {
            const Korvane::io::MeasurementFormat* f =
                format ? ChosenFormat(format).file : Korvane::io::FindMeasurementFormat(path);
            return f != nullptr ? std::optional<std::string>(f->Name()) : std::nullopt;
        },
        py::arg("path"), py::arg("format"));
    m.def("demo_measurement", &DemoMeasurement, py::arg("samples"));
    // The one formatting of a result for people, shared with the tool's summary.
    m.def("result_text", [](float value) { return Korvane::io::ResultText(value); }, py::arg("value"));
    m.def("evaluate_rows", &EvaluateRows, py::arg("names"), py::arg("results"), py::arg("ids"), py::arg("phases"),
          py::arg("targets"), py::arg("label_names"), py::arg("label_values"), py::arg("threshold"));
    m.attr("peak_list_capacity") = static_cast<int>(Korvane::cPeakList::kCapacity);
    py::list fields;
    for (const Korvane::io::PhaseField& field : Korvane::io::kPhaseFields) {
        fields.append(py::make_tuple(std::string(field.name), std::string(field.pythonName), field.IsCount()));
    }
    m.attr("phase_fields") = py::tuple(fields);
    m.def(
        "load",
        [formatErrorType](const std::string& path, const std::optional<std::string>& format,
                          const Channels& channels) { return Load(path, format, channels, formatErrorType); },
        py::arg("path"), py::arg("format"), py::arg("channels") = py::none());
    m.def("pulses", &Pulses, py::arg("signal").noconvert());
    m.def("distance_histogram", &DistanceHistogram, py::arg("orders").noconvert(),
          py::arg("sizes").noconvert());
    m.def("filter_frequencies", &FilterFrequencies, py::arg("signal").noconvert(),
          py::arg("out").noconvert(), py::arg("from_bin"), py::arg("to_bin"));
    m.def("test_spectrum", &TestSpectrum, py::arg("out").noconvert());
}
