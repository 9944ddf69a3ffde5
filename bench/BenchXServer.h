#pragma once
// A private X server (Xvfb) for the benchmarks that show their windows on a real X server.
// It is started before the application object connects to it, so it uses no Qt. The server
// picks a free display itself and writes its number once it accepts connections, so two
// runs never meet on one display and a stale socket is never taken for a running server.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

struct BenchXServer
{
    pid_t pid = -1;
    std::string display; // ":<n>" once started

    // False when Xvfb is not installed or did not come up within a minute. The screen is a
    // common desktop's: 1920 x 1080 at 24 bits.
    bool Start()
    {
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0)
            return false;
        pid = ::fork();
        if (pid == 0) {
            // The write end becomes descriptor 3 of the server, without close-on-exec.
            if (pipeFds[1] == 3)
                ::fcntl(3, F_SETFD, 0);
            else
                ::dup2(pipeFds[1], 3);
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0",
                     "1920x1080x24", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        std::string number;
        if (pid > 0)
            number = ReadLine(pipeFds[0], 60000);
        ::close(pipeFds[0]);
        if (number.empty())
            return false;
        display = ":" + number;
        return true;
    }

    ~BenchXServer()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGTERM);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

private:
    // The digits of the first line the server writes; empty when it ends or stays silent.
    static std::string ReadLine(int fd, int waitMs)
    {
        std::string line;
        pollfd p{fd, POLLIN, 0};
        while (::poll(&p, 1, waitMs) > 0) {
            char c = 0;
            const ssize_t n = ::read(fd, &c, 1);
            if (n <= 0 || c == '\n')
                return n > 0 ? line : std::string();
            if (c >= '0' && c <= '9')
                line += c;
        }
        return std::string();
    }
};
