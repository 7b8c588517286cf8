#pragma once

#include "Products/Common/Applications/Source/ApplicationContext.h"

namespace Lumerant::Common
{
/** The updater's context: its look-and-feel, the Japanese texts for a
    Japanese user, the Roboto default font, the server addresses (read once
    from the environment) and the instrument client, not yet connected. */
class SystemUpdaterApplicationContext : public ApplicationContext
{
public:
    SystemUpdaterApplicationContext();
    ~SystemUpdaterApplicationContext() override;

    juce::String getApplicationName() override;
    juce::String getIconResourceName() override;

    static constexpr const char* applicationName = "Vesk System Updater";
    static constexpr const char* applicationVersion = "1.0.7";
};
}
