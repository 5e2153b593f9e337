// The reader against files of two independent writers: every supported
// compression, with and without dictionaries, pages v1 and v2, several row
// groups, and the public layout with its metadata CSV.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "parquet_file.h"
#include "parquet_reader.h"

namespace {

namespace fs = std::filesystem;
using Korvane::io::InputError;
using Korvane::io::ParquetReader;
using nlohmann::json;

std::vector<int8_t> ReadRaw(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes every file of `configs` in one run of the writers' script.
void WriteFiles(const fs::path& dir, const json& configs)
{
    const fs::path list = dir / "configs.json";
    std::ofstream(list) << configs.dump();
    const std::string cmd = std::string(KORVANE_NODE) + " " + KORVANE_PARQUET_WRITE + " " + list.string();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

struct Case {
    const char* name;
    json config;  // columns, rows and file names are added
};

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    for (const char* codec : {"UNCOMPRESSED", "SNAPPY", "GZIP", "ZSTD", "LZ4_RAW", "BROTLI"}) {
        cases.push_back({codec, {{"writer", "wasm"}, {"codec", codec}, {"dictionary", true}, {"pageVersion", 1}}});
        cases.push_back({codec, {{"writer", "wasm"}, {"codec", codec}, {"dictionary", false}, {"pageVersion", 2}}});
    }
    cases.push_back({"wasm delta", {{"writer", "wasm"}, {"encoding", "DELTA_BINARY_PACKED"}, {"pageVersion", 2},
                                     {"codec", "SNAPPY"}}});
    cases.push_back({"wasm int64 optional", {{"writer", "wasm"}, {"physical", "INT64"}, {"optional", true},
                                              {"dictionary", true}, {"codec", "ZSTD"}}});
    cases.push_back({"wasm int32 unannotated v1 optional", {{"writer", "wasm"}, {"annotate", false},
                                                             {"optional", true}, {"pageVersion", 1}}});
    cases.push_back({"hyparquet snappy", {{"writer", "hyparquet"}, {"codec", "SNAPPY"}}});
    cases.push_back({"hyparquet plain", {{"writer", "hyparquet"}, {"encoding", "PLAIN"}}});
    cases.push_back({"hyparquet delta", {{"writer", "hyparquet"}, {"encoding", "DELTA_BINARY_PACKED"},
                                          {"codec", "SNAPPY"}}});
    cases.push_back({"hyparquet int64 optional", {{"writer", "hyparquet"}, {"physical", "INT64"},
                                                   {"optional", true}}});
    return cases;
}

class WrittenFiles : public ::testing::Test {
protected:
    static constexpr int kColumns = 4;
    static constexpr int kRows = 7001;  // several row groups and pages, a ragged last one

    static void SetUpTestSuite()
    {
        sDir = fs::temp_directory_path() / ("korvane_pq_" + std::to_string(::getpid()));
        fs::create_directories(sDir);
        json configs = json::array();
        const auto cases = Cases();
        for (size_t i = 0; i < cases.size(); ++i) {
            json c = cases[i].config;
            c["columns"] = kColumns;
            c["rows"] = kRows;
            c["seed"] = i + 1;
            c["rowGroupRows"] = 3000;
            c["pageBytes"] = 2048;
            c["out"] = (sDir / (std::to_string(i) + ".parquet")).string();
            c["raw"] = (sDir / (std::to_string(i) + ".raw")).string();
            configs.push_back(c);
        }
        WriteFiles(sDir, configs);
    }
    static void TearDownTestSuite() { fs::remove_all(sDir); }

    static fs::path sDir;
};
fs::path WrittenFiles::sDir;

TEST_F(WrittenFiles, EveryColumnReadsBackAsWritten)
{
    const auto cases = Cases();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(std::string(cases[i].name) + " " + cases[i].config.dump());
        const auto raw = ReadRaw(sDir / (std::to_string(i) + ".raw"));
        ASSERT_EQ(raw.size(), size_t{kColumns} * kRows);
        auto pq = ParquetReader::Open((sDir / (std::to_string(i) + ".parquet")).string());
        ASSERT_EQ(pq->Rows(), size_t{kRows});
        ASSERT_EQ(pq->ColumnCount(), size_t{kColumns});
        std::vector<int8_t> got(kRows);
        for (size_t c = 0; c < kColumns; ++c) {
            EXPECT_EQ(pq->ColumnName(c), std::to_string(c));
            pq->ReadColumn(c, got);
            EXPECT_TRUE(std::equal(got.begin(), got.end(), raw.begin() + static_cast<ptrdiff_t>(c * kRows)))
                << "column " << c;
        }
    }
}

// Contents the reader refuses, each naming the column (and row).
TEST(WriterErrors, NamesColumnAndRow)
{
    const fs::path dir = fs::temp_directory_path() / ("korvane_pq_err_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Bad {
        json config;
        size_t column;
        std::string message;
    };
    const std::vector<Bad> bad = {
        {{{"writer", "hyparquet"}, {"outOfRange", {{1, 77, 200}}}}, 1, "column 1, row 77: 200 is outside -128..127"},
        {{{"writer", "wasm"}, {"annotate", false}, {"outOfRange", {{0, 5, -129}}}}, 0,
         "column 0, row 5: -129 is outside -128..127"},
        {{{"writer", "wasm"}, {"optional", true}, {"nulls", {{2, 90}}}, {"pageVersion", 2}}, 2,
         "column 2, row 90 is null"},
        {{{"writer", "hyparquet"}, {"optional", true}, {"nulls", {{0, 3}}}}, 0, "column 0, row 3 is null"},
        {{{"writer", "hyparquet"}, {"physical", "DOUBLE"}}, 0, "column 0: physical type DOUBLE is not supported"},
        {{{"writer", "hyparquet"}, {"physical", "BOOLEAN"}}, 0, "column 0: physical type BOOLEAN is not supported"},
        {{{"writer", "wasm"}, {"codec", "LZ4"}}, 0, "column 0: compression LZ4 (Hadoop framing) is not supported"},
    };
    json configs = json::array();
    for (size_t i = 0; i < bad.size(); ++i) {
        json c = bad[i].config;
        c["columns"] = 3;
        c["rows"] = 100;
        c["out"] = (dir / (std::to_string(i) + ".parquet")).string();
        configs.push_back(c);
    }
    WriteFiles(dir, configs);
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(bad[i].config.dump());
        const std::string path = (dir / (std::to_string(i) + ".parquet")).string();
        auto pq = ParquetReader::Open(path);
        std::vector<int8_t> out(pq->Rows());
        try {
            pq->ReadColumn(bad[i].column, out);
            ADD_FAILURE() << "no error";
        } catch (const InputError& e) {
            EXPECT_EQ(e.File(), path);
            EXPECT_EQ(std::string(e.what()), bad[i].message);
        }
    }
    fs::remove_all(dir);
}

// The public data set's layout: signal columns named by id, a metadata CSV
// whose measurements take their signals from anywhere in the file.
TEST(PublicLayout, MeasurementsWithAndWithoutMetadata)
{
    const fs::path dir = fs::temp_directory_path() / ("korvane_pq_pub_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    constexpr int kSignals = 36;
    constexpr int kRows = 200000;
    std::vector<std::string> names;
    for (int s = 0; s < kSignals; ++s) {
        names.push_back(std::to_string(1000 + s));
    }
    json c = {{"writer", "wasm"}, {"codec", "SNAPPY"}, {"columns", kSignals}, {"rows", kRows},
              {"names", names}, {"rowGroupRows", 70000}, {"dictionary", true}, {"seed", 7},
              {"out", (dir / "train.parquet").string()}, {"raw", (dir / "train.raw").string()}};
    WriteFiles(dir, json::array({c}));
    const auto raw = ReadRaw(dir / "train.raw");
    auto column = [&](int s) { return raw.data() + static_cast<ptrdiff_t>(s) * kRows; };

    // Measurement m (id 500 + m) holds signals 3m+2, 3m, 3m+1 as phases 0, 1, 2,
    // listed in an order that is neither by measurement nor by phase.
    const std::array<int, 3> phaseOf = {1, 2, 0};
    std::ofstream meta(dir / "meta.csv");
    meta << "phase,extra,id_measurement,target,signal_id\r\n";
    for (int p = 2; p >= 0; --p) {
        for (int m = 0; m < kSignals / 3; ++m) {
            const int s = 3 * m + (p + 2) % 3;
            meta << phaseOf[static_cast<size_t>(s % 3)] << ",x," << 500 + m << "," << ((m % 4 == 1 && p == 1) ? 1 : 0)
                 << "," << names[static_cast<size_t>(s)] << "\r\n";
        }
    }
    meta.close();

    Korvane::io::OpenOptions none;
    auto plain = Korvane::io::OpenParquetFile((dir / "train.parquet").string(), none);
    ASSERT_EQ(plain->Count(), size_t{kSignals / 3});
    EXPECT_EQ(plain->Name(4), (dir / "train.parquet").string() + ":4");
    EXPECT_FALSE(plain->Labels(0));

    Korvane::io::OpenOptions withMeta;
    withMeta.metadata = (dir / "meta.csv").string();
    auto file = Korvane::io::OpenParquetFile((dir / "train.parquet").string(), withMeta);
    ASSERT_EQ(file->Count(), size_t{kSignals / 3});

    // Read from several threads at once, each with its own buffers.
    std::vector<std::thread> threads;
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            Korvane::io::PhaseBuffers buffers;
            for (size_t k = static_cast<size_t>(t); k < file->Count(); k += 4) {
                // The first listed row (phase 2) is signal 3m+1, so the groups
                // appear in measurement order.
                const auto views = file->Read(k, buffers);
                for (size_t p = 0; p < 3; ++p) {
                    const int s = 3 * static_cast<int>(k) + (static_cast<int>(p) + 2) % 3;
                    if (views[p].size() != size_t{kRows} ||
                        !std::equal(views[p].begin(), views[p].end(), column(s))) {
                        ++mismatches[static_cast<size_t>(t)];
                    }
                }
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    for (size_t k = 0; k < file->Count(); ++k) {
        EXPECT_EQ(file->Name(k), (dir / "train.parquet").string() + ":" + std::to_string(500 + k));
        const auto labels = file->Labels(k);
        ASSERT_TRUE(labels);
        EXPECT_EQ(labels->label, k % 4 == 1 ? 1 : 0) << k;
    }
    fs::remove_all(dir);
}

}  // namespace
