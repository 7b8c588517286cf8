#pragma once

// Helpers for tests of the JUCE application layer: JUCE's GUI start-up for
// the whole test program (no display needed), the display-language variables
// set for one scope, a message-loop pump and pixel checks on snapshots.

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// JUCE's message manager and singletons, alive for every test of the program.
class JuceGuiEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

inline ::testing::Environment* const juceGuiEnvironment =
    ::testing::AddGlobalTestEnvironment (new JuceGuiEnvironment);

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
