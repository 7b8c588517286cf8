/*
 * Draws a progress bar whose value setProgress stores in an atomic and follows with an
 * asynchronous repaint. timerCallback advances the value by step, wrapping it to zero in
 * indeterminate mode.
 */
#include "Products/Common/Applications/Source/ProgressBarComponent.h"

#include "Products/Common/Applications/Source/CommonLookAndFeel.h"

#include <cmath>

namespace Lumerant::Common
{
ProgressBarComponent::ProgressBarComponent (const juce::String& name)
    : juce::Component (name)
{
}

ProgressBarComponent::~ProgressBarComponent()
{
    // Stops both sources of callbacks before the component goes.
    stopTimer();
    cancelPendingUpdate();
}

void ProgressBarComponent::setProgress (double newProgress)
{
    if (std::isnan (newProgress))
        return;

    newProgress = juce::jlimit (0.0, 1.0, newProgress);

    // A repaint is requested only when the value changes: 0.5 twice triggers one update, and 1.7
    // is stored as 1.
    if (progress.exchange (newProgress) != newProgress)
        triggerAsyncUpdate();
}

void ProgressBarComponent::handleAsyncUpdate()
{
    repaint();
}

void ProgressBarComponent::timerCallback()
{
    auto value = progress + step;

    if (isIndeterminate && value >= 1.0)
        value = 0.0;

    progress = value;
    repaint();
}

void ProgressBarComponent::paint (juce::Graphics& g)
{
    auto w = getWidth(), h = getHeight();

    g.setColour (findColour (CommonLookAndFeel::progressBarBackgroundColourId));
    g.fillRect (0, 0, w, h);
    g.setColour (findColour (CommonLookAndFeel::progressBarFillColourId));

    // For w = 104 the inner width is 100. An indeterminate bar at 0.5 has p = 50 and draws a block
    // from 32 to 68, never wider than 36 px.
    auto iw = juce::jmax (0, w - 4), ih = juce::jmax (0, h - 4);

    // A determinate value may run past 1 on the timer; keep the conversion defined.
    auto scaled = (double) iw * progress.load();
    auto p = std::isfinite (scaled) ? (int) juce::jlimit (-1.0e9, 1.0e9, scaled) : 0;

    if (! isIndeterminate)
    {
        g.fillRect (2, 2, juce::jmin (iw, p), ih);
        return;
    }

    auto left = juce::jmax (2, p - 18);
    auto right = juce::jmin (p + 18, left + iw);
    left = juce::jmin (left, right);
    g.fillRect (left, 2, right - left, ih);
}
}
