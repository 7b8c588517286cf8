#pragma once

#include "Products/Common/Applications/Source/CommonLookAndFeel.h"

namespace Lumerant::Common
{
/** The updater's variant of the common look: darker list rows with a faint
    separator, a lighter link colour and larger button texts. */
class UpdaterLookAndFeel : public CommonLookAndFeel
{
public:
    UpdaterLookAndFeel();

    /** The colours the application context sets once it has installed this
        look: a grey list outline and translucent list rows. */
    void applyApplicationColours();

    void drawListRowBackground (juce::Graphics&, int row, int width, int height, bool isSelected) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UpdaterLookAndFeel)
};
}
