// Draws the updater's PNG images at build time, so that no binary image lives
// in the repository: the combo-box arrow, the maker's logo, the application
// icon and the USB updater icon.
//
// Usage: vesk-draw-resource-images OUTPUT_FOLDER WORDMARK_FONT_FILE

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
// The mark's gradient runs from lightBlue at the top-left to blue at the bottom-right; lightGrey
// colours the wordmark and the USB symbol.
const juce::Colour blue (0xff0060d4), lightBlue (0xff358fff), lightGrey (0xffd9d9d9);

// The maker's mark: a pulse drawn as one stroke, "‾\/‾", the V of Vesk.
juce::Path makePulse (juce::Rectangle<float> area)
{
    // Maps fractions of the area to pixels, so the same shape fits any size: u 0.5 is the
    // horizontal middle, v 0.80 is 80% of the way down.
    auto x = [&] (float u) { return area.getX() + u * area.getWidth(); };
    auto y = [&] (float v) { return area.getY() + v * area.getHeight(); };

    juce::Path p;
    p.startNewSubPath (x (0.0f), y (0.22f));
    p.lineTo (x (0.22f), y (0.22f));
    p.lineTo (x (0.5f), y (0.80f));
    p.lineTo (x (0.78f), y (0.22f));
    p.lineTo (x (1.0f), y (0.22f));
    return p;
}

void drawMark (juce::Graphics& g, juce::Rectangle<float> circle)
{
    g.setGradientFill (juce::ColourGradient (lightBlue, circle.getX(), circle.getY(),
                                             blue, circle.getRight(), circle.getBottom(), false));
    g.fillEllipse (circle);

    // The pulse sits in a square shrunk by a fifth on each side and nudged down, with a stroke
    // 8.5% of the circle's width, so the mark scales with the circle: a 56-pixel circle gives a
    // 33.6-pixel area and a stroke of about 4.8 pixels.
    auto inner = circle.reduced (circle.getWidth() * 0.2f).withTrimmedTop (circle.getHeight() * 0.04f);
    g.setColour (juce::Colours::white);
    g.strokePath (makePulse (inner),
                  juce::PathStrokeType (circle.getWidth() * 0.085f, juce::PathStrokeType::curved,
                                        juce::PathStrokeType::rounded));
}

void drawTile (juce::Graphics& g, juce::Rectangle<float> area)
{
    // The corner radius is 19% of the width, about 45.6 pixels on the 240-pixel tile; the 2-pixel
    // border is inset by 1 so it stays inside the fill.
    auto corner = area.getWidth() * 0.19f;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3a3a3a), area.getCentreX(), area.getY(),
                                             juce::Colour (0xff1b1b1b), area.getCentreX(), area.getBottom(), false));
    g.fillRoundedRectangle (area, corner);
    g.setColour (juce::Colour (0xff555555));
    g.drawRoundedRectangle (area.reduced (1.0f), corner, 2.0f);
}

juce::Image drawArrowDown()
{
    // Only the alpha counts: the look-and-feel paints it in the arrow colour.
    juce::Image image (juce::Image::ARGB, 16, 16, true);
    juce::Graphics g (image);
    juce::Path chevron;
    chevron.startNewSubPath (4.0f, 6.0f);
    chevron.lineTo (8.0f, 10.0f);
    chevron.lineTo (12.0f, 6.0f);
    g.setColour (juce::Colours::white);
    g.strokePath (chevron, juce::PathStrokeType (1.8f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded));
    return image;
}

juce::Image drawLogo (const juce::Font& wordmarkFont)
{
    // Twice the 80 x 33 pixels the page header gives it, for sharp scaling.
    juce::Image image (juce::Image::ARGB, 160, 66, true);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    // The mark fills the left 59 pixels; the wordmark takes the box from x 68 to x 158.
    drawMark (g, { 3.0f, 5.0f, 56.0f, 56.0f });

    auto font = wordmarkFont.withHeight (44.0f).withExtraKerningFactor (0.06f);
    g.setColour (lightGrey);
    g.setFont (font);
    // One line, left-aligned and vertically centred; drawFittedText may squeeze the text
    // horizontally down to 70% before shortening it.
    g.drawFittedText ("VESK", juce::Rectangle<int> (68, 4, 90, 58), juce::Justification::centredLeft, 1, 0.7f);
    return image;
}

juce::Image drawApplicationIcon()
{
    juce::Image image (juce::Image::ARGB, 256, 256, true);
    juce::Graphics g (image);
    drawTile (g, { 8.0f, 8.0f, 240.0f, 240.0f });

    // The update arrow: three quarters of a circle ending in a head.
    const juce::Point<float> centre (128.0f, 128.0f);
    const float radius = 78.0f, thickness = 16.0f;
    // Angles are in radians, measured by JUCE clockwise from 12 o'clock: the arc starts at 0.1π
    // and runs 1.55π further, leaving a gap of 0.35π.
    const float start = juce::MathConstants<float>::pi * 0.1f, end = start + juce::MathConstants<float>::pi * 1.55f;

    juce::Path arc;
    arc.addCentredArc (centre.x, centre.y, radius, radius, 0.0f, start, end, true);
    g.setColour (lightBlue);
    g.strokePath (arc, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::butt));

    auto tip = centre.getPointOnCircumference (radius, end);
    auto along = juce::Point<float> (std::cos (end), std::sin (end)); // direction of travel at the arc's end
    auto outward = centre.getPointOnCircumference (1.0f, end) - centre;
    juce::Path head;
    // The head's base crosses the arc's end along the radius, 22 pixels to either side, so it is
    // 44 pixels wide against the 16-pixel stroke, with its apex 26 pixels along the direction of
    // travel.
    head.addTriangle (tip + outward * 22.0f, tip - outward * 22.0f, tip + along * 26.0f);
    g.fillPath (head);

    drawMark (g, juce::Rectangle<float> (84.0f, 84.0f, 88.0f, 88.0f));
    return image;
}

juce::Image drawUsbUpdaterIcon()
{
    juce::Image image (juce::Image::ARGB, 256, 256, true);
    juce::Graphics g (image);
    drawTile (g, { 8.0f, 8.0f, 240.0f, 240.0f });

    // The USB symbol: a stem with a round foot, a round and a square branch.
    g.setColour (lightGrey);
    // Each branch leaves the stem at its own height (150 and 134) and ends at its own cap: the
    // left at the circle centred at (82, 100), the right at the square centred at (152, 83).
    const juce::PathStrokeType stroke (9.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);

    juce::Path stem, left, right;
    stem.startNewSubPath (118.0f, 60.0f);
    stem.lineTo (118.0f, 178.0f);
    left.startNewSubPath (118.0f, 150.0f);
    left.lineTo (82.0f, 122.0f);
    left.lineTo (82.0f, 104.0f);
    right.startNewSubPath (118.0f, 134.0f);
    right.lineTo (152.0f, 108.0f);
    right.lineTo (152.0f, 92.0f);
    g.strokePath (stem, stroke);
    g.strokePath (left, stroke);
    g.strokePath (right, stroke);

    juce::Path top;
    top.addTriangle (118.0f, 36.0f, 102.0f, 64.0f, 134.0f, 64.0f);
    g.fillPath (top);
    g.fillEllipse (104.0f, 172.0f, 28.0f, 28.0f);
    g.fillEllipse (70.0f, 88.0f, 24.0f, 24.0f);
    g.fillRect (141.0f, 72.0f, 22.0f, 22.0f);

    drawMark (g, { 156.0f, 156.0f, 68.0f, 68.0f });
    return image;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    // Removed first because FileOutputStream writes at the end of an existing file; without this a
    // second run would append a new image to the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);

    if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }

    return true;
}
}

int main (int argc, char** argv)
{
    // Exit code 2 for wrong usage, 1 for a folder or font that cannot be used or an image that
    // cannot be written, 0 when all four images were written.
    if (argc != 3)
    {
        std::cerr << "usage: " << argv[0] << " OUTPUT_FOLDER WORDMARK_FONT_FILE\n";
        return 2;
    }

    // Fonts and image drawing need JUCE initialised for the rest of main.
    juce::ScopedJuceInitialiser_GUI juce;

    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    juce::MemoryBlock fontData;

    // A relative output folder is taken from the current directory; createDirectory also succeeds
    // when the folder already exists.
    if (! folder.createDirectory() || ! juce::File (argv[2]).loadFileAsData (fontData))
    {
        std::cerr << "cannot use " << argv[1] << " or read " << argv[2] << "\n";
        return 1;
    }

    bool ok = true;
    {
        const juce::Font wordmark (juce::Typeface::createSystemTypefaceFor (fontData.getData(), fontData.getSize()));

        // The && chain stops at the first failed write, so later images are then not written.
        ok = writePng (drawArrowDown(), folder.getChildFile ("iconArrowDown.png"))
          && writePng (drawLogo (wordmark), folder.getChildFile ("VeskLogo-small.png"))
          && writePng (drawApplicationIcon(), folder.getChildFile ("VeskSystemUpdater.png"))
          && writePng (drawUsbUpdaterIcon(), folder.getChildFile ("vesk-usb-system-updater-icon.png"));
    }

    return ok ? 0 : 1;
}
