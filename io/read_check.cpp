#include "read_check.h"

namespace Korvane::io {

namespace {
thread_local ReadCheck* tCheck = nullptr;
}  // namespace

ScopedReadCheck::ScopedReadCheck(ReadCheck& check) noexcept : mPrevious(tCheck)
{
    tCheck = &check;
}

ScopedReadCheck::~ScopedReadCheck()
{
    tCheck = mPrevious;
}

ReadCheck* CurrentReadCheck() noexcept
{
    return tCheck;
}

}  // namespace Korvane::io
