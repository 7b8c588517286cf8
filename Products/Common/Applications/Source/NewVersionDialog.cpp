/*
 * Builds the update offer on top of the overlay base. The constructor makes the labels and buttons
 * once, and show fills in the version text and makes the dialog modal. The modal callback then
 * passes the closing result to dialogClosed, which either opens the download address or records
 * the don't-ask choice in the user settings. Update ends the dialog with result 1 and Not Now with
 * 0. resized lays the rows out inside the box that the base centres.
 */
#include "Products/Common/Applications/Source/NewVersionDialog.h"

#include "Products/Common/Applications/Source/ApplicationContext.h"
#include "Products/Common/Applications/Source/BrowserLauncher.h"
#include "Products/Common/Applications/Source/CommonLookAndFeel.h"

namespace Lumerant::Common
{
NewVersionDialog::NewVersionDialog (ApplicationContext& c, const juce::String& titleText, const juce::Font& titleFont,
                                    juce::Justification titleJustification)
    : OverlayDialogComponent (titleText, titleFont, titleJustification),
      context (c)
{
    // The base's resized centres the box using this size; after this, only the box's position
    // changes.
    box.setSize (boxWidth, boxHeight);

    const auto labelFont = CommonLookAndFeel::getUIFont (13.0f);
    // The placeholder text "new version" is replaced by show before the dialog is seen.
    message = std::make_unique<CachedGlyphLabel> ("new version", labelFont, juce::Justification::centredLeft);
    hint = std::make_unique<CachedGlyphLabel> (TRANS ("Press Update to begin download."), labelFont,
                                               juce::Justification::centredLeft);

    for (auto* label : { message.get(), hint.get() })
    {
        label->setJustificationType (juce::Justification::centredLeft);
        addAndMakeVisible (*label);
    }

    dontAskToggle = std::make_unique<juce::ToggleButton> (TRANS ("Don't ask me again"));
    notNowButton = std::make_unique<juce::TextButton> (TRANS ("Not Now"));
    updateButton = std::make_unique<juce::TextButton> (TRANS ("Update"));

    for (juce::Button* button : { (juce::Button*) dontAskToggle.get(), (juce::Button*) notNowButton.get(),
                                  (juce::Button*) updateButton.get() })
    {
        // The buttons take no keyboard focus, so keys keep going to the dialog, which asks for
        // focus itself.
        button->setWantsKeyboardFocus (false);
        addAndMakeVisible (*button);
    }

    updateButton->onClick = [this] { dismissOverlay (this, 1); };
    notNowButton->onClick = [this] { dismissOverlay (this, 0); };

    openUrl = [] (const juce::String& url) { return launchInBrowser (url); };
}

NewVersionDialog::~NewVersionDialog()
{
    // The children are released in reverse order of creation, before the base destructor runs.
    updateButton.reset();
    notNowButton.reset();
    dontAskToggle.reset();
    hint.reset();
    message.reset();
}

void NewVersionDialog::show (juce::Component* parent, const juce::String& version, const juce::String& url)
{
    // The version goes in first, so an "%APPNAME%" inside it is replaced too.
    message->setText (TRANS ("Version %VERSION% of %APPNAME% is now available.")
                          .replace ("%VERSION%", version)
                          .replace ("%APPNAME%", context.getApplicationName()),
                      juce::dontSendNotification);

    // The callback runs asynchronously after the modal state ends; the safe pointer makes it do
    // nothing if the dialog was deleted in between.
    juce::Component::SafePointer<NewVersionDialog> safeThis (this);
    showOverlay (this, parent,
                 juce::ModalCallbackFunction::create ([safeThis, version, url] (int result)
                 {
                     if (safeThis != nullptr)
                         safeThis->dialogClosed (result, version, url);
                 }));
}

void NewVersionDialog::dialogClosed (int result, const juce::String& version, const juce::String& url)
{
    auto* settings = context.getUserSettings();

    // Update clears the stored version even when the toggle is ticked, then opens the address if
    // an opener is set. Without user settings, nothing is stored on either path.
    if (result == 1)
    {
        if (openUrl)
            openUrl (url);

        if (settings != nullptr)
            settings->setValue (dontAskSettingKey, juce::String());
    }
    else if (settings != nullptr)
    {
        // Any close with result 0 stores the offered version while the toggle is ticked, and
        // stores the empty text while it is not.
        settings->setValue (dontAskSettingKey, dontAskToggle->getToggleState() ? version : juce::String());
    }
}

void NewVersionDialog::resized()
{
    OverlayDialogComponent::resized();

    const int contentX = box.getX() + 26;
    const int contentWidth = juce::jmax (0, box.getWidth() - 52);
    const int boxBottom = box.getBottom();

    // Each row keeps its place and is cut to what is left of the box.
    auto row = [boxBottom] (int x, int y, int width, int height)
    {
        return juce::Rectangle<int> (x, y, width, juce::jlimit (0, height, boxBottom - y));
    };

    // Worked for the 480×180 box: the content is 428 wide from x+26. The message sits at y+53, the
    // hint at y+71, the toggle at y+99, and the buttons from y+139 to y+159, all inside the bottom
    // at y+180. A row starting below the bottom gets height 0.
    int y = box.getY() + titleHeight + 15;
    message->setBounds (row (contentX, y, contentWidth, 15));
    y += 15 + 3;
    hint->setBounds (row (contentX, y, contentWidth, 15));
    y += 15 + 13;
    dontAskToggle->setBounds (row (contentX, y, contentWidth, 15));
    y += 15 + 25;

    // The centre is the box's x + 240, so Not Now spans 145 to 230 and Update 250 to 335 from the
    // box's left, leaving a 20 px gap around the centre.
    const int centre = contentX + contentWidth / 2;
    notNowButton->setBounds (row (centre - 95, y, 85, 20));
    updateButton->setBounds (row (centre + 10, y, 85, 20));
}
}
