// Scoring against hand-computed confusion matrices, degenerate ones included.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "error.h"
#include "evaluate.h"

namespace {

namespace fs = std::filesystem;
using namespace Korvane::io;

TEST(Confusion, MetricsOfHandComputedTables)
{
    struct Case {
        Confusion c;
        double mcc, precision, recall, accuracy;
    };
    const std::vector<Case> cases = {
        {{5, 2, 10, 3}, 44 / std::sqrt(7.0 * 8 * 13 * 12), 5 / 7.0, 5 / 8.0, 15 / 20.0},
        {{3, 0, 7, 0}, 1, 1, 1, 1},
        {{0, 3, 0, 7}, -1, 0, 0, 0},
        {{0, 0, 10, 5}, 0, 0, 0, 10 / 15.0},  // nothing predicted positive
        {{4, 0, 0, 0}, 0, 1, 1, 1},           // no actual negatives
        {{0, 6, 2, 0}, 0, 0, 0, 2 / 8.0},     // no actual positives
        {{0, 0, 0, 0}, 0, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.c.tp) + " " + std::to_string(k.c.fp) + " " + std::to_string(k.c.tn) + " " +
                     std::to_string(k.c.fn));
        EXPECT_DOUBLE_EQ(k.c.Mcc(), k.mcc);
        EXPECT_DOUBLE_EQ(k.c.Precision(), k.precision);
        EXPECT_DOUBLE_EQ(k.c.Recall(), k.recall);
        EXPECT_DOUBLE_EQ(k.c.Accuracy(), k.accuracy);
    }
}

class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDir = fs::temp_directory_path() / ("korvane_eval_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(mDir);
    }
    void TearDown() override { fs::remove_all(mDir); }
    std::string Write(const std::string& name, const std::string& text)
    {
        const std::string p = (mDir / name).string();
        std::ofstream(p) << text;
        return p;
    }
    fs::path mDir;
};

// Measurements 1..5 of the metadata; 3 failed, 5 has no result, t:9 no label.
TEST_F(Files, JoinsScoresAndSweeps)
{
    const LabelTable labels = ReadEvaluationLabels(Write("meta.csv",
        "signal_id,id_measurement,phase,target\n"
        "10,1,0,0\n11,1,1,1\n12,1,2,0\n"
        "20,2,0,0\n21,2,1,0\n22,2,2,0\n"
        "30,3,0,1\n31,3,1,1\n32,3,2,1\n"
        "40,4,0,0\n41,4,1,0\n42,4,2,1\n"
        "50,5,0,0\n51,5,1,0\n52,5,2,0\n"));
    const std::string csv = Write("out.csv",
        "measurement,result,P1_N_C,error\n"
        "t.parquet:1,0.8,3,\n"
        "t.parquet:2,0.3,1,\n"
        "t.parquet:3,,,\"t.parquet: column 30, row 2 is null\"\n"
        "t.parquet:4,0.6,2,\n"
        "t.parquet:9,0.5,2,\n");
    const std::string jsonl = Write("out.jsonl",
        "{\"measurement\":\"t.parquet:1\",\"result\":0.8}\n"
        "{\"measurement\":\"t.parquet:2\",\"result\":0.3}\n"
        "{\"measurement\":\"t.parquet:3\",\"result\":null,\"error\":\"x\"}\n"
        "\n"
        "{\"measurement\":\"t.parquet:4\",\"result\":0.6}\n"
        "{\"measurement\":\"t.parquet:9\",\"result\":0.5}\n");
    for (const std::string& results : {csv, jsonl}) {
        SCOPED_TRACE(results);
        const Evaluation e = Evaluate(ReadResults(results), labels, std::nullopt);
        ASSERT_EQ(e.sweep.size(), 3u);
        // Signals at 0.3 / 0.6 / 0.8: (tp fp tn fn) 2 7 0 3, 2 4 3 3, 1 2 5 4.
        EXPECT_DOUBLE_EQ(e.sweep[0].mcc, -21 / std::sqrt(9.0 * 5 * 3 * 7));
        EXPECT_DOUBLE_EQ(e.sweep[1].mcc, -6 / std::sqrt(6.0 * 5 * 6 * 7));
        EXPECT_DOUBLE_EQ(e.sweep[2].mcc, -3 / std::sqrt(3.0 * 5 * 9 * 7));
        EXPECT_EQ(e.best, 2u);
        EXPECT_FALSE(e.thresholdGiven);
        EXPECT_EQ(e.threshold, 0.8);
        ASSERT_TRUE(e.signals);
        EXPECT_EQ((std::array<uint64_t, 4>{e.signals->tp, e.signals->fp, e.signals->tn, e.signals->fn}),
                  (std::array<uint64_t, 4>{1, 2, 5, 4}));
        EXPECT_EQ((std::array<uint64_t, 4>{e.measurements.tp, e.measurements.fp, e.measurements.tn,
                                           e.measurements.fn}),
                  (std::array<uint64_t, 4>{1, 0, 1, 2}));
        EXPECT_DOUBLE_EQ(e.measurements.Mcc(), 1 / 3.0);
        EXPECT_EQ((std::array<size_t, 5>{e.results, e.matched, e.failed, e.unlabeled, e.unscored}),
                  (std::array<size_t, 5>{5, 4, 1, 1, 1}));
    }

    EXPECT_EQ(EvaluationText(Evaluate(ReadResults(csv), labels, std::nullopt)),
              "threshold 0.8 (the best of the sweep)\n"
              "                    TP      FP      TN      FN      MCC  precision   recall  accuracy\n"
              "measurements         1       0       1       2   0.3333     1.0000   0.3333    0.5000\n"
              "signals              1       2       5       4  -0.0976     0.3333   0.2000    0.5000\n"
              "results 5, matched 4, failed 1 (counted negative), unlabeled 1, labels without result 1\n"
              "\n"
              "sweep (MCC per signal)\n"
              " threshold       MCC\n"
              "       0.3   -0.6831\n"
              "       0.6   -0.1690\n"
              "       0.8   -0.0976  best\n");

    const Evaluation given = Evaluate(ReadResults(csv), labels, 0.6);
    EXPECT_TRUE(given.thresholdGiven);
    EXPECT_EQ(given.signals->fp, 4u);
    const auto doc = nlohmann::json::parse(EvaluationJson(given));
    EXPECT_EQ(doc["threshold"], 0.6);
    EXPECT_EQ(doc["signals"]["tp"], 2);
    EXPECT_EQ(doc["measurements"]["tp"], 2);
    EXPECT_EQ(doc["measurements"]["fp"], 0);
    EXPECT_EQ(doc["counts"]["labels_without_result"], 1);
    EXPECT_EQ(doc["sweep"].size(), 3u);
    EXPECT_EQ(doc["sweep"][2]["best"], true);
}

TEST_F(Files, MeasurementLabelCsvAndDegenerateInput)
{
    // Labels by whole name; no targets, so no per-signal matrix and the
    // sweep scores measurements. A result of -1 counts as failed.
    const LabelTable labels = ReadEvaluationLabels(Write("labels.csv", "label,measurement\n1,a.npy\n0,b.npy\n0,c.npy\n"));
    const std::vector<ResultRow> rows = {{"a.npy", 1.0}, {"b.npy", 0.0}, {"c.npy", -1.0}};
    const Evaluation e = Evaluate(rows, labels, std::nullopt);
    EXPECT_FALSE(e.signals);
    EXPECT_EQ(e.failed, 1u);
    EXPECT_EQ(e.threshold, 1.0);
    EXPECT_DOUBLE_EQ(e.measurements.Mcc(), 1.0);
    EXPECT_EQ(nlohmann::json::parse(EvaluationJson(e))["signals"], nullptr);

    // Nothing to score: every marginal empty, MCC 0, the default threshold.
    const Evaluation none = Evaluate({}, labels, std::nullopt);
    EXPECT_TRUE(none.sweep.empty());
    EXPECT_EQ(none.threshold, 0.5);
    EXPECT_EQ(none.measurements.Mcc(), 0.0);
    EXPECT_EQ(none.unscored, 3u);
}

TEST_F(Files, MalformedInputNamesFileAndLine)
{
    const std::vector<std::pair<std::function<void()>, std::string>> cases = {
        {[&] { ReadResults(Write("r.csv", "name,value\n")); }, "line 1: the header needs the columns measurement and result"},
        {[&] { ReadResults(Write("r.csv", "measurement,result\na,x\n")); }, "line 2: result 'x' is not a number"},
        {[&] { ReadResults(Write("r.jsonl", "{\"result\":1}\n")); }, "line 1: not a result row (a JSON object with a measurement)"},
        {[&] { ReadResults(Write("r.txt", "")); }, "results must be a .jsonl or .csv file of korvane batch"},
        {[&] { ReadEvaluationLabels(Write("l.csv", "measurement,label\na,2\n")); }, "line 2: label '2' is not 0 or 1"},
        {[&] { ReadEvaluationLabels(Write("l.csv", "signal_id,id_measurement,phase\n1,1,0\n")); },
         "the metadata has no target column, so there are no labels"},
        {[&] { ReadEvaluationLabels(Write("l.csv", "a,b\n")); },
         "labels need the columns signal_id,id_measurement,phase,target or measurement,label"},
    };
    for (const auto& [f, message] : cases) {
        try {
            f();
            ADD_FAILURE() << "no error for " << message;
        } catch (const InputError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

}  // namespace
