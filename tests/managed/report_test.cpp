#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "Korvane.h"
#include "capture_stdout.h"
#include "locale_env.h"

using namespace Korvane;
using korvane_test::LocaleEnvironment;
using korvane_test::StdoutCapture;

namespace {

class ReportTest : public ::testing::Test {
protected:
    LocaleEnvironment locale_;
};

FeatureVector_c3p Counting(uint32_t first)
{
    FeatureVector_c3p v;
    v.N_C = first;
    v.N_p = first + 1;
    v.N_n = first + 2;
    v.N_pp = first + 3;
    v.N_pn = first + 4;
    v.N_np = first + 5;
    v.N_nn = first + 6;
    v.N_NearPos = first + 7;
    v.N_NearNeg = first + 8;
    v.N_NearPosCats = first + 9;
    v.N_NearNegCats = first + 10;
    v.AvgPiGPos = 0.5f;
    v.AvgPiGNeg = -1.25f;
    v.N_F = 777;  // not a report column
    return v;
}

}  // namespace

TEST_F(ReportTest, HeadersAndRowsCarryNoLineEnd)
{
    StdoutCapture out;
    OrvFeatureVector::PrintHeader();
    OrvFeatureVector().Print();
    FeatureVector_c3p::PrintHeader();
    Counting(1).Print();
    EXPECT_EQ(out.Text(),
              "#Peak;#Peak Pos;#Peak Neg;#Peak Pos/Pos;#Peak Pos/Neg;#Peak Neg/Pos;#Peak Neg/Neg;"
              "0;0;0;0;0;0;0;"
              "#Peak;#Peak Pos;#Peak Neg;#Peak Pos/Pos;#Peak Pos/Neg;#Peak Neg/Pos;#Peak Neg/Neg;"
              "#NearPeakPositive;#NearPeak Negative;#NearPeak Pos Cats;#NearPeak Neg. Cats;"
              "#AvgPiGPos;#AvgPiGNeg;"
              "1;2;3;4;5;6;7;8;9;10;11;0.50;-1.25;");
}

TEST_F(ReportTest, CountsPrintTheirSignedReading)
{
    FeatureVector_c3p v;
    v.SetMax();
    StdoutCapture out;
    v.Print();
    EXPECT_EQ(out.Text(),
              "-1;-1;-1;-1;-1;-1;-1;-1;-1;-1;-1;"
              "340282346638528859811704183484516925440.00;340282346638528859811704183484516925440.00;");
}

TEST_F(ReportTest, AverageRows)
{
    struct Case {
        uint32_t nC;
        int32_t count;
        const char* first;
    };
    const Case cases[] = {
        {10, 4, "2.50;"},
        {16777217, 1, "16777216.00;"},  // the field passes through single precision
        {3, -2, "-1.50;"},
        {1, 3, "0.33;"},
        {10, 0, "inf;"},
    };
    for (const Case& c : cases) {
        OrvFeatureVector v;
        v.N_C = c.nC;
        StdoutCapture out;
        v.Print(c.count);
        const std::string text = out.Text();
        EXPECT_EQ(text.substr(0, text.find(';') + 1), c.first) << c.nC << "/" << c.count;
    }

    {
        StdoutCapture out;
        OrvFeatureVector().Print(0);  // 0/0: the C library's NaN text, with or without sign
        EXPECT_THAT(out.Text(), ::testing::MatchesRegex("(-?nan;){7}"));
    }
    StdoutCapture out;
    Counting(1).Print(2);
    EXPECT_EQ(out.Text(), "0.50;1.00;1.50;2.00;2.50;3.00;3.50;4.00;4.50;5.00;5.50;0.25;-0.62;");
}

TEST_F(ReportTest, SummaryOfMinimumMaximumAndAverage)
{
    const char* const expected =
        "#Peak: 1-11: 4.00\n"
        "#Peak Pos: 2-12: 5.00\n"
        "#Peak Neg: 3-13: 6.00\n"
        "#Peak Pos: Pos 4-14: 7.00\n"
        "#Peak Pos: Neg 5-15: 8.00\n"
        "#Peak Neg: Pos 6-16: 9.00\n"
        "#Peak Neg: Neg 7-17: 10.00\n";
    const FeatureVector_c3p lo = Counting(1);
    const FeatureVector_c3p hi = Counting(11);
    FeatureVector_c3p sum;
    sum.SetSum(lo);
    sum.SetSum(hi);
    sum.SetSum(Counting(0));  // 3 vectors: sums 12 + 3i over count 3

    StdoutCapture out;
    OrvFeatureVector::Print(lo, hi, sum, 3);
    FeatureVector_c3p::Print(lo, hi, sum, 3);
    EXPECT_EQ(out.Text(), std::string(expected) + expected);
}

TEST_F(ReportTest, PeakRecordLines)
{
    PeakRecord shortForm(1, -30, 250, -2, -1, -7, 4);
    PeakRecord longForm(1, 30, -1, 1, 0, 12, 0);
    longForm.SetIntervalLength(99);  // not printed
    StdoutCapture out;
    shortForm.Print();
    longForm.Print();
    EXPECT_EQ(out.Text(),
              "Value/Size/AvgDValueA: -7/-30/4 \t Dist: 250 \t HalfWave: -2 \n"
              "Order: 0 \t Value/Size/AvgDValueA: 12/30/0 \t Dist: -1 \t HalfWave: 1 \n");
}

// After a float row or an average row the decimal separator follows the
// user's locale, for every later float the process prints, the summary too.
TEST_F(ReportTest, DecimalCommaLocale)
{
    const std::string comma = LocaleEnvironment::FindDecimalCommaLocale();
    if (comma.empty()) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    LocaleEnvironment::Set("LC_ALL", comma.c_str());
    const FeatureVector_c3p v = Counting(1);
    StdoutCapture out;
    OrvFeatureVector().Print();   // integers only: no locale change
    std::printf("|%.1f|", 0.5);
    v.Print();
    std::printf("|");
    v.Print(4);
    std::printf("|");
    OrvFeatureVector::Print(v, v, v, 2);
    EXPECT_EQ(out.Text(),
              "0;0;0;0;0;0;0;|0.5|1;2;3;4;5;6;7;8;9;10;11;0,50;-1,25;|"
              "0,25;0,50;0,75;1,00;1,25;1,50;1,75;2,00;2,25;2,50;2,75;0,12;-0,31;|"
              "#Peak: 1-1: 0,50\n#Peak Pos: 2-2: 1,00\n#Peak Neg: 3-3: 1,50\n"
              "#Peak Pos: Pos 4-4: 2,00\n#Peak Pos: Neg 5-5: 2,50\n#Peak Neg: Pos 6-6: 3,00\n"
              "#Peak Neg: Neg 7-7: 3,50\n");
}
