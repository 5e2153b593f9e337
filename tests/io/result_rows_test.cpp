// Results as a person reads them: the summary's text of a result against the
// library's own "Result:" line, for values near every switch of its form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "Korvane.h"
#include "result_rows.h"

namespace {

struct Collect : Korvane::TextSink {
    std::string text;
    void Write(std::string_view line) override { text += line; }
};

TEST(ResultTextTest, ShowsAResultAsTheLibrarysResultLine)
{
    ::setenv("LC_ALL", "C", 1);  // the library's line follows the user's numeric locale
    constexpr float kInf = std::numeric_limits<float>::infinity();
    const float values[] = {0.70000005f, 0.8666666f, -1.0f, 0.0f, -0.0f, 0.1f, 0.6f, 1.0f / 3.0f,
                            1e-4f, 9.9999997e-5f, 1.5e-5f, 0.00012345678f, 123456.7f, 1234567.0f,
                            9999999.0f, 9999999.5f, 12345678.0f, 3.4028235e38f, 1e-45f, kInf, -kInf,
                            std::numeric_limits<float>::quiet_NaN()};
    for (const float v : values) {
        Collect line;
        {
            Korvane::ScopedTextSink guard(line);
            Korvane::PeakClassifier::PrintResult(v);
        }
        EXPECT_EQ("Result: " + Korvane::io::ResultText(v) + "\n", line.text) << v;
    }
    EXPECT_EQ(Korvane::io::ResultText(0.70000005f), "0.7");
    EXPECT_EQ(Korvane::io::FloatText(0.70000005f), "0.70000005");  // the rows keep every digit
}

}  // namespace
