#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

namespace Lumerant::Common
{
/** A flat progress bar for values from 0 to 1. Any thread may set the value;
    the repaint happens on the message thread. In indeterminate mode the
    owner's timer moves a block along the bar, wrapping at 1. */
class ProgressBarComponent : public juce::Component,
                             public juce::AsyncUpdater,
                             public juce::Timer
{
public:
    explicit ProgressBarComponent (const juce::String& name);
    ~ProgressBarComponent() override;

    /** Clamps the value to [0, 1]; an unchanged value (or NaN) does nothing. */
    void setProgress (double newProgress);
    double getProgress() const noexcept { return progress; }

    void handleAsyncUpdate() override;
    void timerCallback() override;
    void paint (juce::Graphics&) override;

    /** Added to the value on every timer tick; set by the owner, which also
        starts and stops the timer. */
    double step = 0.0;
    /** Animated mode: the value wraps to 0 at 1 and a moving block is drawn. */
    bool isIndeterminate = false;

private:
    std::atomic<double> progress { 0.0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProgressBarComponent)
};
}
