/*
 * Loads the header's embedded images once, at construction, and paints them on every repaint: a
 * dark fill, the logo in a fixed 80 by 33 box at the left, the product image scaled to 33 pixels
 * high at the right, and a grey line along the bottom.
 */
#include "Products/Common/Applications/Source/VeskLogoHeaderComponent.h"

#include "Products/Common/Applications/Source/BinaryData.h"

namespace Lumerant::Common
{
juce::Image loadResourceImage (const juce::String& resourceName)
{
    int size = 0;
    auto* data = BinaryData::getNamedResource (resourceName.toRawUTF8(), size);

    // A resource the table does not know, or one with no bytes, gives an invalid image, which
    // paint then skips.
    if (data == nullptr || size <= 0)
        return {};

    return juce::ImageCache::getFromMemory (data, size);
}

VeskLogoHeaderComponent::VeskLogoHeaderComponent (const juce::String& productImageResourceName)
    : logo (loadResourceImage ("VeskLogosmall_png"))
{
    if (productImageResourceName.isNotEmpty())
        productImage = loadResourceImage (productImageResourceName);
}

juce::Rectangle<int> VeskLogoHeaderComponent::getProductImageArea (int width, int height) const
{
    if (! productImage.isValid())
        return {};

    // Scaled to 33 pixels high, keeping its shape: a 132 by 66 image gives scale 2 and a 66 by 33
    // box, which in a 400 by 50 header sits at x 326, y 8.
    const float scale = (float) productImage.getHeight() / 33.0f;
    const int dw = (int) ((float) productImage.getWidth() / scale);
    const int dh = (int) ((float) productImage.getHeight() / scale);
    return { width - dw - 8, (height - dh) / 2, dw, dh };
}

void VeskLogoHeaderComponent::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    const auto fit = juce::RectanglePlacement::xLeft | juce::RectanglePlacement::yTop
                   | juce::RectanglePlacement::onlyReduceInSize;

    g.fillAll (juce::Colour (0xff262626));

    if (logo.isValid())
        g.drawImage (logo, juce::Rectangle<int> (8, (h - 33) / 2, 80, 33).toFloat(), fit);

    if (productImage.isValid())
        g.drawImage (productImage, getProductImageArea (w, h).toFloat(), fit);

    // One pixel high, or nothing when the component has no height.
    const int line = juce::jmin (h, 1);
    g.setColour (juce::Colour (0xffb3b3b3));
    g.fillRect (0, h - line, w, line);
}
}
