// The whole application-update offer with the real application, its real
// check and the local update server's feed: the automatic check at start-up
// shows the new-version dialog, "Don't ask me again" is kept across a
// restart, and a manual check still offers the skipped version.

#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplication.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterMainComponent.h"

#include "Products/Common/Applications/Source/NetworkDiscovery.h"
#include "Products/Common/Applications/Source/NewVersionDialog.h"

#include "AppTestSupport.h"
#include "UpdateServerTestSupport.h"

#include <gtest/gtest.h>

#include <memory>

using namespace Lumerant::Common;
using UpdateServer::FeedScenario;
using UpdateServer::LocalUpdateServer;

namespace
{
// The real application, but with no network browsing and with the process-
// wide state kept for the next start in this process.
class OfferingApplication : public SystemUpdaterApplication
{
public:
    OfferingApplication()
    {
        openUrl = [this] (const juce::String& url) { opened.add (url); return true; };
    }

    SystemUpdaterMainComponent* main()
    {
        return dynamic_cast<SystemUpdaterMainComponent*> (getMainComponent());
    }

    juce::StringArray opened;

protected:
    std::unique_ptr<Lumerant::NetworkDiscovery> createNetworkDiscovery (const juce::StringArray&) override
    {
        return std::make_unique<Lumerant::NetworkDiscovery> (juce::StringArray());
    }

    void releaseProcessWideState() override {}
};

class NewVersionOfferTest : public GuiAppTest
{
protected:
    NewVersionOfferTest()
    {
        server.start();
        server.setClientCode (ServerEndpoints::defaultClientCode);
        server.setFeedScenario (FeedScenario::Newer);
        base = std::make_unique<ScopedEnvironmentVariable> ("VESK_UPDATER_SERVER_BASE", server.baseUrl().c_str());
    }

    ~NewVersionOfferTest() override
    {
        quit();
        server.stop();
    }

    OfferingApplication& start()
    {
        app = std::make_unique<OfferingApplication>();
        app->initialise ({});
        // The check's answer comes later, on the message thread.
        app->main()->getNewVersionDialog().openUrl = [this] (const juce::String& url)
        {
            app->opened.add (url);
            return true;
        };
        return *app;
    }

    void quit()
    {
        if (app != nullptr)
        {
            app->shutdown();
            app.reset();
            drainMessages();
        }
    }

    // Waits for the running check to end and its message to be handled.
    void waitForCheck()
    {
        auto* checker = app->getVersionChecker();
        ASSERT_NE (checker, nullptr);
        EXPECT_TRUE (checker->waitForThreadToExit (20000));
        drainMessages();
    }

    NewVersionDialog& dialog() { return app->main()->getNewVersionDialog(); }

    LocalUpdateServer server;
    std::unique_ptr<ScopedEnvironmentVariable> base;
    std::unique_ptr<OfferingApplication> app;
};

TEST_F (NewVersionOfferTest, DontAskAgainIsKeptAcrossARestartButAManualCheckStillOffers)
{
    SKIP_WITHOUT_DISPLAY();

    // First start: the automatic check offers 1.0.10 over the main component.
    start();
    ASSERT_TRUE (pumpUntil ([this] { return dialog().isCurrentlyModal (false); }, 20000));
    EXPECT_EQ (dialog().getParentComponent(), app->main());
    EXPECT_EQ (dialog().getMessageLabel().getText(), "Version 1.0.10 of Vesk System Updater is now available.");
    EXPECT_EQ (server.log().of (UpdateServer::feedPath).at (0).query,
               "c=" + std::string (ServerEndpoints::defaultClientCode));

    dialog().getDontAskToggle().setToggleState (true, juce::sendNotification);
    dialog().getNotNowButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return ! dialog().isCurrentlyModal (false); }));
    drainMessages();
    quit();

    // Second start: the stored version is skipped, nothing is shown.
    start();
    EXPECT_EQ (app->getContext()->getUserSettings()->getValue ("DontAskAgainForUpdateToVersion"), "1.0.10");
    waitForCheck();
    pumpFor (200);
    EXPECT_FALSE (dialog().isCurrentlyModal (false));
    EXPECT_EQ (dialog().getParentComponent(), nullptr);
    EXPECT_EQ (server.log().count (UpdateServer::feedPath), 2u);

    // The user's own check offers it; Update opens the download and clears
    // the stored version.
    ASSERT_TRUE (app->getContext()->getCommandManager()->invokeDirectly (ApplicationBase::checkForUpdatesCommand, false));
    ASSERT_TRUE (pumpUntil ([this] { return dialog().isCurrentlyModal (false); }, 20000));
    dialog().getUpdateButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return app->opened.size() == 1; }));
    EXPECT_EQ (app->opened[0], toJuce (UpdateServer::feedEnclosureUrl (FeedScenario::Newer)));
    EXPECT_TRUE (pumpUntil ([this]
    {
        return app->getContext()->getUserSettings()->getValue ("DontAskAgainForUpdateToVersion", "<none>").isEmpty();
    }));
    quit();

    // Third start: nothing is skipped any more.
    start();
    EXPECT_TRUE (pumpUntil ([this] { return dialog().isCurrentlyModal (false); }, 20000));
}

TEST_F (NewVersionOfferTest, AnAutomaticCheckThatFindsNothingNewShowsNothing)
{
    SKIP_WITHOUT_DISPLAY();

    server.setFeedScenario (FeedScenario::TrailingZero);
    start();
    waitForCheck();
    pumpFor (200);

    EXPECT_FALSE (dialog().isCurrentlyModal (false));
    EXPECT_EQ (juce::ModalComponentManager::getInstance()->getNumModalComponents(), 0);
}
}
