// Fuzz target: the Parquet reader. The input is the file itself; the footer
// (compact Thrift), the page headers, the level and value decoders and the
// codecs are all reached from it. Opening and reading either succeed or
// throw InputError naming the file; a column that reads reads the same twice.
// The same bytes also go, as a run-length stream (first byte: bit width), to
// the mapped dictionary read and to its one-value-at-a-time reference, which
// must agree on every sample, the largest index and whether the data ends.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "encodings.h"
#include "error.h"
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

// ReadMapped against Next and a table lookup, over the first values of the
// stream in reads of a few sizes.
void CompareMappedRead(const uint8_t* data, size_t size)
{
    using Korvane::io::parquet::RleBitPackedDecoder;
    if (size < 2) {
        return;
    }
    const int width = data[0] % (RleBitPackedDecoder::kMaxMappedBitWidth + 1);
    const size_t n = std::min<size_t>(4096, 8 * (size - 1));
    std::vector<int8_t> table(size_t{1} << width);
    for (size_t v = 0; v < table.size(); ++v) {
        table[v] = static_cast<int8_t>(v * 37 + 11);
    }
    std::vector<int8_t> want(n);
    uint32_t wantLargest = 0;
    size_t wantRead = 0;
    RleBitPackedDecoder one(data + 1, size - 1, width);
    try {
        for (; wantRead < n; ++wantRead) {
            const uint32_t v = one.Next();
            want[wantRead] = table[v];
            wantLargest = std::max(wantLargest, v);
        }
    } catch (const Korvane::io::FormatError&) {
    }
    // Whole reads that the reference could make must give its samples; the
    // read that reaches past its end must throw.
    RleBitPackedDecoder mapped(data + 1, size - 1, width);
    std::vector<int8_t> got(n);
    uint32_t largest = 0;
    const size_t step = 1 + data[1] % 97;
    for (size_t i = 0; i < n;) {
        const size_t m = std::min(step, n - i);
        bool threw = false;
        try {
            largest = std::max(largest, mapped.ReadMapped({got.data() + i, m}, table.data()));
        } catch (const Korvane::io::FormatError&) {
            threw = true;
        }
        FUZZ_CHECK(threw == (i + m > wantRead));
        if (threw) {
            break;
        }
        FUZZ_CHECK(std::equal(got.begin() + static_cast<std::ptrdiff_t>(i),
                              got.begin() + static_cast<std::ptrdiff_t>(i + m),
                              want.begin() + static_cast<std::ptrdiff_t>(i)));
        i += m;
    }
    if (wantRead == n) {
        FUZZ_CHECK(largest == wantLargest);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CompareMappedRead(data, size);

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
