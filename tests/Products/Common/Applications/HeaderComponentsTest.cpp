// The logo header, the updater's header rows set from any thread, and the
// About box's content.

#include "Products/Common/Applications/Source/AboutComponent.h"
#include "Products/Common/Applications/Source/CommonLookAndFeel.h"
#include "Products/Common/Applications/Source/UpdaterHeaderComponent.h"
#include "Products/Common/Applications/Source/VeskLogoHeaderComponent.h"

#include "AppTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Lumerant::Common;

namespace
{
// Installs the common look-and-feel as the default for each test; the destructor body clears the
// default before the laf member is destroyed.
class HeaderTest : public GuiAppTest
{
protected:
    HeaderTest() { juce::LookAndFeel::setDefaultLookAndFeel (&laf); }
    ~HeaderTest() override { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); }

    CommonLookAndFeel laf;
};

struct Row
{
    const char* name;
    juce::String text;
    bool visible;
};

// Labels are looked up by name in a fixed order, so rows[0], rows[1] and rows[2] are always
// Device, CurrentVersion and NewVersion; an absent label gives "<missing>" and counts as hidden.
static std::vector<Row> rowsOf (juce::Component& header)
{
    std::vector<Row> rows;
    for (auto* name : { "Device", "CurrentVersion", "NewVersion" })
    {
        juce::Label* label = nullptr;
        for (auto* child : header.getChildren())
            if (child->getName() == name)
                label = dynamic_cast<juce::Label*> (child);
        rows.push_back (Row { name, label != nullptr ? label->getText() : juce::String ("<missing>"),
                              label != nullptr && label->isVisible() });
    }
    return rows;
}

TEST_F (HeaderTest, RowsStartWithTheirCaptionsAndAnEmptyValueHidesItsRow)
{
    UpdaterHeaderComponent header ("Device");
    header.setSize (720, 81);

    auto rows = rowsOf (header);
    EXPECT_EQ (rows[0].text, "Device: ");
    EXPECT_EQ (rows[1].text, "Current version: ");
    EXPECT_EQ (rows[2].text, "Version to install: ");
    for (auto& r : rows)
        EXPECT_TRUE (r.visible) << r.name;

    // Rows at y = 13, 34 and 55 in the 81-pixel header.
    int expectedY = 13;
    // This assumes the children are in row order, each 18 pixels high and 21 apart: 13, 34, 55,
    // with the last ending at 73 inside 81.
    for (auto* child : header.getChildren())
    {
        EXPECT_EQ (child->getBounds(), juce::Rectangle<int> (0, expectedY, 720, 18)) << child->getName();
        expectedY += 21;
    }

    header.setDeviceName ("Vesk ulvek");
    header.setCurrentVersion ("");
    header.setVersionToInstall ("2.1.0");
    // The setters' effects are checked only after drainMessages, because they reach the labels
    // through the message loop.
    drainMessages();

    rows = rowsOf (header);
    EXPECT_EQ (rows[0].text, "Device: Vesk ulvek");
    EXPECT_TRUE (rows[0].visible);
    EXPECT_EQ (rows[1].text, "Current version: ");
    // An empty value hides the row but keeps its caption text.
    EXPECT_FALSE (rows[1].visible);
    EXPECT_EQ (rows[2].text, "Version to install: 2.1.0");
    EXPECT_TRUE (rows[2].visible);

    header.setCurrentVersion ("2.0.3");
    header.setDeviceName ({});
    drainMessages();
    rows = rowsOf (header);
    EXPECT_EQ (rows[1].text, "Current version: 2.0.3");
    EXPECT_TRUE (rows[1].visible);
    EXPECT_FALSE (rows[0].visible);
}

TEST_F (HeaderTest, SettersFromAWorkerKeepTheirOrderAndStopWithTheHeader)
{
    auto header = std::make_unique<UpdaterHeaderComponent> ("Device");

    // The worker gets a raw pointer; join() comes before drainMessages, so all 52 calls are queued
    // first and the last one, "final", must win even after the "" just before it.
    std::thread worker ([h = header.get()]
    {
        for (int i = 0; i < 50; ++i)
            h->setVersionToInstall (juce::String (i));
        h->setVersionToInstall ("");
        h->setVersionToInstall ("final");
    });
    worker.join();
    drainMessages();

    auto rows = rowsOf (*header);
    EXPECT_EQ (rows[2].text, "Version to install: final");
    EXPECT_TRUE (rows[2].visible);

    // Calls still queued when the header goes do nothing.
    header->setDeviceName ("late");
    // The header is destroyed while the setDeviceName call is still queued; the drain that follows
    // must not touch it.
    header.reset();
    drainMessages();
}

TEST_F (HeaderTest, ShortHeadersClipTheRows)
{
    UpdaterHeaderComponent header ("Device");
    header.setSize (300, 40);
    auto* children = &header.getChildren();
    // At 40 pixels high: row 0 fits at 13..31, row 1 at 34 is cut to 40 - 34 = 6, and row 2 at 55
    // gets height 0.
    EXPECT_EQ ((*children)[0]->getBounds(), juce::Rectangle<int> (0, 13, 300, 18));
    EXPECT_EQ ((*children)[1]->getBounds(), juce::Rectangle<int> (0, 34, 300, 6));
    EXPECT_EQ ((*children)[2]->getBounds().getHeight(), 0);
}

TEST_F (HeaderTest, TheLogoHeaderDrawsTheLogoTheLineAndTheProductImageScaledTo33Pixels)
{
    VeskLogoHeaderComponent plain;
    plain.setSize (400, 81);
    EXPECT_TRUE (plain.getLogo().isValid());
    EXPECT_FALSE (plain.getProductImage().isValid());
    // With no product image name the product area is empty.
    EXPECT_TRUE (plain.getProductImageArea (400, 81).isEmpty());

    auto image = snapshot (plain);
    EXPECT_EQ (pixelArgb (image, 200, 40), 0xff262626u);
    EXPECT_EQ (pixelArgb (image, 200, 80), 0xffb3b3b3u);
    // The logo region starts at y 24 = (81 - 33) / 2, the same centring used for the product image
    // below.
    EXPECT_GT (countPixelsNot (image, { 8, 24, 80, 33 }, juce::Colour (0xff262626)), 100);
    // Without a product image, the right quarter shows only the background colour.
    EXPECT_EQ (countPixelsNot (image, { 300, 0, 100, 80 }, juce::Colour (0xff262626)), 0);

    VeskLogoHeaderComponent withProduct ("VeskSystemUpdater_png");
    ASSERT_TRUE (withProduct.getProductImage().isValid());
    const auto& product = withProduct.getProductImage();
    auto area = withProduct.getProductImageArea (400, 81);
    EXPECT_EQ (area.getHeight(), 33);
    EXPECT_EQ (area.getRight(), 400 - 8);
    // The width keeps the aspect ratio, e.g. a 200 x 66 image gives 66 / 33 = 2.0 and a width of
    // 100, ending 8 pixels from the right edge.
    EXPECT_EQ (area.getWidth(), (int) (product.getWidth() / (product.getHeight() / 33.0f)));
    EXPECT_EQ (area.getY(), (81 - 33) / 2);

    withProduct.setSize (400, 81);
    auto drawn = snapshot (withProduct);
    EXPECT_GT (countPixelsNot (drawn, area, juce::Colour (0xff262626)), 100);

    // The cache decodes a resource once.
    VeskLogoHeaderComponent again ("VeskSystemUpdater_png");
    // juce::Image equality compares the shared pixel data, so this holds only if both headers got
    // the same decoded image.
    EXPECT_EQ (again.getProductImage(), withProduct.getProductImage());
}

TEST_F (HeaderTest, TheAboutBoxTakesTheYearFromTheClock)
{
    for (int year : { 2026, 2031 })
    {
        // The clock is injected as a function, so the year shown in the legal notice can be fixed
        // in the test.
        AboutComponent about ("VeskSystemUpdater_png", [year] { return juce::Time (year, 5, 1, 12, 0); });
        EXPECT_TRUE (about.getLegalLabel().getText().contains (juce::String (year))) << year;
        EXPECT_EQ (about.getLegalLabel().getText(), AboutComponent::getLegalNotice (year));
    }

    AboutComponent now ("VeskSystemUpdater_png");
    EXPECT_TRUE (now.getLegalLabel().getText().contains (juce::String (juce::Time::getCurrentTime().getYear())));
    EXPECT_EQ (now.getVersionLabel().getName(), "Version");
    EXPECT_TRUE (now.getVersionLabel().getText().startsWith ("Version: "));
    EXPECT_TRUE (now.getIcon().isValid());
}

TEST_F (HeaderTest, TheAboutBoxLayout)
{
    AboutComponent about ("VeskSystemUpdater_png");

    about.setSize (600, 400);
    // At 600 x 400 with 10-pixel margins: y = 400 - 10 - 20 = 370, and each label is (600 - 20) /
    // 2 = 290 wide, legal on the left and version on the right.
    EXPECT_EQ (about.getLegalLabel().getBounds(), juce::Rectangle<int> (10, 370, 290, 20));
    EXPECT_EQ (about.getVersionLabel().getBounds(), juce::Rectangle<int> (300, 370, 290, 20));
    EXPECT_EQ (about.getLegalLabel().getJustificationType(), juce::Justification::centredLeft);
    EXPECT_EQ (about.getVersionLabel().getJustificationType(), juce::Justification::centredRight);

    // Smaller than 20 x 20: nothing left for the labels.
    about.setSize (19, 19);
    EXPECT_TRUE (about.getLegalLabel().getBounds().isEmpty());
    EXPECT_TRUE (about.getVersionLabel().getBounds().isEmpty());
    EXPECT_EQ (about.getLegalLabel().getWidth(), 0);
    EXPECT_EQ (about.getVersionLabel().getHeight(), 0);

    // The icon at half its size, centred, over the gradient.
    about.setSize (600, 400);
    auto image = snapshot (about);
    const auto& icon = about.getIcon();
    // The icon is drawn at half size and centred, e.g. a 256-pixel-wide icon gives 128 and x =
    // (600 - 128) / 2 = 236.
    const juce::Rectangle<int> iconArea ((600 - icon.getWidth() / 2) / 2, (400 - icon.getHeight() / 2) / 2,
                                         icon.getWidth() / 2, icon.getHeight() / 2);
    EXPECT_EQ (image.getPixelAt (1, 1).getBrightness() > image.getPixelAt (598, 398).getBrightness(), true);
    // The centre of the icon must differ from the gradient 5 pixels above the icon area, which
    // shows the icon was actually drawn.
    EXPECT_NE (image.getPixelAt (iconArea.getCentreX(), iconArea.getCentreY()),
               image.getPixelAt (iconArea.getCentreX(), iconArea.getY() - 5));
}

TEST_F (HeaderTest, AMissingIconDrawsOnlyTheGradient)
{
    // An unknown resource name gives an invalid icon; the brightness must still fall from top-left
    // through centre to bottom-right.
    AboutComponent about ("NoSuchIcon_png");
    EXPECT_FALSE (about.getIcon().isValid());
    about.setSize (100, 100);
    auto image = snapshot (about);
    const float topLeft = image.getPixelAt (0, 0).getBrightness(), centre = image.getPixelAt (50, 50).getBrightness(),
                bottomRight = image.getPixelAt (99, 99).getBrightness();
    EXPECT_GT (topLeft, centre);
    EXPECT_GT (centre, bottomRight);
}
}
