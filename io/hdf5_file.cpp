#include "hdf5_file.h"

#include <hdf5.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "phase_fields.h"
#include "temporary_file.h"

namespace Korvane::io {

namespace {

std::mutex& LibraryMutex()
{
    static std::mutex mutex;
    return mutex;
}

/// Holds the process-wide lock for a sequence of library calls and keeps the
/// library from printing its error stack meanwhile; the caller's setting of
/// that printing is restored afterwards.
class LibraryLock {
public:
    LibraryLock() : mLock(LibraryMutex())
    {
        H5Eget_auto2(H5E_DEFAULT, &mFunc, &mData);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    }
    ~LibraryLock() { H5Eset_auto2(H5E_DEFAULT, mFunc, mData); }
    LibraryLock(const LibraryLock&) = delete;
    LibraryLock& operator=(const LibraryLock&) = delete;

private:
    std::lock_guard<std::mutex> mLock;
    H5E_auto2_t mFunc = nullptr;
    void* mData = nullptr;
};

/// The innermost message of the library's error stack, which is cleared.
std::string LibraryMessage()
{
    std::string message;
    H5Ewalk2(
        H5E_DEFAULT, H5E_WALK_UPWARD,
        [](unsigned n, const H5E_error2_t* e, void* data) -> herr_t {
            if (n == 0 && e->desc != nullptr) {
                *static_cast<std::string*>(data) = e->desc;
            }
            return 0;
        },
        &message);
    H5Eclear2(H5E_DEFAULT);
    return message;
}

std::string WithLibraryMessage(std::string text)
{
    const std::string detail = LibraryMessage();
    if (!detail.empty()) {
        text += " (" + detail + ")";
    }
    return text;
}

/// An identifier of the library, closed with its own function. Only ever
/// created, used and destroyed under a LibraryLock.
class Id {
public:
    Id() = default;
    Id(hid_t id, herr_t (*close)(hid_t)) : mId(id), mClose(close) {}
    Id(Id&& o) noexcept : mId(std::exchange(o.mId, H5I_INVALID_HID)), mClose(o.mClose) {}
    Id& operator=(Id&& o) noexcept
    {
        if (this != &o) {
            Reset();
            mId = std::exchange(o.mId, H5I_INVALID_HID);
            mClose = o.mClose;
        }
        return *this;
    }
    ~Id() { Reset(); }
    void Reset()
    {
        if (mId >= 0 && mClose != nullptr) {
            mClose(mId);
        }
        mId = H5I_INVALID_HID;
    }
    hid_t get() const { return mId; }
    explicit operator bool() const { return mId >= 0; }

private:
    hid_t mId = H5I_INVALID_HID;
    herr_t (*mClose)(hid_t) = nullptr;
};

/// "int8", "uint16 (big-endian)", "float64", "string", "compound", ...
std::string TypeText(hid_t type)
{
    switch (H5Tget_class(type)) {
    case H5T_INTEGER: {
        const size_t size = H5Tget_size(type);
        std::string text = (H5Tget_sign(type) == H5T_SGN_2 ? "int" : "uint") + std::to_string(size * 8);
        if (size > 1) {
            text += H5Tget_order(type) == H5T_ORDER_BE ? " (big-endian)" : " (little-endian)";
        }
        return text;
    }
    case H5T_FLOAT: return "float" + std::to_string(H5Tget_size(type) * 8);
    case H5T_STRING: return "string";
    case H5T_BITFIELD: return "bitfield";
    case H5T_OPAQUE: return "opaque";
    case H5T_COMPOUND: return "compound";
    case H5T_REFERENCE: return "reference";
    case H5T_ENUM: return "enum";
    case H5T_VLEN: return "variable-length sequence";
    case H5T_ARRAY: return "array";
    case H5T_TIME: return "time";
    default: return "unknown type";
    }
}

bool IsInt8(hid_t type)
{
    return H5Tget_class(type) == H5T_INTEGER && H5Tget_size(type) == 1 && H5Tget_sign(type) == H5T_SGN_2;
}

std::string ShapeText(const std::vector<hsize_t>& dims)
{
    std::string text = "(";
    for (size_t i = 0; i < dims.size(); ++i) {
        text += (i > 0 ? ", " : "") + std::to_string(dims[i]);
    }
    return text + (dims.size() == 1 ? ",)" : ")");
}

std::vector<hsize_t> Dimensions(hid_t dataset)
{
    Id space(H5Dget_space(dataset), H5Sclose);
    const int rank = space ? H5Sget_simple_extent_ndims(space.get()) : -1;
    if (rank < 0) {
        return {};
    }
    std::vector<hsize_t> dims(static_cast<size_t>(rank));
    H5Sget_simple_extent_dims(space.get(), dims.data(), nullptr);
    return dims;
}

/// One dataset found in a file, described for a message.
struct DatasetInfo {
    std::string path;
    std::string type;
    std::vector<hsize_t> dims;
    bool candidate = false;  // int8 of rank 2 or 3
};

std::string Describe(const DatasetInfo& d)
{
    return d.path + " (" + d.type + ", shape " + ShapeText(d.dims) + ")";
}

std::vector<DatasetInfo> ListDatasets(hid_t file)
{
    struct Visit {
        hid_t file;
        std::vector<DatasetInfo> found;
    } visit{file, {}};
    H5Lvisit(
        file, H5_INDEX_NAME, H5_ITER_INC,
        [](hid_t group, const char* name, const H5L_info_t* info, void* data) -> herr_t {
            auto* v = static_cast<Visit*>(data);
            if (info->type != H5L_TYPE_HARD) {
                return 0;
            }
            H5O_info_t object;
            if (H5Oget_info_by_name(group, name, &object, H5P_DEFAULT) < 0 || object.type != H5O_TYPE_DATASET) {
                return 0;
            }
            Id dataset(H5Dopen2(group, name, H5P_DEFAULT), H5Dclose);
            if (!dataset) {
                return 0;
            }
            Id type(H5Dget_type(dataset.get()), H5Tclose);
            DatasetInfo d;
            d.path = std::string("/") + name;
            d.type = type ? TypeText(type.get()) : "unknown type";
            d.dims = Dimensions(dataset.get());
            d.candidate = type && IsInt8(type.get()) && (d.dims.size() == 2 || d.dims.size() == 3);
            v->found.push_back(std::move(d));
            return 0;
        },
        &visit);
    H5Eclear2(H5E_DEFAULT);
    return std::move(visit.found);
}

std::string ListText(const std::vector<const DatasetInfo*>& list)
{
    constexpr size_t kShown = 20;
    std::string text;
    for (size_t i = 0; i < list.size() && i < kShown; ++i) {
        text += (i > 0 ? ", " : "") + Describe(*list[i]);
    }
    if (list.size() > kShown) {
        text += " and " + std::to_string(list.size() - kShown) + " more";
    }
    return text;
}

/// The input split into the file, the dataset path and an optional index.
struct Selector {
    std::string path;
    std::string dataset;   // empty: find the one int8 dataset
    std::optional<uint64_t> index;
};

bool IsFile(const std::string& path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

Selector Split(const std::string& input)
{
    Selector s;
    s.path = input;
    if (IsFile(input)) {
        return s;
    }
    // The file is the first prefix before a ":/" that names a file; when
    // none does, the first ":/" separates them, so that
    // the error names the missing file.
    const size_t first = input.find(":/");
    size_t split = first;
    for (size_t at = first; at != std::string::npos; at = input.find(":/", at + 1)) {
        if (IsFile(input.substr(0, at))) {
            split = at;
            break;
        }
    }
    if (split != std::string::npos) {
        s.path = input.substr(0, split);
        s.dataset = input.substr(split + 1);
    }
    if (s.dataset.size() > 1 && s.dataset.back() == ']') {
        const size_t open = s.dataset.rfind('[');
        const std::string digits = open == std::string::npos ? "" : s.dataset.substr(open + 1, s.dataset.size() - open - 2);
        if (!digits.empty() && digits.size() <= 19 &&
            std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            s.index = std::stoull(digits);
            s.dataset.resize(open);
        }
    }
    while (s.dataset.size() > 1 && s.dataset.back() == '/') {
        s.dataset.pop_back();
    }
    return s;
}

class Hdf5File final : public MeasurementFile {
public:
    explicit Hdf5File(const std::string& input);
    ~Hdf5File() override
    {
        LibraryLock lock;
        mDataset.Reset();
        mFile.Reset();
    }

    const std::string& Path() const override { return mPath; }
    size_t Count() const override { return mCount; }
    std::string Name(size_t k) const override;
    PhaseViews Read(size_t k, PhaseBuffers& buffers) const override;

private:
    [[noreturn]] void Fail(const std::string& problem) const { throw InputError(mPath, problem, true); }
    void Open(const Selector& s);
    void OpenFile();
    void CheckFilters(hid_t dataset) const;

    std::string mPath;
    std::string mDatasetPath;
    bool mNamedDataset = false;
    bool mMany = false;       // (M, 3, N) rather than (3, N)
    uint64_t mFirst = 0;      // the first measurement of the dataset offered
    size_t mCount = 0;
    uint64_t mSamples = 0;    // N
    Id mFile;
    Id mDataset;
};

void Hdf5File::OpenFile()
{
    // A file still being written in single-writer/multiple-reader mode opens
    // only with the SWMR flag; a file the library refuses to open with that
    // flag is opened without it.
    mFile = Id(H5Fopen(mPath.c_str(), H5F_ACC_RDONLY | H5F_ACC_SWMR_READ, H5P_DEFAULT), H5Fclose);
    if (!mFile) {
        H5Eclear2(H5E_DEFAULT);
        mFile = Id(H5Fopen(mPath.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    }
    if (!mFile) {
        Fail(WithLibraryMessage("not a readable HDF5 file"));
    }
}

void Hdf5File::CheckFilters(hid_t dataset) const
{
    Id plist(H5Dget_create_plist(dataset), H5Pclose);
    const int filters = plist ? H5Pget_nfilters(plist.get()) : 0;
    for (int i = 0; i < filters; ++i) {
        unsigned flags = 0;
        size_t count = 0;
        char name[64] = {};
        unsigned config = 0;
        const H5Z_filter_t filter = H5Pget_filter2(plist.get(), static_cast<unsigned>(i), &flags, &count, nullptr,
                                                   sizeof name, name, &config);
        if (filter < 0 || H5Zfilter_avail(filter) <= 0) {
            Fail("dataset " + mDatasetPath + ": compressed with filter " + std::to_string(filter) +
                 (name[0] != '\0' ? std::string(" (") + name + ")" : std::string()) +
                 ", which this build of the HDF5 library cannot decode");
        }
    }
}

Hdf5File::Hdf5File(const std::string& input)
{
    const Selector s = Split(input);
    mPath = s.path;
    mNamedDataset = !s.dataset.empty();
    mDatasetPath = s.dataset;
    {
        struct stat st{};
        if (::stat(mPath.c_str(), &st) != 0) {
            throw InputError(mPath, std::strerror(errno));
        }
        if (S_ISDIR(st.st_mode)) {
            throw InputError(mPath, "is a directory");
        }
    }

    LibraryLock lock;
    try {
        Open(s);
    } catch (...) {
        // The identifiers are closed here, while the lock is held.
        mDataset.Reset();
        mFile.Reset();
        throw;
    }
}

void Hdf5File::Open(const Selector& s)
{
    OpenFile();

    if (!mNamedDataset) {
        const std::vector<DatasetInfo> all = ListDatasets(mFile.get());
        std::vector<const DatasetInfo*> candidates;
        std::vector<const DatasetInfo*> others;
        for (const DatasetInfo& d : all) {
            (d.candidate ? candidates : others).push_back(&d);
        }
        if (candidates.empty()) {
            Fail(others.empty() ? std::string("holds no dataset")
                                : "holds no int8 dataset of rank 2 or 3; its datasets: " + ListText(others));
        }
        if (candidates.size() > 1) {
            Fail("holds " + std::to_string(candidates.size()) +
                 " int8 datasets of rank 2 or 3; name one as FILE:/path: " + ListText(candidates));
        }
        mDatasetPath = candidates.front()->path;
    } else if (mDatasetPath.front() != '/') {
        mDatasetPath.insert(mDatasetPath.begin(), '/');
    }

    const std::string dataset = "dataset " + mDatasetPath;
    H5O_info_t object;
    if (H5Lexists(mFile.get(), mDatasetPath.c_str(), H5P_DEFAULT) <= 0 ||
        H5Oget_info_by_name(mFile.get(), mDatasetPath.c_str(), &object, H5P_DEFAULT) < 0) {
        H5Eclear2(H5E_DEFAULT);
        Fail(dataset + ": no such dataset");
    }
    if (object.type != H5O_TYPE_DATASET) {
        Fail(dataset + ": is a " + (object.type == H5O_TYPE_GROUP ? "group" : "named type") + ", not a dataset");
    }

    Id probe(H5Dopen2(mFile.get(), mDatasetPath.c_str(), H5P_DEFAULT), H5Dclose);
    if (!probe) {
        Fail(WithLibraryMessage(dataset + ": cannot be opened"));
    }
    Id type(H5Dget_type(probe.get()), H5Tclose);
    const std::vector<hsize_t> dims = Dimensions(probe.get());
    const std::string typeText = type ? TypeText(type.get()) : "unknown type";
    const bool shapeOk = (dims.size() == 2 && dims[0] == 3) || (dims.size() == 3 && dims[1] == 3);
    if (!type || !IsInt8(type.get()) || !shapeOk) {
        Fail(dataset + ": " + typeText + " of shape " + ShapeText(dims) +
             " is not int8 of shape (3, N) or (M, 3, N)");
    }
    mMany = dims.size() == 3;
    mSamples = dims.back();
    if (mSamples > UINT32_MAX) {
        Fail(dataset + ": shape " + ShapeText(dims) + " has more than " + std::to_string(UINT32_MAX) +
             " samples per phase");
    }
    const uint64_t measurements = mMany ? dims[0] : 1;
    if (s.index) {
        if (!mMany) {
            Fail(dataset + ": [" + std::to_string(*s.index) + "] selects a measurement, but shape " +
                 ShapeText(dims) + " holds only one");
        }
        if (*s.index >= measurements) {
            Fail(dataset + ": measurement " + std::to_string(*s.index) + " does not exist; shape " +
                 ShapeText(dims) + " holds " + std::to_string(measurements));
        }
        mFirst = *s.index;
        mCount = 1;
    } else {
        if (measurements > std::numeric_limits<size_t>::max()) {
            Fail(dataset + ": shape " + ShapeText(dims) + " holds too many measurements");
        }
        mCount = static_cast<size_t>(measurements);
    }
    CheckFilters(probe.get());

    // A chunk cache that holds a whole chunk, so that reading a measurement
    // whose chunks hold several decompresses each chunk once per measurement
    // and not once per phase row.
    size_t cacheBytes = 1 << 20;
    {
        Id plist(H5Dget_create_plist(probe.get()), H5Pclose);
        if (plist && H5Pget_layout(plist.get()) == H5D_CHUNKED) {
            std::vector<hsize_t> chunk(dims.size());
            if (H5Pget_chunk(plist.get(), static_cast<int>(chunk.size()), chunk.data()) == static_cast<int>(chunk.size())) {
                uint64_t bytes = 1;
                for (hsize_t c : chunk) {
                    bytes = c != 0 && bytes > (uint64_t{1} << 40) / c ? (uint64_t{1} << 40) : bytes * c;
                }
                cacheBytes = static_cast<size_t>(std::clamp<uint64_t>(bytes + 1024, cacheBytes, uint64_t{256} << 20));
            }
        }
    }
    probe.Reset();
    Id access(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
    if (!access || H5Pset_chunk_cache(access.get(), H5D_CHUNK_CACHE_NSLOTS_DEFAULT, cacheBytes,
                                      H5D_CHUNK_CACHE_W0_DEFAULT) < 0) {
        Fail(WithLibraryMessage(dataset + ": cannot be opened"));
    }
    mDataset = Id(H5Dopen2(mFile.get(), mDatasetPath.c_str(), access.get()), H5Dclose);
    if (!mDataset) {
        Fail(WithLibraryMessage(dataset + ": cannot be opened"));
    }
}

std::string Hdf5File::Name(size_t k) const
{
    if (k >= mCount) {
        throw std::out_of_range("measurement " + std::to_string(k) + " of " + std::to_string(mCount));
    }
    if (!mMany) {
        return mNamedDataset ? mPath + ":" + mDatasetPath : mPath;
    }
    return mPath + ":" + mDatasetPath + "[" + std::to_string(mFirst + k) + "]";
}

PhaseViews Hdf5File::Read(size_t k, PhaseBuffers& buffers) const
{
    if (k >= mCount) {
        throw std::out_of_range("measurement " + std::to_string(k) + " of " + std::to_string(mCount));
    }
    const size_t n = static_cast<size_t>(mSamples);
    std::span<int8_t> samples = buffers[0].Resize(3 * n);
    std::string where = "dataset " + mDatasetPath;
    if (mMany) {
        where += '[';
        where += std::to_string(mFirst + k);
        where += ']';
    }
    if (n > 0) {
        LibraryLock lock;
        Id fileSpace(H5Dget_space(mDataset.get()), H5Sclose);
        const hsize_t count[3] = {1, 3, static_cast<hsize_t>(n)};
        const hsize_t start[3] = {mFirst + k, 0, 0};
        const bool selected =
            fileSpace && (mMany ? H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr)
                                : H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start + 1, nullptr, count + 1,
                                                      nullptr)) >= 0;
        // The memory space has the selection's shape, which lets the library
        // copy whole rows rather than element runs.
        Id memSpace(mMany ? H5Screate_simple(3, count, nullptr) : H5Screate_simple(2, count + 1, nullptr), H5Sclose);
        if (!selected || !memSpace ||
            H5Dread(mDataset.get(), H5T_NATIVE_SCHAR, memSpace.get(), fileSpace.get(), H5P_DEFAULT, samples.data()) <
                0) {
            Fail(WithLibraryMessage(where + ": cannot be read"));
        }
    }
    const int8_t* p = samples.data();
    return {std::span<const int8_t>(p, n), std::span<const int8_t>(p + n, n), std::span<const int8_t>(p + 2 * n, n)};
}

// --- Writer -----------------------------------------------------------------

Id StringType()
{
    Id type(H5Tcopy(H5T_C_S1), H5Tclose);
    if (type) {
        H5Tset_size(type.get(), H5T_VARIABLE);
        H5Tset_cset(type.get(), H5T_CSET_UTF8);
    }
    return type;
}

}  // namespace

struct Hdf5Writer::State {
    std::string temporary;
    Id file;
    Id dataset;
    uint64_t samples = 0;  // N, 0 until the first measurement
    std::vector<std::string> names;
    bool finished = false;
};

Hdf5Writer::Hdf5Writer(std::string path) : mPath(std::move(path)), mState(std::make_unique<State>())
{
    const int fd = CreateTemporaryBeside(mPath, mState->temporary);
    if (fd < 0) {
        throw InputError(mPath, std::strerror(errno));
    }
    ::close(fd);

    LibraryLock lock;
    mState->file = Id(H5Fcreate(mState->temporary.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    if (!mState->file) {
        const std::string problem = WithLibraryMessage("cannot be created");
        ::unlink(mState->temporary.c_str());
        throw InputError(mPath, problem);
    }
}

Hdf5Writer::~Hdf5Writer()
{
    if (!mState->finished) {
        {
            LibraryLock lock;
            mState->dataset.Reset();
            mState->file.Reset();
        }
        ::unlink(mState->temporary.c_str());
    }
}

void Hdf5Writer::Add(const std::string& name, const PhaseViews& phases)
{
    if (mState->finished) {
        throw std::logic_error("Hdf5Writer::Add after Finish");
    }
    const size_t n = phases[0].size();
    if (phases[1].size() != n || phases[2].size() != n) {
        throw std::invalid_argument("the three phases of " + name + " differ in length");
    }
    if (n == 0 || n > UINT32_MAX) {
        throw std::invalid_argument(name + ": " + std::to_string(n) + " samples per phase is outside 1..4294967295");
    }
    if (mState->samples != 0 && n != mState->samples) {
        throw std::invalid_argument(name + ": " + std::to_string(n) + " samples per phase where the archive has " +
                                    std::to_string(mState->samples));
    }

    LibraryLock lock;
    auto fail = [&]() { throw InputError(mPath, WithLibraryMessage("cannot be written")); };
    const hsize_t m = mState->names.size();
    if (!mState->dataset) {
        if (H5Zfilter_avail(H5Z_FILTER_DEFLATE) <= 0) {
            throw InputError(mPath, "this build of the HDF5 library has no deflate filter");
        }
        const hsize_t dims[3] = {0, 3, n};
        const hsize_t maxDims[3] = {H5S_UNLIMITED, 3, n};
        // One measurement per chunk, unless that passes the library's limit
        // of 4 GiB per chunk; then one phase per chunk.
        const hsize_t chunk[3] = {1, 3 * uint64_t{n} < (uint64_t{1} << 32) ? hsize_t{3} : hsize_t{1}, n};
        Id space(H5Screate_simple(3, dims, maxDims), H5Sclose);
        Id plist(H5Pcreate(H5P_DATASET_CREATE), H5Pclose);
        // A chunk cache of one chunk: the three phases written one by one
        // gather there, and the chunk is compressed once.
        Id access(H5Pcreate(H5P_DATASET_ACCESS), H5Pclose);
        if (!space || !plist || !access || H5Pset_chunk(plist.get(), 3, chunk) < 0 ||
            H5Pset_deflate(plist.get(), 1) < 0 ||
            H5Pset_chunk_cache(access.get(), H5D_CHUNK_CACHE_NSLOTS_DEFAULT,
                               static_cast<size_t>(chunk[1] * n + 1024), H5D_CHUNK_CACHE_W0_DEFAULT) < 0) {
            fail();
        }
        mState->dataset = Id(H5Dcreate2(mState->file.get(), kHdf5MeasurementsDataset, H5T_STD_I8LE, space.get(),
                                        H5P_DEFAULT, plist.get(), access.get()),
                             H5Dclose);
        if (!mState->dataset) {
            fail();
        }
        mState->samples = n;
    }
    const hsize_t extent[3] = {m + 1, 3, n};
    if (H5Dset_extent(mState->dataset.get(), extent) < 0) {
        fail();
    }
    Id fileSpace(H5Dget_space(mState->dataset.get()), H5Sclose);
    const hsize_t row[3] = {1, 1, n};
    Id memSpace(H5Screate_simple(3, row, nullptr), H5Sclose);
    if (!fileSpace || !memSpace) {
        fail();
    }
    for (hsize_t p = 0; p < 3; ++p) {
        const hsize_t start[3] = {m, p, 0};
        const hsize_t count[3] = {1, 1, n};
        if (H5Sselect_hyperslab(fileSpace.get(), H5S_SELECT_SET, start, nullptr, count, nullptr) < 0 ||
            H5Dwrite(mState->dataset.get(), H5T_NATIVE_SCHAR, memSpace.get(), fileSpace.get(), H5P_DEFAULT,
                     phases[p].data()) < 0) {
            fail();
        }
    }
    mState->names.push_back(name);
}

namespace {

bool WriteStrings(hid_t location, const char* name, const std::vector<std::string>& strings)
{
    std::vector<const char*> pointers;
    pointers.reserve(strings.size());
    for (const std::string& s : strings) {
        pointers.push_back(s.c_str());
    }
    const hsize_t m = strings.size();
    Id type = StringType();
    Id space(H5Screate_simple(1, &m, nullptr), H5Sclose);
    if (!type || !space) {
        return false;
    }
    Id dataset(H5Dcreate2(location, name, type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
    return dataset && H5Dwrite(dataset.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, pointers.data()) >= 0;
}

template <typename T>
bool WriteNumbers(hid_t location, const char* name, hid_t fileType, hid_t memType, const std::vector<T>& values,
                  bool perPhase)
{
    const hsize_t dims[2] = {perPhase ? values.size() / 3 : values.size(), 3};
    Id space(H5Screate_simple(perPhase ? 2 : 1, dims, nullptr), H5Sclose);
    if (!space) {
        return false;
    }
    Id dataset(H5Dcreate2(location, name, fileType, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Dclose);
    return dataset && H5Dwrite(dataset.get(), memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
}

bool WriteResults(hid_t file, std::span<const MeasurementResult> results)
{
    Id group(H5Gcreate2(file, kHdf5ResultsGroup, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), H5Gclose);
    if (!group) {
        return false;
    }
    std::vector<float> result;
    std::vector<std::string> error;
    for (const MeasurementResult& r : results) {
        result.push_back(r.result ? *r.result : std::numeric_limits<float>::quiet_NaN());
        error.push_back(r.error);
    }
    const hid_t g = group.get();
    bool ok = WriteNumbers(g, "result", H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, result, false) &&
              WriteStrings(g, "error", error);
    // One (M, 3) dataset per feature of the result rows, in their order.
    for (const PhaseField& field : kPhaseFields) {
        const std::string name(field.name);
        if (!ok) {
            break;
        }
        if (field.IsCount()) {
            std::vector<uint32_t> values;
            for (const MeasurementResult& r : results) {
                for (const auto& f : r.features) {
                    values.push_back(f.*field.count);
                }
            }
            ok = WriteNumbers(g, name.c_str(), H5T_STD_U32LE, H5T_NATIVE_UINT32, values, true);
        } else {
            std::vector<float> values;
            for (const MeasurementResult& r : results) {
                for (const auto& f : r.features) {
                    values.push_back(f.*field.value);
                }
            }
            ok = WriteNumbers(g, name.c_str(), H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, values, true);
        }
    }
    return ok;
}

}  // namespace

void Hdf5Writer::Finish(std::span<const MeasurementResult> results)
{
    if (mState->finished) {
        throw std::logic_error("Hdf5Writer::Finish twice");
    }
    if (mState->names.empty()) {
        throw std::invalid_argument("an HDF5 archive needs at least one measurement");
    }
    if (!results.empty() && results.size() != mState->names.size()) {
        throw std::invalid_argument(std::to_string(results.size()) + " results for " +
                                    std::to_string(mState->names.size()) + " measurements");
    }
    {
        LibraryLock lock;
        if (!WriteStrings(mState->file.get(), kHdf5NamesDataset, mState->names) ||
            (!results.empty() && !WriteResults(mState->file.get(), results))) {
            throw InputError(mPath, WithLibraryMessage("cannot be written"));
        }
        mState->dataset.Reset();
        const herr_t closed = H5Fclose(mState->file.get());
        mState->file = Id();
        if (closed < 0) {
            throw InputError(mPath, WithLibraryMessage("cannot be written"));
        }
    }
    const int fd = ::open(mState->temporary.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0) {
            ::close(fd);
        }
        throw InputError(mPath, std::strerror(error));
    }
    ::close(fd);
    if (::rename(mState->temporary.c_str(), mPath.c_str()) != 0) {
        throw InputError(mPath, std::strerror(errno));
    }
    mState->finished = true;
}

void WriteHdf5(const std::string& path, std::span<const std::string> names, std::span<const PhaseViews> measurements,
               std::span<const MeasurementResult> results)
{
    if (names.size() != measurements.size()) {
        throw std::invalid_argument(std::to_string(names.size()) + " names for " +
                                    std::to_string(measurements.size()) + " measurements");
    }
    if (measurements.empty()) {
        throw std::invalid_argument("an HDF5 archive needs at least one measurement");
    }
    if (!results.empty() && results.size() != measurements.size()) {
        throw std::invalid_argument(std::to_string(results.size()) + " results for " +
                                    std::to_string(measurements.size()) + " measurements");
    }
    const size_t n = measurements[0][0].size();
    for (size_t i = 0; i < measurements.size(); ++i) {
        for (const auto& phase : measurements[i]) {
            if (phase.size() != n || n == 0 || n > UINT32_MAX) {
                throw std::invalid_argument(names[i] + ": " + std::to_string(phase.size()) +
                                            " samples per phase where the archive needs " + std::to_string(n) +
                                            " (1..4294967295)");
            }
        }
    }
    Hdf5Writer writer(path);
    for (size_t i = 0; i < measurements.size(); ++i) {
        writer.Add(names[i], measurements[i]);
    }
    writer.Finish(results);
}

std::unique_ptr<MeasurementFile> OpenHdf5File(const std::string& input, const OpenOptions& /*options*/)
{
    return std::make_unique<Hdf5File>(input);
}

}  // namespace Korvane::io
