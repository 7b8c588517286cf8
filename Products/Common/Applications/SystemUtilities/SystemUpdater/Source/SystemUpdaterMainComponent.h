#pragma once

#include "Products/Common/Applications/Source/ClientMainWindowComponentBase.h"
#include "Products/Common/Applications/Source/UpdaterHeaderComponent.h"

#include <memory>

namespace Lumerant::Common
{
/** The updater's main component: the header and, below it, the page of the
    update workflow. Until the pages exist it shows one waiting page. */
class SystemUpdaterMainComponent : public ClientMainWindowComponentBase
{
public:
    explicit SystemUpdaterMainComponent (ApplicationContext& context);
    ~SystemUpdaterMainComponent() override;

    void resized() override;

    UpdaterHeaderComponent& getHeader() noexcept { return *header; }

    static constexpr int headerHeight = 81;
    static constexpr int defaultWidth = 720;
    static constexpr int defaultHeight = 540;

private:
    std::unique_ptr<UpdaterHeaderComponent> header;
    std::unique_ptr<juce::Label> placeholder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SystemUpdaterMainComponent)
};
}
