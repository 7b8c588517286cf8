#pragma once

// Helpers for tests of the JUCE application layer: JUCE's GUI start-up for
// the whole test program (no display needed), the display-language variables
// set for one scope, a message-loop pump and pixel checks on snapshots.

#include "OwnXServer.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Set by a test program whose tests need the desktop to themselves (see
// useOwnXServer below).
inline bool ownXServerWanted = false;

// JUCE's message manager and singletons, alive for every test of the program,
// and the X server its windows go to. Windows need DISPLAY: a program started
// without it opens no display at all, although JUCE would fall back on ":0",
// which may then be held by another test's server that goes away under it
// (its connection breaking as the program ends). A program that asked for a
// server of its own gets one while DISPLAY is set; it goes after JUCE has
// closed its connection.
class JuceGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (displayGiven() && ownXServerWanted)
            startOwnServer();

        juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();

        if (! displayGiven())
            openNoDisplay();
    }

    void TearDown() override
    {
        juce.reset();
        server.reset();
    }

private:
    static bool displayGiven()
    {
        const char* display = std::getenv ("DISPLAY");
        return display != nullptr && *display != 0;
    }

    void startOwnServer()
    {
        if (! OwnXServer::isInstalled())
        {
            // As without a display: the tests that need one skip themselves.
            std::fprintf (stderr, "No Xvfb for an X server of this program's own: its window tests are skipped.\n");
            ::unsetenv ("DISPLAY");
            return;
        }

        server = std::make_unique<OwnXServer>();
        const auto display = server->start();
        if (display.empty())
        {
            ::unsetenv ("DISPLAY");
            FAIL() << "no X server of the program's own: " << server->error();
        }
        ::setenv ("DISPLAY", display.c_str(), 1);
    }

    // JUCE reads DISPLAY once, when the desktop is first asked for; a name
    // without a colon is refused by Xlib before it connects anywhere.
    static void openNoDisplay()
    {
        ::setenv ("DISPLAY", "none", 1);
        juce::Desktop::getInstance().getDisplays();
        ::unsetenv ("DISPLAY");
    }

    std::unique_ptr<OwnXServer> server;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

inline ::testing::Environment* const juceGuiEnvironment =
    ::testing::AddGlobalTestEnvironment (new JuceGuiEnvironment);

// For a test program whose tests look at the desktop's keyboard focus, which
// any other program on a shared X server may take at any moment: called at
// namespace scope (`const bool ownServer = useOwnXServer();`), so that it
// holds before the environment above is set up.
inline bool useOwnXServer()
{
    ownXServerWanted = true;
    return true;
}

// Sets the four variables that hold the display language on Linux for one
// scope: LANG to the given value (unset when empty), the others unset unless
// given. The previous values come back afterwards.
class ScopedLanguageEnvironment
{
public:
    explicit ScopedLanguageEnvironment (const std::string& lang,
                                        const std::string& language = {},
                                        const std::string& lcAll = {},
                                        const std::string& lcMessages = {})
    {
        set ("LANGUAGE", language);
        set ("LC_ALL", lcAll);
        set ("LC_MESSAGES", lcMessages);
        set ("LANG", lang);
    }

    ~ScopedLanguageEnvironment()
    {
        for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        {
            if (it->value)
                ::setenv (it->name.c_str(), it->value->c_str(), 1);
            else
                ::unsetenv (it->name.c_str());
        }
    }

    ScopedLanguageEnvironment (const ScopedLanguageEnvironment&) = delete;
    ScopedLanguageEnvironment& operator= (const ScopedLanguageEnvironment&) = delete;

private:
    struct Saved
    {
        std::string name;
        std::optional<std::string> value;
    };

    void set (const char* name, const std::string& value)
    {
        auto* old = std::getenv (name);
        saved.push_back ({ name, old != nullptr ? std::optional<std::string> (old) : std::nullopt });

        if (value.empty())
            ::unsetenv (name);
        else
            ::setenv (name, value.c_str(), 1);
    }

    std::vector<Saved> saved;
};

// How long a test waits for an event it needs, unless it says otherwise:
// generous, for a sanitizer build on a busy machine can be many times slower
// than usual, and a wait that ends with its event costs nothing more.
constexpr int eventTimeoutMs = 30000;

// Runs the message loop until the predicate holds or the time is up.
inline bool pumpMessagesUntil (const std::function<bool()>& predicate, int timeoutMs = eventTimeoutMs)
{
    auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! predicate())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

// Runs the message loop until everything posted so far has been handled.
inline void drainMessages()
{
    // Shared, so that a call that comes after a failed wait touches nothing gone.
    auto done = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([done] { *done = true; });

    if (! pumpMessagesUntil ([done] { return *done; }))
        ADD_FAILURE() << "the messages posted so far were not all handled within " << eventTimeoutMs << " ms";
}

inline juce::Image snapshot (juce::Component& component)
{
    return component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
}

inline juce::uint32 pixelArgb (const juce::Image& image, int x, int y)
{
    return image.getPixelAt (x, y).getARGB();
}

// Whether any pixel of the area has exactly the colour.
inline bool areaContains (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getARGB() == colour.getARGB())
                return true;

    return false;
}

// Pixels of the area that differ from the colour.
inline int countPixelsNot (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
{
    area = area.getIntersection (image.getBounds());
    int count = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (image.getPixelAt (x, y).getARGB() != colour.getARGB())
                ++count;

    return count;
}

// Pixels that differ between two images of the same size.
inline int countDifferentPixels (const juce::Image& a, const juce::Image& b)
{
    if (a.getBounds() != b.getBounds())
        return a.getWidth() * a.getHeight();

    int count = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                ++count;

    return count;
}
