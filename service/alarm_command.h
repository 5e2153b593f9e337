// `--on-alarm CMD`: a command run for every new alarm, with the alarm as JSON
// on its standard input.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace Korvane::service {

/// Runs `/bin/sh -c COMMAND` once per alarm, one at a time on a thread of
/// its own, with the alarm's JSON and a line end on standard input (a
/// socket, so that a command that does not read it cannot stop the
/// service). A command still running after `timeoutSeconds` is killed. At
/// most `queueLimit` alarms wait; past that an alarm is only noted (it is in
/// the store all the same). `onNote` receives one line per failure.
///
///     AlarmCommand run("logger -t korvane", Log);
///     run.Post(R"({"asset": "T1", ...})");
class AlarmCommand {
public:
    AlarmCommand(std::string command, std::function<void(const std::string&)> onNote, size_t queueLimit = 100,
                 int timeoutSeconds = 30);
    ~AlarmCommand();  // runs what is queued, then joins
    AlarmCommand(const AlarmCommand&) = delete;
    AlarmCommand& operator=(const AlarmCommand&) = delete;

    void Post(std::string json);

private:
    void Run();
    void RunOne(const std::string& json);

    std::string mCommand;
    std::function<void(const std::string&)> mOnNote;
    size_t mQueueLimit;
    int mTimeoutSeconds;
    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<std::string> mQueue;
    bool mStopping = false;
    std::thread mThread;
};

}  // namespace Korvane::service
