// A host that sets the C library's locale to a decimal-comma locale before it
// calls Korvane (as a managed runtime does at start-up): the library's lines
// keep the decimal point until a report chooses the user's locale, and the
// host's locale is left as the host set it. A program of its own, so that no
// earlier call of the process has chosen a locale for the library.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Korvane.h"
#include "demo_measurement.h"

namespace {

struct Collect : Korvane::TextSink {
    std::string text;
    void Write(std::string_view piece) override { text += piece; }
};

std::string HostFormat(double value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f", value);
    return buffer;
}

TEST(HostLocaleTest, AThreadLocaleOfTheHostDoesNotLeakIntoTheLibrary)
{
    locale_t german = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr));
    if (german == static_cast<locale_t>(nullptr)) {
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (LOCPATH)";
    }
    const locale_t previous = uselocale(german);
    Korvane::cPeakList list;
    for (const int32_t order : {120, 135, 180, 5200, 5230}) {
        Korvane::cPeakRecord r;
        r.mOrder = order;
        r.mMaxSize = 7;
        list.Append(r);
    }
    Collect sink;
    {
        Korvane::ScopedTextSink guard(sink);
        Korvane::cPeakClassifier classifier;
        int32_t mid = 0, far = 0;
        float avg = 0, ratio = 0;
        uint32_t near = 0;
        classifier.BuildPeakDistHistogram(&list, mid, far, avg, near, ratio, true);
    }
    EXPECT_EQ(uselocale(static_cast<locale_t>(nullptr)), german);  // the host's thread locale is back
    uselocale(previous);
    freelocale(german);
    EXPECT_NE(sink.text.find("NearPeakRatio: 0.80\n"), std::string::npos) << sink.text;
}

// The report's choice lasts for the process: the test that makes it runs last.
TEST(HostLocaleTest, EngineLinesKeepThePointUntilAReportChoosesTheUsersLocale)
{
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    if (std::setlocale(LC_ALL, "") == nullptr || HostFormat(23.0) != "23,0") {
        GTEST_SKIP() << "the de_DE.UTF-8 locale is not installed (LOCPATH)";
    }

    const auto demo = Korvane::io::MakeDemoMeasurement(800000);
    Korvane::FeatureVector_c3p fv[3];
    Korvane::SignalStat stats[3];
    std::vector<int32_t> p1, p2, p3;
    Collect before, after;
    {
        Korvane::ScopedTextSink guard(before);
        Korvane::PeakClassifier::ClassifySignal_3Phases(demo[0].data(), demo[1].data(), demo[2].data(),
                                                        800000, fv, stats, p1, p2, p3, false);
    }
    EXPECT_NE(before.text.find("#P1: N_C: 54, AvgASize: 23.0, N_p/N_n: 24/30\n"), std::string::npos)
        << before.text;
    // The result line takes its separator from the user's locale by its own rule.
    EXPECT_NE(before.text.find("Result: 0,8666666\n"), std::string::npos) << before.text;
    EXPECT_EQ(HostFormat(23.0), "23,0");  // the host's locale is untouched

    {
        Korvane::ScopedTextSink guard(after);
        Korvane::OrvFeatureVector v;
        v.N_C = 1;
        v.Print(2);  // a report row: chooses the user's numeric locale
        Korvane::PeakClassifier::ClassifySignal_3Phases(demo[0].data(), demo[1].data(), demo[2].data(),
                                                        800000, fv, stats, p1, p2, p3, false);
    }
    EXPECT_EQ(after.text.substr(0, 10), "0,50;0,00;") << after.text;
    EXPECT_NE(after.text.find("AvgASize: 23,0,"), std::string::npos) << after.text;
    EXPECT_EQ(HostFormat(23.0), "23,0");
    std::setlocale(LC_ALL, "C");
    unsetenv("LC_ALL");
}

}  // namespace
