// Measurements of a Parquet file: triples of columns, or the groups of a
// metadata CSV, and what is wrong with either.
#include <gtest/gtest.h>

#include <filesystem>

#include "parquet_builder.h"
#include "parquet_file.h"
#include "signal_metadata.h"

namespace {

namespace fs = std::filesystem;
using namespace Korvane::io::testing;
using Korvane::io::InputError;
using Korvane::io::OpenOptions;
using Korvane::io::OpenParquetFile;
using Korvane::io::PhaseBuffers;

class Measurements : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDir = fs::temp_directory_path() /
               ("korvane_pqm_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(mDir);
        mParquet = (mDir / "s.parquet").string();
        // Columns named 0..5 hold c*10 + r in rows 0..3.
        WriteBytes(mParquet, BuildFile(SimpleFile(6, 4)));
    }
    void TearDown() override { fs::remove_all(mDir); }

    std::string Csv(const std::string& text)
    {
        const std::string p = (mDir / "meta.csv").string();
        std::ofstream(p) << text;
        return p;
    }

    std::string Error(const std::function<void()>& f)
    {
        try {
            f();
        } catch (const InputError& e) {
            return e.File() + ": " + e.what();
        }
        return "";
    }

    fs::path mDir;
    std::string mParquet;
};

TEST_F(Measurements, TriplesOfColumnsWithoutMetadata)
{
    auto file = OpenParquetFile(mParquet, {});
    ASSERT_EQ(file->Count(), 2u);
    EXPECT_EQ(file->Name(1), mParquet + ":1");
    PhaseBuffers b;
    const auto v = file->Read(1, b);
    EXPECT_EQ(std::vector<int8_t>(v[0].begin(), v[0].end()), (std::vector<int8_t>{30, 31, 32, 33}));
    EXPECT_EQ(std::vector<int8_t>(v[2].begin(), v[2].end()), (std::vector<int8_t>{50, 51, 52, 53}));
    EXPECT_THROW(file->Read(2, b), std::out_of_range);

    WriteBytes(mParquet, BuildFile(SimpleFile(4, 2)));
    EXPECT_EQ(Error([&] { OpenParquetFile(mParquet, {}); }),
              mParquet + ": 4 columns are not a multiple of 3 (three phases a measurement); "
                         "name the measurements with a metadata CSV");
}

TEST_F(Measurements, GroupsOfTheMetadata)
{
    OpenOptions o;
    o.metadata = Csv(
        "target,phase,id_measurement,signal_id,note\n"
        "0,2,7,5,a\n"
        "1,0,7,3,b\n"
        "0,1,7,4,c\n"
        "0,0,9,0,\n"
        "0,1,9,1,\n"
        "0,0,11,2,\n"       // phase 1 twice, phase 2 missing
        "0,1,11,2,\n"
        "0,1,11,2,\n"
        "0,0,12,0,\n"
        "0,1,12,99,\n"      // no column 99
        "0,2,12,2,\n"
        "0,2,9,2,\n");
    auto file = OpenParquetFile(mParquet, o);
    ASSERT_EQ(file->Count(), 4u);
    EXPECT_EQ(file->Name(0), mParquet + ":7");
    EXPECT_EQ(file->Name(1), mParquet + ":9");
    PhaseBuffers b;
    const auto v = file->Read(0, b);
    EXPECT_EQ(v[0][1], 31);
    EXPECT_EQ(v[1][1], 41);
    EXPECT_EQ(v[2][1], 51);
    ASSERT_TRUE(file->Labels(0));
    EXPECT_EQ(file->Labels(0)->label, 1);
    EXPECT_EQ(file->Labels(0)->targets, (std::array<int, 3>{1, 0, 0}));
    EXPECT_EQ(file->Labels(1)->label, 0);
    EXPECT_EQ(file->Read(1, b)[2][0], 20);
    EXPECT_EQ(Error([&] { file->Read(2, b); }),
              mParquet + ": measurement 11 needs the phases 0, 1 and 2 once each, the metadata gives 0, 1, 1");
    EXPECT_FALSE(file->Labels(2));
    EXPECT_EQ(Error([&] { file->Read(3, b); }), mParquet + ": measurement 12: signal 99 is not a column of the file");

    // Without target there are no labels.
    o.metadata = Csv("signal_id,id_measurement,phase\n0,1,0\n1,1,1\n2,1,2\n");
    auto unlabeled = OpenParquetFile(mParquet, o);
    EXPECT_FALSE(unlabeled->Labels(0));
}

TEST_F(Measurements, MalformedMetadataNamesTheLine)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "empty; a header signal_id,id_measurement,phase[,target] is needed"},
        {"signal_id,phase\n1,0\n", "line 1: the header needs the columns signal_id, id_measurement and phase"},
        {"0,0,0\n1,0,1\n", "line 1: the header needs the columns signal_id, id_measurement and phase"},
        {"signal_id,id_measurement,phase\n0,0,x\n", "line 2: phase 'x' is not an integer"},
        {"signal_id,id_measurement,phase,target\n0,0,0,1\n1,0,1,2\n", "line 3: target '2' is not 0 or 1"},
        {"signal_id,id_measurement,phase,target\n0,0\n", "line 2: 2 fields where the header has 4"},
    };
    for (const auto& [text, message] : cases) {
        OpenOptions o;
        o.metadata = Csv(text);
        EXPECT_EQ(Error([&] { OpenParquetFile(mParquet, o); }), *o.metadata + ": " + message) << text;
    }
}

}  // namespace
