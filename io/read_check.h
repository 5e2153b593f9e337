// Stopping a read that waits for a stream.
//
// A FIFO without a writer, a terminal or a device can keep a read waiting for
// ever. A front end that must stay interruptible (the Python module: Ctrl-C
// raises KeyboardInterrupt there, and the library installs no signal handler)
// installs a ReadCheck on the reading thread. While it is installed, every
// reader of the io library opens its file without waiting for a writer and,
// whenever a stream has no data yet, asks the check every kCheckPeriodMs and
// at once after a signal interrupted the wait; a check that says stop ends the
// read with ReadInterrupted. Regular files are read as always. Without a check
// a read waits as long as the stream does (the tool: Ctrl-C ends the process).
//
//     struct Flag : Korvane::io::ReadCheck {
//         std::atomic<bool> stop{false};
//         bool Stop() override { return stop.load(); }
//     } flag;
//     Korvane::io::ScopedReadCheck guard(flag);  // this thread only
//     try {
//         const auto signal = Korvane::io::ReadSignal("fifo.csv", Korvane::io::Format::Csv);
//     } catch (const Korvane::io::ReadInterrupted&) {
//         // flag.stop was set while the FIFO had no data
//     }
#pragma once

#include <exception>

namespace Korvane::io {

/// How often, in milliseconds, a waiting read asks its thread's check.
inline constexpr int kCheckPeriodMs = 50;

/// Asked on the reading thread, while a read waits for a stream, whether to
/// stop. Stop() may block briefly (to take an interpreter's lock, say); an
/// exception it throws propagates out of the read.
class ReadCheck {
public:
    virtual ~ReadCheck() = default;
    virtual bool Stop() = 0;
};

/// What a read throws when its thread's check said stop. The file named in
/// the read is closed; nothing of it is returned.
class ReadInterrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};

/// Installs `check` for the reads of the calling thread while the guard
/// lives; guards nest, the innermost one wins. The check is not owned and
/// must outlive the guard.
class ScopedReadCheck {
public:
    explicit ScopedReadCheck(ReadCheck& check) noexcept;
    ~ScopedReadCheck();
    ScopedReadCheck(const ScopedReadCheck&) = delete;
    ScopedReadCheck& operator=(const ScopedReadCheck&) = delete;

private:
    ReadCheck* mPrevious;
};

/// The check of the calling thread, null when none is installed.
ReadCheck* CurrentReadCheck() noexcept;

}  // namespace Korvane::io
