// Test helper: pins the locale environment and the C numeric locale for one
// test and restores both afterwards, so that report and result text does not
// depend on the machine's settings or on an earlier test.
#pragma once

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>
#include <optional>
#include <string>

namespace korvane_test {

class LocaleEnvironment {
public:
    /// Starts with LC_ALL, LC_NUMERIC and LANG unset and the "C" numeric locale.
    LocaleEnvironment()
    {
        for (size_t i = 0; i < 3; ++i) {
            const char* value = std::getenv(kNames[i]);
            if (value != nullptr) {
                saved_[i] = value;
            }
            unsetenv(kNames[i]);
        }
        std::setlocale(LC_NUMERIC, "C");
    }
    ~LocaleEnvironment()
    {
        for (size_t i = 0; i < 3; ++i) {
            if (saved_[i]) {
                setenv(kNames[i], saved_[i]->c_str(), 1);
            } else {
                unsetenv(kNames[i]);
            }
        }
        std::setlocale(LC_NUMERIC, "C");
    }
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

    static void Set(const char* name, const char* value) { setenv(name, value, 1); }

    /// The name of an installed locale whose decimal separator is a comma, or
    /// an empty string when the machine has none.
    static std::string FindDecimalCommaLocale()
    {
        static const char* const kCandidates[] = {
            "de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "fr_FR.utf8", "fr_FR",
            "nl_NL.UTF-8", "nl_NL.utf8", "es_ES.UTF-8", "es_ES.utf8", "it_IT.UTF-8",
            "ru_RU.UTF-8", "pl_PL.UTF-8", "pt_BR.UTF-8", "sv_SE.UTF-8"};
        for (const char* name : kCandidates) {
            locale_t locale = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
            if (locale == static_cast<locale_t>(nullptr)) {
                continue;
            }
            const std::string radix = nl_langinfo_l(RADIXCHAR, locale);
            freelocale(locale);
            if (radix == ",") {
                return name;
            }
        }
        return {};
    }

private:
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_NUMERIC", "LANG"};
    std::optional<std::string> saved_[3];
};

}  // namespace korvane_test
