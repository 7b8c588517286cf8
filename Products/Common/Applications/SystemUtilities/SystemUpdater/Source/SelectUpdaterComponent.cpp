#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SelectUpdaterComponent.h"

namespace Lumerant::Common
{
namespace
{
class EmptyVersionModel : public juce::ListBoxModel
{
public:
    int getNumRows() override { return 0; }
    void paintListBoxItem (int, juce::Graphics&, int, int, bool) override {}
};
}

SystemUpdaterMainComponent::SelectUpdaterComponent::SelectUpdaterComponent (ApplicationContext&,
                                                                          SystemUpdaterMainComponent& main)
    : UpdaterSelectionComponentBase (new EmptyVersionModel(), TRANS ("Waiting for version info download...")),
      mainComponent (main)
{
    backButton = std::make_unique<juce::TextButton> (TRANS ("Back"));
    backButton->setWantsKeyboardFocus (false);
    backButton->onClick = [this] { mainComponent.showDeviceSelection(); };
    addAndMakeVisible (*backButton);
}

SystemUpdaterMainComponent::SelectUpdaterComponent::~SelectUpdaterComponent() = default;

void SystemUpdaterMainComponent::SelectUpdaterComponent::setDevice (const juce::String& name)
{
    deviceName = name;
    updateList();
}

void SystemUpdaterMainComponent::SelectUpdaterComponent::resized()
{
    UpdaterSelectionComponentBase::resized();
    auto select = getSelectButton().getBounds();
    backButton->setBounds (select.withX (contentInset).withWidth (juce::jmin (select.getWidth(), 100)));
}
}
