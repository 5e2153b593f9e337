#include "console.h"

#include <cstdio>

namespace Korvane::detail {

namespace {

void Put(std::string_view text)
{
    if (!text.empty()) {
        std::fwrite(text.data(), 1, text.size(), stdout);
    }
}

}  // namespace

void Console::Write(std::string_view text)
{
    std::fflush(stdout);
    Put(text);
    std::fflush(stdout);
}

void Console::WriteLine(std::string_view text)
{
    std::fflush(stdout);
    Put(text);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace Korvane::detail
