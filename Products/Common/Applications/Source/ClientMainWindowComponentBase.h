#pragma once

#include "Products/Common/Applications/Source/NewVersionDialog.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Lumerant::Common
{
class ApplicationContext;

/**
 * The main window's content for applications that talk to one instrument:
 * the application tells it about connections and the device list through the
 * four operations below, all on the message thread. It keeps the dialog that
 * offers a newer version of the application, and a full-window connection
 * overlay with status texts for applications without a device page (a
 * derived component may delete it; every operation then skips it).
 */
class ClientMainWindowComponentBase : public juce::Component
{
public:
    /** The full-window status overlay: a title line and a message line. */
    class ConnectionComponent : public juce::Component
    {
    public:
        ConnectionComponent();
        ~ConnectionComponent() override;

        void paint (juce::Graphics&) override;
        void resized() override;

        /** Sets both texts; the message line shows only when not empty. */
        void setStatus (const juce::String& titleText, const juce::String& messageText);

        juce::Label& getTitleLabel() noexcept   { return *title; }
        juce::Label& getMessageLabel() noexcept { return *message; }

    private:
        std::unique_ptr<juce::Label> title, message;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConnectionComponent)
    };

    explicit ClientMainWindowComponentBase (ApplicationContext& context);
    ~ClientMainWindowComponentBase() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    virtual void deviceConnected();
    virtual void deviceDisconnected();
    virtual bool isWaitingForReboot();
    virtual void deviceListChanged();

    /** Chooses the overlay's two lines from the connection state and the
        device list, and shows them when there is an overlay. */
    void updateConnectionStatus();

    /** The overlay's two lines for the present state (translated). */
    std::pair<juce::String, juce::String> getConnectionStatus();

    /** Shows the new-version dialog over this component. */
    void showNewVersionDialog (const juce::String& version, const juce::String& url);

    NewVersionDialog& getNewVersionDialog() noexcept          { return *newVersionDialog; }
    ConnectionComponent* getConnectionOverlay() noexcept      { return connectionOverlay.get(); }
    ApplicationContext& getContext() noexcept                 { return context; }

protected:
    ApplicationContext& context;
    std::unique_ptr<ConnectionComponent> connectionOverlay;
    std::unique_ptr<NewVersionDialog> newVersionDialog;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClientMainWindowComponentBase)
};
}
