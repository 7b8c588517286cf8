#pragma once

#include <Poco/Pipe.h>
#include <Poco/PipeStream.h>
#include <Poco/Process.h>

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A program started by a test, with everything it prints on stdout and stderr
// read as it comes on threads of their own (so a chatty program never blocks
// on a full pipe). Every wait is bounded; a program still running when the
// object goes is killed.
class ChildProcess
{
public:
    // Returned by waitForExit when the program had to be killed.
    static constexpr int hung = -1000;

    ChildProcess (const std::string& program, const std::vector<std::string>& args)
        : out (std::make_unique<Poco::Pipe>()), err (std::make_unique<Poco::Pipe>()),
          handle (std::make_unique<Poco::ProcessHandle> (
              Poco::Process::launch (program, args, nullptr, out.get(), err.get())))
    {
        outReader = std::thread ([this] { readLines (*out, outLines); });
        errReader = std::thread ([this] { readLines (*err, errLines); });
    }

    ~ChildProcess()
    {
        if (exitCode == notExited)
        {
            try
            {
                Poco::Process::kill (*handle);
                handle->wait();
            }
            catch (const std::exception&)
            {
                // Already gone and reaped.
            }
        }
        joinReaders();
    }

    ChildProcess (const ChildProcess&) = delete;
    ChildProcess& operator= (const ChildProcess&) = delete;

    pid_t pid() const { return static_cast<pid_t> (handle->id()); }

    void signal (int number) { ::kill (pid(), number); }

    // Waits until stdout holds at least `count` lines or the program closed it,
    // at most `bound`; returns whether the lines are there.
    bool waitForLines (std::size_t count, std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock (mutex);
        changed.wait_for (lock, bound, [&] { return outLines.size() >= count || outClosed; });
        return outLines.size() >= count;
    }

    // Waits until a stdout line starts with `prefix`, at most `bound`; returns
    // the line, or an empty text.
    std::string waitForLineStarting (const std::string& prefix, std::chrono::milliseconds bound)
    {
        std::unique_lock<std::mutex> lock (mutex);
        std::string found;
        changed.wait_for (lock, bound, [&] {
            for (const auto& line : outLines)
                if (line.rfind (prefix, 0) == 0)
                {
                    found = line;
                    return true;
                }
            return outClosed;
        });
        return found;
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        return outLines;
    }

    std::string errors() const
    {
        std::lock_guard<std::mutex> lock (mutex);
        std::string text;
        for (const auto& line : errLines)
            text += line + "\n";
        return text;
    }

    // The exit code once the program ended, at most `bound` from now; past it
    // the program is killed and `hung` returned. Everything it printed has been
    // read when this returns.
    int waitForExit (std::chrono::milliseconds bound)
    {
        if (exitCode != notExited)
            return exitCode;
        const auto until = std::chrono::steady_clock::now() + bound;
        int rc = -1;
        while ((rc = handle->tryWait()) == -1 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (rc == -1)
        {
            Poco::Process::kill (*handle);
            handle->wait();
            rc = hung;
        }
        exitCode = rc;
        joinReaders();
        return rc;
    }

    // Sends `number` and waits for the end as waitForExit does.
    int stop (int number, std::chrono::milliseconds bound)
    {
        signal (number);
        return waitForExit (bound);
    }

private:
    static constexpr int notExited = -2000;

    void readLines (Poco::Pipe& pipe, std::vector<std::string>& into)
    {
        Poco::PipeInputStream in (pipe);
        std::string line;
        while (std::getline (in, line))
        {
            std::lock_guard<std::mutex> lock (mutex);
            into.push_back (line);
            changed.notify_all();
        }
        std::lock_guard<std::mutex> lock (mutex);
        if (&into == &outLines)
            outClosed = true;
        changed.notify_all();
    }

    void joinReaders()
    {
        if (outReader.joinable())
            outReader.join();
        if (errReader.joinable())
            errReader.join();
    }

    std::unique_ptr<Poco::Pipe> out;
    std::unique_ptr<Poco::Pipe> err;
    std::unique_ptr<Poco::ProcessHandle> handle;
    int exitCode = notExited;

    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> outLines;
    std::vector<std::string> errLines;
    bool outClosed = false;
    std::thread outReader;
    std::thread errReader;
};
