// The browser launcher: only https addresses reach the desktop's opener, as
// one argument of its own, never through a shell. A recording fake opener
// stands first on PATH.

#include "Products/Common/Applications/Source/BrowserLauncher.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace Lumerant::Common;

namespace
{
class FakeOpener : public ::testing::Test
{
protected:
    FakeOpener()
    {
        bin.createDirectory();
        // One argument per record, NUL-separated, so nothing the argument
        // holds can split or fake a record. Openers started together run at
        // the same time: each record is put together apart and appended in
        // one write, so that records never interleave.
        auto script = bin.getChildFile ("xdg-open");
        script.replaceWithText ("#!/bin/sh\n"
                                "record=$(mktemp \"$VESK_OPENER_LOG.XXXXXX\") || exit 1\n"
                                "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$record\"; done\n"
                                "printf '\\n' >> \"$record\"\n"
                                "cat \"$record\" >> \"$VESK_OPENER_LOG\"\n"
                                "rm -f \"$record\"\n",
                                false, false, "\n");
        script.setExecutePermission (true);
    }

    // The records so far: one array of arguments per start of the opener.
    std::vector<juce::StringArray> calls() const
    {
        juce::MemoryBlock data;
        log.loadFileAsData (data);

        std::vector<juce::StringArray> result;
        juce::StringArray current;
        juce::String argument;
        std::string bytes;

        for (size_t i = 0; i < data.getSize(); ++i)
        {
            char c = static_cast<const char*> (data.getData())[i];

            if (c == '\0')
            {
                current.add (juce::String::fromUTF8 (bytes.data(), (int) bytes.size()));
                bytes.clear();
            }
            else if (c == '\n' && bytes.empty())
            {
                result.push_back (current);
                current.clear();
            }
            else
            {
                bytes += c;
            }
        }

        return result;
    }

    // The openers run detached: waits for their records, bounded generously.
    bool waitForCalls (size_t count) const
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (eventTimeoutMs);

        while (calls().size() < count)
        {
            if (std::chrono::steady_clock::now() > end)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        return true;
    }

    ScopedHome home;
    juce::File bin = home.folder().getChildFile ("bin");
    juce::File log = home.folder().getChildFile ("opener.log");
    juce::File marker = home.folder().getChildFile ("executed");
    ScopedEnvironmentVariable path { "PATH", (bin.getFullPathName() + ":/usr/bin:/bin").toRawUTF8() };
    ScopedEnvironmentVariable logVariable { "VESK_OPENER_LOG", log.getFullPathName().toRawUTF8() };
};

TEST_F (FakeOpener, HttpsAddressesArriveAsOneArgumentWithNothingExecuted)
{
    const auto m = marker.getFullPathName();
    const juce::StringArray hostile {
        "https://support.vesk.example/",
        "https://x.example/a'b\"c",
        "https://x.example/;touch%20" + m + ";",
        "https://x.example/`touch%20" + m + "`",
        "https://x.example/$(touch%20" + m + ")",
        "https://x.example/a|touch%20" + m + "&&b",
        "https://x.example/-n",
    };

    for (auto& url : hostile)
    {
        EXPECT_EQ (getBrowserLaunchArguments (url), juce::StringArray (juce::String ("xdg-open"), url));
        EXPECT_TRUE (launchInBrowser (url)) << url;
    }

    ASSERT_TRUE (waitForCalls ((size_t) hostile.size()));
    auto recorded = calls();
    ASSERT_EQ (recorded.size(), (size_t) hostile.size());

    // Started in order but detached: compare as sets.
    juce::StringArray seen;
    for (auto& call : recorded)
    {
        ASSERT_EQ (call.size(), 1) << call.joinIntoString ("|");
        seen.add (call[0]);
    }
    for (auto& url : hostile)
        EXPECT_TRUE (seen.contains (url)) << url;

    EXPECT_FALSE (marker.exists());
}

TEST_F (FakeOpener, EverythingButHttpsIsRefusedBeforeAnythingStarts)
{
    const char* refused[] = {
        "http://support.vesk.example/",
        "http://127.0.0.1:8080/",
        "file:///etc/passwd",
        "FILE:///bin/sh",
        "javascript:alert(1)",
        "data:text/html,hi",
        "https://x.example/a b",
        "https://x.example/\ntouch",
        "-https://x.example/",
        " https://x.example/",
        "https://",
        "https://user@x.example/",
        "/usr/bin/xterm",
        "",
    };

    for (auto* url : refused)
    {
        EXPECT_TRUE (getBrowserLaunchArguments (url).isEmpty()) << url;
        EXPECT_FALSE (launchInBrowser (url)) << url;
    }

    // A sentinel afterwards: once it is logged, nothing refused was.
    ASSERT_TRUE (launchInBrowser ("https://sentinel.vesk.example/"));
    ASSERT_TRUE (waitForCalls (1));
    auto recorded = calls();
    ASSERT_EQ (recorded.size(), 1u);
    EXPECT_EQ (recorded[0], juce::StringArray (juce::String ("https://sentinel.vesk.example/")));
}

TEST_F (FakeOpener, AMissingOpenerIsAFailureNotAHang)
{
    bin.getChildFile ("xdg-open").deleteFile();
    ScopedEnvironmentVariable onlyBin ("PATH", bin.getFullPathName().toRawUTF8());

    EXPECT_FALSE (launchInBrowser ("https://support.vesk.example/"));
    EXPECT_FALSE (log.exists());
}
}
