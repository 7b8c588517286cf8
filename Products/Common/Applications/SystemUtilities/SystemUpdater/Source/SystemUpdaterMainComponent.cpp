#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterMainComponent.h"

#include "Products/Common/Applications/Source/CommonLookAndFeel.h"

namespace Lumerant::Common
{
SystemUpdaterMainComponent::SystemUpdaterMainComponent (ApplicationContext& c)
    : ClientMainWindowComponentBase (c),
      header (std::make_unique<UpdaterHeaderComponent> (TRANS ("Device"))),
      placeholder (std::make_unique<juce::Label> ("Title", TRANS ("Waiting for device...")))
{
    addAndMakeVisible (*header);

    placeholder->setFont (CommonLookAndFeel::getUIFont (19.0f));
    placeholder->setJustificationType (juce::Justification::centred);
    placeholder->setColour (juce::Label::textColourId, juce::Colour (0xffb3b3b3));
    addAndMakeVisible (*placeholder);

    setSize (defaultWidth, defaultHeight);
}

SystemUpdaterMainComponent::~SystemUpdaterMainComponent() = default;

void SystemUpdaterMainComponent::resized()
{
    auto area = getLocalBounds();
    header->setBounds (area.removeFromTop (juce::jmin (area.getHeight(), headerHeight)));
    placeholder->setBounds (area);
}
}
