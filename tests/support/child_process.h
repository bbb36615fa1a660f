// A forked child that never outlives its test: it is killed with the test
// process (PR_SET_PDEATHSIG), by its own watchdog alarm, and by the guard
// when the test leaves its scope, a failed assertion included. HandShake
// passes bytes between the test and its children, so that each step waits
// for the one before it instead of for a time.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace ztkdm::test {

// A pipe made before the fork, so that the test and every child it starts
// share it: any of them sends a byte, any other receives it. A receive gives
// up after 10 s (a peer that died), so a broken step fails, never hangs.
class HandShake {
public:
    HandShake() {
        if (::pipe(fds_) != 0) fds_[0] = fds_[1] = -1;
    }
    ~HandShake() {
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    HandShake(const HandShake&) = delete;
    HandShake& operator=(const HandShake&) = delete;

    bool ok() const { return fds_[0] >= 0; }
    bool Send(char byte = 1) { return ::write(fds_[1], &byte, 1) == 1; }
    // The next byte sent, or -1 when none comes.
    int Receive() {
        pollfd p{fds_[0], POLLIN, 0};
        char byte = 0;
        if (::poll(&p, 1, 10000) != 1 || ::read(fds_[0], &byte, 1) != 1) return -1;
        return static_cast<unsigned char>(byte);
    }

private:
    int fds_[2] = {-1, -1};
};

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
