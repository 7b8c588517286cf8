#include "Products/Common/Applications/Source/BrowserLauncher.h"

#include "Products/Common/Applications/Source/ServerEndpoints.h"

#if JUCE_LINUX || JUCE_BSD
 #include <fcntl.h>
 #include <sys/resource.h>
 #include <sys/wait.h>
 #include <unistd.h>
 #include <cerrno>
 #include <cstdlib>
 #include <vector>
#endif

namespace Lumerant::Common
{
bool isLaunchableUrl (const juce::String& url)
{
    return url.substring (0, 8).equalsIgnoreCase ("https://") && getUrlHost (url).isNotEmpty();
}

juce::StringArray getBrowserLaunchArguments (const juce::String& url, const juce::String& opener)
{
    if (! isLaunchableUrl (url) || opener.isEmpty())
        return {};

    return { opener, url };
}

#if JUCE_LINUX || JUCE_BSD
static juce::String findOnPath (const juce::String& program)
{
    // A name with a slash is taken as a path relative to the working directory and is returned
    // without checking that it exists or is executable.
    if (program.containsChar ('/'))
        return juce::File::getCurrentWorkingDirectory().getChildFile (program).getFullPathName();

    const char* path = std::getenv ("PATH");

    for (auto& dir : juce::StringArray::fromTokens (path != nullptr ? juce::String::fromUTF8 (path) : juce::String(),
                                                    ":", {}))
    {
        // Empty and relative PATH entries are skipped, so the working directory is never searched
        // implicitly.
        if (dir.isEmpty() || ! juce::File::isAbsolutePath (dir))
            continue;

        auto candidate = juce::File (dir).getChildFile (program);

        if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
            return candidate.getFullPathName();
    }

    return {};
}

bool launchInBrowserWith (const juce::String& opener, const juce::String& url)
{
    auto arguments = getBrowserLaunchArguments (url, opener);

    if (arguments.isEmpty())
        return false;

    auto executable = findOnPath (opener);

    if (executable.isEmpty())
        return false;

    // Everything the children need is made before fork: after it, only
    // async-signal-safe calls are allowed in a threaded program.
    std::vector<std::string> storage;
    for (auto& a : arguments)
        storage.emplace_back (a.toStdString());

    std::vector<char*> argv;
    for (auto& s : storage)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    const std::string executablePath = executable.toStdString();

    rlimit limit {};
    // Descriptors up to 1024 are closed when the limit is unknown or unlimited; otherwise up to
    // the soft limit, capped at 65536.
    int maxFd = 1024;
    if (::getrlimit (RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        maxFd = (int) juce::jmin<rlim_t> (limit.rlim_cur, 65536);

    // Started through an intermediate child that exits at once, so the opener
    // is adopted by init and never lingers here as a zombie.
    const pid_t child = ::fork();

    if (child < 0)
        return false;

    if (child == 0)
    {
        const pid_t grandchild = ::fork();

        if (grandchild == 0)
        {
            // The opener reads /dev/null as standard input; descriptors 1 and 2 stay as inherited.
            const int devNull = ::open ("/dev/null", O_RDONLY);
            if (devNull >= 0)
                ::dup2 (devNull, 0);

            for (int fd = 3; fd < maxFd; ++fd)
                ::close (fd);

            ::execv (executablePath.c_str(), argv.data());
            ::_exit (127);
        }

        ::_exit (grandchild < 0 ? 1 : 0);
    }

    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}

    // True only when the intermediate child exited with 0, that is when the second fork succeeded;
    // whether execv then worked is not seen here.
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
#else
bool launchInBrowserWith (const juce::String&, const juce::String& url)
{
    return isLaunchableUrl (url) && juce::URL (url).launchInDefaultBrowser();
}
#endif

bool launchInBrowser (const juce::String& url)
{
    return launchInBrowserWith ("xdg-open", url);
}
}
