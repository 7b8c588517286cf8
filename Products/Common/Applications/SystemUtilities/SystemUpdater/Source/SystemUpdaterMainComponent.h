#pragma once

#include "Products/Common/Applications/Source/ClientMainWindowComponentBase.h"
#include "Products/Common/Applications/Source/UpdaterHeaderComponent.h"
#include "Products/Common/Applications/Source/UpdaterSelectionComponentBase.h"

#include <memory>

namespace Lumerant::Common
{
class InstallUpdateComponent;

/**
 * The updater's main component: the header and, below it, one of three pages
 * of the update workflow: the device page (the instruments found on the
 * network), the version page (the versions of the connected product) and the
 * install page. Connections coming and going decide which page shows; every
 * operation runs on the message thread.
 */
class SystemUpdaterMainComponent : public ClientMainWindowComponentBase,
                                   public juce::AsyncUpdater
{
public:
    class SelectUpdaterComponent;

    /** The device page: the application's device list; Select connects. */
    class SelectDeviceComponent : public UpdaterSelectionComponentBase
    {
    public:
        /** Rows: the application's devices; an empty list shows one row
            "Waiting for device...". Return and double-click act as Select. */
        class DeviceModel : public juce::ListBoxModel
        {
        public:
            explicit DeviceModel (SelectDeviceComponent& page);

            int getNumRows() override;
            void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
            void selectedRowsChanged (int lastRowSelected) override;
            void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
            void returnKeyPressed (int lastRowSelected) override;

        private:
            SelectDeviceComponent& page;
        };

        explicit SelectDeviceComponent (SystemUpdaterMainComponent& main);

        const juce::String& getSelectedName() const noexcept { return selectedName; }
        const juce::String& getSelectedHost() const noexcept { return selectedHost; }

    private:
        friend class DeviceModel;

        SystemUpdaterMainComponent& mainComponent;
        juce::String selectedName, selectedHost;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SelectDeviceComponent)
    };

    explicit SystemUpdaterMainComponent (ApplicationContext& context);
    ~SystemUpdaterMainComponent() override;

    void resized() override;
    void handleAsyncUpdate() override;

    /** Closes the connection, empties the header's rows and shows the device
        page with a refreshed list that has the keyboard focus. */
    void showDeviceSelection();

    /** Select on the device page: connects (blocking), then shows the
        version page; a failed connect comes back through deviceDisconnected. */
    void deviceSelected (const juce::String& name, const juce::String& host);

    /** Shows the install page while connected and on the version page. */
    void showInstallPage();

    /** The archive in the version page's buffer goes to the install page:
        only while the instrument is connected and the version page shows;
        otherwise it stays in the buffer. The install page shares the bytes
        without a copy; the version page never changes them afterwards. */
    void installSelectedUpdate();

    void deviceConnected() override;
    void deviceDisconnected() override;
    bool isWaitingForReboot() override;
    void deviceListChanged() override;

    UpdaterHeaderComponent& getHeader() noexcept          { return *header; }
    SelectDeviceComponent& getDevicePage() noexcept       { return *devicePage; }
    SelectUpdaterComponent& getVersionPage() noexcept     { return *versionPage; }
    InstallUpdateComponent& getInstallPage() noexcept     { return *installPage; }

    static constexpr int headerHeight = 81;
    static constexpr int defaultWidth = 800;
    static constexpr int defaultHeight = 600;
    static constexpr int initialFocusDelayMs = 100;

private:
    /** Gives the device list the keyboard focus at start, once the window
        shows and has the focus, and takes it back from the window's other
        children until the device page is left for the first time. */
    struct InitialFocus : juce::Timer, juce::FocusChangeListener
    {
        explicit InitialFocus (SystemUpdaterMainComponent& o);
        ~InitialFocus() override;

        void timerCallback() override;
        void globalFocusChanged (juce::Component* focused) override;
        bool tryFocus();
        void disarm();

        SystemUpdaterMainComponent& owner;
        int triesLeft = 20;
        bool armed = true;
    };

    void switchToInstallPage();

    std::unique_ptr<UpdaterHeaderComponent> header;
    std::unique_ptr<InstallUpdateComponent> installPage;
    std::unique_ptr<SelectDeviceComponent> devicePage;
    std::unique_ptr<SelectUpdaterComponent> versionPage;
    InitialFocus initialFocus { *this };

    JUCE_DECLARE_WEAK_REFERENCEABLE (SystemUpdaterMainComponent)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SystemUpdaterMainComponent)
};
}
