/*
 * Builds the About dialog's content: a diagonal grey gradient with the icon drawn centred at half
 * size, a legal notice at the bottom left and the running application's version at the bottom
 * right. The notice's year is read from an optional clock once, at construction. showAboutWindow
 * sizes the component and hands it to an asynchronous dialog that does not own it, so the owner
 * has to close that dialog before deleting the component.
 */
#include "Products/Common/Applications/Source/AboutComponent.h"

#include "Products/Common/Applications/Source/VeskLogoHeaderComponent.h"

namespace Lumerant::Common
{
// Returns an empty string when no JUCE application object exists, as in a test, so the version
// label then reads just "Version: ".
static juce::String runningApplicationVersion()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationVersion();

    return {};
}

static juce::String runningApplicationName()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        return app->getApplicationName();

    return {};
}

juce::String AboutComponent::getLegalNotice (int year)
{
    return juce::String::fromUTF8 ("\xc2\xa9 ") + juce::String (year) + " Vesk. All rights reserved.";
}

AboutComponent::AboutComponent (const juce::String& iconResourceName, Clock clock)
    : icon (loadResourceImage (iconResourceName)),
      legalLabel (std::make_unique<juce::Label>()),
      versionLabel (std::make_unique<juce::Label> ("Version", "Version: " + runningApplicationVersion()))
{
    // An empty clock falls back to the system time. The year is taken only here, so a window left
    // open into a new year keeps the old one.
    const auto now = clock ? clock() : juce::Time::getCurrentTime();

    legalLabel->setText (getLegalNotice (now.getYear()), juce::dontSendNotification);
    legalLabel->setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (*legalLabel);

    versionLabel->setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (*versionLabel);
}

AboutComponent::~AboutComponent() = default;

void AboutComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff4c4c4c), 0.0f, 0.0f,
                                             juce::Colour (0xff1f1f1f), (float) w, (float) h, false));
    g.fillAll();

    if (icon.isValid())
    {
        // The icon is drawn at half its pixel size, centred. For example, a 256 x 256 image in the
        // 600 x 400 window becomes 128 x 128 at (236, 136).
        const int iw = icon.getWidth() / 2, ih = icon.getHeight() / 2;
        g.drawImage (icon, juce::Rectangle<int> ((w - iw) / 2, (h - ih) / 2, iw, ih).toFloat());
    }
}

void AboutComponent::resized()
{
    auto content = getLocalBounds().reduced (10);
    // Clamps to zero so a component smaller than the 10 px margins never yields a negative size
    // for the strip arithmetic below.
    content.setSize (juce::jmax (0, content.getWidth()), juce::jmax (0, content.getHeight()));

    // The strip is at most 20 px high. At 600 x 400 the content is 580 x 380, and each label gets
    // 290 x 20 of the bottom strip.
    auto strip = content.removeFromBottom (juce::jmin (20, content.getHeight()));
    legalLabel->setBounds (strip.removeFromLeft ((int) (content.getWidth() * 0.5)));
    versionLabel->setBounds (strip);
}

void AboutComponent::showAboutWindow()
{
    // The size is set before launching, so the dialog fits itself to this content.
    setSize (600, 400);

    juce::DialogWindow::LaunchOptions options;
    options.content.setNonOwned (this);
    options.dialogTitle = "About " + runningApplicationName();
    options.dialogBackgroundColour = juce::Colour (0xff262626);
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;
    options.launchAsync();
}
}
