#pragma once

// The in-process fixture for tests of the application object and its
// windows: JUCE's GUI start-up (JuceTestSupport.h), a HOME of the test's own
// (settings file, single-instance lock, desktop entry), a message-loop pump,
// and a check for a display: tests that open real windows skip themselves,
// never pass, where no X server runs (scripts/test.sh starts Xvfb for them).

#include "JuceTestSupport.h"
#include "ScopedTempDir.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// JUCE loads the X client libraries at run time and unloads them at exit,
// while they still hold allocations of their own (Xlib's display caches,
// Xcursor's themes); so does the DNS-SD binding with Avahi's library. Loaded here for good, so that leak reports can name
// them, and left out of leak checking; everything else is still checked.
// (Each test program is one source file, so these are defined once.)
inline const bool xLibrariesStayLoaded = []
{
    for (auto* name : { "libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1",
                        "libXrender.so.1", "libXrandr.so.2", "libXss.so.1", "libxcb.so.1",
                        "libdns_sd.so.1", "libavahi-client.so.3", "libavahi-common.so.3" })
        ::dlopen (name, RTLD_LAZY | RTLD_NODELETE);
    return true;
}();

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libX11.so\n"
           "leak:libXext.so\n"
           "leak:libXcursor.so\n"
           "leak:libXinerama.so\n"
           "leak:libXrender.so\n"
           "leak:libXrandr.so\n"
           "leak:libXss.so\n"
           "leak:libxcb.so\n"
           "leak:libdns_sd.so\n"
           "leak:libavahi-client.so\n"
           "leak:libavahi-common.so\n"
           "leak:libdbus-1.so\n";
}

// Runs the message loop until the predicate holds or the time is up.
inline bool pumpUntil (const std::function<bool()>& predicate, int timeoutMs = eventTimeoutMs)
{
    return pumpMessagesUntil (predicate, timeoutMs);
}

// Runs the message loop for a while, whatever happens.
inline void pumpFor (int milliseconds)
{
    pumpMessagesUntil ([] { return false; }, milliseconds);
}

// Whether an X server answers: windows can be put on the desktop.
inline bool hasDisplay()
{
    const char* display = std::getenv ("DISPLAY");

    if (display == nullptr || *display == 0)
        return false;

    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

#define SKIP_WITHOUT_DISPLAY()                                                                  \
    do {                                                                                         \
        if (! hasDisplay())                                                                      \
            GTEST_SKIP() << "no X display: these tests need a desktop (scripts/test.sh runs "    \
                            "them under Xvfb)";                                                  \
    } while (false)

// Points HOME at a fresh folder for one scope and drops the XDG variables that
// would lead elsewhere; everything comes back afterwards.
class ScopedHome
{
public:
    ScopedHome()
    {
        for (auto* name : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME" })
        {
            auto* old = std::getenv (name);
            saved.push_back ({ name, old != nullptr ? std::optional<std::string> (old) : std::nullopt });
        }

        ::setenv ("HOME", dir.path().c_str(), 1);
        ::unsetenv ("XDG_DATA_HOME");
        ::unsetenv ("XDG_CONFIG_HOME");
    }

    ~ScopedHome()
    {
        for (auto& s : saved)
        {
            if (s.value)
                ::setenv (s.name.c_str(), s.value->c_str(), 1);
            else
                ::unsetenv (s.name.c_str());
        }
    }

    juce::File folder() const { return juce::File (juce::String (dir.path().string())); }

    // The updater's settings file in this HOME.
    juce::File settingsFile() const
    {
        return folder().getChildFile (".config/VESK/Vesk System Updater/Vesk System Updater.preferences");
    }

    // Writes a settings file holding the given keys and values.
    void writeSettings (const std::vector<std::pair<juce::String, juce::String>>& values) const
    {
        juce::XmlElement root ("PROPERTIES");

        for (auto& [key, value] : values)
        {
            auto* e = root.createNewChildElement ("VALUE");
            e->setAttribute ("name", key);
            e->setAttribute ("val", value);
        }

        settingsFile().getParentDirectory().createDirectory();
        settingsFile().replaceWithText (root.toString());
    }

    ScopedHome (const ScopedHome&) = delete;
    ScopedHome& operator= (const ScopedHome&) = delete;

private:
    struct Saved
    {
        std::string name;
        std::optional<std::string> value;
    };

    ScopedTempDir dir;
    std::vector<Saved> saved;
};

// Sets one environment variable for one scope (unset when value is null).
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable (const char* variable, const char* value) : name (variable)
    {
        if (auto* old = std::getenv (variable))
            saved = old;

        if (value != nullptr)
            ::setenv (variable, value, 1);
        else
            ::unsetenv (variable);
    }

    ~ScopedEnvironmentVariable()
    {
        if (saved)
            ::setenv (name.c_str(), saved->c_str(), 1);
        else
            ::unsetenv (name.c_str());
    }

    ScopedEnvironmentVariable (const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator= (const ScopedEnvironmentVariable&) = delete;

private:
    std::string name;
    std::optional<std::string> saved;
};

// Every test of the application gets its own HOME, English texts, no
// installed translations, and JUCE's application-instance check satisfied.
class GuiAppTest : public ::testing::Test
{
protected:
    GuiAppTest()
    {
        juce::LocalisedStrings::setCurrentMappings (nullptr);
        // Only a program started through JUCE's entry point counts as a
        // stand-alone application; the tests make the application object
        // themselves.
        if (juce::JUCEApplicationBase::createInstance == nullptr)
            juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    }

    ~GuiAppTest() override
    {
        juce::LocalisedStrings::setCurrentMappings (nullptr);
    }

    ScopedHome home;
    ScopedLanguageEnvironment language { "en_US.UTF-8" };
    // The version page fetches its list and the application checks for updates
    // as soon as they are made: without a server of the test's own they ask a
    // loopback port where nothing listens, never the network.
    ScopedEnvironmentVariable serverBase { "VESK_UPDATER_SERVER_BASE", "http://127.0.0.1:9" };
};
