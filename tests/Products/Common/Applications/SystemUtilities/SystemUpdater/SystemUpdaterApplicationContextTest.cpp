// The updater's application context: what its constructor installs, the
// settings file (place, defaults, delayed write), the shared look-and-feel
// across contexts, the server addresses, the busy flag, and the clipboard of
// object settings with a simulated instrument over loopback TCP.

#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplicationContext.h"

#include "Products/Common/Applications/Source/CommonLookAndFeel.h"
#include "Products/Common/Applications/Source/Localisation.h"
#include "Products/Common/Applications/Source/UpdaterLookAndFeel.h"

#include "client/Client.h"
#include "client/Clipboard.h"
#include "instrument-sim/SimulatedInstrument.h"

#include "AppTestSupport.h"
#include "ClientTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace Lumerant::Common;

namespace
{
class ContextTest : public GuiAppTest
{
protected:
    std::unique_ptr<SystemUpdaterApplicationContext> makeInitialised()
    {
        auto context = std::make_unique<SystemUpdaterApplicationContext>();
        context->initialise ("Vesk System Updater", "1.0.7");
        return context;
    }
};

// Only the constructor runs here, with no initialise, so everything checked must already be in
// place from construction alone.
TEST_F (ContextTest, ConstructorInstallsTheLookTheFontAndAnUnconnectedClient)
{
    auto context = std::make_unique<SystemUpdaterApplicationContext>();

    // The dynamic_cast gives null when the default look-and-feel is of another type, and the
    // ASSERT then stops the test before laf is used.
    auto* laf = dynamic_cast<UpdaterLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel());
    ASSERT_NE (laf, nullptr);
    EXPECT_EQ (laf, ApplicationContext::getSharedLookAndFeel());
    EXPECT_EQ (laf->findColour (juce::ListBox::outlineColourId), juce::Colour (0xffb3b3b3));
    EXPECT_EQ (laf->findColour (CommonLookAndFeel::evenListRowColourId), juce::Colour (0x10ffffff));
    EXPECT_EQ (laf->findColour (CommonLookAndFeel::oddListRowColourId), juce::Colour (0x05ffffff));

    // A plain font now draws with the embedded Roboto.
    auto roboto = getRobotoFont();
    EXPECT_EQ (context->getDefaultFont().getTypefaceName(), roboto.getTypefaceName());
    // A 14-point font with no typeface named must resolve, through the installed look-and-feel, to
    // the same typeface as getRobotoFont.
    EXPECT_EQ (laf->getTypefaceForFont (juce::Font (14.0f))->getName(), roboto.getTypefacePtr()->getName());

    ASSERT_NE (context->getClient(), nullptr);
    EXPECT_FALSE (context->getClient()->isConnected());
    // The client exists before initialise but is not yet connected.
    EXPECT_EQ (context->getClient()->getApiName(), std::string ("Lumerant Development"));

    // Nothing of initialise has happened yet.
    EXPECT_EQ (context->getSettings(), nullptr);
    EXPECT_EQ (context->getCommandManager(), nullptr);
    // With no .config folder under the test home, the constructor cannot have written a settings
    // file.
    EXPECT_FALSE (home.folder().getChildFile (".config").exists());
}

// The last case shows the match is case-sensitive: "JA_JP.UTF-8" does not count as Japanese.
TEST_F (ContextTest, JapaneseTextsOnlyForAJapaneseUser)
{
    struct Case { const char* lang; bool japanese; };

    for (auto c : { Case { "ja_JP.UTF-8", true }, Case { "ja", true }, Case { "en_US.UTF-8", false },
                    Case { "C.UTF-8", false }, Case { "JA_JP.UTF-8", false } })
    {
        // Clearing the mappings keeps a Japanese table installed by an earlier case from leaking
        // into an English one, so each case sees only what its own constructor installs.
        juce::LocalisedStrings::setCurrentMappings (nullptr);
        ScopedLanguageEnvironment lang (c.lang);
        SystemUpdaterApplicationContext context;

        // A translation counts as present when TRANS returns something other than its key, and the
        // Japanese manual is recognised by its "_J.pdf" ending.
        EXPECT_EQ (TRANS ("File") != "File", c.japanese) << c.lang;
        EXPECT_EQ (juce::translate (ServerEndpoints::defaultManualUrl).endsWith ("_J.pdf"), c.japanese) << c.lang;
    }
}

// Settings land in the per-user folder of the test home, as "VESK/Vesk System Updater" under the
// application data folder.
TEST_F (ContextTest, InitialiseOpensTheSettingsFileInTheUsersApplicationDataFolder)
{
    auto context = makeInitialised();

    EXPECT_EQ (context->applicationName, "Vesk System Updater");
    EXPECT_EQ (context->applicationVersion, "1.0.7");
    ASSERT_NE (context->getUserSettings(), nullptr);
    EXPECT_EQ (context->getUserSettings()->getFile(), home.settingsFile());
    EXPECT_EQ (context->getSettingsFolderName(), "VESK/Vesk System Updater");
    EXPECT_NE (context->getCommandManager(), nullptr);
    EXPECT_NE (context->getUndoManager(), nullptr);
    EXPECT_EQ (context->getIconResourceName(), "VeskSystemUpdater_png");
    EXPECT_TRUE (context->getFileExtensionsToRegister().isEmpty());

    // makeSettingsOptions is static, so the options can be checked without a context; the 3000 ms
    // delay set here is the one the delayed-write test waits for.
    auto options = ApplicationContext::makeSettingsOptions ("Vesk System Updater", "VESK/Vesk System Updater");
    EXPECT_EQ (options.filenameSuffix, ".preferences");
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);

    // The file-type registration for this user.
    EXPECT_TRUE (home.folder().getChildFile (".local/share/applications/VeskSystemUpdaterfile.desktop").existsAsFile());
}

// Each case leaves the settings file in a different bad state; the context must still hand out a
// settings object that reports the defaults.
TEST_F (ContextTest, MissingOrUnreadableSettingsGiveTheDefaults)
{
    struct Case { const char* name; std::function<void()> prepare; };

    const Case cases[] = {
        { "no file", [] {} },
        { "not XML", [this] {
              home.settingsFile().getParentDirectory().createDirectory();
              home.settingsFile().replaceWithText ("<PROPERTIES><VALUE name=\"MainWindow\" val=");
          } },
        { "binary", [this] {
              home.settingsFile().getParentDirectory().createDirectory();
              const char junk[] = { '\x00', '\xff', '\x01', '<' };
              home.settingsFile().replaceWithData (junk, sizeof (junk));
          } },
        { "a folder in its place", [this] { home.settingsFile().createDirectory(); } },
    };

    for (auto& c : cases)
    {
        // deleteRecursively also removes the directory left by the last case, so every case starts
        // with nothing at that path.
        home.settingsFile().deleteRecursively();
        c.prepare();

        auto context = makeInitialised();
        auto* settings = context->getUserSettings();
        ASSERT_NE (settings, nullptr) << c.name;
        // The second argument is the fallback, so true means the key is missing or stored as true;
        // a fresh file has neither key.
        EXPECT_TRUE (settings->getBoolValue ("EnableTooltips", true)) << c.name;
        EXPECT_TRUE (settings->getBoolValue ("EnableAutomaticVersionCheck", true)) << c.name;
        EXPECT_EQ (settings->getValue ("DontAskAgainForUpdateToVersion"), "") << c.name;
        EXPECT_EQ (settings->getValue ("MainWindow"), "") << c.name;
    }
}

// The file is written after the 3000 ms delay, or at once when the context is destroyed with a
// change still pending.
TEST_F (ContextTest, AChangeIsWrittenThreeSecondsLaterOrWhenTheContextGoes)
{
    auto context = makeInitialised();
    context->getUserSettings()->setValue ("LastUsedFolder", "/home/someone/Updates");

    // Not at once: the settings file waits 3000 ms after a change.
    pumpFor (1000);
    // One second of pumping is less than the 3000 ms delay, so the key must not be in the file
    // yet.
    EXPECT_FALSE (home.settingsFile().loadFileAsString().contains ("LastUsedFolder"));

    // The delayed save runs from the message loop, so the loop is pumped for up to 10000 ms until
    // the value appears.
    EXPECT_TRUE (pumpUntil ([this] { return home.settingsFile().loadFileAsString().contains ("/home/someone/Updates"); },
                            10000));

    // A change still pending when the context goes is written then.
    context->getUserSettings()->setValue ("DontAskAgainForUpdateToVersion", "1.0.9");
    context.reset();
    // Parsing the file after the flush shows that the write on destruction leaves well-formed XML.
    auto xml = juce::parseXML (home.settingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (home.settingsFile().loadFileAsString().contains ("1.0.9"));

    // A new context reading the value written by the first one shows that the setting survives a
    // round trip through the file.
    auto reopened = makeInitialised();
    EXPECT_EQ (reopened->getUserSettings()->getValue ("LastUsedFolder"), "/home/someone/Updates");
}

TEST_F (ContextTest, TheSharedLookAndFeelGoesWithTheLastContext)
{
    // The count is checked against its value at the start, so the test does not depend on contexts
    // left alive elsewhere.
    const int before = ApplicationContext::getLivingContextCount();
    auto first = std::make_unique<SystemUpdaterApplicationContext>();
    auto second = std::make_unique<SystemUpdaterApplicationContext>();
    EXPECT_EQ (ApplicationContext::getLivingContextCount(), before + 2);

    // The second installed its own; the first's went then.
    auto* shared = ApplicationContext::getSharedLookAndFeel();
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), shared);

    // Destroying the second context while the first lives keeps the same shared object installed,
    // so the shared look-and-feel is not tied to the context that made it.
    second.reset();
    EXPECT_EQ (ApplicationContext::getSharedLookAndFeel(), shared);
    EXPECT_EQ (&juce::LookAndFeel::getDefaultLookAndFeel(), shared);

    // Only when the last context goes does the shared pointer become null, and the default
    // look-and-feel is then no longer a CommonLookAndFeel.
    first.reset();
    EXPECT_EQ (ApplicationContext::getLivingContextCount(), before);
    EXPECT_EQ (ApplicationContext::getSharedLookAndFeel(), nullptr);
    EXPECT_EQ (dynamic_cast<CommonLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);
}

TEST_F (ContextTest, ServerAddressesComeFromTheEnvironmentOnceAndTestsMaySetOthers)
{
    {
        ScopedEnvironmentVariable base (ServerEndpoints::serverBaseVariable, "http://127.0.0.1:8123");
        SystemUpdaterApplicationContext context;
        // The product version list URL is the base followed by "/ProductVersionInfo.xml".
        EXPECT_EQ (context.getServerEndpoints().getProductVersionListUrl(), "http://127.0.0.1:8123/ProductVersionInfo.xml");

        // Read once: a later change of the variable changes nothing.
        ::setenv (ServerEndpoints::serverBaseVariable, "http://127.0.0.1:9999", 1);
        // The base is still the one read at construction, 8123, not 9999.
        EXPECT_EQ (context.getServerEndpoints().productVersionBase, "http://127.0.0.1:8123");
    }
    {
        ScopedEnvironmentVariable base (ServerEndpoints::serverBaseVariable, "http://updates.vesk.example");
        SystemUpdaterApplicationContext context;
        // With the variable set to the default host, the endpoints equal defaults().
        EXPECT_EQ (context.getServerEndpoints(), ServerEndpoints::defaults());

        auto local = ServerEndpoints::defaults();
        local.softwareUpdateBase = "http://localhost:4000";
        // A softwareUpdateBase on localhost is accepted, and setServerEndpoints reports this with
        // true.
        EXPECT_TRUE (context.setServerEndpoints (local));
        EXPECT_EQ (context.getServerEndpoints(), local);

        auto downgrade = local;
        downgrade.productVersionBase = "http://updates.vesk.example";
        // A set that moves productVersionBase back to the default host returns false and leaves
        // the earlier endpoints in place.
        EXPECT_FALSE (context.setServerEndpoints (downgrade));
        EXPECT_EQ (context.getServerEndpoints(), local);
    }
}

TEST_F (ContextTest, OperationsMarkTheContextBusyAndTellTheCommands)
{
    auto context = makeInitialised();

    // Counts how many times the command manager reports that its command list changed.
    struct Listener : juce::ApplicationCommandManagerListener
    {
        void applicationCommandInvoked (const juce::ApplicationCommandTarget::InvocationInfo&) override {}
        void applicationCommandListChanged() override { ++changes; }
        int changes = 0;
    } listener;

    context->getCommandManager()->addListener (&listener);

    context->markOperationStarted();
    EXPECT_TRUE (context->isBusy);
    // The change is reported through the message loop, so the count is read only after
    // drainMessages.
    drainMessages();
    EXPECT_GE (listener.changes, 1);

    // The count after the start is kept as a baseline, so the finish must add a notification of
    // its own.
    const int afterStart = listener.changes;
    context->markOperationFinished();
    EXPECT_FALSE (context->isBusy);
    drainMessages();
    EXPECT_GT (listener.changes, afterStart);

    // The listener is a local declared after the context, so it is destroyed first; removing it
    // here keeps the manager from holding a pointer to it.
    context->getCommandManager()->removeListener (&listener);

    EXPECT_TRUE (context->getSupportedProducts().isEmpty());
    // The host is stored exactly as given, trailing dot included.
    context->setConnectedDeviceHost ("vesk-ulvek.local.");
    EXPECT_EQ (context->connectedDeviceHost, "vesk-ulvek.local.");
}

//==============================================================================
class ContextWithInstrument : public ContextTest
{
protected:
    // Members would otherwise be destroyed in reverse order of declaration, the instrument before
    // the context, so the explicit resets change that order.
    ~ContextWithInstrument() override
    {
        // The client goes first, so that its goodbye still reaches the instrument.
        context.reset();
        instrument.reset();
    }

    void connect()
    {
        instrument = ClientTest::startLoopbackInstrument();
        auto& client = *context->getClient();
        // connect returns 0 on success; the port is the one the loopback instrument listens on.
        ASSERT_EQ (client.connect ("Vesk System Updater", "1.0.7", "127.0.0.1", instrument->port(), ""), 0);
        // A checkpoint is answered on the publish channel, which must be
        // subscribed first.
        bool subscribed = false;
        // Up to 50 checkpoint attempts of 200 ms each, about 10 seconds in all, wait for the
        // subscription.
        for (int i = 0; i < 50 && ! subscribed; ++i)
            subscribed = client.checkpoint (200);
        ASSERT_TRUE (subscribed);
        // The log is cleared so that later counts see only the traffic caused by the test itself.
        instrument->log().clear();
    }

    // The member initialiser runs makeInitialised for every test of this fixture, before the test
    // body starts.
    std::unique_ptr<SystemUpdaterApplicationContext> context = makeInitialised();
    std::unique_ptr<InstrumentSim::SimulatedInstrument> instrument;
};

TEST_F (ContextWithInstrument, InitialiseMakesTheClipboardForTheContextsClient)
{
    // A temporary context with no initialise has no clipboard.
    EXPECT_EQ (SystemUpdaterApplicationContext().getClipboard(), nullptr) << "not before initialise";
    ASSERT_NE (context->getClipboard(), nullptr);
    connect();

    ClientTest::putLayerUnderPart (instrument->objectService());

    auto& clipboard = *context->getClipboard();
    {
        const auto source = context->getClient()->getObject ("|Part|L");
        const auto part = context->getClient()->getObject ("|Part");
        ASSERT_NE (source, nullptr);
        ASSERT_NE (part, nullptr);
        // The copy is taken from "|Part|L" with type "Layer", and the paste goes to its parent
        // "|Part".
        ASSERT_TRUE (clipboard.copyFrom (source.get(), "Layer"));

        // A new child is filled only once the instrument has made it: the
        // clipboard waits for it through its client, the context's.
        EXPECT_TRUE (clipboard.pasteTo ({ part.get() }, true, std::string ("Paste Layer"), 0));
    }
    // Exactly one checkpoint and one object read reached the instrument, so the paste waited once,
    // through the context's client.
    EXPECT_EQ (instrument->log().count ("ClientService", "Checkpoint"), 1u);
    EXPECT_EQ (instrument->objectService().readRequests().size(), 1u);
}

TEST_F (ContextWithInstrument, TheClipboardIsGoneWhenTheClientSaysGoodbye)
{
    connect();

    struct Watcher : Lumerant::Client::ConnectionListener
    {
        // Records, at the moment of disconnection, whether the context has already dropped its
        // clipboard.
        void clientDisconnecting (Lumerant::Client*) override { clipboardGone = context->getClipboard() == nullptr; }

        ApplicationContext* context = nullptr;
        std::optional<bool> clipboardGone;
    } watcher;

    watcher.context = context.get();
    context->getClient()->addConnectionListener (&watcher);
    // Destroying the context disconnects its client, which calls the watcher; the optional stays
    // empty if that call never comes.
    context.reset();

    ASSERT_TRUE (watcher.clipboardGone.has_value()) << "the client disconnects as it goes";
    EXPECT_TRUE (*watcher.clipboardGone);
    // The instrument outlives the context, so its log still shows the single Remove request sent
    // when the client said goodbye.
    EXPECT_EQ (instrument->log().count ("ClientService", "Remove"), 1u);
}
}
