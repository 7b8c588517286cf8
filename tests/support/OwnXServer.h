#pragma once

// An Xvfb of a test program's own, for tests that need the desktop to
// themselves (the keyboard focus, which any other program on a shared X
// server may take at any moment). It never takes ":0", the display that JUCE
// and other X clients fall back on without DISPLAY: a program there must not
// find a server that goes away under it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class OwnXServer
{
public:
    OwnXServer() = default;
    ~OwnXServer() { stop(); }

    OwnXServer (const OwnXServer&) = delete;
    OwnXServer& operator= (const OwnXServer&) = delete;

    // Whether an Xvfb can be started here at all.
    static bool isInstalled() { return ! findProgram ("Xvfb").empty(); }

    // Starts the server on a display number of its own, tried from a number
    // that depends on the process (so programs started together rarely try
    // the same one) upwards; waits for it to be ready. The display name
    // (":N"), or empty with the reason in error().
    std::string start()
    {
        const auto program = findProgram ("Xvfb");
        if (program.empty())
        {
            failure = "Xvfb is not installed";
            return {};
        }

        const int first = firstDisplay + static_cast<int> (::getpid()) % displayRange;
        for (int attempt = 0; attempt < attempts; ++attempt)
        {
            const int number = firstDisplay + (first - firstDisplay + attempt) % displayRange;
            if (startOn (program, number))
                return name;
        }
        return {};
    }

    const std::string& display() const { return name; }
    const std::string& error() const { return failure; }

    // SIGTERM, then SIGKILL if the server is still there after 5 s.
    void stop()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        if (! waitForExit (std::chrono::seconds (5)))
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
        pid = -1;
        name.clear();
    }

private:
    static constexpr int firstDisplay = 100;
    static constexpr int displayRange = 800;
    static constexpr int attempts = 20;
    static constexpr std::chrono::seconds readyBound { 30 };

    static std::string findProgram (const std::string& program)
    {
        const char* path = std::getenv ("PATH");
        std::istringstream dirs (path != nullptr ? path : "/usr/bin:/bin");
        for (std::string dir; std::getline (dirs, dir, ':');)
        {
            const auto candidate = (dir.empty() ? std::string (".") : dir) + "/" + program;
            if (::access (candidate.c_str(), X_OK) == 0)
                return candidate;
        }
        return {};
    }

    // One try on ":number". Xvfb writes the number to the descriptor named
    // by -displayfd once it accepts clients, and ends at once when another
    // server holds the display.
    bool startOn (const std::string& program, int number)
    {
        int fds[2];
        if (::pipe2 (fds, O_CLOEXEC) != 0)
        {
            failure = "no pipe for Xvfb";
            return false;
        }
        // The child's copies go to 0 to 3: its sources must lie above them.
        fds[1] = above3 (fds[1]);
        char logTemplate[] = "/tmp/vesk-own-xvfb.XXXXXX";
        const int logFd = above3 (::mkostemp (logTemplate, O_CLOEXEC));
        const std::string logPath = logFd >= 0 ? logTemplate : "/dev/null";

        const std::string display = ":" + std::to_string (number);
        std::vector<std::string> args { program,   display, "-displayfd", "3", "-screen", "0", "1280x1024x24",
                                        "-nolisten", "tcp", "-noreset" };
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back (a.data());
        argv.push_back (nullptr);
        const int devNull = above3 (::open ("/dev/null", O_RDWR | O_CLOEXEC));
        const pid_t parent = ::getpid();

        pid = ::fork();
        if (pid == 0)
        {
            // The server goes with the test program, also when it crashes.
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit (127);
            // Descriptor 3 for -displayfd; dup2 leaves the copies open across exec.
            ::dup2 (fds[1], 3);
            ::dup2 (devNull, 0);
            ::dup2 (devNull, 1);
            ::dup2 (logFd >= 0 ? logFd : devNull, 2);
            ::execv (program.c_str(), argv.data());
            ::_exit (127);
        }
        ::close (fds[1]);
        if (devNull >= 0)
            ::close (devNull);
        if (logFd >= 0)
            ::close (logFd);
        if (pid < 0)
        {
            ::close (fds[0]);
            failure = "Xvfb could not be started";
            ::unlink (logPath.c_str());
            return false;
        }

        const std::string reported = readLine (fds[0]);
        ::close (fds[0]);
        const std::string log = readFile (logPath);
        if (logFd >= 0)
            ::unlink (logPath.c_str());

        if (reported == std::to_string (number))
        {
            name = display;
            failure.clear();
            return true;
        }

        // Gone (the display was taken) or never ready: no server is left.
        if (pid > 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
        pid = -1;
        failure = "Xvfb did not start on " + display + (log.empty() ? std::string() : ": " + log);
        return false;
    }

    // The descriptor moved to a number above 3 (or -1 as it came).
    static int above3 (int fd)
    {
        if (fd < 0)
            return fd;
        const int moved = ::fcntl (fd, F_DUPFD_CLOEXEC, 10);
        ::close (fd);
        return moved;
    }

    // What the server wrote before it closed the pipe, at most readyBound.
    static std::string readLine (int fd)
    {
        std::string text;
        const auto end = std::chrono::steady_clock::now() + readyBound;
        while (text.find ('\n') == std::string::npos)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p { fd, POLLIN, 0 };
            const int ready = ::poll (&p, 1, static_cast<int> (left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                break;
            char buffer[64];
            const auto n = ::read (fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            text.append (buffer, static_cast<std::size_t> (n));
        }
        return text.substr (0, text.find ('\n'));
    }

    static std::string readFile (const std::string& path)
    {
        std::ifstream in (path);
        std::string text, line;
        while (std::getline (in, line))
            text += (text.empty() ? "" : " ") + line;
        return text;
    }

    bool waitForExit (std::chrono::milliseconds bound)
    {
        const auto end = std::chrono::steady_clock::now() + bound;
        while (std::chrono::steady_clock::now() < end)
        {
            const pid_t done = ::waitpid (pid, nullptr, WNOHANG);
            if (done == pid || done < 0)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return false;
    }

    pid_t pid = -1;
    std::string name;
    std::string failure;
};
