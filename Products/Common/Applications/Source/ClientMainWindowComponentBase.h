#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Lumerant::Common
{
class ApplicationContext;

/** The main window's content for applications that talk to one instrument:
    the application tells it about connections and the device list. */
class ClientMainWindowComponentBase : public juce::Component
{
public:
    explicit ClientMainWindowComponentBase (ApplicationContext& context);
    ~ClientMainWindowComponentBase() override;

    void paint (juce::Graphics&) override;

    virtual void deviceConnected() {}
    virtual void deviceDisconnected() {}
    virtual bool isWaitingForReboot() { return false; }
    virtual void deviceListChanged() {}

protected:
    ApplicationContext& context;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ClientMainWindowComponentBase)
};
}
