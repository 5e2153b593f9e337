#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "float_text.h"
#include "locale_env.h"

using Korvane::detail::FormatFloat;
using Korvane::detail::UserDecimalSeparator;
using korvane_test::LocaleEnvironment;

TEST(FloatTextTest, DefaultTextForm)
{
    struct Case {
        float value;
        const char* text;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {0.9f, "0.9"},
        {0.8666667f, "0.8666667"},
        {0.6f, "0.6"},
        {1.0f, "1"},
        {-1.0f, "-1"},
        {0.0f, "0"},
        {-0.0f, "0"},
        {100.0f, "100"},
        {123456.7f, "123456.7"},
        {1234567.0f, "1234567"},
        {12345678.0f, "1.234568E+07"},  // exponent 7: scientific
        {1e7f, "1E+07"},
        {1e10f, "1E+10"},
        {0.0001f, "0.0001"},  // exponent -4: still fixed
        {0.00012345678f, "0.0001234568"},
        {0.00001f, "1E-05"},
        {-1.5e-5f, "-1.5E-05"},
        {0.7f, "0.7"},  // 0.699999988: the round-up carries through six nines
        {9.999999f, "9.999999"},
        {3.40282347e+38f, "3.402823E+38"},
        {1.17549435e-38f, "1.175494E-38"},
        {std::numeric_limits<float>::denorm_min(), "1.401298E-45"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {inf, "Infinity"},
        {-inf, "-Infinity"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatFloat(c.value, "."), c.text) << c.text;
    }
    EXPECT_EQ(FormatFloat(0.8666667f, ","), "0,8666667");
    EXPECT_EQ(FormatFloat(-1.5e-5f, ","), "-1,5E-05");
    EXPECT_EQ(FormatFloat(123456.7f, ","), "123456,7");
}

TEST(FloatTextTest, FormIgnoresTheCLocale)
{
    LocaleEnvironment env;
    const std::string comma = LocaleEnvironment::FindDecimalCommaLocale();
    if (comma.empty()) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    std::setlocale(LC_NUMERIC, comma.c_str());
    EXPECT_EQ(FormatFloat(0.8666667f, "."), "0.8666667");
    EXPECT_EQ(UserDecimalSeparator(), ".");  // the environment decides, not setlocale
}

TEST(FloatTextTest, SeparatorFromTheEnvironment)
{
    const std::string comma = LocaleEnvironment::FindDecimalCommaLocale();
    struct Case {
        const char* lcAll;
        const char* lcNumeric;
        const char* lang;
        bool wantsComma;  // the case needs a decimal-comma locale
        const char* separator;
    };
    const char* c = comma.c_str();
    const Case cases[] = {
        {nullptr, nullptr, nullptr, false, "."},
        {"C", nullptr, nullptr, false, "."},
        {nullptr, nullptr, "POSIX", false, "."},
        {nullptr, "C.UTF-8", nullptr, false, "."},
        {nullptr, nullptr, "xx_NOWHERE.UTF-8", false, "."},  // not installed
        {nullptr, nullptr, c, true, ","},
        {"", "", c, true, ","},   // empty variables are skipped
        {nullptr, c, "C", true, ","},
        {"C", c, c, true, "."},   // the first non-empty one decides
        {"", "xx_NOWHERE", c, true, "."},
    };
    for (const Case& k : cases) {
        if (k.wantsComma && comma.empty()) {
            continue;
        }
        LocaleEnvironment env;
        if (k.lcAll != nullptr) {
            LocaleEnvironment::Set("LC_ALL", k.lcAll);
        }
        if (k.lcNumeric != nullptr) {
            LocaleEnvironment::Set("LC_NUMERIC", k.lcNumeric);
        }
        if (k.lang != nullptr) {
            LocaleEnvironment::Set("LANG", k.lang);
        }
        EXPECT_EQ(UserDecimalSeparator(), k.separator)
            << (k.lcAll ? k.lcAll : "-") << " " << (k.lcNumeric ? k.lcNumeric : "-") << " "
            << (k.lang ? k.lang : "-");
    }
}
