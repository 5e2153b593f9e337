#include "textsink.h"

#include <locale.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "text_output.h"

namespace Korvane {

namespace {

thread_local TextSink* tSink = nullptr;

// The numeric locale a report chose for the library's text; null until then.
std::atomic<locale_t> gNumericLocale{static_cast<locale_t>(nullptr)};

// The C locale, in which the library formats until a report chooses another:
// the host's global locale (which a runtime may set at start-up) never decides
// the library's text. Made once, never freed.
locale_t CLocale() noexcept
{
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// Switches the calling thread to the library's numeric locale (the chosen one,
// else C) for the lifetime of the object.
class LocaleScope {
public:
    LocaleScope() noexcept
    {
        locale_t use = gNumericLocale.load(std::memory_order_acquire);
        if (use == static_cast<locale_t>(nullptr)) {
            use = CLocale();
        }
        if (use != static_cast<locale_t>(nullptr)) {
            mPrevious = uselocale(use);
        }
    }
    ~LocaleScope()
    {
        if (mPrevious != static_cast<locale_t>(nullptr)) {
            uselocale(mPrevious);
        }
    }
    LocaleScope(const LocaleScope&) = delete;
    LocaleScope& operator=(const LocaleScope&) = delete;

private:
    locale_t mPrevious = static_cast<locale_t>(nullptr);
};

void AppendV(std::string& out, const char* format, va_list args)
{
    LocaleScope scope;
    char buffer[256];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    if (n < 0) {
        return;
    }
    const size_t length = static_cast<size_t>(n);
    if (length < sizeof buffer) {
        out.append(buffer, length);
        return;
    }
    const size_t start = out.size();
    out.resize(start + length + 1);
    std::vsnprintf(out.data() + start, length + 1, format, args);
    out.resize(start + length);
}

}  // namespace

ScopedTextSink::ScopedTextSink(TextSink* sink) noexcept : mPrevious(tSink)
{
    tSink = sink;
}

ScopedTextSink::~ScopedTextSink()
{
    tSink = mPrevious;
}

TextSink* CurrentTextSink() noexcept
{
    return tSink;
}

TextSink* SetThreadTextSink(TextSink* sink) noexcept
{
    TextSink* previous = tSink;
    tSink = sink;
    return previous;
}

namespace detail {

void EmitText(std::string_view text)
{
    if (text.empty()) {
        return;
    }
    if (tSink != nullptr) {
        tSink->Write(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void EmitTextFlushed(std::string_view text)
{
    EmitText(text);
    if (tSink == nullptr) {
        std::fflush(stdout);
    }
}

std::string FormatText(const char* format, ...)
{
    std::string out;
    va_list args;
    va_start(args, format);
    AppendV(out, format, args);
    va_end(args);
    return out;
}

void AppendText(std::string& out, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    AppendV(out, format, args);
    va_end(args);
}

const char* UserNumericLocaleName() noexcept
{
    for (const char* variable : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return nullptr;
}

locale_t NumericLocaleNamed(const char* name) noexcept
{
    // Each name is made once and never freed: another thread may still be
    // formatting with it, and glibc's own reference counting of loaded locale
    // files happens under a lock that race checkers cannot see.
    // The table is never destroyed either: the locales stay reachable until
    // the process ends, also to leak checkers.
    static std::mutex mutex;
    try {
        const std::lock_guard<std::mutex> lock(mutex);
        static auto* const made = new std::vector<std::pair<std::string, locale_t>>;
        for (const auto& [madeName, locale] : *made) {
            if (madeName == name) {
                return locale;
            }
        }
        const locale_t locale = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
        if (locale != static_cast<locale_t>(nullptr)) {
            made->emplace_back(name, locale);
        }
        return locale;
    } catch (...) {
        return static_cast<locale_t>(nullptr);  // out of memory
    }
}

void SelectUserNumericLocale() noexcept
{
    // What setlocale(LC_NUMERIC, "") would pick.
    const char* name = UserNumericLocaleName();
    const locale_t locale = NumericLocaleNamed(name != nullptr ? name : "C");
    if (locale != static_cast<locale_t>(nullptr)) {
        gNumericLocale.store(locale, std::memory_order_release);
    }
    // A locale that is not installed leaves the choice as it was.
}

}  // namespace detail

}  // namespace Korvane
