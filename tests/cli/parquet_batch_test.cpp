// korvane batch over a Parquet file of signal columns: the same rows as the
// same measurements as .npy files, named by triple or by the metadata's
// id_measurement, with the metadata's labels.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "../io/parquet/parquet_builder.h"
#include "demo_measurement.h"
#include "formats.h"
#include "run_tool.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace Korvane::io::testing;
using korvane_test::RunKorvane;
using korvane_test::Slurp;
using korvane_test::Spit;
using korvane_test::ToolRun;
using Json = nlohmann::json;

using Phases = std::array<std::vector<int8_t>, 3>;
constexpr uint32_t kSamples = 800000;

std::vector<Json> Rows(const std::string& jsonl)
{
    std::vector<Json> rows;
    size_t pos = 0;
    while (pos < jsonl.size()) {
        const size_t end = jsonl.find('\n', pos);
        rows.push_back(Json::parse(jsonl.substr(pos, end - pos)));
        pos = end + 1;
    }
    return rows;
}

// Column c of the file: PLAIN INT32 pages of 100000 rows, in two row groups.
FileLayout SignalFile(const std::vector<std::vector<int8_t>>& columns)
{
    FileLayout f;
    for (size_t c = 0; c < columns.size(); ++c) {
        f.columns.push_back({std::to_string(100 + c), 1, 0, 15, 0});
    }
    for (uint32_t start : {0u, kSamples / 2}) {
        std::vector<ChunkLayout> chunks;
        for (const auto& samples : columns) {
            ChunkLayout chunk;
            for (uint32_t p = start; p < start + kSamples / 2; p += 100000) {
                chunk.pages.push_back(Pg(0, 100000, 0, PlainInt32(std::vector<int32_t>(
                                                           samples.begin() + p, samples.begin() + p + 100000))));
            }
            chunks.push_back(chunk);
        }
        f.rowGroups.push_back({kSamples / 2, chunks});
    }
    return f;
}

class ParquetBatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<std::vector<int8_t>> columns;
        for (uint32_t k = 0; k < 3; ++k) {
            Phases m = Korvane::io::MakeDemoMeasurement(kSamples);
            for (auto& phase : m) {
                std::rotate(phase.begin(), phase.begin() + k * 250000, phase.end());
                columns.push_back(phase);
            }
            std::string name = "m";
            name += std::to_string(k);
            name += ".npy";
            Spit(Path(name), Korvane::io::EncodeNpyMeasurement(m));
        }
        WriteBytes(Path("train.parquet"), BuildFile(SignalFile(columns)));
    }

    std::string Path(const std::string& name) const { return (mDir / name).string(); }
    ToolRun Korvane(std::vector<std::string> args) const { return RunKorvane(mDir, std::move(args)); }

    korvane_test::ScratchDir mScratch{"pqbatch"};
    const fs::path& mDir = mScratch.Path();
};

TEST_F(ParquetBatchTest, TriplesOfColumnsGiveTheRowsOfTheNpyFiles)
{
    ASSERT_EQ(Korvane({"batch", "-o", Path("npy.jsonl"), Path("m0.npy"), Path("m1.npy"), Path("m2.npy")}).status, 0);
    const ToolRun run = Korvane({"batch", "--jobs", "3", "-o", Path("pq.jsonl"), Path("train.parquet")});
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<Json> npy = Rows(Slurp(Path("npy.jsonl")));
    std::vector<Json> pq = Rows(Slurp(Path("pq.jsonl")));
    ASSERT_EQ(pq.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        std::string name = Path("train.parquet");
        name += ':';
        name += std::to_string(k);
        EXPECT_EQ(pq[k]["measurement"], name);
        EXPECT_NE(pq[k]["result"], -1.0);
        // Each row names its file and, after the first, which measurement
        // of it (for a reader that reads it again).
        EXPECT_EQ(pq[k]["sources"], Json::array({"train.parquet"})) << k;
        EXPECT_EQ(pq[k].value("source_index", size_t{0}), k);
        // Otherwise the rows differ only in the names of the measurement and its files.
        for (const char* key : {"measurement", "sources", "source_index"}) {
            npy[k].erase(key);
            pq[k].erase(key);
        }
        EXPECT_EQ(pq[k], npy[k]) << k;
    }
}

TEST_F(ParquetBatchTest, MetadataGroupsNamesAndLabels)
{
    // Measurement 7 is the second triple, listed by phase out of order; 3 the
    // first; 9 lacks phase 2 and fails alone.
    Spit(Path("meta.csv"),
         "id_measurement,signal_id,phase,target\n"
         "7,105,2,1\n7,103,0,0\n7,104,1,0\n"
         "3,100,0,0\n3,101,1,0\n3,102,2,0\n"
         "9,106,0,0\n9,107,1,0\n");
    ASSERT_EQ(Korvane({"batch", "-o", Path("npy.csv"), Path("m1.npy"), Path("m0.npy")}).status, 0);
    const ToolRun run = Korvane({"batch", "--metadata", Path("meta.csv"), "-o", Path("pq.csv"), Path("train.parquet")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(Path("train.parquet") + ": measurement 9 needs the phases 0, 1 and 2 once each"),
              std::string::npos)
        << run.err;
    const std::string npy = Slurp(Path("npy.csv"));
    const std::string pq = Slurp(Path("pq.csv"));
    const auto header = pq.substr(0, pq.find('\n'));
    EXPECT_TRUE(header.ends_with(",label,P1_target,P2_target,P3_target,error")) << header;

    // Each Parquet row is the .npy row with the labels before the error.
    std::vector<std::string> lines;
    for (size_t pos = 0; pos < pq.size(); pos = pq.find('\n', pos) + 1) {
        lines.push_back(pq.substr(pos, pq.find('\n', pos) - pos));
    }
    std::vector<std::string> npyLines;
    for (size_t pos = 0; pos < npy.size(); pos = npy.find('\n', pos) + 1) {
        npyLines.push_back(npy.substr(pos, npy.find('\n', pos) - pos));
    }
    ASSERT_EQ(lines.size(), 4u);
    auto body = [](const std::string& line) { return line.substr(line.find(',')); };
    EXPECT_TRUE(lines[1].starts_with(Path("train.parquet") + ":7,"));
    EXPECT_EQ(body(lines[1]), body(npyLines[1]).substr(0, body(npyLines[1]).size() - 1) + ",1,0,0,1,");
    EXPECT_TRUE(lines[2].starts_with(Path("train.parquet") + ":3,"));
    EXPECT_EQ(body(lines[2]), body(npyLines[2]).substr(0, body(npyLines[2]).size() - 1) + ",0,0,0,0,");
    EXPECT_TRUE(lines[3].starts_with(Path("train.parquet") + ":9,,")) << lines[3];

    // A resumed run accepts the labelled columns; a bad metadata file stops it.
    EXPECT_EQ(Korvane({"batch", "--resume", "--metadata", Path("meta.csv"), "-o", Path("pq.csv"),
                       Path("train.parquet")}).status, 1);
    Spit(Path("bad.csv"), "signal_id,phase\n");
    const ToolRun bad = Korvane({"batch", "--metadata", Path("bad.csv"), "-o", Path("x.csv"), Path("train.parquet")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(Path("bad.csv") + ": line 1: the header needs the columns signal_id, id_measurement and phase"),
              std::string::npos)
        << bad.err;
}

// A resumed batch keeps rows only when they carry labels exactly where
// its inputs have them: the same metadata with and without targets.
TEST_F(ParquetBatchTest, ResumeRefusesRowsWhoseLabelsDoNotMatchTheInputs)
{
    const std::string groups = "id_measurement,signal_id,phase";
    const std::string rows = "7,103,0\n7,104,1\n7,105,2\n3,100,0\n3,101,1\n3,102,2\n";
    Spit(Path("plain.csv"), groups + "\n" + rows);
    std::string labelled = groups + ",target\n";
    for (size_t pos = 0; pos < rows.size(); pos = rows.find('\n', pos) + 1) {
        labelled += rows.substr(pos, rows.find('\n', pos) - pos) + ",0\n";
    }
    Spit(Path("targets.csv"), labelled);
    const struct {
        const char* written;
        const char* resumed;
        std::string err;
    } cases[] = {
        {"targets.csv", "plain.csv", "a row with labels, but measurement " + Path("train.parquet") + ":7 has none"},
        {"plain.csv", "targets.csv", "a row without labels, but measurement " + Path("train.parquet") + ":7 has them"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Korvane({"batch", "--metadata", Path(c.written), "-o", Path("r.jsonl"), Path("train.parquet")}).status, 0);
        const std::string before = Slurp(Path("r.jsonl"));
        const ToolRun run =
            Korvane({"batch", "--resume", "--metadata", Path(c.resumed), "-o", Path("r.jsonl"), Path("train.parquet")});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, "korvane: error: " + Path("r.jsonl") + ": line 1: " + c.err +
                               " in this batch, so it cannot be resumed\n");
        EXPECT_EQ(Slurp(Path("r.jsonl")), before);
        // The same metadata again: everything is there already.
        EXPECT_EQ(Korvane({"batch", "--resume", "--metadata", Path(c.written), "-o", Path("r.jsonl"),
                           Path("train.parquet")}).status, 0);
    }

    // CSV: the columns are there for every row; a labelled measurement's
    // row with its labels blanked is not its row.
    ASSERT_EQ(Korvane({"batch", "--metadata", Path("targets.csv"), "-o", Path("r.csv"), Path("train.parquet"),
                       Path("m0.npy")}).status, 0);
    std::string csv = Slurp(Path("r.csv"));
    const size_t row = csv.find('\n') + 1;
    const size_t end = csv.find('\n', row);
    ASSERT_EQ(csv.substr(end - 9, 9), ",0,0,0,0,");
    csv.replace(end - 9, 9, ",,,,,");
    Spit(Path("r.csv"), csv);
    const ToolRun run = Korvane({"batch", "--resume", "--metadata", Path("targets.csv"), "-o", Path("r.csv"),
                                 Path("train.parquet"), Path("m0.npy")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("line 2: a row without labels, but measurement " + Path("train.parquet") + ":7 has them"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Slurp(Path("r.csv")), csv);
}

// The peak table and the pattern of labelled Parquet measurements: the rows
// carry the reference before the labels; prpd and batch --prpd count what the
// same measurements as .npy files give.
TEST_F(ParquetBatchTest, PeaksAndPatternsOfMetadataGroups)
{
    Spit(Path("meta.csv"),
         "signal_id,id_measurement,phase,target\n"
         "100,3,0,0\n101,3,1,0\n102,3,2,0\n"
         "103,7,0,0\n104,7,1,0\n105,7,2,1\n");
    ASSERT_EQ(Korvane({"prpd", "-o", Path("npy.npy"), Path("m0.npy"), Path("m1.npy")}).status, 0);
    const ToolRun prpd = Korvane({"prpd", "--metadata", Path("meta.csv"), "-o", Path("pq.npy"), Path("train.parquet")});
    ASSERT_EQ(prpd.status, 0) << prpd.err;
    EXPECT_EQ(Slurp(Path("pq.npy")), Slurp(Path("npy.npy")));

    const ToolRun batch = Korvane({"batch", "--metadata", Path("meta.csv"), "--peaks", Path("pk.csv"), "--prpd",
                                   Path("b.npy"), "-o", Path("r.csv"), Path("train.parquet")});
    ASSERT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(Slurp(Path("b.npy")), Slurp(Path("npy.npy")));
    const std::string rows = Slurp(Path("r.csv"));
    const std::string header = rows.substr(0, rows.find('\n'));
    EXPECT_TRUE(header.ends_with(",P3_phi,P1_amplitude,P2_amplitude,P3_amplitude,label,P1_target,P2_target,"
                                 "P3_target,error"))
        << header;
    std::string peakRow = Path("train.parquet");
    peakRow += ":7,";
    EXPECT_NE(Slurp(Path("pk.csv")).find(peakRow), std::string::npos);
    // Resumed with the same columns, nothing is left to do.
    const ToolRun resumed = Korvane({"batch", "--resume", "--metadata", Path("meta.csv"), "--peaks", Path("pk.csv"),
                                     "--prpd", Path("b2.npy"), "-o", Path("r.csv"), Path("train.parquet")});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(Slurp(Path("b2.npy")), Slurp(Path("npy.npy")));
    EXPECT_EQ(Slurp(Path("r.csv")), rows);
}

// korvane evaluate over the rows of a labelled batch.
TEST_F(ParquetBatchTest, EvaluateScoresTheBatchAgainstItsMetadata)
{
    Spit(Path("meta.csv"),
         "signal_id,id_measurement,phase,target\n"
         "100,3,0,0\n101,3,1,0\n102,3,2,0\n"
         "103,7,0,0\n104,7,1,0\n105,7,2,1\n"
         "106,9,0,0\n107,9,1,0\n");
    ASSERT_EQ(Korvane({"batch", "--metadata", Path("meta.csv"), "-o", Path("r.jsonl"), Path("train.parquet")}).status, 1);

    const ToolRun json = Korvane({"evaluate", "--json", "--labels", Path("meta.csv"), Path("r.jsonl")});
    ASSERT_EQ(json.status, 0) << json.err;
    const Json doc = Json::parse(json.out);
    EXPECT_EQ(doc["counts"]["results"], 3);
    // Measurement 9 lacks a phase: its error row has no label.
    EXPECT_EQ(doc["counts"]["matched"], 2);
    EXPECT_EQ(doc["counts"]["failed"], 0);
    EXPECT_EQ(doc["counts"]["unlabeled"], 1);
    const Json& m = doc["measurements"];
    EXPECT_EQ(m["tp"].get<int>() + m["fp"].get<int>() + m["tn"].get<int>() + m["fn"].get<int>(), 2);
    const Json& s = doc["signals"];
    EXPECT_EQ(s["tp"].get<int>() + s["fp"].get<int>() + s["tn"].get<int>() + s["fn"].get<int>(), 6);
    EXPECT_FALSE(doc["sweep"].empty());
    EXPECT_EQ(doc["threshold_given"], false);

    const ToolRun text = Korvane({"evaluate", "--threshold", "100", "--labels", Path("meta.csv"), Path("r.jsonl")});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(text.out.starts_with("threshold 100 (given)\n")) << text.out;
    // Nothing reaches 100: one faulty measurement and one faulty signal missed.
    EXPECT_NE(text.out.find("\nmeasurements         0       0       1       1   0.0000"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\nsignals              0       0       5       1   0.0000"), std::string::npos) << text.out;

    Spit(Path("other.csv"), "measurement,label\nx.npy,1\n");
    const ToolRun none = Korvane({"evaluate", "--labels", Path("other.csv"), Path("r.jsonl")});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no row names a measurement of"), std::string::npos) << none.err;
}

// korvane convert: one (3, N) .npy per measurement, the same bytes as the
// measurement written directly.
TEST_F(ParquetBatchTest, ConvertWritesOneNpyPerMeasurement)
{
    const ToolRun triples = Korvane({"convert", "-o", Path("out"), Path("train.parquet")});
    ASSERT_EQ(triples.status, 0) << triples.err;
    EXPECT_EQ(triples.out, "korvane convert: 3 of 3 measurements written to " + Path("out") + "\n");
    for (const char* k : {"0", "1", "2"}) {
        EXPECT_EQ(Slurp(Path(std::string("out/") + k + ".npy")), Slurp(Path(std::string("m") + k + ".npy"))) << k;
    }

    Spit(Path("meta.csv"),
         "signal_id,id_measurement,phase\n"
         "103,run/7,0\n104,run/7,1\n105,run/7,2\n"
         "106,9,0\n107,9,1\n");
    const ToolRun grouped = Korvane({"convert", "--metadata", Path("meta.csv"), "-o", Path("grouped/sub"),
                                     Path("train.parquet")});
    EXPECT_EQ(grouped.status, 1);
    EXPECT_NE(grouped.err.find("korvane: error: " + Path("train.parquet") + ": measurement 9 needs the phases"),
              std::string::npos)
        << grouped.err;
    EXPECT_EQ(Slurp(Path("grouped/sub/run_7.npy")), Slurp(Path("m1.npy")));
    EXPECT_FALSE(fs::exists(Path("grouped/sub/9.npy")));

    EXPECT_EQ(Korvane({"convert", "-o", Path("x"), Path("m0.txt")}).status, 2);
}

}  // namespace
