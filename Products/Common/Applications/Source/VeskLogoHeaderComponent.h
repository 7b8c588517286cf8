#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace Lumerant::Common
{
/** An embedded image by resource name, decoded once through JUCE's image
    cache; invalid for a missing or undecodable resource. */
juce::Image loadResourceImage (const juce::String& resourceName);

/** A header strip: the maker's logo at the left, an optional product image
    at the right (33 pixels high, 8 from the edge) and a thin bottom line. */
class VeskLogoHeaderComponent : public juce::Component
{
public:
    /** No product image when the name is empty. */
    explicit VeskLogoHeaderComponent (const juce::String& productImageResourceName = {});

    void paint (juce::Graphics&) override;

    /** Where the product image is drawn in a component of the given size;
        empty without a product image. */
    juce::Rectangle<int> getProductImageArea (int width, int height) const;

    const juce::Image& getLogo() const noexcept         { return logo; }
    const juce::Image& getProductImage() const noexcept { return productImage; }

private:
    juce::Image logo, productImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeskLogoHeaderComponent)
};
}
