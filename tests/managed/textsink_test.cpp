// The per-thread text sink: where the library's lines go, in what pieces, and
// that the library's numeric locale never leaks into the host.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Korvane.h"
#include "capture_stdout.h"
#include "locale_env.h"

namespace {

using korvane_test::LocaleEnvironment;
using korvane_test::StdoutCapture;

struct Collect : Korvane::TextSink {
    std::vector<std::string> pieces;
    void Write(std::string_view piece) override { pieces.emplace_back(piece); }
    std::string Text() const
    {
        std::string text;
        for (const std::string& piece : pieces) {
            text += piece;
        }
        return text;
    }
};

// A signal with three pulses, and a measurement too short to analyse.
std::vector<int8_t> PulseSignal()
{
    std::vector<int8_t> signal(100, 0);
    signal[45] = 9;
    return signal;
}

// Runs one call of every kind that writes lines.
void WriteEveryKindOfLine()
{
    const std::vector<int8_t> signal = PulseSignal();
    std::vector<Korvane::PeakRecord> peaks;
    Korvane::PeakClassifier::ClassifySignalPl(signal.data(), 100, peaks);

    Korvane::FeatureVector_c3p fv[3];
    Korvane::SignalStat stats[3];
    std::vector<int32_t> p1, p2, p3;
    Korvane::PeakClassifier::ClassifySignal_3Phases(signal.data(), signal.data(), signal.data(),
                                                    100, fv, stats, p1, p2, p3, true);

    Korvane::cPeakList list;
    for (const int32_t order : {120, 135, 180, 5200, 5230}) {
        Korvane::cPeakRecord r;
        r.mOrder = order;
        r.mMaxSize = 7;
        list.Append(r);
    }
    Korvane::cPeakClassifier classifier;
    int32_t mid = 0, far = 0;
    float avg = 0, ratio = 0;
    uint32_t near = 0;
    classifier.BuildPeakDistHistogram(&list, mid, far, avg, near, ratio, true);
}

const char* const kEveryKindOfLine =
    "#Peak: 0-44-0 (0); s/ms/r: 10/0/0.00; a: 0, sp: 0\n"
    "#Peak: 0-45-0 (0); s/ms/r: 10/0/0.00; a: 0, sp: 0\n"
    "#Peak: 0-46-0 (0); s/ms/r: 10/0/0.00; a: 0, sp: 0\n"
    "Fault: 0; #Peaks: 3\n"
    "cPeakClassifier::ClassifySignal_3P():\n"
    "#P0: \n"
    "#P1: \n"
    "#P2: \n"
    "Result: -1\n"
    "DistanceHistogram: (2, 1, 0, 0, 0, 0, 0, 0, 1, 0) - NearPeaks: 4, NearPeakRatio: 0.80\n";

TEST(TextSinkTest, EveryLineGoesWholeToTheThreadsSinkAndNothingToStdout)
{
    LocaleEnvironment locale;
    Collect sink;
    StdoutCapture out;
    {
        Korvane::ScopedTextSink guard(sink);
        WriteEveryKindOfLine();
    }
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(sink.Text(), kEveryKindOfLine);
    for (const std::string& piece : sink.pieces) {
        EXPECT_EQ(piece.find('\n'), piece.size() - 1) << piece;
    }
}

TEST(TextSinkTest, WithoutASinkTheSameBytesGoToStdoutInOrderWithTheHostsOwn)
{
    LocaleEnvironment locale;
    StdoutCapture out;
    std::printf("host before\n");
    WriteEveryKindOfLine();
    std::printf("host after\n");
    EXPECT_EQ(out.Text(), std::string("host before\n") + kEveryKindOfLine + "host after\n");
}

TEST(TextSinkTest, GuardsNestAndANullSinkMeansStdout)
{
    LocaleEnvironment locale;
    Collect outer, inner;
    StdoutCapture out;
    {
        Korvane::ScopedTextSink a(outer);
        Korvane::FeatureVector_c3p::PrintHeader();
        {
            Korvane::ScopedTextSink b(inner);
            EXPECT_EQ(Korvane::CurrentTextSink(), &inner);
            Korvane::OrvFeatureVector().Print();
            {
                Korvane::ScopedTextSink c(nullptr);
                Korvane::OrvFeatureVector().Print();
            }
        }
        EXPECT_EQ(Korvane::CurrentTextSink(), &outer);
        Korvane::OrvFeatureVector::PrintHeader();
    }
    EXPECT_EQ(Korvane::CurrentTextSink(), nullptr);
    EXPECT_EQ(out.Text(), "0;0;0;0;0;0;0;");
    EXPECT_EQ(inner.Text(), "0;0;0;0;0;0;0;");
    ASSERT_EQ(outer.pieces.size(), 2u);  // each report row is one piece
    EXPECT_EQ(outer.pieces[1],
              "#Peak;#Peak Pos;#Peak Neg;#Peak Pos/Pos;#Peak Pos/Neg;#Peak Neg/Pos;#Peak Neg/Neg;");
}

// The unscoped setter the C interface builds on: it returns the sink it
// replaces, and a guard opened after it restores it when it ends.
TEST(TextSinkTest, SetThreadTextSinkReplacesTheSinkUntilTheNextCall)
{
    LocaleEnvironment locale;
    Collect first, second;
    StdoutCapture out;
    EXPECT_EQ(Korvane::SetThreadTextSink(&first), nullptr);
    Korvane::PeakClassifier::PrintResult(0.00001f);
    {
        Korvane::ScopedTextSink guard(second);
        Korvane::PeakClassifier::PrintResult(0.0001f);
    }
    EXPECT_EQ(Korvane::CurrentTextSink(), &first);
    EXPECT_EQ(Korvane::SetThreadTextSink(nullptr), &first);
    Korvane::PeakClassifier::PrintResult(-1.0f);
    EXPECT_EQ(first.Text(), "Result: 1E-05\n");
    EXPECT_EQ(second.Text(), "Result: 0.0001\n");
    EXPECT_EQ(out.Text(), "Result: -1\n");
}

// A report average row picks the user's numeric locale for the library's text
// from then on, but the host's C library keeps its own.
TEST(TextSinkTest, TheReportsLocaleStaysInsideTheLibrary)
{
    LocaleEnvironment locale;
    const std::string comma = LocaleEnvironment::FindDecimalCommaLocale();
    if (comma.empty()) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    LocaleEnvironment::Set("LC_ALL", comma.c_str());
    const std::string hostLocale = std::setlocale(LC_NUMERIC, nullptr);

    Collect sink;
    {
        Korvane::ScopedTextSink guard(sink);
        Korvane::OrvFeatureVector v;
        v.N_C = 1;
        v.Print(2);
        WriteEveryKindOfLine();
    }
    EXPECT_EQ(std::setlocale(LC_NUMERIC, nullptr), hostLocale);
    EXPECT_EQ(std::strtod("1.5", nullptr), 1.5);
    char host[16];
    std::snprintf(host, sizeof host, "%.2f", 0.8);
    EXPECT_STREQ(host, "0.80");

    const std::string text = sink.Text();
    EXPECT_EQ(text.substr(0, 35), "0,50;0,00;0,00;0,00;0,00;0,00;0,00;");
    // Later floating-point lines of the library follow the chosen locale; the
    // result line has its own separator rule and integers have none.
    EXPECT_NE(text.find("s/ms/r: 10/0/0,00;"), std::string::npos) << text;
    EXPECT_NE(text.find("NearPeakRatio: 0,80\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Result: -1\n"), std::string::npos) << text;
}

}  // namespace
