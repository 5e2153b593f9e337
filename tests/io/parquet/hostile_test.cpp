// Hand-made files: what the reader accepts, and the broken and hostile ones
// it refuses with an error naming the file and column, without crashing or
// allocating beyond the file's size.
#include <gtest/gtest.h>

#include <filesystem>

#include "parquet_builder.h"
#include "parquet_reader.h"

namespace {

namespace fs = std::filesystem;
using namespace Korvane::io::testing;
using Korvane::io::InputError;
using Korvane::io::ParquetReader;

class HandMade : public ::testing::Test {
protected:
    void SetUp() override
    {
        mPath = (fs::temp_directory_path() /
                 ("korvane_pq_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".parquet"))
                    .string();
    }
    void TearDown() override { fs::remove(mPath); }

    // The error of opening the file and reading every column, or "".
    std::string Error(const Bytes& bytes)
    {
        WriteBytes(mPath, bytes);
        try {
            auto pq = ParquetReader::Open(mPath);
            std::vector<int8_t> out(pq->Rows());
            for (size_t c = 0; c < pq->ColumnCount(); ++c) {
                pq->ReadColumn(c, out);
            }
        } catch (const InputError& e) {
            EXPECT_EQ(e.File(), mPath);
            return e.what();
        }
        return "";
    }

    std::string mPath;
};

TEST_F(HandMade, ReadsPlainDictionaryAndUnsignedColumns)
{
    FileLayout f = SimpleFile(2, 4);
    // Column 1: a dictionary of 3 values and an unused one out of range,
    // indexes 2 0 1 2 at width 2 in one bit-packed group.
    f.columns[1].converted = 11;  // UINT_8
    f.rowGroups[0].second[1].pages = {
        Pg(2, 4, 0, PlainInt32({127, 0, 5, 300})),
        Pg(0, 4, 8, {2, (1 << 1) | 1, 0x92, 0x00}),
    };
    WriteBytes(mPath, BuildFile(f));
    auto pq = ParquetReader::Open(mPath);
    std::vector<int8_t> out(4);
    pq->ReadColumn(0, out);
    EXPECT_EQ(out, (std::vector<int8_t>{0, 1, 2, 3}));
    pq->ReadColumn(1, out);
    EXPECT_EQ(out, (std::vector<int8_t>{5, 127, 0, 5}));
    EXPECT_THROW(pq->ReadColumn(2, out), std::out_of_range);
    std::vector<int8_t> wrong(3);
    EXPECT_THROW(pq->ReadColumn(0, wrong), std::invalid_argument);
}

TEST_F(HandMade, EveryTruncationIsAnError)
{
    const Bytes good = BuildFile(SimpleFile(3, 5));
    ASSERT_EQ(Error(good), "");
    for (size_t n = 0; n < good.size(); ++n) {
        const Bytes cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
        EXPECT_NE(Error(cut), "") << n << " of " << good.size() << " bytes";
    }
}

TEST_F(HandMade, HostileFilesAreRefused)
{
    struct Hostile {
        const char* name;
        Bytes bytes;
        std::string message;  // a part of the error
    };
    std::vector<Hostile> cases;
    const Bytes good = BuildFile(SimpleFile(1, 4));

    Bytes magic = good;
    magic[0] = 'X';
    cases.push_back({"wrong magic", magic, "not a Parquet file"});

    Bytes footer = good;
    footer[footer.size() - 5] = 0x7f;  // footer length ~2 GB
    cases.push_back({"footer past the file", footer, "does not fit in the file"});

    Bytes encrypted = good;
    std::memcpy(encrypted.data() + encrypted.size() - 4, "PARE", 4);
    cases.push_back({"encrypted footer", encrypted, "encrypted Parquet files are not supported"});

    FileLayout huge = SimpleFile(1, 4);
    huge.schemaListSize = uint64_t{1} << 40;
    cases.push_back({"huge schema count", BuildFile(huge), "a list of 1099511627776 elements"});

    FileLayout rows = SimpleFile(1, 4);
    rows.rowGroups[0].first = int64_t{1} << 40;
    rows.numRows = rows.rowGroups[0].first;
    cases.push_back({"huge row count", BuildFile(rows), "1099511627776 rows in a file of"});

    FileLayout lying = SimpleFile(1, 4);
    lying.numRows = 5;
    cases.push_back({"row counts disagree", BuildFile(lying), "the row groups hold 4 rows, the file says 5"});

    FileLayout outside = SimpleFile(1, 4);
    outside.rowGroups[0].second[0].size = 1 << 20;
    cases.push_back({"chunk past the footer", BuildFile(outside), "column 0: column chunk lies outside the file"});

    FileLayout bigPage = SimpleFile(1, 4);
    bigPage.rowGroups[0].second[0].pages[0].uncompressed = 1 << 30;
    bigPage.rowGroups[0].second[0].codec = 1;
    cases.push_back({"page announcing 1 GB", BuildFile(bigPage), "column 0: page of 4 values announces 1073741824"});

    // A SNAPPY page of 16 literal bytes announced as 12.
    FileLayout snappy = SimpleFile(1, 3);
    Bytes stream = {16, 15 << 2};
    for (int i = 0; i < 16; ++i) stream.push_back(1);
    snappy.rowGroups[0].second[0].codec = 1;
    snappy.rowGroups[0].second[0].pages[0].body = stream;
    snappy.rowGroups[0].second[0].pages[0].uncompressed = 12;
    cases.push_back({"snappy longer than announced", BuildFile(snappy),
                     "column 0: SNAPPY page decompresses to more than the 12 bytes announced"});

    FileLayout zstd = SimpleFile(1, 3);
    zstd.rowGroups[0].second[0].codec = 6;
    cases.push_back({"zstd garbage", BuildFile(zstd), "column 0: ZSTD page is malformed"});

    FileLayout dict = SimpleFile(1, 4);
    dict.rowGroups[0].second[0].pages = {Pg(2, 2, 0, PlainInt32({1, 2})),
                                         Pg(0, 4, 8, {2, 4 << 1, 3})};
    cases.push_back({"dictionary index out of range", BuildFile(dict),
                     "column 0, row 0: dictionary index 3 is past the 2 entries"});

    // Indexes 0 1 3 0 (and four padding zeros) in one bit-packed group of width 2.
    FileLayout packedDict = SimpleFile(1, 4);
    packedDict.rowGroups[0].second[0].pages = {Pg(2, 3, 0, PlainInt32({1, 2, 3})),
                                               Pg(0, 4, 8, {2, (1 << 1) | 1, 0x34, 0x00})};
    cases.push_back({"bit-packed dictionary index out of range", BuildFile(packedDict),
                     "column 0, row 2: dictionary index 3 is past the 3 entries"});

    // Indexes 0 0 1 0 at width 1: the used entry 200 is not a sample.
    FileLayout dictValue = SimpleFile(1, 4);
    dictValue.rowGroups[0].second[0].pages = {Pg(2, 2, 0, PlainInt32({1, 200})), Pg(0, 4, 8, {1, 3, 0x04})};
    cases.push_back({"dictionary value out of range", BuildFile(dictValue),
                     "column 0, row 2: 200 is outside -128..127"});

    FileLayout noDict = SimpleFile(1, 4);
    noDict.rowGroups[0].second[0].pages[0].encoding = 8;
    cases.push_back({"dictionary page missing", BuildFile(noDict), "without a dictionary"});

    FileLayout split = SimpleFile(1, 4);
    split.rowGroups[0].second[0].pages[0].encoding = 9;
    cases.push_back({"other encoding", BuildFile(split), "column 0: encoding BYTE_STREAM_SPLIT is not supported"});

    FileLayout range = SimpleFile(1, 2);
    range.columns[0].converted = 11;  // UINT_8: -1 is 4294967295
    range.rowGroups[0].second[0].pages[0].body = PlainInt32({3, -1});
    cases.push_back({"unsigned out of range", BuildFile(range), "column 0, row 1: 4294967295 is outside -128..127"});

    FileLayout nested = SimpleFile(2, 2);
    nested.columns[0].numChildren = 1;
    cases.push_back({"nested", BuildFile(nested), "nested columns are not supported"});

    FileLayout annotated = SimpleFile(1, 2);
    annotated.columns[0].converted = 6;  // DATE
    cases.push_back({"other annotation", BuildFile(annotated), "column 0: converted type 6 is not supported"});

    FileLayout lzo = SimpleFile(1, 2);
    lzo.rowGroups[0].second[0].codec = 3;
    cases.push_back({"LZO", BuildFile(lzo), "column 0: compression LZO is not supported"});

    FileLayout shortPage = SimpleFile(1, 4);
    shortPage.rowGroups[0].second[0].pages[0].numValues = 3;
    cases.push_back({"fewer values than rows", BuildFile(shortPage), "column chunk holds 3 of its 4 rows"});

    FileLayout requiredNull = SimpleFile(1, 2);
    requiredNull.rowGroups[0].second[0].pages[0].type = 3;
    requiredNull.rowGroups[0].second[0].pages[0].numNulls = 1;
    cases.push_back({"null in a required column", BuildFile(requiredNull), "column 0, row 0 is null"});

    for (const Hostile& h : cases) {
        const std::string e = Error(h.bytes);
        EXPECT_NE(e.find(h.message), std::string::npos) << h.name << ": " << e;
    }
}

}  // namespace
