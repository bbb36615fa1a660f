// A forked child that never outlives its test: it is killed with the test
// process (PR_SET_PDEATHSIG), by its own watchdog alarm, and by the guard
// when the test leaves its scope, a failed assertion included.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace ztkdm::test {

class ChildProcess {
public:
    // Runs body() in a child; its return value is the child's exit status.
    template <typename Body>
    explicit ChildProcess(Body body, unsigned watchdogSeconds = 30) {
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(125);  // the test is already gone
            ::alarm(watchdogSeconds);
            ::_exit(body());
        }
    }
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // Waits for the child; its exit status, or -1 when it did not exit itself.
    int Wait() {
        if (pid_ <= 0) return -1;
        int status = 0;
        ::waitpid(std::exchange(pid_, -1), &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        Wait();
    }

private:
    pid_t pid_ = -1;
};

}  // namespace ztkdm::test
