#include "alarm_command.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

extern char** environ;

namespace Korvane::service {

AlarmCommand::AlarmCommand(std::string command, std::function<void(const std::string&)> onNote, size_t queueLimit,
                           int timeoutSeconds)
    : mCommand(std::move(command)), mOnNote(std::move(onNote)), mQueueLimit(queueLimit),
      mTimeoutSeconds(timeoutSeconds), mThread([this] { Run(); })
{
}

AlarmCommand::~AlarmCommand()
{
    {
        std::lock_guard lock(mMutex);
        mStopping = true;
    }
    mWake.notify_all();
    mThread.join();
}

void AlarmCommand::Post(std::string json)
{
    {
        std::lock_guard lock(mMutex);
        if (mQueue.size() >= mQueueLimit) {
            mOnNote("--on-alarm: " + std::to_string(mQueueLimit) + " alarms wait already; this one is not passed on");
            return;
        }
        mQueue.push_back(std::move(json));
    }
    mWake.notify_one();
}

void AlarmCommand::Run()
{
    for (;;) {
        std::string json;
        {
            std::unique_lock lock(mMutex);
            mWake.wait(lock, [this] { return mStopping || !mQueue.empty(); });
            if (mQueue.empty()) {
                return;
            }
            json = std::move(mQueue.front());
            mQueue.pop_front();
        }
        RunOne(json);
    }
}

void AlarmCommand::RunOne(const std::string& json)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        mOnNote("--on-alarm: cannot make a socket: " + std::string(std::strerror(errno)));
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 0);
    const char* argv[] = {"/bin/sh", "-c", mCommand.c_str(), nullptr};
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, "/bin/sh", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        mOnNote("--on-alarm: cannot start /bin/sh: " + std::string(std::strerror(rc)));
        return;
    }
    const std::string text = json + "\n";
    // The command may not read its input: never block on it for long.
    timeval limit{5, 0};
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = ::send(fds[0], text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<size_t>(n);
    }
    ::close(fds[0]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(mTimeoutSeconds);
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid || (done < 0 && errno != EINTR)) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            mOnNote("--on-alarm: the command ran longer than " + std::to_string(mTimeoutSeconds) + " s and was stopped");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        mOnNote("--on-alarm: the command exited with status " + std::to_string(WEXITSTATUS(status)));
    } else if (WIFSIGNALED(status)) {
        mOnNote("--on-alarm: the command ended by signal " + std::to_string(WTERMSIG(status)));
    }
}

}  // namespace Korvane::service
