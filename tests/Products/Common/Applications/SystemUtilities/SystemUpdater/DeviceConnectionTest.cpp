// The device list, the connection to an instrument, the page flow and the
// reconnection after the instrument's reboot, in process: the real
// application and main window, discovery over the fake DNS-SD library, and
// simulated instruments on loopback addresses of their own (each test runs in
// a process of its own, possibly beside others).

#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/InstallUpdateComponent.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SelectUpdaterComponent.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplication.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterApplicationContext.h"
#include "Products/Common/Applications/SystemUtilities/SystemUpdater/Source/SystemUpdaterMainComponent.h"

#include "Products/Common/Applications/Source/MainWindow.h"
#include "Products/Common/Applications/Source/MessageThreadCheck.h"

#include "client/Client.h"
#include "instrument-sim/FileSystemSim.h"
#include "instrument-sim/SimulatedInstrument.h"

#include "AppTestSupport.h"
#include "ChildProcess.h"
#include "FakeDnssd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace Lumerant::Common;
using InstrumentSim::SimulatedInstrument;

namespace
{
const std::string serviceType = Lumerant::NetworkDiscovery::serviceType;

// The first component of that name below parent, depth first.
juce::Component* findChild (juce::Component& parent, const juce::String& name)
{
    for (auto* child : parent.getChildren())
    {
        if (child->getName() == name)
            return child;
        if (auto* found = findChild (*child, name))
            return found;
    }
    return nullptr;
}

struct Alert
{
    juce::String title, message;
};

// The updater with no update check and its alerts recorded (and shown when
// asked).
class TestApplication : public SystemUpdaterApplication
{
public:
    TestApplication() : SystemUpdaterApplication (std::make_unique<SystemUpdaterApplicationContext>())
    {
        openUrl = [] (const juce::String&) { return true; };
    }

    bool supportsVersionCheck() override { return false; }

    std::vector<Alert> alerts;
    bool showRealAlerts = false;

    ApplicationContext& getContextRef() { return *context; }

protected:
    // The ZeroMQ context and the DNS-SD thread stay for the next test of the
    // program.
    void releaseProcessWideState() override {}

    void showConnectionAlert (const juce::String& title, const juce::String& message) override
    {
        requireMessageThread ("showConnectionAlert");
        alerts.push_back ({ title, message });

        if (showRealAlerts)
            SystemUpdaterApplication::showConnectionAlert (title, message);
    }
};

// A simulated instrument on a loopback address of its own at port 50000; the
// address is the first free one from a start that depends on the test.
std::unique_ptr<SimulatedInstrument> startInstrument (int& nextAddress)
{
    for (int attempts = 0; attempts < 200; ++attempts)
    {
        const int n = nextAddress++;
        SimulatedInstrument::Config config;
        config.host = "127.15." + std::to_string ((n / 250) % 250 + 1) + "." + std::to_string (n % 250 + 2);
        config.port = 50000;
        config.unknownCallsAreViolations = false;
        auto sim = std::make_unique<SimulatedInstrument> (config);

        try
        {
            sim->start();
            return sim;
        }
        catch (const std::exception&)
        {
        }
    }

    throw std::runtime_error ("no free loopback address for a simulated instrument");
}

class DeviceConnectionTest : public GuiAppTest
{
protected:
    DeviceConnectionTest()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        nextAddress = (int) (std::hash<std::string> {} (std::string (info->test_suite_name()) + info->name()) % 50000);
    }

    ~DeviceConnectionTest() override
    {
        if (app != nullptr)
        {
            if (main() != nullptr)
                main()->getVersionPage().removeComponentListener (&versionPageShown);
            app->shutdown();
            app.reset();
        }

        instruments.clear();
    }

    void SetUp() override
    {
        if (! hasDisplay())
            GTEST_SKIP() << "no X display: these tests need a desktop (scripts/test.sh runs them under Xvfb)";

        app = std::make_unique<TestApplication>();
        app->initialise ({});
        ASSERT_NE (main(), nullptr);
        app->getMainWindow()->setVisible (true);
        main()->getVersionPage().addComponentListener (&versionPageShown);
    }

    SystemUpdaterMainComponent* main() { return dynamic_cast<SystemUpdaterMainComponent*> (app->getMainComponent()); }
    ApplicationContext& context() { return app->getContextRef(); }
    Lumerant::Client& client() { return *context().getClient(); }
    SystemUpdaterMainComponent::SelectDeviceComponent& devicePage() { return main()->getDevicePage(); }

    SimulatedInstrument& addInstrument()
    {
        instruments.push_back (startInstrument (nextAddress));
        return *instruments.back();
    }

    // Announces an instance and answers its resolve with the host.
    void announce (const std::string& name, const std::string& host, const std::string& domain = "local.")
    {
        fake.announce (serviceType, name, domain);
        ASSERT_TRUE (fake.settled (eventTimeoutMs));
        fake.answerResolve (name, serviceType, host, 50000, domain);
    }

    // Waits for the application's list to become the expected one.
    bool listBecomes (const std::vector<std::pair<std::string, std::string>>& expected)
    {
        return pumpUntil ([&] { return devices() == expected; });
    }

    std::vector<std::pair<std::string, std::string>> devices()
    {
        std::vector<std::pair<std::string, std::string>> list;
        for (auto& [name, host] : app->getDevices())
            list.emplace_back (name.toStdString(), host.toStdString());
        return list;
    }

    enum class Page
    {
        device,
        version,
        install,
        none
    };

    Page visiblePage()
    {
        std::vector<Page> shown;
        if (devicePage().isVisible())
            shown.push_back (Page::device);
        if (main()->getVersionPage().isVisible())
            shown.push_back (Page::version);
        if (main()->getInstallPage().isVisible())
            shown.push_back (Page::install);
        return shown.size() == 1 ? shown.front() : Page::none;
    }

    // The device page's list with the focus, as the user meets it.
    void pressReturn()
    {
        auto& list = devicePage().getListBox();
        list.grabKeyboardFocus();
        list.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    }

    // Selects the device through the page (as a click on Select does) and
    // waits for the connection attempt to end.
    void selectDevice (const juce::String& name)
    {
        const auto& list = app->getDevices();
        for (int i = 0; i < list.size(); ++i)
            if (list.getReference (i).first == name)
                devicePage().getListBox().selectRow (i);

        ASSERT_TRUE (devicePage().getSelectButton().isEnabled());
        const int before = versionPageShown.count;
        devicePage().getSelectButton().triggerClick();
        // Up to five attempts of a one-second deadline each, on a busy machine.
        ASSERT_TRUE (pumpUntil ([&] { return versionPageShown.count > before; }, 2 * eventTimeoutMs));
    }

    // Counts the times the version page was shown: after a failed connect it
    // may be gone again by the time the test looks.
    struct ShowCounter : juce::ComponentListener
    {
        void componentVisibilityChanged (juce::Component& c) override
        {
            if (c.isVisible())
                ++count;
        }
        int count = 0;
    } versionPageShown;

    // One instrument announced and connected through the device page.
    SimulatedInstrument& connectOne (const std::string& name = "Vesk ulvek")
    {
        auto& sim = addInstrument();
        announce (name, sim.config().host);
        EXPECT_TRUE (listBecomes ({ { name, sim.config().host } }));
        selectDevice (name);
        EXPECT_TRUE (context().isConnected);
        return sim;
    }

    // The install page as it is while the instrument reboots.
    void installPageWaitsForReboot()
    {
        auto& page = main()->getInstallPage();
        main()->showInstallPage();
        page.setPendingState (InstallUpdateComponent::installing);
        page.handleUpdateNowIfNeeded();
        ASSERT_TRUE (main()->isWaitingForReboot());

        // The page's own time-out also ends the wait in "finished". Without an
        // archive it is short, shorter than a wait for the result that is
        // generous enough for a busy machine: it is put off as far as for the
        // longest estimate an archive may give, so that only the reconnection
        // moves the page on while a test waits.
        ASSERT_TRUE (page.isTimerRunning());
        page.startTimer (InstallUpdateComponent::SystemUpdateThread::maxTimeEstimateSeconds * 1000);
    }

    FakeDnssd fake;
    std::unique_ptr<TestApplication> app;
    std::vector<std::unique_ptr<SimulatedInstrument>> instruments;
    int nextAddress = 0;
};

//==============================================================================
TEST_F (DeviceConnectionTest, TheListIsOrderedByNameWithoutDuplicatesOrUnresolvedEntries)
{
    // Reports as the discovery hands them over, in their order.
    announce ("Synth b", "b.local.");
    announce ("Synth A", "a.local.");
    announce ("synth a", "lower.local.");
    announce ("Synth A", "a.local.", "other.");       // same name, same host: listed once
    announce ("Synth A", "second.local.", "third.");  // same name, other host: after the first
    announce ("No Host", "");                         // resolved without a host target
    fake.announce (serviceType, "Unresolved");

    EXPECT_TRUE (listBecomes ({ { "Synth A", "a.local." },
                                { "Synth A", "second.local." },
                                { "Synth b", "b.local." },
                                { "synth a", "lower.local." } }))
        << ::testing::PrintToString (devices());

    // The page shows them; row 0 is chosen and Select may connect to it.
    auto& list = devicePage().getListBox();
    EXPECT_EQ (list.getModel()->getNumRows(), 4);
    EXPECT_TRUE (pumpUntil ([&] { return list.isRowSelected (0); }));
    EXPECT_TRUE (devicePage().getSelectButton().isEnabled());
    EXPECT_EQ (devicePage().getSelectedName(), "Synth A");
    EXPECT_EQ (devicePage().getSelectedHost(), "a.local.");

    // Every report rebuilds the list from scratch.
    fake.withdraw (serviceType, "Synth b");
    EXPECT_TRUE (listBecomes ({ { "Synth A", "a.local." }, { "Synth A", "second.local." }, { "synth a", "lower.local." } }));
    EXPECT_TRUE (client().isConnected() == false);
}

TEST_F (DeviceConnectionTest, WithoutDevicesThePageWaitsAndSelectStaysInert)
{
    auto& list = devicePage().getListBox();
    pumpFor (300);

    EXPECT_EQ (visiblePage(), Page::device);
    EXPECT_EQ (list.getModel()->getNumRows(), 1);
    EXPECT_FALSE (devicePage().getSelectButton().isEnabled());

    // Return and double-click do nothing; neither does a click that arrives.
    pressReturn();
    list.getModel()->listBoxItemDoubleClicked (0, juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
        {}, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &list, &list, juce::Time(), {}, juce::Time(), 2, false));
    devicePage().getSelectButton().triggerClick();
    pumpFor (200);
    EXPECT_EQ (visiblePage(), Page::device);
    EXPECT_TRUE (app->alerts.empty());
    EXPECT_TRUE (context().connectedDeviceHost.isEmpty());
}

TEST_F (DeviceConnectionTest, ReturnConnectsAndTheHeaderShowsTheInstrument)
{
    auto& sim = addInstrument();
    auto identity = InstrumentSim::ClientServiceSim::defaultIdentity();
    identity.set_product_version ("2.4.1");
    sim.clientService().setIdentity (identity);
    announce ("Vesk ulvek", sim.config().host);
    ASSERT_TRUE (listBecomes ({ { "Vesk ulvek", sim.config().host } }));
    ASSERT_TRUE (pumpUntil ([this] { return devicePage().getSelectButton().isEnabled(); }));

    pressReturn();
    ASSERT_TRUE (pumpUntil ([this] { return visiblePage() == Page::version; }));

    EXPECT_TRUE (client().isConnected());
    EXPECT_TRUE (context().isConnected);
    EXPECT_EQ (context().connectedDeviceHost, juce::String (sim.config().host));
    EXPECT_EQ (context().connectedDeviceName, "Vesk ulvek");
    EXPECT_EQ (client().getDefaultDeadline(), 1000);
    EXPECT_EQ (client().getLongDeadline(), 4000);
    // The clock is set without a look at the answer: on a busy machine the
    // call can run out of its deadline before the instrument has taken it.
    EXPECT_TRUE (pumpUntil ([&] { return sim.clientService().dateTimes().size() >= 1; }));
    EXPECT_EQ (sim.clientService().dateTimes().size(), 1u);
    const auto calls = sim.log().all();
    EXPECT_TRUE (std::any_of (calls.begin(), calls.end(), [] (const auto& r) { return r.service == "ObjectService"; }))
        << "the root object was not read";
    ASSERT_EQ (sim.clientService().clients().size(), 1u);
    EXPECT_EQ (sim.clientService().clients().begin()->second.name, "Vesk System Updater");
    EXPECT_EQ (sim.clientService().clients().begin()->second.version, "1.0.7");
    EXPECT_EQ (main()->getVersionPage().getDeviceName(), "Vesk ulvek");

    EXPECT_TRUE (pumpUntil ([this]
    {
        auto* device = dynamic_cast<juce::Label*> (findChild (main()->getHeader(), "Device"));
        auto* version = dynamic_cast<juce::Label*> (findChild (main()->getHeader(), "CurrentVersion"));
        return device != nullptr && version != nullptr && device->getText().contains ("Vesk ulvek")
               && version->getText().contains ("2.4.1");
    }));
    EXPECT_TRUE (app->alerts.empty());

    // Back closes the connection and empties the header rows.
    main()->getVersionPage().getBackButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return visiblePage() == Page::device; }));
    EXPECT_TRUE (pumpUntil ([&] { return sim.clientService().removedClientIds().size() == 1; }));
    EXPECT_FALSE (client().isConnected());
    EXPECT_TRUE (pumpUntil ([this] { return ! context().isConnected && context().connectedDeviceHost.isEmpty(); }));
    EXPECT_TRUE (pumpUntil ([this]
    {
        auto* device = findChild (main()->getHeader(), "Device");
        return device != nullptr && ! device->isVisible();
    }));
}

//==============================================================================
struct ConnectCase
{
    const char* name;
    std::function<void (SimulatedInstrument&)> setUp;
    std::size_t identifyCalls;  // one per attempt
    const char* reason;         // null: the connection stays
};

class ConnectResult : public DeviceConnectionTest, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P (ConnectResult, RetriesOrStopsAndSaysWhy)
{
    auto& c = GetParam();
    auto& sim = addInstrument();
    c.setUp (sim);
    announce ("Vesk ulvek", sim.config().host);
    ASSERT_TRUE (listBecomes ({ { "Vesk ulvek", sim.config().host } }));
    selectDevice ("Vesk ulvek");

    // An attempt whose deadline ran out may reach the instrument later.
    sim.log().waitFor ("ClientService", "IdentifyServer", c.identifyCalls, std::chrono::milliseconds (eventTimeoutMs));
    EXPECT_EQ (sim.log().count ("ClientService", "IdentifyServer"), c.identifyCalls);

    if (c.reason == nullptr)
    {
        EXPECT_TRUE (client().isConnected());
        pumpFor (100);
        EXPECT_TRUE (app->alerts.empty());
        EXPECT_EQ (visiblePage(), Page::version);
        return;
    }

    // A failed connect shows the version page for a moment, then the
    // failure's alert and the device page again.
    ASSERT_TRUE (pumpUntil ([this] { return ! app->alerts.empty() && visiblePage() == Page::device; }));
    ASSERT_EQ (app->alerts.size(), 1u);
    EXPECT_EQ (app->alerts[0].title, "Connection Error");
    EXPECT_EQ (app->alerts[0].message, "Unable to connect to the device\n\n" + juce::String (sim.config().host)
                                           + " responded with:\n'" + c.reason + "'");
    EXPECT_FALSE (client().isConnected());
    EXPECT_FALSE (context().isConnected);
    EXPECT_TRUE (context().connectedDeviceHost.isEmpty());
}

VeskProtocolMessage::ClientAddResponse refusal (const char* reason)
{
    VeskProtocolMessage::ClientAddResponse response;
    response.set_client_id (0);
    if (reason != nullptr)
        response.set_rejection_reason (reason);
    return response;
}

InstrumentSim::Fault refusedCall()
{
    InstrumentSim::Fault fault;
    fault.error = InstrumentSim::ErrorStatus { 4, 1, "no" };
    return fault;
}

INSTANTIATE_TEST_SUITE_P (
    Results, ConnectResult,
    ::testing::Values (
        ConnectCase { "Connected", [] (SimulatedInstrument&) {}, 1, nullptr },
        // 4, identification failed: tried again, up to five times.
        ConnectCase { "IdentificationFailsTwiceThenWorks",
                      [] (SimulatedInstrument& sim) { sim.addFault ("ClientService", "IdentifyServer", refusedCall(), 2); },
                      3, nullptr },
        ConnectCase { "IdentificationAlwaysFails",
                      [] (SimulatedInstrument& sim) { sim.addFault ("ClientService", "IdentifyServer", refusedCall()); },
                      5, "Error 4" },
        // 3, refused: at once, with the instrument's reason or the number.
        ConnectCase { "RefusedWithReason",
                      [] (SimulatedInstrument& sim) { sim.clientService().setAddResponse (refusal ("busy")); }, 1, "busy" },
        ConnectCase { "RefusedWithoutReason",
                      [] (SimulatedInstrument& sim) { sim.clientService().setAddResponse (refusal (nullptr)); }, 1,
                      "Error 3" },
        // 5, another API: at once.
        ConnectCase { "WrongApi",
                      [] (SimulatedInstrument& sim)
                      {
                          auto identity = InstrumentSim::ClientServiceSim::defaultIdentity();
                          identity.set_api_version (2);
                          sim.clientService().setIdentity (identity);
                      },
                      1, "Error 5" }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_F (DeviceConnectionTest, AnUnreachableHostIsTriedFiveTimes)
{
    // Nothing answers at this address: every identification runs out its
    // 1000 ms deadline.
    announce ("Vesk ulvek", "127.15.251.251");
    ASSERT_TRUE (listBecomes ({ { "Vesk ulvek", "127.15.251.251" } }));

    const auto start = juce::Time::getMillisecondCounter();
    selectDevice ("Vesk ulvek");
    const auto took = juce::Time::getMillisecondCounter() - start;

    ASSERT_TRUE (pumpUntil ([this] { return ! app->alerts.empty() && visiblePage() == Page::device; }));
    EXPECT_EQ (app->alerts[0].message, "Unable to connect to the device\n\n127.15.251.251 responded with:\n'Error 4'");
    EXPECT_GE (took, 5u * 1000u - 100u) << "five attempts of one deadline each";
}

TEST_F (DeviceConnectionTest, AMissingRootObjectAlertsAndDisconnects)
{
    auto& sim = addInstrument();
    sim.objectService().setTree ({});
    announce ("Vesk ulvek", sim.config().host);
    ASSERT_TRUE (listBecomes ({ { "Vesk ulvek", sim.config().host } }));
    selectDevice ("Vesk ulvek");

    ASSERT_TRUE (pumpUntil ([this] { return ! app->alerts.empty() && visiblePage() == Page::device; }));
    ASSERT_EQ (app->alerts.size(), 1u);
    EXPECT_EQ (app->alerts[0].title, "Communication Error");
    EXPECT_EQ (app->alerts[0].message, "Unable to communicate with device");
    EXPECT_TRUE (pumpUntil ([&] { return sim.clientService().removedClientIds().size() == 1; }));
    EXPECT_FALSE (client().isConnected());
    EXPECT_FALSE (context().isConnected);
    // No clock was set for a connection that failed its checks.
    EXPECT_TRUE (sim.clientService().dateTimes().empty());
}

TEST_F (DeviceConnectionTest, TheAlertIsARealWarningBoxWithOk)
{
    app->showRealAlerts = true;
    auto& sim = addInstrument();
    sim.objectService().setTree ({});
    announce ("Vesk ulvek", sim.config().host);
    ASSERT_TRUE (listBecomes ({ { "Vesk ulvek", sim.config().host } }));
    selectDevice ("Vesk ulvek");

    juce::AlertWindow* alert = nullptr;
    ASSERT_TRUE (pumpUntil ([&]
    {
        alert = dynamic_cast<juce::AlertWindow*> (juce::ModalComponentManager::getInstance()->getModalComponent (0));
        return alert != nullptr;
    }));
    EXPECT_EQ (alert->getName(), "Communication Error");
    EXPECT_EQ (alert->getNumButtons(), 1);
    alert->exitModalState (0);
    drainMessages();
}

//==============================================================================
TEST_F (DeviceConnectionTest, ALostConnectionClearsTheHostUnlessTheInstallPageWaits)
{
    auto& sim = connectOne();

    // The instrument quits: the receive thread finds the connection lost.
    VeskProtocolMessage::ServerPublishMessage quitting;
    quitting.mutable_server_quitting();
    sim.publish (quitting);
    ASSERT_TRUE (pumpUntil ([this] { return ! context().isConnected; }));
    EXPECT_TRUE (context().connectedDeviceHost.isEmpty());
    EXPECT_EQ (visiblePage(), Page::device);
    EXPECT_TRUE (app->alerts.empty()) << "a dropped connection shows no alert";

    // Again, while the install page waits for the reboot: the host stays and
    // so does the page.
    selectDevice ("Vesk ulvek");
    ASSERT_TRUE (context().isConnected);
    installPageWaitsForReboot();
    sim.publish (quitting);
    ASSERT_TRUE (pumpUntil ([this] { return ! context().isConnected; }));
    EXPECT_EQ (context().connectedDeviceHost, juce::String (sim.config().host));
    EXPECT_EQ (visiblePage(), Page::install);
}

// While the install page waits for the restarted instrument, the remembered
// host is connected to as soon as it is listed: announcements still
// unresolved (a second name of the same instrument not yet answered, another
// instrument whose resolve failed and is never retried) hold nothing back.
// Only that host is connected to, and once.
TEST_F (DeviceConnectionTest, WhileWaitingItReconnectsToItsHostAsSoonAsItIsListed)
{
    auto& sim = connectOne ("Vesk ulvek");
    auto& other = addInstrument();
    announce ("Vesk dornhelia", other.config().host);
    ASSERT_TRUE (listBecomes ({ { "Vesk dornhelia", other.config().host }, { "Vesk ulvek", sim.config().host } }));
    installPageWaitsForReboot();

    // The instrument restarts: gone from the network, then back.
    VeskProtocolMessage::ServerPublishMessage quitting;
    quitting.mutable_server_quitting();
    sim.publish (quitting);
    ASSERT_TRUE (pumpUntil ([this] { return ! context().isConnected; }));
    fake.withdraw (serviceType, "Vesk ulvek");
    ASSERT_TRUE (listBecomes ({ { "Vesk dornhelia", other.config().host } }));
    EXPECT_EQ (visiblePage(), Page::install) << "an emptier list keeps the waiting page";

    // Meanwhile another instrument appears whose resolve fails.
    fake.announce (serviceType, "Vesk sapinet");
    ASSERT_TRUE (fake.settled (eventTimeoutMs));
    fake.failResolve ("Vesk sapinet", serviceType, -65537);
    ASSERT_TRUE (fake.settled (eventTimeoutMs));
    pumpFor (300);
    EXPECT_FALSE (context().isConnected);

    // Announced again under two names, only the first answered: it connects.
    const auto addsBefore = sim.clientService().clients().size() + sim.clientService().removedClientIds().size();
    fake.announce (serviceType, "Vesk ulvek");
    fake.announce (serviceType, "Vesk ulvek (2)");
    ASSERT_TRUE (fake.settled (eventTimeoutMs));
    fake.answerResolve ("Vesk ulvek", serviceType, sim.config().host, 50000);
    ASSERT_TRUE (pumpUntil ([this] { return context().isConnected; }));
    EXPECT_EQ (context().connectedDeviceHost, juce::String (sim.config().host));

    // The second name answers with the same host: no second connection.
    fake.answerResolve ("Vesk ulvek (2)", serviceType, sim.config().host, 50000);
    ASSERT_TRUE (listBecomes ({ { "Vesk dornhelia", other.config().host },
                                { "Vesk ulvek", sim.config().host },
                                { "Vesk ulvek (2)", sim.config().host } }));
    pumpFor (300);
    EXPECT_EQ (sim.clientService().clients().size() + sim.clientService().removedClientIds().size(), addsBefore + 1);
    EXPECT_TRUE (other.clientService().clients().empty());
    EXPECT_TRUE (other.clientService().removedClientIds().empty());
    EXPECT_TRUE (pumpUntil ([this] { return main()->getInstallPage().getState() == InstallUpdateComponent::finished; }));
    EXPECT_EQ (visiblePage(), Page::install);
    EXPECT_TRUE (app->alerts.empty());
}

// A whole update while another instrument on the network never resolves: the
// instrument is reconnected after its reboot and the update confirmed,
// instead of "Unable to confirm that update completed successfully" once the
// page's time runs out.
TEST_F (DeviceConnectionTest, TheUpdateIsConfirmedBesideAnAnnouncementThatNeverResolves)
{
    using RebootState = InstrumentSim::FileSystemSim::RebootState;

    // An hour's estimate: the page's own time-out, which also ends the wait
    // in "finished" (and "Update complete!" once connected again), lies far
    // beyond every wait here, so only the reconnection can move the page on.
    ScopedTempDir temp;
    ChildProcess builder (VESK_UPDATE_ARCHIVE_PROGRAM, { "--archives", temp.file ("archives"), "--list",
                                                         temp.file ("list.xml"), "--version", "1.1",
                                                         "--time-estimate", "3600", "--payload-bytes", "1000" });
    ASSERT_EQ (builder.waitForExit (std::chrono::seconds (30)), 0) << builder.errors();

    // Announced and refused before the instrument, so that the report that
    // lists the instrument is the last one until it restarts.
    fake.announce (serviceType, "Vesk sapinet");
    ASSERT_TRUE (fake.settled (eventTimeoutMs));
    fake.failResolve ("Vesk sapinet", serviceType, -65537);
    ASSERT_TRUE (fake.settled (eventTimeoutMs));

    auto& sim = connectOne ("Vesk ulvek");
    InstrumentSim::FileSystemSim fileSystem (sim);
    InstrumentSim::FileSystemSim::RebootPlan plan;
    plan.quitDelay = std::chrono::milliseconds (100);
    plan.downTime = std::chrono::milliseconds (300);
    fileSystem.setRebootPlan (plan);

    // The archive saved earlier, loaded on the version page, then Start.
    auto& versionPage = main()->getVersionPage();
    const juce::File archive (juce::String (temp.file ("archives/vesk-ulvek-1.1.zip")));
    versionPage.runChooser = [archive] (const VersionSelectionDownloaderComponent::ChooserRequest&)
    {
        return std::optional<juce::File> (archive);
    };
    versionPage.getListBox().selectRow (versionPage.getVersionModel().getNumRows() - 1);
    versionPage.selectClicked();
    drainMessages(); // the install page starts validating

    auto& installPage = main()->getInstallPage();
    ASSERT_TRUE (pumpUntil ([&] { return installPage.getState() == InstallUpdateComponent::ready
                                         && installPage.getVersionToInstall() == "1.1"; }))
        << installPage.getMessageLabel().getText();
    installPage.getStartButton().triggerClick();

    // The instrument leaves the network while it restarts, and comes back.
    ASSERT_TRUE (pumpUntil ([&] { return fileSystem.rebootState() == RebootState::away
                                         || fileSystem.rebootState() == RebootState::back; }))
        << installPage.getState() << " " << installPage.getMessageLabel().getText();
    fake.withdraw (serviceType, "Vesk ulvek");
    ASSERT_TRUE (pumpUntil ([&] { return fileSystem.rebootState() == RebootState::back; }));
    // The quitting notice reaches the application through the receive thread
    // and the message loop, which a busy machine may take longer for than
    // the instrument's restart.
    ASSERT_TRUE (pumpUntil ([this] { return ! context().isConnected; }));
    EXPECT_TRUE (main()->isWaitingForReboot());
    announce ("Vesk ulvek", sim.config().host);

    // The reconnection may take up to five attempts of a one-second deadline each.
    ASSERT_TRUE (pumpUntil ([&] { return installPage.getState() == InstallUpdateComponent::finished; }, 2 * eventTimeoutMs));
    EXPECT_EQ (installPage.getMessageLabel().getText(), "Update complete!");
    EXPECT_TRUE (context().isConnected);
    EXPECT_EQ (context().connectedDeviceHost, juce::String (sim.config().host));
    EXPECT_EQ (fileSystem.rebootCount(), 1);
    EXPECT_TRUE (app->alerts.empty());
}

TEST_F (DeviceConnectionTest, NoAutomaticConnectionWhenNothingWaits)
{
    auto& sim = addInstrument();
    announce ("Vesk ulvek", sim.config().host);
    ASSERT_TRUE (listBecomes ({ { "Vesk ulvek", sim.config().host } }));
    pumpFor (300);
    EXPECT_FALSE (client().isConnected());
    EXPECT_TRUE (sim.clientService().clients().empty());
}

//==============================================================================
TEST_F (DeviceConnectionTest, TheDeviceMenuIgnoresIdsOutsideTheListAndSwitchesThroughThePendingDevice)
{
    auto& first = connectOne ("Vesk a");
    auto& second = addInstrument();
    announce ("Vesk b", second.config().host);
    ASSERT_TRUE (listBecomes ({ { "Vesk a", first.config().host }, { "Vesk b", second.config().host } }));

    auto menu = app->getDeviceMenu();
    juce::PopupMenu::MenuItemIterator items (menu);
    std::vector<std::tuple<int, juce::String, bool>> seen;
    while (items.next())
        seen.emplace_back (items.getItem().itemID, items.getItem().text, items.getItem().isTicked);
    EXPECT_EQ (seen, (std::vector<std::tuple<int, juce::String, bool>> { { 300, "Vesk a", true }, { 301, "Vesk b", false } }));

    for (int id : { 299, 302, 555, 1000, -1 })
    {
        app->menuItemSelected (id);
        EXPECT_FALSE (app->getIsDevicePending()) << id;
        EXPECT_TRUE (client().isConnected()) << id;
    }

    // The connected device again: nothing.
    app->menuItemSelected (300);
    EXPECT_TRUE (client().isConnected());

    // The other one: the connection closes, the chosen device follows.
    app->menuItemSelected (301);
    EXPECT_TRUE (app->getIsDevicePending());
    EXPECT_TRUE (context().isBusy);
    auto disabled = app->getDeviceMenu();
    juce::PopupMenu::MenuItemIterator disabledItems (disabled);
    while (disabledItems.next())
        EXPECT_FALSE (disabledItems.getItem().isEnabled);

    ASSERT_TRUE (pumpUntil ([&] { return context().isConnected && context().connectedDeviceHost == juce::String (second.config().host); }));
    EXPECT_FALSE (app->getIsDevicePending());
    EXPECT_FALSE (context().isBusy);
    // The goodbye has a deadline of its own and its answer is not awaited.
    EXPECT_TRUE (pumpUntil ([&] { return ! first.clientService().removedClientIds().empty(); }));
    EXPECT_EQ (first.clientService().removedClientIds().size(), 1u);
    EXPECT_EQ (second.clientService().clients().size(), 1u);

    // With an empty list one item says so.
    fake.withdraw (serviceType, "Vesk a");
    fake.withdraw (serviceType, "Vesk b");
    ASSERT_TRUE (listBecomes ({}));
    auto empty = app->getDeviceMenu();
    juce::PopupMenu::MenuItemIterator emptyItems (empty);
    ASSERT_TRUE (emptyItems.next());
    EXPECT_EQ (emptyItems.getItem().itemID, 299);
    EXPECT_EQ (emptyItems.getItem().text, "No connected devices");
}

//==============================================================================
// The page flow: a starting page, one event, the page that follows.
enum class Start
{
    devicePage,
    versionPage,
    installPage,
    installPageWaiting
};

enum class Event
{
    select,
    back,
    archiveReady,
    installDone,
    disconnected,
    connected,
    listEmptied
};

struct Transition
{
    const char* name;
    Start start;
    Event event;
    int expected;  // a page, as DeviceConnectionTest::Page
    bool connectedAfter;
};

class PageFlow : public DeviceConnectionTest, public ::testing::WithParamInterface<Transition> {};

TEST_P (PageFlow, FollowsTheTransitionTable)
{
    auto& t = GetParam();
    auto& sim = connectOne();

    switch (t.start)
    {
        case Start::devicePage:
            main()->getVersionPage().getBackButton().triggerClick();
            ASSERT_TRUE (pumpUntil ([this] { return visiblePage() == Page::device && ! context().isConnected; }));
            break;
        case Start::versionPage:
            break;
        case Start::installPage:
            main()->showInstallPage();
            break;
        case Start::installPageWaiting:
            installPageWaitsForReboot();
            break;
    }

    switch (t.event)
    {
        case Event::select:
            selectDevice ("Vesk ulvek");
            break;
        case Event::back:
            main()->getVersionPage().getBackButton().triggerClick();
            break;
        case Event::archiveReady:
            main()->showInstallPage();
            break;
        case Event::installDone:
            main()->getInstallPage().getCancelButton().triggerClick();
            break;
        case Event::disconnected:
        {
            VeskProtocolMessage::ServerPublishMessage quitting;
            quitting.mutable_server_quitting();
            sim.publish (quitting);
            ASSERT_TRUE (pumpUntil ([this] { return ! context().isConnected; }));
            break;
        }
        case Event::connected:
            app->deviceConnected();
            break;
        case Event::listEmptied:
            fake.withdraw (serviceType, "Vesk ulvek");
            ASSERT_TRUE (listBecomes ({}));
            break;
    }

    // Some of the moves are made through the message loop: the page that
    // follows is waited for, and must then stay.
    const bool waitsForTheResult = t.start == Start::installPageWaiting && t.event == Event::connected;
    EXPECT_TRUE (pumpUntil ([&]
    {
        return (int) visiblePage() == t.expected && client().isConnected() == t.connectedAfter
               && (! waitsForTheResult || main()->getInstallPage().getState() == InstallUpdateComponent::finished);
    }));
    pumpFor (300);
    EXPECT_EQ ((int) visiblePage(), t.expected);
    EXPECT_EQ (client().isConnected(), t.connectedAfter);

    if (waitsForTheResult)
    {
        EXPECT_EQ (main()->getInstallPage().getState(), InstallUpdateComponent::finished);
    }
}

constexpr int onDevicePage = 0, onVersionPage = 1, onInstallPage = 2;

INSTANTIATE_TEST_SUITE_P (
    Table, PageFlow,
    ::testing::Values (
        Transition { "SelectOnTheDevicePage", Start::devicePage, Event::select, onVersionPage, true },
        Transition { "BackOnTheVersionPage", Start::versionPage, Event::back, onDevicePage, false },
        Transition { "ArchiveReadyWhileConnected", Start::versionPage, Event::archiveReady, onInstallPage, true },
        Transition { "CancelOrDoneOnTheInstallPage", Start::installPage, Event::installDone, onDevicePage, false },
        Transition { "DisconnectOnTheVersionPage", Start::versionPage, Event::disconnected, onDevicePage, false },
        Transition { "DisconnectOnTheInstallPage", Start::installPage, Event::disconnected, onDevicePage, false },
        Transition { "DisconnectWhileWaitingForTheReboot", Start::installPageWaiting, Event::disconnected, onInstallPage, false },
        Transition { "ConnectedWhileWaitingForTheReboot", Start::installPageWaiting, Event::connected, onInstallPage, true },
        Transition { "EmptyListOnTheVersionPage", Start::versionPage, Event::listEmptied, onDevicePage, false },
        Transition { "EmptyListOnTheDevicePage", Start::devicePage, Event::listEmptied, onDevicePage, false },
        // A gap in the discovery ends no installation and hides no result.
        Transition { "EmptyListOnTheBusyInstallPage", Start::installPage, Event::listEmptied, onInstallPage, true },
        Transition { "EmptyListWhileWaitingForTheReboot", Start::installPageWaiting, Event::listEmptied, onInstallPage, true }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_F (DeviceConnectionTest, TheHeaderRowsAreEmptyAfterReturningToTheDevicePage)
{
    // At start-up the rows show their captions.
    auto* device = findChild (main()->getHeader(), "Device");
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (device->isVisible());

    connectOne();
    main()->showDeviceSelection();
    EXPECT_TRUE (pumpUntil ([&]
    {
        for (auto* name : { "Device", "CurrentVersion", "NewVersion" })
            if (auto* row = findChild (main()->getHeader(), name); row == nullptr || row->isVisible())
                return false;
        return true;
    }));
}
}

//==============================================================================
// Connection events reach components only on the message thread; an entry
// point reached from another thread ends the program rather than race.
using MessageThreadDeathTest = GuiAppTest;

TEST_F (MessageThreadDeathTest, EntryPointsRefuseOtherThreads)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    auto offTheMessageThread = [] (std::function<void()> call)
    {
        std::thread other (std::move (call));
        other.join();
    };

    EXPECT_DEATH (offTheMessageThread ([] { requireMessageThread ("deviceConnected"); }),
                  "deviceConnected called off the message thread");

    EXPECT_DEATH (
        {
            SystemUpdaterApplication app (std::make_unique<SystemUpdaterApplicationContext>());
            offTheMessageThread ([&app] { app.networkDevicesChanged ({}, 0); });
        },
        "networkDevicesChanged called off the message thread");

    EXPECT_DEATH (
        {
            SystemUpdaterApplication app (std::make_unique<SystemUpdaterApplicationContext>());
            ClientApplicationBase::InternalMessage message (ClientApplicationBase::connectionClosingMessage, {});
            offTheMessageThread ([&] { app.handleMessage (message); });
        },
        "handleMessage called off the message thread");

    // On the message thread the same calls are fine.
    requireMessageThread ("deviceConnected");
}
