/*
 * The application's main window: a fixed-size window with a native title bar that shows the given
 * content inside a viewport with black scroll bars. It saves and restores its placement through
 * the context's user settings, and attaches the command manager's key mappings. Construction
 * restores the saved state, then pulls the window back onto the display's user area when its
 * top-left corner lies outside it, and only then shows it. Destruction saves the state first, then
 * detaches the key listener, look-and-feel, menu bar and content. Tooltips go through a window
 * that reads the settings on each lookup, so switching them off takes effect at once.
 */
#include "Products/Common/Applications/Source/MainWindow.h"

#include "Products/Common/Applications/Source/ApplicationContext.h"

namespace Lumerant::Common
{
juce::Rectangle<int> pullIntoUserArea (juce::Rectangle<int> bounds, juce::Rectangle<int> userArea,
                                       int frameTop, int frameBottom)
{
    // Only the top-left corner is tested: a window whose origin lies inside the area is kept even
    // when it runs past the right or bottom edge.
    if (userArea.contains (bounds.getPosition()))
        return bounds;

    const int frame = frameTop + frameBottom;
    // Otherwise the window moves to the area's top-left corner, shifted down by the frame height
    // and made that much shorter; with the area at (0,0), a frame of 30 and 8 and bounds of
    // 800x600, the result is (0,38,800,562).
    return { userArea.getX(), userArea.getY() + frame, bounds.getWidth(), bounds.getHeight() - frame };
}

//==============================================================================
MainWindow::HidableTooltipWindow::HidableTooltipWindow (juce::Component* parent, ApplicationContext& c)
    : juce::TooltipWindow (parent),
      context (c)
{
}

juce::String MainWindow::HidableTooltipWindow::getTipFor (juce::Component& component)
{
    // With no settings object tooltips stay on; with one, an absent "EnableTooltips" value also
    // counts as on.
    if (auto* settings = context.getUserSettings())
        if (! settings->getBoolValue ("EnableTooltips", true))
            return {};

    return juce::TooltipWindow::getTipFor (component);
}

//==============================================================================
MainWindow::MainWindow (ApplicationContext& c, const juce::String& title,
                        juce::Component* content, juce::MenuBarModel* menuModel)
    : juce::DocumentWindow (title,
                            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                            true),
      context (c),
      tooltipWindow (this, c)
{
    setUsingNativeTitleBar (true);
    setResizable (false, false);

    // When the window gains the desktop's focus it would otherwise take the
    // keyboard focus itself, from the child that held it (the device list),
    // and a key pressed right then would reach the window instead; without it
    // the child keeps the focus, or the first one that wants it gets it. Keys
    // nothing takes still reach the window's command keys.
    setWantsKeyboardFocus (false);
    setMenuBar (menuModel);

    // The viewport starts at the content's size; with null content it keeps its default size.
    viewport = std::make_unique<juce::Viewport> (juce::String());

    if (content != nullptr)
        viewport->setSize (content->getWidth(), content->getHeight());

    viewport->setScrollBarsShown (true, true);
    viewport->setScrollBarThickness (12);

    scrollBarLookAndFeel = std::make_unique<ScrollBarLookAndFeel>();
    scrollBarLookAndFeel->setColour (juce::ScrollBar::backgroundColourId, juce::Colour (0xff000000));
    viewport->getVerticalScrollBar().setLookAndFeel (scrollBarLookAndFeel.get());
    viewport->getHorizontalScrollBar().setLookAndFeel (scrollBarLookAndFeel.get());

    // With true, the viewport owns the content and deletes it when replaced or when the viewport
    // itself goes.
    viewport->setViewedComponent (content, true);

    // The window does not own the viewport; it sizes itself to fit it and follows later size
    // changes.
    setContentNonOwned (viewport.get(), true);
    // Centres at the size taken from the content; any saved state restored next overrides it.
    centreWithSize (getWidth(), getHeight());

    if (auto* settings = context.getUserSettings())
        restoreWindowStateFromString (settings->getValue (windowStateKey));

    if (auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds()))
    {
        int top = 0, bottom = 0;

        // Frame sizes exist only once the window has a peer; without one, both stay 0 and no frame
        // is subtracted.
        if (auto* peer = getPeer())
            if (auto frame = peer->getFrameSizeIfPresent())
                top = frame->getTop(), bottom = frame->getBottom();

        auto placed = pullIntoUserArea (getBounds(), display->userArea, top, bottom);

        if (placed != getBounds())
            setBounds (placed);
    }

    if (auto* manager = context.getCommandManager())
        addKeyListener (manager->getKeyMappings());

    setVisible (true);
}

MainWindow::~MainWindow()
{
    // Saved before anything is taken apart, so the stored state is the window's last placement.
    if (auto* settings = context.getUserSettings())
        settings->setValue (windowStateKey, getWindowStateAsString());

    if (auto* manager = context.getCommandManager())
        removeKeyListener (manager->getKeyMappings());

    // Detached before the look-and-feel object is reset, so the scroll bars never refer to a
    // deleted object.
    viewport->getVerticalScrollBar().setLookAndFeel (nullptr);
    viewport->getHorizontalScrollBar().setLookAndFeel (nullptr);
    setMenuBar (nullptr);

    // Detaches the viewport; viewport.reset below then deletes it, and with it the content it
    // owns.
    clearContentComponent();
    scrollBarLookAndFeel.reset();
    viewport.reset();
}

void MainWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
}

void MainWindow::closeButtonPressed()
{
    // Closing asks the application to quit rather than hiding the window; with no application
    // instance nothing happens.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}

juce::Component* MainWindow::getMainComponent() const
{
    // The content given to the constructor, or null when there was none.
    return viewport != nullptr ? viewport->getViewedComponent() : nullptr;
}
}
