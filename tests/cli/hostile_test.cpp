// The korvane tool under hostile conditions: outputs that are devices, FIFOs,
// sockets and links, closed or full standard streams, signals during a write,
// inputs too large or endless, lenient numbers, odd peak files and huge
// tokens. Each row runs the tool on a fresh directory and checks the exit
// status, the message, and what OUTPUT and its directory hold afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Spit(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// What standard output or error of the tool is connected to.
enum class Stream { Capture, Closed, Full };

struct Outcome {
    int status = -1;  // exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
    long maxRssKb = 0;
};

struct RunOptions {
    Stream out = Stream::Capture;
    Stream err = Stream::Capture;
    std::function<void()> inChild;           // after fork, before exec
    std::function<void(pid_t)> whileRunning;  // in the parent, before waiting
};

RunOptions Out(Stream s)
{
    RunOptions o;
    o.out = s;
    return o;
}

RunOptions Err(Stream s)
{
    RunOptions o;
    o.err = s;
    return o;
}

class HostileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return (mDir / name).string(); }

    Outcome Korvane(std::vector<std::string> args, const RunOptions& options = {}) const
    {
        args.insert(args.begin(), KORVANE_EXE);
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const std::string outPath = (mCapture / "stdout").string();
        const std::string errPath = (mCapture / "stderr").string();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const auto connect = [](int fd, Stream s, const std::string& path) {
                if (s == Stream::Closed) {
                    ::close(fd);
                    return;
                }
                const int f = s == Stream::Full ? ::open("/dev/full", O_WRONLY)
                                                : ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(f, fd);
                ::close(f);
            };
            connect(1, options.out, outPath);
            connect(2, options.err, errPath);
            const rlimit noCore{0, 0};
            ::setrlimit(RLIMIT_CORE, &noCore);
            if (options.inChild) {
                options.inChild();
            }
            ::setenv("LC_ALL", "C", 1);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        Outcome run;
        if (options.whileRunning) {
            options.whileRunning(pid);
        }
        int wstatus = 0;
        rusage usage {};
        ::wait4(pid, &wstatus, 0, &usage);
        run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        run.maxRssKb = usage.ru_maxrss;
        run.out = Slurp(outPath);
        run.err = Slurp(errPath);
        fs::remove(outPath);
        fs::remove(errPath);
        return run;
    }

    std::vector<std::string> Files(const fs::path& dir) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::vector<std::string> Files() const { return Files(mDir); }

    korvane_test::ScratchDir mScratch{"hostile"};
    const fs::path& mDir = mScratch.Path();
    korvane_test::ScratchDir mCaptureScratch{"hostile-capture"};  // the tool's streams, outside its folder
    const fs::path& mCapture = mCaptureScratch.Path();
};

using Names = std::vector<std::string>;

// One hostile case: set-up, command, and what must hold afterwards. In
// `args`, a leading '@' stands for the test directory plus '/'.
struct Row {
    const char* name;
    std::function<void(const fs::path&)> setup;
    std::vector<std::string> args;
    RunOptions run;
    int status;
    std::string message;  // regex for the whole of standard error; "" for none
    Names files;          // the directory afterwards
    std::function<void(const fs::path&, const Outcome&)> check;
};

void RunRows(const fs::path& dir, const std::vector<Row>& rows,
             const std::function<Outcome(std::vector<std::string>, const RunOptions&)>& korvane,
             const std::function<Names()>& files)
{
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const auto& entry : fs::directory_iterator(dir)) {
            fs::remove_all(entry.path());
        }
        if (row.setup) {
            row.setup(dir);
        }
        std::vector<std::string> args = row.args;
        for (std::string& a : args) {
            if (a.starts_with("@")) {
                a = dir.string() + "/" + a.substr(1);
            }
        }
        const Outcome r = korvane(args, row.run);
        EXPECT_EQ(r.status, row.status) << r.err;
        if (row.message.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(std::regex_match(r.err, std::regex(row.message))) << r.err.substr(0, 300);
        }
        EXPECT_EQ(files(), row.files);
        if (row.check) {
            row.check(dir, r);
        }
    }
}

#define RUN_ROWS(rows)                                                                             \
    RunRows(                                                                                       \
        mDir, rows, [this](std::vector<std::string> a, const RunOptions& o) { return Korvane(std::move(a), o); }, \
        [this] { return Files(); })

bool IsCharDevice(const char* path)
{
    struct stat st {};
    return ::stat(path, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev != 0;
}

// The spectrum of length 16 as raw bytes.
const std::string kSpectrum16("\x21\x26\x45\x9c\xf0\xfb\xfe\x00\x00\x00\xfe\xfb\xf0\x9c\x45\x26", 16);

// Outputs that are not regular files are written in place, never replaced.
TEST_F(HostileTest, SpecialOutputsAreWrittenInPlace)
{
    int fifoReader = -1;
    int listener = -1;
    const std::vector<Row> rows = {
        {"/dev/null", nullptr, {"spectrum", "16", "/dev/null"}, {}, 0, "", {},
         [](const fs::path&, const Outcome&) { EXPECT_TRUE(IsCharDevice("/dev/null")); }},
        {"/dev/full", nullptr, {"spectrum", "16", "/dev/full"}, {}, 1,
         "korvane: error: /dev/full: cannot write: No space left on device\n", {},
         [](const fs::path&, const Outcome&) { EXPECT_TRUE(IsCharDevice("/dev/full")); }},
        {"- is standard output", nullptr, {"spectrum", "16", "-"}, {}, 0, "", {},
         [](const fs::path&, const Outcome& r) { EXPECT_EQ(r.out, kSpectrum16); }},
        {"- for filter", [](const fs::path& d) { Spit(d / "in.csv", "3 1 4 1 5 9 2 6\n"); },
         {"filter", "--from", "2", "--to", "2", "@in.csv", "-"}, {}, 0, "", {"in.csv"},
         [](const fs::path&, const Outcome& r) { EXPECT_EQ(r.out, std::string("\x02\x00\x04\x01\x04\x08\x02\x06", 8)); }},
        {"/dev/stdout", nullptr, {"spectrum", "16", "/dev/stdout"}, {}, 0, "", {},
         [](const fs::path&, const Outcome& r) {
             EXPECT_EQ(r.out, kSpectrum16);
             EXPECT_TRUE(fs::is_symlink("/dev/stdout"));
         }},
        {"link to /dev/null", [](const fs::path& d) { fs::create_symlink("/dev/null", d / "sink"); },
         {"spectrum", "16", "@sink"}, {}, 0, "", {"sink"},
         [](const fs::path& d, const Outcome&) { EXPECT_EQ(fs::read_symlink(d / "sink"), "/dev/null"); }},
        {"link to a regular file keeps the link",
         [](const fs::path& d) {
             Spit(d / "real.bin", "old");
             fs::create_symlink("real.bin", d / "link.bin");
         },
         {"spectrum", "16", "@link.bin"}, {}, 0, "", {"link.bin", "real.bin"},
         [](const fs::path& d, const Outcome&) {
             EXPECT_TRUE(fs::is_symlink(d / "link.bin"));
             EXPECT_EQ(Slurp(d / "real.bin"), kSpectrum16);
         }},
        {"link to nothing", [](const fs::path& d) { fs::create_symlink("nowhere", d / "dangling"); },
         {"spectrum", "16", "@dangling"}, {}, 1, "korvane: error: .*/dangling: is a symbolic link to nothing; not replaced\n",
         {"dangling"}, nullptr},
        {"FIFO",
         [&fifoReader](const fs::path& d) {
             ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
             fifoReader = ::open((d / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
         },
         {"spectrum", "16", "@fifo"}, {}, 0, "", {"fifo"},
         [&fifoReader](const fs::path& d, const Outcome&) {
             EXPECT_TRUE(fs::is_fifo(d / "fifo"));
             char buffer[64];
             EXPECT_EQ(::read(fifoReader, buffer, sizeof buffer), 16);
             ::close(fifoReader);
         }},
        {"socket",
         [&listener](const fs::path& d) {
             listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a {};
             a.sun_family = AF_UNIX;
             const std::string p = (d / "sock").string();
             ASSERT_LT(p.size(), sizeof a.sun_path);
             std::copy(p.begin(), p.end(), a.sun_path);
             ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
             ASSERT_EQ(::listen(listener, 1), 0);
         },
         {"spectrum", "16", "@sock"}, {}, 0, "", {"sock"},
         [&listener](const fs::path& d, const Outcome&) {
             EXPECT_TRUE(fs::is_socket(d / "sock"));
             const int c = ::accept(listener, nullptr, nullptr);
             std::string got(64, '\0');
             got.resize(static_cast<size_t>(std::max<ssize_t>(0, ::read(c, got.data(), got.size()))));
             EXPECT_EQ(got, kSpectrum16);
             ::close(c);
             ::close(listener);
         }},
    };
    RUN_ROWS(rows);
}

// Standard output and error that fail: the exit status says so, the message
// names "-", and with --json the library's text never reaches standard output.
TEST_F(HostileTest, StandardStreamFailures)
{
    const auto peaks = [](const fs::path& d) { Spit(d / "p.txt", "0,5\n3,1\n6,-1\n"); };
    const std::string json = R"(\{"bins":\[2,0,0,0,0,0,0,0,0,0\].*\}\n)";
    const std::vector<Row> rows = {
        {"--json to a full stdout", peaks, {"distances", "--json", "@p.txt"}, Out(Stream::Full), 1,
         "DistanceHistogram: .*\nkorvane: error: -: cannot write: No space left on device\n", {"p.txt"}, nullptr},
        {"text to a full stdout", peaks, {"distances", "@p.txt"}, Out(Stream::Full), 1,
         "korvane: error: -: cannot write: No space left on device\n", {"p.txt"}, nullptr},
        {"closed stdout", peaks, {"distances", "@p.txt"}, Out(Stream::Closed), 1,
         "korvane: error: -: cannot write: Bad file descriptor\n", {"p.txt"}, nullptr},
        {"--help to a full stdout", nullptr, {"--help"}, Out(Stream::Full), 1,
         "korvane: error: -: cannot write: No space left on device\n", {}, nullptr},
        {"closed stderr keeps the text out of stdout", peaks, {"distances", "--json", "@p.txt"},
         Err(Stream::Closed), 1, "", {"p.txt"},
         [json](const fs::path&, const Outcome& r) { EXPECT_TRUE(std::regex_match(r.out, std::regex(json))) << r.out; }},
        {"full stderr", peaks, {"distances", "--json", "@p.txt"}, Err(Stream::Full), 1, "",
         {"p.txt"}, [json](const fs::path&, const Outcome& r) { EXPECT_TRUE(std::regex_match(r.out, std::regex(json))); }},
        {"--quiet needs no stderr", peaks, {"distances", "--json", "--quiet", "@p.txt"},
         Err(Stream::Closed), 0, "", {"p.txt"}, nullptr},
        // A closed stdout must not be taken by a file the tool opens: the
        // outputs hold exactly their data, and the text still fails.
        {"closed stdout during demo --write", nullptr, {"demo", "--write", "@out"}, Out(Stream::Closed), 1,
         "korvane: error: -: cannot write: Bad file descriptor\n", {"out"},
         [](const fs::path& d, const Outcome&) {
             EXPECT_EQ(fs::file_size(d / "out/phase1.npy"), 800128u);
             EXPECT_EQ(fs::file_size(d / "out/measurement.npy"), 2400128u);
         }},
        {"closed stdout, file OUTPUT", nullptr, {"spectrum", "16", "@s.bin"}, Out(Stream::Closed), 0, "", {"s.bin"},
         [](const fs::path& d, const Outcome&) { EXPECT_EQ(Slurp(d / "s.bin"), kSpectrum16); }},
    };
    RUN_ROWS(rows);
}

// Numbers are plain decimal; anything else is a usage error naming the
// option and the value.
TEST_F(HostileTest, NumbersArePlainDecimal)
{
    std::string signal;
    for (int i = 0; i < 16; ++i) {
        signal += static_cast<char>((i * i * 7 + 3) % 256 - 128);
    }
    Spit(Path("in.bin"), signal);
    const std::pair<std::vector<std::string>, std::string> bad[] = {
        {{"--from", "0x10", "--to", "2"}, "--from: '0x10' is not a decimal integer"},
        {{"--from", "", "--to", "2"}, "--from: '' is not a decimal integer"},
        {{"--from", " 5", "--to", "2"}, "--from: ' 5' is not a decimal integer"},
        {{"--from", "5 ", "--to", "2"}, "--from: '5 ' is not a decimal integer"},
        {{"--from", "1e3", "--to", "2"}, "--from: '1e3' is not a decimal integer"},
        {{"--from", "1", "--to", "+"}, "--to: '\\+' is not a decimal integer"},
        {{"--from", "1", "--to", "2.0"}, "--to: '2.0' is not a decimal integer"},
        {{"--from", "1", "--to", "-2147483649"}, "--to: -2147483649 is outside -2147483648..2147483647"},
        {{"--from", "1", "--to", std::string(100, '9')}, "--to: 9{24}\\.\\.\\. is outside -2147483648..2147483647"},
    };
    for (const auto& [options, message] : bad) {
        std::vector<std::string> args = {"filter"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(Path("in.bin"));
        args.push_back(Path("out.bin"));
        const Outcome r = Korvane(args);
        EXPECT_EQ(r.status, 2) << message;
        EXPECT_TRUE(std::regex_match(r.err, std::regex("korvane: error: " + message + "\nRun 'korvane --help' for more information.\n")))
            << r.err;
    }
    for (const std::string length : {"+16", "-8", "16.0", "0b100", ""}) {
        const Outcome r = Korvane({"spectrum", length, Path("out.bin")});
        EXPECT_EQ(r.status, 2) << length;
        EXPECT_NE(r.err.find("LENGTH: '" + length + "' is not a decimal integer"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(Path("out.bin")));

    // Leading zeros are decimal: 010 is bin ten, not eight.
    ASSERT_EQ(Korvane({"filter", "--from", "010", "--to", "010", Path("in.bin"), Path("a.bin")}).status, 0);
    ASSERT_EQ(Korvane({"filter", "--from=10", "--to=+10", Path("in.bin"), Path("b.bin")}).status, 0);
    ASSERT_EQ(Korvane({"filter", "--from", "8", "--to", "8", Path("in.bin"), Path("c.bin")}).status, 0);
    EXPECT_EQ(Slurp(Path("a.bin")), Slurp(Path("b.bin")));
    EXPECT_NE(Slurp(Path("a.bin")), Slurp(Path("c.bin")));
    EXPECT_EQ(Korvane({"filter", "--from", "-5", "--to", "-9", Path("in.bin"), Path("d.bin")}).status, 0);
}

// Peak files: a header only when its fields are the column names; every
// other line is a peak, blank, a comment, or bad input naming the line.
TEST_F(HostileTest, PeakFilesNeitherLoseNorInventData)
{
    const auto file = [](std::string text) { return [text](const fs::path& d) { Spit(d / "p.txt", text); }; };
    const std::string oneLine = "DistanceHistogram: \\(1, 0, 0, 0, 0, 0, 0, 0, 0, 0\\) .*\n";
    const auto histogram = [](std::string expected) {
        return [expected](const fs::path&, const Outcome& r) {
            EXPECT_TRUE(std::regex_match(r.out, std::regex(expected))) << r.out;
        };
    };
    const std::vector<Row> rows = {
        {"signed first line is a peak", file("+120,14\n135,-9\n"), {"distances", "@p.txt"}, {}, 0, "", {"p.txt"},
         histogram(oneLine)},
        {"byte-order mark and header", file("\xef\xbb\xbforder,maxSize\n120,14\n135,-9\n"), {"distances", "@p.txt"}, {}, 0,
         "", {"p.txt"}, histogram(oneLine)},
        {"byte-order mark before a peak", file("\xef\xbb\xbf" "120,14\n135,-9\n"), {"distances", "@p.txt"}, {}, 0, "",
         {"p.txt"}, histogram(oneLine)},
        {"CR line ends with a header", file("ORDER , MaxSize\r120,14\r135,-9\r"), {"distances", "@p.txt"}, {}, 0, "",
         {"p.txt"}, histogram(oneLine)},
        {"CR LF across lines", file("order\r\n120\r\n\r\n135\n"), {"distances", "@p.txt"}, {}, 0, "", {"p.txt"},
         histogram(oneLine)},
        {"one line of junk", file("junk\n"), {"distances", "@p.txt"}, {}, 1,
         "korvane: error: .*/p.txt: line 1: order 'junk' is not an integer\n", {"p.txt"}, nullptr},
        {"header with a third field", file("order,maxSize,extra\n1,2\n"), {"distances", "@p.txt"}, {}, 1,
         "korvane: error: .*/p.txt: line 1: order 'order' is not an integer\n", {"p.txt"}, nullptr},
        {"second header", file("order\norder\n"), {"distances", "@p.txt"}, {}, 1,
         "korvane: error: .*/p.txt: line 2: order 'order' is not an integer\n", {"p.txt"}, nullptr},
        {"junk after CR line ends", file("1\r2\rx\r"), {"distances", "@p.txt"}, {}, 1,
         "korvane: error: .*/p.txt: line 3: order 'x' is not an integer\n", {"p.txt"}, nullptr},
        {"NUL bytes", file(std::string(1 << 20, '\0')), {"distances", "@p.txt"}, {}, 1,
         "korvane: error: .*/p.txt: line 1: '(\\\\x00){24}\\.\\.\\.' is longer than 65536 bytes\n", {"p.txt"}, nullptr},
        {"NUL bytes from a device", nullptr, {"distances", "/dev/zero"}, {}, 1,
         "korvane: error: /dev/zero: line 1: '(\\\\x00){24}\\.\\.\\.' is longer than 65536 bytes\n", {}, nullptr},
        {"empty file is an empty list", file(""), {"distances", "@p.txt"}, {}, 0, "", {"p.txt"},
         histogram("DistanceHistogram: \\(0, 0, 0, 0, 0, 0, 0, 0, 0, 0\\) .*\n")},
    };
    RUN_ROWS(rows);
}

// Messages quote a short prefix of any piece of input.
TEST_F(HostileTest, MessagesQuoteShortPrefixes)
{
    const std::string huge(20 << 20, '7');
    const std::vector<Row> rows = {
        {"CSV value", [&huge](const fs::path& d) { Spit(d / "s.csv", "1\n" + huge + "\n"); }, {"pulses", "@s.csv"}, {}, 1,
         "korvane: error: .*/s.csv: line 2: value 7{24}\\.\\.\\. is outside -128\\.\\.127\n", {"s.csv"}, nullptr},
        {"CSV word", [&huge](const fs::path& d) { Spit(d / "s.csv", "x" + huge); }, {"pulses", "@s.csv"}, {}, 1,
         "korvane: error: .*/s.csv: line 1: 'x7{23}\\.\\.\\.' is not an integer\n", {"s.csv"}, nullptr},
        {"peak order", [&huge](const fs::path& d) { Spit(d / "p.txt", huge.substr(0, 60000) + ",1\n"); },
         {"distances", "@p.txt"}, {}, 1,
         "korvane: error: .*/p.txt: line 1: order 7{24}\\.\\.\\. does not fit a 32-bit signed integer\n", {"p.txt"},
         nullptr},
        {"npy key", [](const fs::path& d) {
             const std::string dict = "{'" + std::string(5000, 'k') + "': 1}";
             std::string npy = "\x93NUMPY\x01";
             npy += '\0';
             npy += static_cast<char>(dict.size() & 0xff);
             npy += static_cast<char>(dict.size() >> 8);
             Spit(d / "k.npy", npy + dict);
         },
         {"pulses", "@k.npy"}, {}, 1, "korvane: error: .*/k.npy: bad .npy header: unexpected key 'k{24}\\.\\.\\.'\n",
         {"k.npy"}, nullptr},
        {"file name", nullptr, {"pulses", std::string(100000, 'f') + "\n"}, {}, 1,
         "korvane: error: f{4096}\\.\\.\\.: cannot open: File name too long\n", {}, nullptr},
        {"control bytes in a file name", nullptr, {"pulses", "@a\x1b[2Jb"}, {}, 1,
         "korvane: error: .*/a\\\\x1b\\[2Jb: cannot open: No such file or directory\n", {}, nullptr},
    };
    RUN_ROWS(rows);
}

// Inputs too large are refused before they are read; endless streams either
// fail at their first bad byte or at the running limit.
TEST_F(HostileTest, InputsAreBoundedBeforeTheyAreRead)
{
    const auto sparse = [](const char* name, off_t size) {
        return [name, size](const fs::path& d) {
            const int fd = ::open((d / name).c_str(), O_WRONLY | O_CREAT, 0644);
            ASSERT_EQ(::ftruncate(fd, size), 0);
            ::close(fd);
        };
    };
    const off_t fiveGb = off_t{5} << 30;
    const auto small = [](const fs::path&, const Outcome& r) { EXPECT_LT(r.maxRssKb, 200 * 1024) << "read it"; };
    const std::vector<Row> rows = {
        {"5 GB raw signal", sparse("big.bin", fiveGb), {"pulses", "@big.bin"}, {}, 1,
         "korvane: error: .*/big.bin: more than 2147483647 samples\n", {"big.bin"}, small},
        {"5 GB phase", sparse("big.bin", fiveGb), {"classify", "@big.bin", "@big.bin", "@big.bin"}, {}, 1,
         "korvane: error: .*/big.bin: more than 4294967295 samples\n", {"big.bin"}, small},
        {"npy with 5 GB of data",
         [&sparse, fiveGb](const fs::path& d) {
             sparse("big.npy", fiveGb)(d);
             const std::string dict = "{'descr': '|i1', 'fortran_order': False, 'shape': (3, 2000000000), }\n";
             std::string head = "\x93NUMPY\x01";
             head += '\0';
             head += static_cast<char>(dict.size());
             head += '\0';
             head += dict;
             const int fd = ::open((d / "big.npy").c_str(), O_WRONLY);
             ASSERT_EQ(::write(fd, head.data(), head.size()), static_cast<ssize_t>(head.size()));
             ::close(fd);
         },
         {"classify", "@big.npy"}, {}, 1,
         "korvane: error: .*/big.npy: truncated data: shape \\(3, 2000000000\\) needs 6000000000 bytes, the file holds "
         "5368709041\n",
         {"big.npy"}, small},
        {"endless CSV", nullptr, {"pulses", "--format", "csv", "/dev/zero"}, {}, 1,
         "korvane: error: /dev/zero: line 1: '(\\\\x00){24}\\.\\.\\.' is not an integer\n", {}, small},
        {"endless npy", nullptr, {"classify", "--format", "npy", "/dev/zero"}, {}, 1,
         "korvane: error: /dev/zero: not a .npy file \\(no \\\\x93NUMPY signature\\)\n", {}, small},
        {"a directory", nullptr, {"pulses", "@"}, {}, 1, "korvane: error: .*/: is a directory\n", {}, nullptr},
    };
    RUN_ROWS(rows);
}

// demo --write replaces none of its four files unless all four were written.
TEST_F(HostileTest, DemoWritesAllFilesOrNone)
{
    const std::vector<Row> rows = {
        {"third file is a directory",
         [](const fs::path& d) {
             fs::create_directories(d / "out/phase3.npy");
             Spit(d / "out/phase1.npy", "old");
         },
         {"demo", "--write", "@out"}, {}, 1, "korvane: error: .*/out/phase3.npy: is a directory\n", {"out"},
         [this](const fs::path& d, const Outcome& r) {
             EXPECT_EQ(Files(d / "out"), (Names{"phase1.npy", "phase3.npy"}));
             EXPECT_EQ(Slurp(d / "out/phase1.npy"), "old");
             EXPECT_EQ(r.out, "");
         }},
        {"last file is a dangling link",
         [](const fs::path& d) {
             fs::create_directories(d / "out");
             fs::create_symlink("nowhere", d / "out/measurement.npy");
         },
         {"demo", "--write", "@out"}, {}, 1,
         "korvane: error: .*/out/measurement.npy: is a symbolic link to nothing; not replaced\n", {"out"},
         [this](const fs::path& d, const Outcome&) { EXPECT_EQ(Files(d / "out"), Names{"measurement.npy"}); }},
        {"empty directory name", nullptr, {"demo", "--write", ""}, {}, 2,
         "korvane: error: --write: the path is empty\nRun 'korvane --help' for more information.\n", {}, nullptr},
        {"empty OUTPUT", nullptr, {"spectrum", "16", ""}, {}, 2,
         "korvane: error: OUTPUT: the path is empty\nRun 'korvane --help' for more information.\n", {}, nullptr},
        {"empty phase", nullptr, {"classify", "", "", ""}, {}, 2,
         "korvane: error: FILES: the path is empty\nRun 'korvane --help' for more information.\n", {}, nullptr},
    };
    RUN_ROWS(rows);
}

// A signal during a write removes the temporary files, and the tool dies of
// that signal. The tool is held inside its write by a FIFO OUTPUT without a
// reader: demo --write has written phase1 and phase2 to temporary files and
// waits to open phase3.
TEST_F(HostileTest, SignalsRemoveTemporaryFiles)
{
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
        SCOPED_TRACE(signal);
        fs::remove_all(Path("out"));
        fs::create_directory(Path("out"));
        ASSERT_EQ(::mkfifo(Path("out/phase3.npy").c_str(), 0644), 0);
        RunOptions options;
        size_t tempsSeen = 0;
        options.whileRunning = [&](pid_t pid) {
            for (int i = 0; i < 2000 && tempsSeen < 2; ++i) {
                tempsSeen = 0;
                for (const std::string& name : Files(Path("out"))) {
                    tempsSeen += name.starts_with(".korvane-") ? 1 : 0;
                }
                ::usleep(5000);
            }
            ::kill(pid, signal);
        };
        const Outcome r = Korvane({"demo", "--write", Path("out")}, options);
        EXPECT_EQ(tempsSeen, 2u);
        EXPECT_EQ(r.status, 128 + signal);
        EXPECT_EQ(Files(Path("out")), Names{"phase3.npy"});
    }

    // A file size limit raises SIGXFSZ inside the write itself.
    RunOptions limited;
    limited.inChild = [] {
        const rlimit size{1 << 16, 1 << 16};
        ::setrlimit(RLIMIT_FSIZE, &size);
    };
    const Outcome r = Korvane({"spectrum", "1048576", Path("big.bin")}, limited);
    EXPECT_EQ(r.status, 128 + SIGXFSZ);
    EXPECT_EQ(Files(), Names{"out"});
}

// Replacing OUTPUT: a short temporary name beside it, the owner, group and
// mode kept, and a hard link left with the old contents.
TEST_F(HostileTest, ReplacedOutputsKeepOwnerAndMode)
{
    const std::string longName = std::string(250, 'n') + ".bin";
    Outcome r = Korvane({"spectrum", "16", Path(longName)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Files(), Names{longName});

    Spit(Path("out.bin"), "old");
    ASSERT_EQ(::chmod(Path("out.bin").c_str(), 0604), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(Path("out.bin").c_str(), 4321, 8765), 0);
    }
    fs::create_hard_link(Path("out.bin"), Path("other.bin"));
    r = Korvane({"spectrum", "16", Path("out.bin")});
    EXPECT_EQ(r.status, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::stat(Path("out.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    if (root) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 8765u);
    }
    EXPECT_EQ(Slurp(Path("out.bin")), kSpectrum16);
    EXPECT_EQ(Slurp(Path("other.bin")), "old");
    EXPECT_EQ(st.st_nlink, 1u);
}

}  // namespace
