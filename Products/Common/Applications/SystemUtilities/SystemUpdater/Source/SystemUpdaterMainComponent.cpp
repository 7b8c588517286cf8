#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterMainComponent.h"

#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/InstallUpdateComponent.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SelectUpdaterComponent.h"

#include "Products/Common/Applications/Source/ApplicationContext.h"
#include "Products/Common/Applications/Source/ClientApplicationBase.h"
#include "Products/Common/Applications/Source/CommonLookAndFeel.h"
#include "Products/Common/Applications/Source/MessageThreadCheck.h"

#include "client/Client.h"

namespace Lumerant::Common
{
namespace
{
ClientApplicationBase* runningApplication()
{
    return dynamic_cast<ClientApplicationBase*> (juce::JUCEApplicationBase::getInstance());
}

const juce::Array<std::pair<juce::String, juce::String>>& deviceList()
{
    static const juce::Array<std::pair<juce::String, juce::String>> none;

    if (auto* app = runningApplication())
        return app->getDevices();

    return none;
}
}

//==============================================================================
SystemUpdaterMainComponent::SelectDeviceComponent::DeviceModel::DeviceModel (SelectDeviceComponent& p) : page (p)
{
}

int SystemUpdaterMainComponent::SelectDeviceComponent::DeviceModel::getNumRows()
{
    // One row even without devices: it says what the page waits for.
    return juce::jmax (1, deviceList().size());
}

void SystemUpdaterMainComponent::SelectDeviceComponent::DeviceModel::paintListBoxItem (int row, juce::Graphics& g,
                                                                                      int width, int height,
                                                                                      bool selected)
{
    const auto& devices = deviceList();
    juce::String text;

    if (juce::isPositiveAndBelow (row, devices.size()))
    {
        if (auto* laf = dynamic_cast<CommonLookAndFeel*> (&page.getLookAndFeel()))
            laf->drawListRowBackground (g, row, width, height, selected);

        text = devices.getReference (row).first;
    }
    else if (devices.isEmpty() && row == 0)
    {
        text = TRANS ("Waiting for device...");
    }

    g.setFont (CommonLookAndFeel::getUIFont (19.0f));
    g.setColour (juce::Colour (0xffb3b3b3));
    g.drawText (text, juce::Rectangle<int> (10, 0, width, height), juce::Justification::centredLeft, true);
}

void SystemUpdaterMainComponent::SelectDeviceComponent::DeviceModel::selectedRowsChanged (int lastRowSelected)
{
    const auto& devices = deviceList();

    if (! juce::isPositiveAndBelow (lastRowSelected, devices.size()))
    {
        page.getSelectButton().setEnabled (false);
        return;
    }

    page.getSelectButton().setEnabled (true);
    page.selectedName = devices.getReference (lastRowSelected).first;
    page.selectedHost = devices.getReference (lastRowSelected).second;
}

void SystemUpdaterMainComponent::SelectDeviceComponent::DeviceModel::listBoxItemDoubleClicked (int,
                                                                                              const juce::MouseEvent&)
{
    if (! deviceList().isEmpty())
        page.getSelectButton().triggerClick();
}

void SystemUpdaterMainComponent::SelectDeviceComponent::DeviceModel::returnKeyPressed (int)
{
    if (! deviceList().isEmpty())
        page.getSelectButton().triggerClick();
}

SystemUpdaterMainComponent::SelectDeviceComponent::SelectDeviceComponent (SystemUpdaterMainComponent& main)
    : UpdaterSelectionComponentBase (nullptr, TRANS ("Select device to update")),
      mainComponent (main)
{
    // The model needs the page, so it is made after the base; the list box
    // learns of it here.
    model = std::make_unique<DeviceModel> (*this);
    list->setModel (model.get());

    selectButton->onClick = [this]
    {
        // A disabled button's click can still be on its way, and so can a
        // Return pressed while a slow connect held the message thread: once
        // the page was left, it must not connect again.
        if (selectButton->isEnabled() && isVisible())
            mainComponent.deviceSelected (selectedName, selectedHost);
    };
}

//==============================================================================
SystemUpdaterMainComponent::SystemUpdaterMainComponent (ApplicationContext& c)
    : ClientMainWindowComponentBase (c)
{
    header = std::make_unique<UpdaterHeaderComponent> (TRANS ("Device"));
    addAndMakeVisible (*header);

    // The updater has a device page; the base's status overlay never shows.
    connectionOverlay.reset();

    devicePage = std::make_unique<SelectDeviceComponent> (*this);
    addAndMakeVisible (*devicePage);

    installPage = std::make_unique<InstallUpdateComponent> (context, *header);
    addChildComponent (*installPage);
    installPage->setCompletion ([weak = juce::WeakReference<SystemUpdaterMainComponent> (this)] (bool)
    {
        // Only triggers: the page's button handling ends before the page goes.
        if (weak != nullptr)
            weak->triggerAsyncUpdate();
    });

    versionPage = std::make_unique<SelectUpdaterComponent> (context, *this);
    addChildComponent (*versionPage);

    initialFocus.startTimer (initialFocusDelayMs);

    setSize (defaultWidth, defaultHeight);
}

SystemUpdaterMainComponent::~SystemUpdaterMainComponent()
{
    cancelPendingUpdate();
    initialFocus.disarm();

    // The install page's worker reads the archive that the version page
    // holds: the install page goes first.
    installPage.reset();
    versionPage.reset();
    devicePage.reset();
    header.reset();
}

SystemUpdaterMainComponent::InitialFocus::InitialFocus (SystemUpdaterMainComponent& o) : owner (o)
{
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

SystemUpdaterMainComponent::InitialFocus::~InitialFocus()
{
    disarm();
}

void SystemUpdaterMainComponent::InitialFocus::disarm()
{
    stopTimer();

    if (armed)
        juce::Desktop::getInstance().removeFocusChangeListener (this);

    armed = false;
}

bool SystemUpdaterMainComponent::InitialFocus::tryFocus()
{
    auto& page = *owner.devicePage;
    auto& list = page.getListBox();

    if (! page.isVisible())
    {
        disarm();
        return false;
    }

    if (list.isShowing() && ! list.hasKeyboardFocus (true))
        list.grabKeyboardFocus();

    return list.hasKeyboardFocus (true);
}

void SystemUpdaterMainComponent::InitialFocus::timerCallback()
{
    // A window that the desktop has not shown or focused yet cannot give the
    // focus to a child: the list asks again a little later, a few times.
    if (tryFocus() || --triesLeft <= 0)
        stopTimer();
}

void SystemUpdaterMainComponent::InitialFocus::globalFocusChanged (juce::Component* focused)
{
    // When the window itself gets the focus (later than the list asked, where
    // the desktop is slow to show it) it hands it to its first focusable
    // child; while the device page shows, that is the list again.
    if (armed && focused != nullptr && focused->getTopLevelComponent() == owner.getTopLevelComponent()
        && ! owner.devicePage->isParentOf (focused))
        tryFocus();
}

void SystemUpdaterMainComponent::resized()
{
    auto area = getLocalBounds();
    header->setBounds (area.removeFromTop (juce::jmin (area.getHeight(), headerHeight)));

    for (juce::Component* page : { (juce::Component*) installPage.get(), (juce::Component*) devicePage.get(),
                                   (juce::Component*) versionPage.get(), (juce::Component*) newVersionDialog.get() })
        page->setBounds (area);
}

void SystemUpdaterMainComponent::handleAsyncUpdate()
{
    showDeviceSelection();
}

void SystemUpdaterMainComponent::showDeviceSelection()
{
    requireMessageThread ("showDeviceSelection");

    if (auto* client = context.getClient())
        client->disconnect();

    header->setDeviceName ({});
    header->setCurrentVersion ({});
    header->setVersionToInstall ({});

    installPage->setVisible (false);
    versionPage->setVisible (false);
    devicePage->setVisible (true);

    devicePage->updateList();

    if (devicePage->isShowing())
        devicePage->getListBox().grabKeyboardFocus();
}

void SystemUpdaterMainComponent::deviceSelected (const juce::String& name, const juce::String& host)
{
    requireMessageThread ("deviceSelected");

    auto* app = runningApplication();
    const bool connected = app != nullptr && app->connectToDevice (host, name);

    versionPage->setDevice (name);

    // After a failed connect the client still holds the identity of an
    // earlier instrument: the rows stay empty for the moment the version page
    // shows before the failure returns to the device page.
    juce::String productVersion;

    if (auto* client = context.getClient(); client != nullptr && connected)
    {
        const auto version = client->getProductVersion();
        productVersion = juce::String::fromUTF8 (version.data(), (int) version.size());
    }

    header->setDeviceName (connected ? context.connectedDeviceName : juce::String());
    header->setCurrentVersion (productVersion);

    devicePage->setVisible (false);
    initialFocus.disarm();
    versionPage->setVisible (true);

    if (versionPage->isShowing())
        versionPage->getListBox().grabKeyboardFocus();
}

void SystemUpdaterMainComponent::showInstallPage()
{
    requireMessageThread ("showInstallPage");

    if (! context.isConnected || ! versionPage->isVisible())
        return;

    switchToInstallPage();
}

void SystemUpdaterMainComponent::switchToInstallPage()
{
    versionPage->setVisible (false);
    devicePage->setVisible (false);
    initialFocus.disarm();
    installPage->setVisible (true);
}

void SystemUpdaterMainComponent::installSelectedUpdate()
{
    requireMessageThread ("installSelectedUpdate");

    auto* client = context.getClient();

    if (client == nullptr || ! client->isConnected() || ! versionPage->isVisible())
        return;

    switchToInstallPage();
    // Until the new archive is validated, the row shows what the page last had.
    header->setVersionToInstall (installPage->getVersionToInstall());
    installPage->startInstall (versionPage->shareDownloadBuffer());
}

void SystemUpdaterMainComponent::deviceListChanged()
{
    requireMessageThread ("deviceListChanged");

    devicePage->updateList();

    // Only the device and version pages give way to an empty list: a
    // momentary gap in the discovery must not end an installation or hide
    // its result; a real disconnect does that.
    if (! installPage->isVisible() && ! isWaitingForReboot() && deviceList().isEmpty())
        showDeviceSelection();
}

void SystemUpdaterMainComponent::deviceDisconnected()
{
    requireMessageThread ("deviceDisconnected");

    versionPage->stopDownload();

    // The instrument is restarting; the install page waits for it.
    if (isWaitingForReboot())
        return;

    installPage->setVisible (false);
    installPage->cancel();
    updateConnectionStatus();
    showDeviceSelection();
}

void SystemUpdaterMainComponent::deviceConnected()
{
    requireMessageThread ("deviceConnected");

    updateConnectionStatus();

    if (connectionOverlay != nullptr)
        connectionOverlay->setVisible (false);

    resized();

    if (isWaitingForReboot())
        installPage->deviceConnected();

    resized();
}

bool SystemUpdaterMainComponent::isWaitingForReboot()
{
    return installPage != nullptr && installPage->isWaitingForReboot();
}
}
