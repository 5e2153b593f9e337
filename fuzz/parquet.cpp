// Fuzz target: the Parquet reader. The input is the file itself; the footer
// (compact Thrift), the page headers, the level and value decoders and the
// codecs are all reached from it. Opening and reading either succeed or
// throw InputError naming the file; a column that reads reads the same twice.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "parquet_file.h"
#include "parquet_reader.h"

using Korvane::io::InputError;

namespace {

// One in-memory file, rewritten for every input, opened by its /proc path.
const std::string& Path()
{
    static const std::string path = [] {
        const int fd = memfd_create("korvane-fuzz-parquet", 0);
        FUZZ_CHECK(fd >= 0);
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

int Fd()
{
    return std::stoi(Path().substr(std::string("/proc/self/fd/").size()));
}

// Files of more rows are only opened: reading them costs time, not coverage.
constexpr size_t kMaxRowsRead = size_t{1} << 16;
constexpr size_t kMaxColumnsRead = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int fd = Fd();
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    FUZZ_CHECK(pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));

    std::unique_ptr<Korvane::io::ParquetReader> pq;
    try {
        pq = Korvane::io::ParquetReader::Open(Path());
    } catch (const InputError& e) {
        FUZZ_CHECK(e.File() == Path());
        return 0;
    }
    FUZZ_CHECK(pq->Rows() <= Korvane::io::ParquetReader::MaxRows(size));
    if (pq->Rows() > kMaxRowsRead) {
        return 0;
    }
    std::vector<int8_t> a(pq->Rows()), b(pq->Rows());
    for (size_t c = 0; c < pq->ColumnCount() && c < kMaxColumnsRead; ++c) {
        try {
            pq->ReadColumn(c, a);
        } catch (const InputError& e) {
            FUZZ_CHECK(e.File() == Path());
            continue;
        }
        pq->ReadColumn(c, b);
        FUZZ_CHECK(a == b);
    }

    try {
        auto file = Korvane::io::OpenParquetFile(Path(), {});
        if (file->Count() > 0) {
            Korvane::io::PhaseBuffers buffers;
            const auto views = file->Read(0, buffers);
            FUZZ_CHECK(views[0].size() == pq->Rows() && views[2].size() == pq->Rows());
        }
    } catch (const InputError& e) {
        FUZZ_CHECK(e.File() == Path());
    }
    return 0;
}
