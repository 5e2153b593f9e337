// Reads of a FIFO on a thread with a ReadCheck: the check stops a read that
// waits for a writer, and a writer that comes later is still waited for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "file_readers.h"
#include "read_check.h"

namespace {

namespace fs = std::filesystem;
using namespace Korvane::io;

// Says stop on its `stopAt`-th question (never with 0).
struct CountingCheck : ReadCheck {
    explicit CountingCheck(int stopAt) : stopAt(stopAt) {}
    bool Stop() override { return ++asked == stopAt; }
    int stopAt;
    int asked = 0;
};

class FifoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        mDir = fs::temp_directory_path() / ("korvane-fifo-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(mDir);
        fs::create_directories(mDir);
        mFifo = (mDir / "signal.csv").string();
        ASSERT_EQ(::mkfifo(mFifo.c_str(), 0600), 0);
    }
    void TearDown() override { fs::remove_all(mDir); }

    fs::path mDir;
    std::string mFifo;
};

TEST_F(FifoTest, TheCheckStopsAReadThatWaitsForAWriter)
{
    CountingCheck check(3);
    ScopedReadCheck guard(check);
    EXPECT_THROW(ReadSignal(mFifo, Format::Csv), ReadInterrupted);
    EXPECT_EQ(check.asked, 3);

    // Nested guards: the innermost one is asked, the outer one again after it ends.
    CountingCheck inner(1);
    {
        ScopedReadCheck innerGuard(inner);
        EXPECT_THROW(ReadFile(mFifo), ReadInterrupted);
    }
    EXPECT_EQ(inner.asked, 1);
    EXPECT_EQ(CurrentReadCheck(), &check);
}

TEST_F(FifoTest, AWriterThatComesLaterIsWaitedFor)
{
    CountingCheck never(0);
    ScopedReadCheck guard(never);
    std::thread writer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * kCheckPeriodMs));
        const int fd = ::open(mFifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (const char* piece : {"1, -2,", " 3\n", "127"}) {
            ASSERT_EQ(::write(fd, piece, std::char_traits<char>::length(piece)),
                      static_cast<ssize_t>(std::char_traits<char>::length(piece)));
        }
        ::close(fd);
    });
    const std::vector<int8_t> samples = ReadSignal(mFifo, Format::Csv);
    writer.join();
    EXPECT_EQ(samples, (std::vector<int8_t>{1, -2, 3, 127}));
    EXPECT_GE(never.asked, 1);  // it waited
}

}  // namespace
