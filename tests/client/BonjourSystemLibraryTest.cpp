// The system's DNS-SD library (Avahi's compatibility library) when its daemon
// cannot be reached: the operations fail softly, nothing aborts, and the only
// output is the program's own one-line message per operation.

#include "client/BonjourBinding.h"
#include "client/BonjourService.h"
#include "client/BonjourServiceBrowser.h"
#include "client/DeletedAtShutdown.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace Bonjour;

namespace {

TEST (BonjourSystemLibraryDeathTest, WithoutTheDaemonPrintsOnlyTheMessage)
{
    if (! Library::isLoaded())
        GTEST_SKIP() << Library::systemLibraryName << " is not installed";

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            // A bus address where nothing listens: the library finds no daemon,
            // whether or not one runs on this machine.
            ::setenv ("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vesk-test-no-bus", 1);
            int code = 0;

            DNSServiceRef direct = nullptr;
            if (DNSServiceBrowse (&direct, 0, 0, "_vesk-synth._tcp", "local.", nullptr, nullptr)
                != kDNSServiceErr_Unknown)
                code = 1;
            if (direct != nullptr)
                code = 2;

            {
                ServiceBrowser browser;
                browser.browse ("_vesk-synth._tcp", "local.");  // first message

                Service service ("local.", "_vesk-synth._tcp", "Vesk ulvek");
                if (service.resolveAndWait (50))  // second message
                    code = 3;
            }
            Lumerant::DeletedAtShutdown::deleteAll();
            std::fflush (nullptr);
            std::_Exit (code);
        },
        ::testing::ExitedWithCode (0),
        "^mDNS service is not available\\.\nmDNS service is not available\\.\n$");
}

} // namespace
